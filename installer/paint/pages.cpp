/*
 * Draws one full picture of the wizard from the global wiz: a header band, the content of the
 * current page and a footer of buttons. paintWizard composes it in a memory bitmap and copies that
 * to the window in one go, so a half-drawn page is not seen. wiz.uninstallMode picks one of two
 * sets of pages, and wiz.state the page within the set; content and footer switch on the state
 * separately, so a new page needs a case in both. The code here changes nothing in wiz but
 * wiz.hits, the click areas, which are emptied before the drawing and filled again during it.
 */
#include "paint/pages.h"
#include "paint/draw.h"
#include "setup/product.h"
#include "sys/api.h"
#include "sys/holders.h"
#include "wizard/state.h"

namespace {
const char* installSubtitle(int64_t page) {
    switch (page) {
    case pageWelcome: return "安装说明";
    case pageFolder: return "选择安装文件夹";
    case pageProgress: return "安装进度";
    case pageDone: return "完成";
    case pageExisting: return "检测到已安装";
    case pageRunning: return "程序正在运行";
    default: return "安装向导";
    }
}

// Shared by the install and uninstall progress pages, so both keep the bar and the status line in
// the same place. It ends at y 166, and the install page puts its folder line at 172, just below.
void paintProgressBlock(HDC dc, int32_t w) {
    paintBar(dc, 24, 118, w - 48, 16);
    drawStr(dc, 24, 144, w - 48, 22, readShared(wiz.statusText), colMuted, wiz.smallFont, DT_VCENTER);
}

// The welcome page's text, its advice for a protected folder one that this PC lets the user follow.
std::string welcome() {
    std::string text = welcomeText;
    // The advice is found by its exact text, so it must stand word for word in welcomeText; if the
    // two drift apart, the text is left as it was, without any error. The 1 taken off sizeof is
    // the literal's terminating zero, which is not in the string.
    if (size_t at = text.find(elevationAdvice); wiz.adminProtection && at != std::string::npos)
        text.replace(at, sizeof elevationAdvice - 1, protectedAdvice);
    return text;
}

void paintInstallContent(HDC dc, int32_t w, int32_t h) {
    switch (wiz.state) {
    // The box runs from y 68 for h - 124, which ends it at h - 56, exactly where the footer
    // begins. The boxes elsewhere that start at 104 with h - 164 stop at h - 60, four pixels short
    // of it.
    case pageWelcome: drawWrap(dc, 24, 68, w - 48, h - 124, welcome(), colText, wiz.smallFont); break;
    case pageFolder:
        drawStr(dc, 24, 68, w - 48, 24, "选择安装文件夹", colText, wiz.titleFont, DT_VCENTER);
        drawWrap(dc, 24, 98, w - 48, 40, "程序将安装到下面的文件夹。可直接编辑路径，或点击「浏览」选择。",
                 colMuted, wiz.smallFont);
        drawBtn(dc, 468, 166, 88, 30, "浏览", idBrowse, true, false);
        fillRound(dc, 24, 214, 22, 22, 6, wiz.createDesktopShortcut ? colAccent : colTrack);
        if (wiz.createDesktopShortcut)
            drawStr(dc, 24, 214, 22, 22, "✓", colOnAccent, wiz.bodyFont, DT_CENTER | DT_VCENTER);
        drawStr(dc, 56, 214, 360, 22, "创建桌面快捷方式", colText, wiz.bodyFont, DT_VCENTER);
        // This row is not drawn by drawBtn, so its click area is added by hand. It spans x 24 to
        // 304, taking in the tick box and the start of the label, so a click on the words counts
        // too.
        wiz.hits.push_back({idDesktopToggle, {24, 214, 24 + 280, 214 + 22}});
        drawStr(dc, 24, 246, w - 48, 20, "开始菜单快捷方式将始终创建。", colMuted, wiz.smallFont, DT_VCENTER);
        drawStr(dc, 24, 270, w - 48, 36, "默认安装到当前用户目录，一般不需要管理员权限。", colMuted,
                wiz.smallFont, 0);
        break;
    case pageProgress: {
        drawStr(dc, 24, 68, w - 48, 26, "正在安装", colText, wiz.titleFont, DT_VCENTER);
        paintProgressBlock(dc, w);
        std::string dir = readShared(wiz.installDir);
        if (!dir.empty()) drawStr(dc, 24, 172, w - 48, 20, dir, colMuted, wiz.smallFont, 0);
        break;
    }
    case pageDone:
        drawStr(dc, 24, 68, w - 48, 32, "安装完成", colText, wiz.bigFont, DT_VCENTER);
        drawWrap(dc, 24, 116, w - 48, 80,
                 "已安装到：\n" + readShared(wiz.installDir) +
                     "\n\n可在开始菜单、设置 → 应用 中找到本程序。点击「完成」启动 Meterlyn。",
                 colText, wiz.bodyFont);
        break;
    case pageExisting:
        drawStr(dc, 24, 68, w - 48, 28, "检测到已安装的程序", colText, wiz.titleFont, DT_VCENTER);
        drawWrap(
            dc, 24, 104, w - 48, h - 164,
            "本机已安装 Meterlyn。\n\n已安装版本：" + wiz.existingVersion + "\n当前安装包：" +
                productVersion + "\n安装位置：\n" + wiz.existingDir +
                "\n\n更新：覆盖到原位置，保留 Cookie 和设置。\n覆盖安装：可改安装目录后再写入。\n取消：不改动现有程序。",
            colText, wiz.bodyFont);
        break;
    case pageRunning:
        drawStr(dc, 24, 68, w - 48, 28, "原程序正在运行", colText, wiz.titleFont, DT_VCENTER);
        drawWrap(dc, 24, 104, w - 48, h - 164,
                 wiz.stopping
                     ? "正在退出已安装的程序…"
                     : "检测到 Meterlyn 正在运行，无法直接覆盖文件。\n\n请先点击「停止」退出已安装的程序，"
                       "然后再继续安装。\nCookie 和设置会保留。",
                 colText, wiz.bodyFont);
        break;
    default: break;
    }
}

// A path on one line of the box, shortened in its middle where it is longer than the line.
void drawPath(HDC dc, int32_t x, int32_t y, int32_t w, const std::string& path) {
    drawStr(dc, x, y, w, 20, path, colMuted, wiz.smallFont, DT_VCENTER | DT_PATH_ELLIPSIS);
}

void paintConfirm(HDC dc, int32_t w, int32_t h) {
    drawStr(dc, 24, 68, w - 48, 26, "卸载确认", colText, wiz.titleFont, DT_VCENTER);
    // An empty keptInstallDir means the plain question. Otherwise another installation stays, and
    // the page names both folders so that the user can tell which copy goes.
    if (wiz.keptInstallDir.empty()) {
        drawWrap(dc, 24, 104, w - 48, h - 164, "确定要卸载 Meterlyn吗？将删除程序、快捷方式和本机设置。",
                 colText, wiz.bodyFont);
        return;
    }
    drawStr(dc, 24, 104, w - 48, 24, "这是旧副本的卸载程序，只删除此文件夹中的旧副本：", colText,
            wiz.bodyFont, DT_VCENTER);
    // Indented by 16, with the width cut by the same 16: 40 + (w - 64) is w - 24, the right edge
    // of the other lines.
    drawPath(dc, 40, 130, w - 64, readShared(wiz.installDir));
    drawStr(dc, 24, 160, w - 48, 24, "安装在以下文件夹中的 Meterlyn 将保留，不受影响：", colText,
            wiz.bodyFont, DT_VCENTER);
    drawPath(dc, 40, 186, w - 64, wiz.keptInstallDir);
}

// The last page names what the uninstall could not remove, one path a line, as many as the box holds.
void paintRemoved(HDC dc, int32_t w, int32_t h) {
    drawStr(dc, 24, 68, w - 48, 32, "卸载完成", colText, wiz.bigFont, DT_VCENTER);
    const std::string left = readShared(wiz.leftovers);
    if (left.empty()) {
        drawWrap(dc, 24, 116, w - 48, 80, "卸载完成，无残留。", colText, wiz.bodyFont);
        return;
    }
    drawStr(dc, 24, 116, w - 48, 24, "以下项目未能删除，仍留在此电脑上：", colText, wiz.bodyFont, DT_VCENTER);
    // With h = 480 this is 220 / 22, so 10 paths from y 144 to 364. The 60 kept back holds the row
    // counting the rest (22), the gap (10) and the hint (24), which then ends at 420, above the
    // footer at 424.
    const int32_t lines = (h - 56 - 144 - 60) / 22; // what fits above the hint and the footer
    int32_t y = 144, shown = 0, more = 0;
    // Newlines separate the paths: "a\nb" gives two, and the step past the end stops the loop. One
    // after the last path would count as a further, empty item. The loop goes on when the box is
    // full, to count what is not shown.
    for (size_t at = 0; at <= left.size();) {
        size_t end = left.find('\n', at);
        if (end == std::string::npos) end = left.size();
        if (shown < lines) {
            drawPath(dc, 40, y, w - 64, left.substr(at, end - at));
            y += 22;
            ++shown;
        } else {
            ++more;
        }
        at = end + 1;
    }
    if (more > 0) {
        drawStr(dc, 40, y, w - 64, 20, "…另有 " + std::to_string(more) + " 项", colMuted, wiz.smallFont,
                DT_VCENTER);
        y += 22;
    }
    drawStr(dc, 24, y + 10, w - 48, 24, "可在 Meterlyn 退出后手动删除。", colText, wiz.bodyFont, DT_VCENTER);
}

void paintUninstallContent(HDC dc, int32_t w, int32_t h) {
    switch (wiz.state) {
    case pageConfirm: paintConfirm(dc, w, h); break;
    case pageRemoving:
        drawStr(dc, 24, 68, w - 48, 26, "正在卸载", colText, wiz.titleFont, DT_VCENTER);
        paintProgressBlock(dc, w);
        break;
    case pageRemoved: paintRemoved(dc, w, h); break;
    default: break;
    }
}
} // namespace

void paintWizard(HWND window, HDC dc) {
    RECT client{};
    w32::GetClientRect(window, &client);
    int32_t w = client.right, h = client.bottom;
    DcHolder mem(w32::CreateCompatibleDC(dc));
    // Both early returns come before wiz.hits is cleared, so a paint that fails here draws nothing
    // and leaves the click areas of the last one in place.
    if (!mem) return;
    // On the window's DC: a bitmap compatible with the memory DC would be monochrome.
    GdiHolder bmp(w32::CreateCompatibleBitmap(dc, w, h));
    if (!bmp) return;
    // Declared last, so the earlier bitmap is selected back before the bitmap and the DC are deleted.
    SelectionHolder selected(mem.get(), bmp.get());
    fillRectC(mem.get(), 0, 0, w, h, colBackground);
    // Must come before the content and footer are painted: without it each repaint would add its
    // areas again, and those of a page already left would stay in the list.
    wiz.hits.clear();
    std::string title =
        wiz.uninstallMode ? uninstallerTitle : std::string(installerTitle) + "  v" + productVersion;
    paintHeader(mem.get(), w, title, wiz.uninstallMode ? "卸载向导" : installSubtitle(wiz.state));
    paintContent(mem.get(), w, h);
    paintFooter(mem.get(), w, h);
    w32::BitBlt(dc, 0, 0, w, h, mem.get(), 0, 0, SRCCOPY);
}

void paintHeader(HDC dc, int32_t w, const std::string& title, const std::string& subtitle) {
    fillRectC(dc, 0, 0, w, 56, colPanel);
    // Painted after the panel, which covers the same left edge and would hide the stripe.
    fillRectC(dc, 0, 0, 6, 56, colAccent);
    drawStr(dc, 20, 8, w - 40, 24, title, colText, wiz.titleFont, DT_VCENTER);
    drawStr(dc, 20, 32, w - 40, 18, subtitle, colMuted, wiz.smallFont, DT_VCENTER);
}

void paintContent(HDC dc, int32_t w, int32_t h) {
    if (wiz.uninstallMode)
        paintUninstallContent(dc, w, h);
    else
        paintInstallContent(dc, w, h);
}

void paintFooter(HDC dc, int32_t w, int32_t h) {
    fillRectC(dc, 0, h - 56, w, 56, colPanel);
    // A button 32 high in the 56 band leaves 12 above and below. Across, the buttons are placed
    // from the right edge: the first ends at w - 20, and the next, at w - 206, ends at w - 118, a
    // gap of 10.
    const int32_t y = h - 44;
    bool idle = !wiz.busy;
    if (wiz.uninstallMode) {
        switch (wiz.state) {
        case pageConfirm:
            drawBtn(dc, w - 108, y, 88, 32, "取消", idCancel, idle, false);
            drawBtn(dc, w - 206, y, 88, 32, "卸载", idUninstall, idle, true);
            break;
        // Passed false instead of idle, so Cancel is off for the whole removal whatever wiz.busy
        // says; the install's progress page does the same.
        case pageRemoving: drawBtn(dc, w - 108, y, 88, 32, "取消", idCancel, false, false); break;
        case pageRemoved: drawBtn(dc, w - 108, y, 88, 32, "完成", idFinish, true, true); break;
        default: break;
        }
        return;
    }
    switch (wiz.state) {
    case pageWelcome:
        drawBtn(dc, w - 108, y, 88, 32, "取消", idCancel, idle, false);
        drawBtn(dc, w - 206, y, 88, 32, "下一步", idNext, idle, true);
        break;
    case pageFolder:
        drawBtn(dc, w - 108, y, 88, 32, "取消", idCancel, idle, false);
        drawBtn(dc, w - 206, y, 88, 32, "下一步", idNext, idle, true);
        drawBtn(dc, w - 304, y, 88, 32, "上一步", idBack, idle, false);
        break;
    case pageProgress: drawBtn(dc, w - 108, y, 88, 32, "取消", idCancel, false, false); break;
    case pageDone: drawBtn(dc, w - 108, y, 88, 32, "完成", idFinish, true, true); break;
    case pageExisting:
        drawBtn(dc, w - 108, y, 88, 32, "取消", idCancel, idle, false);
        drawBtn(dc, w - 226, y, 108, 32, "覆盖安装", idOverwrite, idle, false);
        drawBtn(dc, w - 324, y, 88, 32, "更新", idUpdate, idle, true);
        break;
    case pageRunning: {
        // While the running program is being stopped both buttons are off, even if wiz.busy is not
        // set, in step with the page's text, which changes on the same flag.
        bool active = idle && !wiz.stopping;
        drawBtn(dc, w - 108, y, 88, 32, "取消", idCancel, active, false);
        drawBtn(dc, w - 206, y, 88, 32, "停止", idStop, active, true);
        break;
    }
    default: break;
    }
}
