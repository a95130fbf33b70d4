// Composition of the wizard's picture: header, page content, footer, double-buffered.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// The welcome page's text; the benchmark's bare-window floor paints it too.
inline constexpr char welcomeText[] =
    "欢迎安装 Meterlyn\n\n本程序在桌面显示 CPU、内存和 Cursor 模型用量，并提供顶栏与桌面监控面板。\n\n安装说明\n"
    "1. 默认安装到当前用户目录，一般不需要管理员权限。若你选择 Program Files 等受保护目录，请用管理员身份运行本安装程序。\n"
    "2. 安装后可在开始菜单、设置 → 应用 中找到「Meterlyn」。\n"
    "3. 卸载请走 设置 → 应用，或运行安装目录里的「卸载.exe」。卸载会删除程序文件、开始菜单和桌面快捷方式、注册表项，"
    "以及 %APPDATA%\\Glancebar 中的 Cookie 与设置，不留残留。\n"
    "4. 首次使用：在软件里点 Cookie，粘贴 Cursor 的 WorkosCursorSessionToken（可整段或只贴值），仅保存在本机。\n"
    "5. 关闭主窗口后程序仍在托盘运行；右键托盘图标可退出。\n"
    "6. 绿色版无需安装，双击即可使用，不会写入系统应用列表。\n\n请点击「下一步」选择安装位置。";

// Its advice for a protected folder, and what stands there instead under administrator protection, where
// an installer run as administrator runs for another account and is refused.
inline constexpr char elevationAdvice[] =
    "若你选择 Program Files 等受保护目录，请用管理员身份运行本安装程序。";
inline constexpr char protectedAdvice[] =
    "这台电脑开启了管理员保护，Program Files 等受保护目录无法用于本安装，请保留默认位置。";

void paintWizard(HWND window, HDC dc);
void paintHeader(HDC dc, int32_t w, const std::string& title, const std::string& subtitle);
void paintContent(HDC dc, int32_t w, int32_t h);
void paintFooter(HDC dc, int32_t w, int32_t h);
