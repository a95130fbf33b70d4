#include "appctl/appctl.h"
#include "setup/product.h"
#include "sys/api.h"
#include "sys/paths.h"
#include "sys/process.h"
#include "sys/text.h"
#include "wizard/state.h"

#include <exception>

namespace {
void sleepMs(int ms) { Sleep(DWORD(ms)); }

void closeClass(const char* cls) {
    if (HWND w = w32::FindWindowW(utf16Ptr(cls), nullptr)) w32::PostMessageW(w, WM_CLOSE, 0, 0);
}
} // namespace

HWND findAppWindow() {
    for (const char* cls : appWindowClasses)
        if (HWND w = w32::FindWindowW(utf16Ptr(cls), nullptr)) return w;
    return nullptr;
}

bool appRunning() {
    if (findAppWindow()) return true;
    RunResult r = runTool("tasklist", {"/FI", std::string("IMAGENAME eq ") + appExeName, "/NH"}, true);
    if (!r.failure.empty() || r.exitCode != 0) return false;
    std::string out = lowerText(toUtf8(toWide(r.output)));
    return out.find(processNamePrefix) != std::string::npos ||
           out.find(lowerText(appExeName)) != std::string::npos;
}

bool stopRunningApp() {
    if (HWND w = findAppWindow()) w32::PostMessageW(w, WM_CLOSE, 0, 0);
    closeClass("GlancebarDash");
    closeClass("Glancebar");
    for (int i = 0; i < 20; ++i) {
        sleepMs(150);
        if (!appRunning()) return true;
    }
    runTool("taskkill", {"/IM", appExeName}, false);
    sleepMs(400);
    if (!appRunning()) return true;
    runTool("taskkill", {"/F", "/IM", appExeName}, false);
    sleepMs(400);
    return !appRunning();
}

void stopTask() {
    bool stopped = false;
    try {
        stopped = stopRunningApp();
    } catch (...) {
        stopped = false;
    }
    wiz.stopping = false;
    if (stopped) {
        postApp(wmAppStopped);
    } else {
        writeShared(wiz.errorText, "无法退出正在运行的程序。请先在托盘图标上右键「退出」，再回来安装。");
        postApp(wmAppFail);
    }
}

void killApp() { runTool("taskkill", {"/F", "/IM", appExeName}, false); }

void launchApp() {
    std::string dir = readShared(wiz.installDir);
    startProgram(joinPath({dir, appExeName}), dir);
}
