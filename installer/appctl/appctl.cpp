#include "appctl/appctl.h"
#include "appctl/shell.h"
#include "setup/product.h"
#include "sys/api.h"
#include "sys/files.h"
#include "sys/paths.h"
#include "sys/process.h"
#include "sys/text.h"
#include "wizard/state.h"

#include <exception>
#include <vector>

namespace {
void sleepMs(int ms) { Sleep(DWORD(ms)); }

// tasklist and taskkill see every session on the machine, and another signed-in user's copy is neither
// ours to wait for nor ours to end. False when the session cannot be read: the tools then go by name.
bool ownSession(DWORD& id) { return ProcessIdToSessionId(GetCurrentProcessId(), &id) != 0; }

struct Listing {
    bool running = false;
    std::vector<std::string> ids; // this session's copies, when the session is known
};

// The ids of the CSV rows ("image","id",...) that name the application, in tasklist's lower-cased output.
std::vector<std::string> idsOf(const std::string& out) {
    std::vector<std::string> ids;
    const std::string head = "\"" + lowerText(appExeName) + "\",\"";
    for (size_t at = 0; (at = out.find(head, at)) != std::string::npos; at += head.size()) {
        if (at > 0 && out[at - 1] != '\n') continue;
        size_t from = at + head.size(), to = out.find('"', from);
        if (to == std::string::npos) break;
        std::string id = out.substr(from, to - from);
        if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos) ids.push_back(id);
    }
    return ids;
}

Listing listApp() {
    std::vector<std::string> args = {"/FI", std::string("IMAGENAME eq ") + appExeName};
    DWORD session = 0;
    bool own = ownSession(session);
    if (own) args.insert(args.end(), {"/FI", "SESSION eq " + std::to_string(session), "/FO", "CSV"});
    args.push_back("/NH");
    Listing l;
    RunResult r = runTool("tasklist", args, true);
    if (!r.failure.empty() || r.exitCode != 0) return l;
    std::string out = lowerText(toUtf8(toWide(r.output)));
    l.running = out.find(processNamePrefix) != std::string::npos ||
                out.find(lowerText(appExeName)) != std::string::npos;
    if (own) l.ids = idsOf(out);
    return l;
}

// taskkill, forced with /F: this session's copies by the ids tasklist gives just before, none when none
// runs; by image name when the session is unknown.
void endApp(bool force) {
    std::vector<std::string> args;
    if (force) args.push_back("/F");
    DWORD session = 0;
    if (ownSession(session)) {
        std::vector<std::string> ids = listApp().ids;
        if (ids.empty()) return; // nothing of ours runs
        for (const std::string& id : ids) args.insert(args.end(), {"/PID", id});
    } else {
        args.insert(args.end(), {"/IM", appExeName});
    }
    runTool("taskkill", args, false);
}

void closeClass(const char* cls) {
    if (HWND w = w32::FindWindowW(utf16Ptr(cls), nullptr)) w32::PostMessageW(w, WM_CLOSE, 0, 0);
}
} // namespace

HWND findAppWindow() {
    for (const char* cls : appWindowClasses)
        if (HWND w = w32::FindWindowW(utf16Ptr(cls), nullptr)) return w;
    return nullptr;
}

bool appRunning() { return findAppWindow() || listApp().running; }

bool stopRunningApp() {
    if (HWND w = findAppWindow()) w32::PostMessageW(w, WM_CLOSE, 0, 0);
    closeClass("GlancebarDash");
    closeClass("Glancebar");
    for (int i = 0; i < 20; ++i) {
        sleepMs(150);
        if (!appRunning()) return true;
    }
    endApp(false);
    sleepMs(400);
    if (!appRunning()) return true;
    endApp(true);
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

void killApp() { endApp(true); }

std::string launchApp() {
    std::string dir = readShared(wiz.installDir);
    std::string exe = joinPath({dir, appExeName});
    if (!isFile(exe)) return {};
    if (!runsElevated()) {
        startProgram(exe, dir);
        return {};
    }
    // Started by us it would inherit our elevated token and keep it until the user signs out: an
    // ordinary update could neither close nor end it, nor the uninstaller remove it. The shell starts it
    // with the user's own token; where the shell cannot, it is not started at all.
    try {
        if (startThroughShell(exe, dir).empty()) return {};
    } catch (const std::exception&) {
        // a system library that cannot be bound: as any other failure of the shell's start
    }
    return launchByHandText;
}
