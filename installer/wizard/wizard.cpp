#include "wizard/wizard.h"
#include "appctl/appctl.h"
#include "main/startup.h"
#include "setup/install.h"
#include "setup/integrity.h"
#include "setup/locations.h"
#include "setup/product.h"
#include "paint/draw.h"
#include "paint/pages.h"
#include "sys/api.h"
#include "sys/paths.h"
#include "sys/text.h"
#include "sys/threads.h"
#include "uninstall/uninstall.h"
#include "wizard/field.h"
#include "wizard/state.h"

#include <exception>

std::exception_ptr pendingFailure;

namespace {
// Posts a task's final message in its place: `last`, with `failure` as errorText when that is wmAppFail.
void finishFor(UINT last, std::string& failure) noexcept {
    if (last == wmAppFail) {
        try {
            writeShared(wiz.errorText, std::move(failure));
        } catch (...) {
        }
    }
    postApp(last);
}

// A background task on a thread of its own; the UI thread never waits for it. Each task ends by posting
// its final message; should a failure escape it before that (an allocation, a binding), or no thread be
// had, the final message is posted here instead. Without it `busy` would stay set for good, with the
// close box dead and every button disabled. The failure text is made before the thread starts, so that
// this path needs no memory.
template <typename F> void startTask(F task, UINT last, std::string failure = {}) {
    auto body = [task, last, failure]() mutable noexcept {
        int before = finalPostsHere();
        try {
            task();
        } catch (...) {
        }
        if (finalPostsHere() == before) finishFor(last, failure);
    };
    bool started = false;
    try {
        started = startThread(body);
    } catch (...) {
    }
    if (!started) finishFor(last, failure);
}

// Clicks made while beginInstall waited for the task list are handled after it, before the next paint:
// they must not act on the page that was left (setPage clears its regions), nor on anything while a
// task runs and reads the choices.
void onLButtonUp(LPARAM lParam) {
    if (wiz.busy) return;
    int x = int16_t(LOWORD(lParam)), y = int16_t(HIWORD(lParam));
    for (const hit& h : wiz.hits) {
        if (x >= h.r.left && x < h.r.right && y >= h.r.top && y < h.r.bottom) {
            if (h.id != 0) onClick(h.id);
            return;
        }
    }
}

void onPaint(HWND window) {
    PAINTSTRUCT paintStruct{};
    HDC dc = w32::BeginPaint(window, &paintStruct);
    struct EndPaintOnExit {
        HWND w;
        PAINTSTRUCT* ps;
        ~EndPaintOnExit() { w32::EndPaint(w, ps); }
    } end{window, &paintStruct};
    paintWizard(window, dc);
}

// Whether the install may go on into dir: a folder that another account can change is never used, and
// one that only the folders above leave open is the user's choice, No being the default. Nothing is made
// or written before this says yes; the worker is told what the user accepted.
bool folderAccepted(const std::string& dir) {
    const FolderVerdict v = judgeFolder(dir);
    if (!v.refusal.empty()) {
        alert(installerTitle, v.refusal);
        return false;
    }
    if (!v.question.empty()) {
        if (ask(installerTitle, v.question) != IDYES) return false;
        writeShared(wiz.acceptedAbove, dir);
    } else {
        writeShared(wiz.acceptedAbove, std::string());
    }
    return true;
}

void onUpdate() {
    if (wiz.busy || wiz.existingDir.empty()) return;
    if (std::string tooLong = checkFolderLength(wiz.existingDir); !tooLong.empty()) {
        alert(installerTitle, tooLong);
        return;
    }
    if (!folderAccepted(wiz.existingDir)) return;
    writeShared(wiz.installDir, wiz.existingDir);
    writeShared(wiz.statusText, "准备更新…");
    beginInstall();
}

// Our own file is damaged: told once, on whatever page is open, and the wizard closes. Nothing was
// written: the install worker waits for this verdict before its first step, and a task still running
// (the worker about to fail with the same text, a stop) ends with the process.
void onDamaged() {
    if (wiz.damageTold || wiz.dialogsOpen > 0) return; // an open dialog tells it as it closes
    wiz.damageTold = true;
    alert(installerTitle, damagedInstallerText);
    w32::DestroyWindow(wiz.mainWindow.load());
}

void onAppFail() {
    setBusy(false);
    wiz.stopping = false;
    if (selfDamaged()) {
        onDamaged();
        return;
    }
    alert(installerTitle, readShared(wiz.errorText));
    if (wiz.state != pageRunning) {
        setPage(pageFolder);
        showField();
    }
    repaint();
}

LRESULT dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DESTROY:
        // The guard stays: the process is not through yet (runWizard lets it go last).
        wiz.mainWindow = nullptr;
        w32::PostQuitMessage(0);
        return 0;
    case WM_PAINT:
        onPaint(window);
        // The check of our own file leaves the first paint alone: it starts once that is on screen, and
        // its verdict still comes long before a click can.
        if (!wiz.uninstallMode) startSelfCheck();
        return 0;
    case WM_CLOSE:
        if (!wiz.busy) w32::DestroyWindow(window);
        return 0;
    case WM_QUERYENDSESSION:
        // Not in the middle of a task: Windows shows the reason given when it began and lets the user
        // choose to wait. Nothing is torn if the session ends all the same.
        return wiz.busy ? FALSE : TRUE;
    case WM_ENDSESSION:
        // The session ends: Windows ends the process once this returns, without leaving the loop; the
        // guard goes with the process, after this last act.
        if (wParam) finishRemoval();
        return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SETCURSOR:
        if (wiz.arrowCursor) w32::SetCursor(wiz.arrowCursor);
        return 1;
    case WM_CTLCOLOREDIT: {
        HDC dc = HDC(wParam);
        w32::SetTextColor(dc, colText);
        w32::SetBkColor(dc, colPanel);
        w32::SetBkMode(dc, OPAQUE);
        return LRESULT(wiz.panelBrush);
    }
    case WM_LBUTTONUP: onLButtonUp(lParam); return 0;
    case wmAppProgress: repaint(); return 0;
    case wmAppDone:
        setBusy(false);
        setPage(wiz.uninstallMode ? int64_t(pageRemoved) : int64_t(pageDone));
        repaint();
        return 0;
    case wmAppFail: onAppFail(); return 0;
    case wmAppDamaged: onDamaged(); return 0;
    case wmAppStopped:
        setBusy(false);
        wiz.stopping = false;
        beginInstall();
        return 0;
    default: return w32::DefWindowProcW(window, message, wParam, lParam);
    }
}
} // namespace

LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // No exception may cross back into the system's code: keep it for the message loop to rethrow.
    try {
        return dispatch(window, message, wParam, lParam);
    } catch (...) {
        if (!pendingFailure) pendingFailure = std::current_exception();
        // A message sent from another thread is handled inside GetMessageW, which then keeps waiting
        // for a posted one: wake the loop so the failure is shown now, not at the next mouse move.
        try {
            w32::PostMessageW(window, WM_NULL, 0, 0);
        } catch (...) {
        }
        return 0;
    }
}

DialogOpen::DialogOpen() { ++wiz.dialogsOpen; }

DialogOpen::~DialogOpen() {
    if (--wiz.dialogsOpen > 0 || wiz.damageTold || !selfDamaged()) return;
    try {
        if (HWND w = wiz.mainWindow) w32::PostMessageW(w, wmAppDamaged, 0, 0);
    } catch (...) {
    }
}

// A new page has no click regions until it is painted.
void setPage(int64_t page) {
    wiz.state = page;
    wiz.hits.clear();
}

// While a task runs the window tells Windows why the session should not end now.
void setBusy(bool busy) {
    wiz.busy = busy;
    HWND w = wiz.mainWindow;
    if (!w) return;
    if (busy)
        w32::ShutdownBlockReasonCreate(w,
                                       utf16Ptr(wiz.uninstallMode ? "正在卸载 Meterlyn，请等待卸载完成。"
                                                                  : "正在安装 Meterlyn，请等待安装完成。"));
    else
        w32::ShutdownBlockReasonDestroy(w);
}

void repaint() {
    if (HWND w = wiz.mainWindow) w32::InvalidateRect(w, nullptr, TRUE);
}

void showField() {
    if (!wiz.pathEdit) return;
    w32::ShowWindow(wiz.pathEdit, SW_SHOW);
    w32::SetWindowPos(wiz.pathEdit, HWND_TOP, 28, 168, 430, 26, SWP_NOZORDER | SWP_NOACTIVATE);
}

void hideField() {
    if (wiz.pathEdit) w32::ShowWindow(wiz.pathEdit, SW_HIDE);
}

void onClick(int64_t id) {
    switch (id) {
    case idNext: goNext(); break;
    case idBack: goBack(); break;
    case idCancel: goCancel(); break;
    case idBrowse: browseFolder(); break;
    case idDesktopToggle:
        wiz.createDesktopShortcut = !wiz.createDesktopShortcut;
        repaint();
        break;
    case idFinish: goFinish(); break;
    case idUninstall: startUninstall(); break;
    case idUpdate: onUpdate(); break;
    case idOverwrite: startOverwrite(); break;
    case idStop: doStop(); break;
    default: break;
    }
}

void goNext() {
    if (wiz.uninstallMode || wiz.busy) return;
    if (wiz.state == pageWelcome) {
        setPage(pageFolder);
        showField();
        repaint();
    } else if (wiz.state == pageFolder) {
        std::string text = getEditText();
        if (text.empty()) {
            alert(installerTitle, "请选择安装文件夹。");
            return;
        }
        // A relative or drive-relative folder would be registered as a path that Windows later resolves
        // against some other folder, so the entry could never uninstall.
        if (!isFullPath(text)) {
            alert(installerTitle, "请输入完整的安装路径（例如 D:\\Programs\\Meterlyn）。");
            return;
        }
        if (std::string tooLong = checkFolderLength(text); !tooLong.empty()) {
            alert(installerTitle, tooLong);
            return;
        }
        if (!folderAccepted(text)) return;
        writeShared(wiz.installDir, text);
        writeShared(wiz.statusText, "准备安装…");
        beginInstall();
    }
}

void goBack() {
    if (wiz.uninstallMode || wiz.busy || wiz.state != pageFolder) return;
    setPage(wiz.existingFound ? int64_t(pageExisting) : int64_t(pageWelcome));
    hideField();
    repaint();
}

void goCancel() {
    if (wiz.busy) return;
    if (wiz.state != pageRunning) {
        w32::DestroyWindow(wiz.mainWindow.load());
        return;
    }
    if (wiz.resumeState == pageFolder) {
        setPage(pageFolder);
        showField();
    } else {
        setPage(pageExisting);
        hideField();
    }
    repaint();
}

void goFinish() {
    // A click that reaches the window while one of our dialogs is open (the alert below) starts nothing:
    // the application would be started a second time.
    if (wiz.dialogsOpen > 0) return;
    if (!wiz.uninstallMode) {
        std::string told = launchApp();
        if (!told.empty()) alert(installerTitle, told);
    }
    w32::DestroyWindow(wiz.mainWindow.load());
}

void startOverwrite() {
    if (wiz.busy) return;
    setPage(pageFolder);
    if (!wiz.existingDir.empty()) setEditText(wiz.existingDir);
    showField();
    repaint();
}

void beginInstall() {
    if (appRunning()) {
        if (wiz.state != pageRunning) wiz.resumeState = wiz.state;
        if (wiz.resumeState == pageProgress) wiz.resumeState = pageExisting;
        setPage(pageRunning);
        hideField();
        repaint();
        return;
    }
    hideField();
    setPage(pageProgress);
    wiz.progress = 0;
    if (readShared(wiz.statusText).empty()) writeShared(wiz.statusText, "准备安装…");
    setBusy(true);
    repaint();
    startTask(runInstall, wmAppFail, "安装未完成：发生意外错误。");
}

void doStop() {
    if (wiz.busy || wiz.stopping) return;
    wiz.stopping = true;
    setBusy(true);
    repaint();
    startTask(stopTask, wmAppFail, "无法退出正在运行的程序。请先在托盘图标上右键「退出」，再回来安装。");
}

void startUninstall() {
    if (wiz.busy) return;
    writeShared(wiz.installDir, dirOf(exePath()));
    setPage(pageRemoving);
    wiz.progress = 0;
    writeShared(wiz.statusText, "准备卸载…");
    setBusy(true);
    repaint();
    startTask(runUninstall, wmAppDone); // the uninstall reports no failure
}
