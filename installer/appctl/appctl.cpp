#include "appctl/appctl.h"
#include "appctl/shell.h"
#include "setup/product.h"
#include "setup/locations.h"
#include "sys/api.h"
#include "sys/holders.h"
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
    // Each listed copy's process, held open: Windows gives no id of a process that a handle keeps to
    // another, so an id cannot come to name another program before the taskkill that uses it has run.
    std::vector<HandleHolder> held;
};

// The id in one row of tasklist's output, CSV ("image","id",...) or a table (image  id ...); empty when
// the line is no such row.
std::string rowId(const std::string& line) {
    size_t from = 0, to = 0;
    if (line.compare(0, 1, "\"") == 0) {
        from = line.find("\",\"");
        if (from == std::string::npos) return {};
        from += 3;
        to = line.find('"', from);
    } else {
        from = line.find_first_of(" \t");
        from = from == std::string::npos ? from : line.find_first_not_of(" \t", from);
        to = from == std::string::npos ? from : line.find_first_not_of("0123456789", from);
    }
    if (from == std::string::npos || to == std::string::npos || to == from || to - from > 10) return {};
    std::string id = line.substr(from, to - from);
    return id.find_first_not_of("0123456789") == std::string::npos ? id : std::string();
}

// tasklist's output without the row of our own process: an installer saved as Meterlyn.exe (as some
// download pages name it) is listed by that name, and is never the application.
std::string withoutSelf(const std::string& out) {
    const std::string self = std::to_string(GetCurrentProcessId());
    std::string kept;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        end = end == std::string::npos ? out.size() : end + 1;
        std::string line = out.substr(at, end - at);
        if (rowId(line) != self) kept += line;
        at = end;
    }
    return kept;
}

// The ids of the CSV rows ("image","id",...) that name the application, in tasklist's lower-cased output.
std::vector<std::string> idsOf(const std::string& out) {
    std::vector<std::string> ids;
    const std::string head = "\"" + lowerText(appExeName) + "\",\"";
    for (size_t at = 0; (at = out.find(head, at)) != std::string::npos; at += head.size()) {
        if (at > 0 && out[at - 1] != '\n') continue;
        std::string id = rowId(out.substr(at, out.find('\n', at) - at));
        if (!id.empty()) ids.push_back(id);
    }
    return ids;
}

// The full path of the file that the process held as h runs from; empty when it cannot be read.
std::string imageOf(HANDLE h) {
    std::wstring buf(32768, L'\0');
    DWORD n = DWORD(buf.size());
    if (!QueryFullProcessImageNameW(h, 0, buf.data(), &n) || n == 0) return {};
    return toUtf8(buf.data(), n);
}

// Opens the process id names and keeps it when it is the application, of this session and, where
// `image` is given, running from exactly that file. A process that cannot be opened or whose file
// cannot be read is not ours to end.
bool holdOurs(const std::string& id, DWORD session, const std::string& image, HandleHolder& out) {
    unsigned long long pid = 0;
    for (char c : id) pid = pid * 10 + unsigned(c - '0'); // idsOf gives at most ten digits
    if (pid == 0 || pid > 0xFFFFFFFFull || pid == GetCurrentProcessId()) return false;
    HandleHolder h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, DWORD(pid)));
    if (!h) return false;
    DWORD theirs = 0;
    if (!ProcessIdToSessionId(DWORD(pid), &theirs) || theirs != session) return false;
    std::string path = imageOf(h.get());
    if (path.empty() || !foldEqual(lastElement(path), appExeName)) return false;
    if (!image.empty() && !samePath(path, image)) return false;
    out = std::move(h);
    return true;
}

// `image`, when given: only the copies that run from that file are kept.
Listing listApp(const std::string& image = {}) {
    std::vector<std::string> args = {"/FI", std::string("IMAGENAME eq ") + appExeName};
    DWORD session = 0;
    bool own = ownSession(session);
    if (own) args.insert(args.end(), {"/FI", "SESSION eq " + std::to_string(session), "/FO", "CSV"});
    args.push_back("/NH");
    Listing l;
    RunResult r = runTool("tasklist", args, true);
    if (!r.failure.empty() || r.exitCode != 0) return l;
    std::string out = withoutSelf(lowerText(toUtf8(toWide(r.output))));
    l.running = out.find(processNamePrefix) != std::string::npos ||
                out.find(lowerText(appExeName)) != std::string::npos;
    if (!own) return l;
    for (const std::string& id : idsOf(out)) {
        HandleHolder h;
        if (!holdOurs(id, session, image, h)) continue;
        l.ids.push_back(id);
        l.held.push_back(std::move(h));
    }
    return l;
}

// taskkill, forced with /F: this session's copies (of `image` alone, when given) by the ids tasklist
// gives just before, none when none runs; by image name when the session is unknown and no image is
// given. The listed processes stay held until taskkill has run.
void endApp(bool force, const std::string& image = {}) {
    std::vector<std::string> args;
    if (force) args.push_back("/F");
    DWORD session = 0;
    Listing l;
    if (ownSession(session)) {
        l = listApp(image);
        if (l.ids.empty()) return; // nothing of ours runs
        for (const std::string& id : l.ids) args.insert(args.end(), {"/PID", id});
    } else if (image.empty()) {
        args.insert(args.end(),
                    {"/IM", appExeName, "/FI", "PID ne " + std::to_string(GetCurrentProcessId())});
    } else {
        return; // which copy runs from where cannot be told
    }
    runTool("taskkill", args, false);
}

void closeClass(const char* cls) {
    if (HWND w = w32::FindWindowW(utf16Ptr(cls), nullptr)) w32::PostMessageW(w, WM_CLOSE, 0, 0);
}

// The windows that Stop asks to close: the first of the application's, its dashboard and its main one.
void closeTargets(HWND (&out)[3]) {
    out[0] = findAppWindow();
    out[1] = w32::FindWindowW(utf16Ptr("GlancebarDash"), nullptr);
    out[2] = w32::FindWindowW(utf16Ptr("Glancebar"), nullptr);
}

// A copy that has only just started may make its windows while Stop waits for it to end (under Wine 10
// they come 60-90 ms after its process): each that was not there when Stop asked is asked once, rather
// than left to taskkill, which cannot reach it where tasklist lists nothing.
void askNewWindows(std::vector<HWND>& asked) {
    HWND now[3];
    closeTargets(now);
    for (HWND w : now) {
        if (!w) continue;
        bool seen = false;
        for (HWND a : asked) seen = seen || a == w;
        if (seen) continue;
        asked.push_back(w);
        w32::PostMessageW(w, WM_CLOSE, 0, 0);
    }
}
} // namespace

HWND findAppWindow() {
    for (const char* cls : appWindowClasses)
        if (HWND w = w32::FindWindowW(utf16Ptr(cls), nullptr)) return w;
    return nullptr;
}

bool appRunning() { return findAppWindow() || listApp().running; }

bool stopRunningApp() {
    HWND first[3];
    closeTargets(first);
    if (first[0]) w32::PostMessageW(first[0], WM_CLOSE, 0, 0);
    closeClass("GlancebarDash");
    closeClass("Glancebar");
    std::vector<HWND> asked(first, first + 3);
    for (int i = 0; i < 20; ++i) {
        sleepMs(150);
        if (!appRunning()) return true;
        askNewWindows(asked);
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

void killAppAt(const std::string& image) { endApp(true, image); }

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
