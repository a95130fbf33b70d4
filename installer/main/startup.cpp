#include "main/startup.h"
#include "appctl/shell.h"
#include "paint/draw.h"
#include "setup/integrity.h"
#include "setup/locations.h"
#include "setup/product.h"
#include "setup/registry.h"
#include "sys/account.h"
#include "sys/api.h"
#include "sys/files.h"
#include "sys/holders.h"
#include "sys/paths.h"
#include "sys/text.h"
#include "uninstall/uninstall.h"
#include "wizard/state.h"
#include "wizard/wizard.h"

#include <exception>
#include <stdexcept>
#include <utility>

bool isUninstallMode(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::wstring(argv[i]) == L"--uninstall") return true;
    std::string path = exePath();
    if (path.empty() && argc > 0) path = toUtf8(argv[0]);
    std::string name = baseOf(path);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(0, dot);
    return name == "卸载";
}

void alert(const std::string& title, const std::string& text) {
    DialogOpen open;
    w32::MessageBoxW(wiz.mainWindow.load(), utf16Ptr(text), utf16Ptr(title), MB_OK | MB_ICONERROR);
}

int ask(const std::string& title, const std::string& text) {
    DialogOpen open;
    return w32::MessageBoxW(wiz.mainWindow.load(), utf16Ptr(text), utf16Ptr(title),
                            MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
}

HICON loadAppIcon() {
    if (wiz.appIcon) return wiz.appIcon;
    if (wiz.moduleHandle) {
        if (HICON i = w32::LoadIconW(wiz.moduleHandle, L"APP")) return wiz.appIcon = i;
        if (HICON i = w32::LoadIconW(wiz.moduleHandle, MAKEINTRESOURCEW(1))) return wiz.appIcon = i;
    }
    std::string path = exePath();
    if (!path.empty()) {
        // Only the icon that will be kept is asked for: one asked for and not kept would never be freed.
        HICON large = nullptr, small = nullptr;
        w32::ExtractIconExW(utf16Ptr(path), 0, &large, nullptr, 1);
        if (large) return wiz.appIcon = large;
        w32::ExtractIconExW(utf16Ptr(path), 0, nullptr, &small, 1);
        if (small) return wiz.appIcon = small;
    }
    return wiz.appIcon = w32::LoadIconW(nullptr, IDI_APPLICATION);
}

void applyWindowIcon(HWND window) {
    if (!window) return;
    HICON icon = loadAppIcon();
    if (!icon) return;
    w32::SendMessageW(window, WM_SETICON, ICON_BIG, LPARAM(icon));
    w32::SendMessageW(window, WM_SETICON, ICON_SMALL, LPARAM(icon));
}

POINT windowOrigin(int32_t width, int32_t height) {
    // Signed arithmetic, truncating toward zero, and no clamping: a small screen gives negative values.
    return {(width - 600) / 2, (height - 520) / 2};
}

bool createWindows() {
    WNDCLASSEXW wndClassEx{};
    wndClassEx.cbSize = sizeof(WNDCLASSEXW);
    HICON icon = loadAppIcon();
    Utf16 className = utf16Ptr(wizardClassName);
    wndClassEx.lpfnWndProc = wndProc;
    wndClassEx.hInstance = wiz.moduleHandle;
    wndClassEx.hIcon = icon;
    wndClassEx.hCursor = wiz.arrowCursor;
    wndClassEx.hbrBackground = wiz.backgroundBrush;
    wndClassEx.lpszClassName = className;
    wndClassEx.hIconSm = icon;
    if (!w32::RegisterClassExW(&wndClassEx)) {
        alert(installerTitle, "窗口类注册失败");
        return false;
    }
    POINT origin = windowOrigin(w32::GetSystemMetrics(SM_CXSCREEN), w32::GetSystemMetrics(SM_CYSCREEN));
    HWND window = w32::CreateWindowExW(
        0, className, utf16Ptr(wiz.uninstallMode ? uninstallerTitle : installerTitle), 0x12CA0000, origin.x,
        origin.y, 600, 520, nullptr, nullptr, wiz.moduleHandle, nullptr);
    DWORD error = GetLastError();
    if (!window) {
        alert(installerTitle, "窗口创建失败: " + winErrorText(error));
        return false;
    }
    wiz.mainWindow = window;
    applyWindowIcon(window);
    if (wiz.uninstallMode) {
        writeShared(wiz.installDir, dirOf(exePath()));
        wiz.keptInstallDir = otherInstallation(readShared(wiz.installDir));
        return true;
    }
    wiz.pathEdit = w32::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", utf16Ptr(defaultInstallDir()), 0x40010080,
                                        28, 168, 430, 26, window, HMENU(100), wiz.moduleHandle, nullptr);
    if (wiz.pathEdit && wiz.bodyFont) w32::SendMessageW(wiz.pathEdit, WM_SETFONT, WPARAM(wiz.bodyFont), TRUE);
    if (wiz.pathEdit) w32::ShowWindow(wiz.pathEdit, SW_HIDE);
    return true;
}

bool elevatedIntoAnotherAccount(const std::string& own, const std::string& shell, const std::string& session,
                                bool elevated) {
    const std::string& signedIn = shell.empty() ? session : shell;
    return elevated && !own.empty() && !signedIn.empty() && own != signedIn;
}

std::string anotherAccountText(const std::string& own, const std::string& signedIn, bool uninstallMode,
                               bool adminProtection) {
    const std::string program = uninstallMode ? "卸载程序" : "安装程序",
                      act = uninstallMode ? "卸载" : "安装";
    // No password was typed: Windows itself ran us as its own separate account for administrators.
    if (adminProtection)
        return "这台电脑开启了管理员保护，Windows 会在一个单独的账户（" + own +
               "）下运行以管理员身份启动的程序，而 Meterlyn " +
               (uninstallMode ? "是为当前登录的账户 " + signedIn + " 安装的。"
                              : "只为当前登录的账户 " + signedIn + " 安装。") +
               "\n请直接启动本" + program + "，不要以管理员身份运行" +
               (uninstallMode ? "。" : "，并保留默认的安装文件夹。");
    return "本" + program + "正以账户 " + own + " 的身份运行，而当前登录的是 " + signedIn + "。\n" + program +
           "只为运行它的账户" + act + " Meterlyn。请不要输入其他账户的密码，直接以你自己的账户运行本" +
           program + "。";
}

namespace {
// Elevated into another account (an administrator's password typed for a standard user, or Windows'
// separate administrator account), the installer would install for that account: its profile, its
// Start menu, its list of programs. It says so instead, before any window or write; false then. Run as
// another user without elevation, it installs for that user, as asked.
bool forSignedInAccount(bool uninstallMode) {
    if (!runsElevated()) return true;
    const std::string own = ownUser(), shell = shellUser();
    const std::string session = shell.empty() ? sessionUser() : std::string();
    if (!elevatedIntoAnotherAccount(own, shell, session, true)) return true;
    alert(installerTitle, anotherAccountText(accountName(own), accountName(shell.empty() ? session : shell),
                                             uninstallMode, adminProtectionOn()));
    return false;
}

// A mutex owned by the UI thread from before its wizard opens until the process's last act is done. A
// process that ends without releasing it leaves it abandoned, which the next start takes as free: a guard
// outlives no process.
const wchar_t guardName[] = L"Local\\MeterlynSetupWizard";
HANDLE guard = nullptr;
// How long a guard held with no wizard on screen is waited for: its holder opening its wizard takes well
// under a second, and an uninstaller's last act after its window (the last sweep of its folder) would
// outlast even a full wait for a file held open. A holder that takes longer hangs, or is no wizard.
constexpr ULONGLONG windowlessGuardMs = 2 * heldPatienceMs;

bool owned(DWORD waitResult) { return waitResult == WAIT_OBJECT_0 || waitResult == WAIT_ABANDONED_0; }

// Waits up to waitMs for the guard as a program waiting for input does: the queue this thread has (since
// FindWindowW) is served and the process counts as idle, so a launcher that waits for it to be ready
// (WaitForInputIdle) is not held up for as long as the holder takes.
bool waitForGuard(DWORD waitMs) {
    MSG msg{};
    while (w32::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        w32::TranslateMessage(&msg);
        w32::DispatchMessageW(&msg);
    }
    return owned(w32::MsgWaitForMultipleObjects(1, &guard, FALSE, waitMs, QS_ALLINPUT));
}

// Restored if minimised, and to the front with whatever it has open (an alert, the folder picker).
void bringForward(HWND wizard) {
    // Asynchronous: its thread may be busy, and this process has nothing to wait for.
    if (w32::IsIconic(wizard)) w32::ShowWindowAsync(wizard, SW_RESTORE);
    w32::SetForegroundWindow(w32::GetLastActivePopup(wizard));
}

// Brings another process's shown wizard forward; false when none is shown. A window being destroyed is
// hidden first: only a shown one is a wizard that stays.
bool forwardShownWizard(const wchar_t* className) {
    HWND other = w32::FindWindowW(className, nullptr);
    if (!other || !w32::IsWindowVisible(other)) return false;
    bringForward(other);
    return true;
}
} // namespace

bool takeGuard() {
    Utf16 className = utf16Ptr(wizardClassName);
    guard = CreateMutexW(nullptr, FALSE, guardName);
    // Neither made nor opened: an elevated wizard's guard refuses us (access denied). Its wizard, when
    // shown, is still the one wizard. Without one, two wizards are possible, but never none.
    if (!guard) return !forwardShownWizard(className);
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        if (owned(WaitForSingleObject(guard, 0))) return true;
        if (forwardShownWizard(className)) break;
        // Held, and no wizard on screen: its holder is opening one, or is at its last act after its window
        // (the uninstaller's last sweep of its folder). The system frees the guard of a process that
        // ends, however it ends, so the wait ends with the holder, or with the bound.
        if (GetTickCount64() - start >= windowlessGuardMs) {
            alert(
                installerTitle,
                "另一个 Meterlyn 安装程序正在运行，但没有显示窗口。\n请在任务管理器中结束它，或注销后重试。");
            break;
        }
        if (waitForGuard(50)) return true;
    }
    CloseHandle(std::exchange(guard, nullptr));
    return false;
}

void releaseGuard() {
    if (!guard) return;
    ReleaseMutex(guard);
    CloseHandle(std::exchange(guard, nullptr));
}

namespace {
void messageLoop() {
    MSG msg{};
    while (int(w32::GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        w32::TranslateMessage(&msg);
        w32::DispatchMessageW(&msg);
        if (pendingFailure) std::rethrow_exception(std::exchange(pendingFailure, nullptr));
    }
}

void cleanUp() {
    HGDIOBJ objects[] = {wiz.titleFont, wiz.bodyFont,        wiz.smallFont,
                         wiz.bigFont,   wiz.backgroundBrush, wiz.panelBrush};
    for (HGDIOBJ o : objects)
        if (o) w32::DeleteObject(o);
}

void run(int argc, wchar_t** argv) {
    bindReleases();
    wiz.uninstallMode = isUninstallMode(argc, argv);
    if (!forSignedInAccount(wiz.uninstallMode) || !takeGuard()) return;
    if (!wiz.uninstallMode) {
        // Opened now, checked once the window is painted (wndProc). The uninstaller never checks: one
        // damaged by bit rot must still remove everything.
        openSelf(exePath());
        wiz.adminProtection = adminProtectionOn();
        detectInstall();
        if (wiz.existingFound) wiz.state = pageExisting;
    }
    w32::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    w32::SetProcessDPIAware();
    wiz.moduleHandle = GetModuleHandleW(nullptr);
    wiz.arrowCursor = w32::LoadCursorW(nullptr, IDC_ARROW);
    wiz.backgroundBrush = w32::CreateSolidBrush(colBackground);
    wiz.panelBrush = w32::CreateSolidBrush(colPanel);
    wiz.titleFont = mkFont(-18, FW_SEMIBOLD, "宋体");
    wiz.bodyFont = mkFont(-15, FW_NORMAL, "宋体");
    wiz.smallFont = mkFont(-13, FW_NORMAL, "宋体");
    wiz.bigFont = mkFont(-22, FW_BOLD, "宋体");
    if (!createWindows()) return;
    messageLoop();
    cleanUp();
    finishRemoval();
}
} // namespace

int runWizard(int argc, wchar_t** argv) {
    // The UI thread is the thread that runs this function, for the life of the process.
    // The guard goes last, on every way out: after the uninstaller's last sweep of its folder (which
    // follows its window), so that no new wizard installs into a folder that is still being removed.
    struct ReleaseLast {
        ~ReleaseLast() { releaseGuard(); }
    } releaseLast;
    std::string failure;
    try {
        run(argc, argv);
        return 0;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown failure";
    }
    try {
        alert(installerTitle, "启动失败: " + failure);
    } catch (...) {
        // Without user32 there is no way left to show it.
    }
    // A failure after the uninstall worker was through still takes the folder away.
    finishRemoval();
    return 0;
}
