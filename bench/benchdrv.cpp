// Bench driver: starts an installer, works it by clicks as a person would and prints how long each
// stage took, as "name value" lines that bench/run collects. Both installers are driven the same way:
// a posted click on the install (or uninstall) button, then polling for the done page.
//
//   benchdrv [--path-first DIR] cycle ours|nsis SETUP   install, then uninstall, one cycle
//   benchdrv [--path-first DIR] floor PAYLOAD SETUP DIR the writes and tool runs an install needs
//   benchdrv [--path-first DIR] floor-watched PAYLOAD SETUP DIR EXE CLASS
//                                                        the same while EXE's window is watched as ours is
//   benchdrv [--path-first DIR] paint EXE CLASS         start to first painted window, then close
//   benchdrv verdict VERDICT_EXE SETUP                   process start to the verdict on SETUP's file
//   --poll-ms N (after --path-first) polls every N ms instead of every millisecond
#include "clock.h"
#include "driver/driver.h"
#include "setup/integrity.h"
#include "setup/shortcut.h"
#include "sys/files.h"
#include "sys/holders.h"
#include "sys/process.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace drv;

namespace {
double nowMs() { return nowUs() / 1000.0; }

const char* figurePrefix = ""; // "watched_" for the floor measured under the install's polling

void print(const char* name, double value) { std::printf("%s%s %.2f\n", figurePrefix, name, value); }

DWORD pollMs = 1;   // --poll-ms
DWORD watchMs = 10; // floor-watched; --poll-ms sets it too

// Polls tightly (1 ms) so the measured time is not rounded up to a coarse polling step.
bool poll(const std::function<bool()>& pred, DWORD timeoutMs = 120000) {
    DWORD start = GetTickCount();
    while (!pred()) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(pollMs);
    }
    return true;
}

void need(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("timed out waiting for ") + what);
}

void succeed(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + " failed");
}

struct FindArgs {
    DWORD pid; // 0: any process
    const wchar_t* cls;
    const wchar_t* title; // null: any title; else how the title starts
    HWND found;
};

BOOL CALLBACK findTop(HWND w, LPARAM lp) {
    auto* a = reinterpret_cast<FindArgs*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (a->pid && pid != a->pid) return TRUE;
    wchar_t cls[64] = {};
    GetClassNameW(w, cls, 64);
    if (wcscmp(cls, a->cls) != 0 || !IsWindowVisible(w)) return TRUE;
    if (a->title && windowText(w).rfind(a->title, 0) != 0) return TRUE; // title prefix
    a->found = w;
    return FALSE;
}

HWND findTopWindow(DWORD pid, const wchar_t* cls, const wchar_t* title) {
    FindArgs a{pid, cls, title, nullptr};
    EnumWindows(findTop, LPARAM(&a));
    return a.found;
}

BOOL CALLBACK childPending(HWND w, LPARAM lp) {
    if (IsWindowVisible(w) && GetUpdateRect(w, nullptr, FALSE)) {
        *reinterpret_cast<bool*>(lp) = true;
        return FALSE;
    }
    return TRUE;
}

// Painted: shown, and neither the window nor a visible child still waits for WM_PAINT.
bool painted(HWND w) {
    if (!IsWindowVisible(w) || GetUpdateRect(w, nullptr, FALSE)) return false;
    bool pending = false;
    EnumChildWindows(w, childPending, LPARAM(&pending));
    return !pending;
}

// Waits for the top-level window of class cls (pid 0: of any process; title, if given) to be painted.
HWND waitPainted(DWORD pid, const wchar_t* cls, const char* what, const wchar_t* title = nullptr) {
    HWND w = nullptr;
    need(poll([&] { return (w = findTopWindow(pid, cls, title)) && painted(w); }), what);
    return w;
}

// One pixel of the window as the screen shows it.
COLORREF pixel(HWND w, int x, int y) {
    HDC dc = GetDC(w);
    COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(w, dc);
    return c;
}

SIZE clientSize(HWND w) {
    RECT r{};
    GetClientRect(w, &r);
    return {r.right, r.bottom};
}

size_t peakWorkingSet(HANDLE process) {
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    return GetProcessMemoryInfo(process, &pmc, sizeof pmc) ? pmc.PeakWorkingSetSize : 0;
}

bool processRunning(const wchar_t* image) {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    bool found = false;
    for (BOOL ok = Process32FirstW(snap, &e); ok && !found; ok = Process32NextW(snap, &e))
        found = _wcsicmp(e.szExeFile, image) == 0;
    CloseHandle(snap);
    return found;
}

std::wstring localAppData() { return env(L"LOCALAPPDATA"); }
std::wstring installDir() { return localAppData() + L"\\Programs\\Meterlyn"; }

// --- ours: the painted wizard. Buttons are found by their drawn place; the done page is the one whose
// right-hand footer button is the enabled primary one (accent fill), which no earlier page has.
constexpr COLORREF accent = 0xE5D54A;
POINT footerButton(HWND w, int fromRight) {
    SIZE s = clientSize(w);
    return {s.cx - fromRight + 44, s.cy - 44 + 16};
}
void postClick(HWND w, POINT p) { PostMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y)); }
bool oursDone(HWND w) {
    SIZE s = clientSize(w);
    return pixel(w, s.cx - 108 + 4, s.cy - 44 + 16) == accent;
}

// Waits for the done page without slowing the installer down. A pixel of another process's window is
// an X server round trip: one every millisecond for a whole install made the tool runs about a tenth
// slower (the install floor, so watched, took 1.10 x its plain time; watched every 10 ms, 1.01 x). So
// the pixel is read every 10 ms until the uninstall entry changes (the install writes it as its last
// step, the uninstall deletes it shortly before its end), and every millisecond from then on: the done
// page is still seen within a millisecond. Armed before the click, so no change can be missed.
class DoneWatch {
  public:
    DoneWatch() {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0,
                        nullptr, 0, KEY_NOTIFY, nullptr, &key_, nullptr);
        if (key_)
            RegNotifyChangeKeyValue(key_, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event_,
                                    TRUE);
    }
    ~DoneWatch() {
        if (key_) RegCloseKey(key_);
        CloseHandle(event_);
    }
    bool wait(HWND w, DWORD timeoutMs = 120000) {
        DWORD start = GetTickCount();
        bool entryWritten = false;
        while (!oursDone(w)) {
            if (GetTickCount() - start > timeoutMs) return false;
            if (entryWritten)
                Sleep(pollMs);
            else
                entryWritten = WaitForSingleObject(event_, 10) == WAIT_OBJECT_0;
        }
        return true;
    }

  private:
    HKEY key_ = nullptr;
    HANDLE event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

void cycleOurs(const std::wstring& setup) {
    double t = nowMs();
    Proc p = start({setup});
    HWND w = waitPainted(p.pid, L"MeterlynSetupWizard", "the first paint");
    print("firstpaint_ms", nowMs() - t);
    postClick(w, footerButton(w, 206)); // welcome -> folder
    need(poll([&] { return fieldVisible(w); }), "the folder page");
    // Painted first: a click that comes before the folder page's paint finds no button to act on.
    paintPending(w);
    sync(w);
    t = nowMs();
    DoneWatch done;
    DWORD tick = GetTickCount();        // Wine's +timestamp clock, to find the install in a trace
    postClick(w, footerButton(w, 206)); // the install button
    need(done.wait(w), "the install's done page");
    print("install_ms", nowMs() - t);
    print("install_from_tick", tick);
    print("install_to_tick", GetTickCount());
    print("peak_ws_kb", double(peakWorkingSet(p.handle)) / 1024.0);
    // Closing the done page rather than Finish: Finish would start the application, which neither
    // installer's figures should include.
    PostMessageW(w, WM_CLOSE, 0, 0);
    need(p.waitExit(30000).has_value(), "the installer's exit");

    std::wstring dir = installDir();
    Proc u = start({dir + L"\\卸载.exe"});
    HWND uw = waitPainted(u.pid, L"MeterlynSetupWizard", "the uninstaller's window");
    sync(uw);
    DoneWatch removed;
    t = nowMs();
    postClick(uw, footerButton(uw, 206)); // the uninstall button
    need(removed.wait(uw), "the uninstall's done page");
    print("uninstall_ms", nowMs() - t);
    PostMessageW(uw, WM_CLOSE, 0, 0);
    need(u.waitExit(30000).has_value(), "the uninstaller's exit");
    // The folder goes as the uninstaller exits; a hidden shell then deletes its renamed file, a second or
    // more later: the next cycle waits for that shell to end, so no two cycles overlap.
    poll([&] { return !folderExists(dir) && !processRunning(L"cmd.exe"); }, 60000);
    if (folderExists(dir)) {
        std::printf("note the install folder outlived the removal shell; removed by the bench\n");
        DeleteFileW((dir + L"\\卸载.exe").c_str());
        DeleteFileW((dir + L"\\Meterlyn.exe").c_str());
        RemoveDirectoryW(dir.c_str());
    }
}

// --- NSIS: a dialog whose button 1 is Install / Uninstall, disabled while it works, then Close.
HWND button1(HWND dlg) { return GetDlgItem(dlg, 1); }
bool nsisDone(HWND dlg) {
    HWND b = button1(dlg);
    return b && IsWindowEnabled(b) && windowText(b) == L"&Close";
}
// A click on the button itself, as the mouse gives it (the button then notifies the dialog).
void pressButton1(HWND dlg) { PostMessageW(button1(dlg), BM_CLICK, 0, 0); }

void cycleNsis(const std::wstring& setup) {
    double t = nowMs();
    Proc p = start({setup});
    HWND w = waitPainted(p.pid, L"#32770", "the first paint");
    print("firstpaint_ms", nowMs() - t);
    need(poll([&] { return button1(w) && IsWindowEnabled(button1(w)); }), "the directory page");
    sync(w);
    t = nowMs();
    pressButton1(w); // Install
    need(poll([&] { return nsisDone(w); }), "the install's done page");
    print("install_ms", nowMs() - t);
    print("peak_ws_kb", double(peakWorkingSet(p.handle)) / 1024.0);
    // Under Wine the NSIS dialog ignores Close and WM_CLOSE on its completed page; its work is done
    // and no figure includes the exit, so it is ended.
    pressButton1(w); // Close
    if (!p.waitExit(2000)) TerminateProcess(p.handle, 0);
    need(p.waitExit(30000).has_value(), "the installer's exit");

    std::wstring dir = installDir();
    // The uninstaller copies itself to %TEMP% and runs the copy: its window is found by title.
    Proc u = start({dir + L"\\卸载.exe"});
    HWND uw = waitPainted(0, L"#32770", "the uninstaller's window", L"Meterlyn Uninstall");
    need(poll([&] { return button1(uw) && IsWindowEnabled(button1(uw)); }), "the confirm page");
    sync(uw);
    t = nowMs();
    pressButton1(uw); // Uninstall
    need(poll([&] { return nsisDone(uw); }), "the uninstall's done page");
    print("uninstall_ms", nowMs() - t);
    pressButton1(uw); // Close
    if (!poll([&] { return !IsWindow(uw); }, 2000)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(uw, &pid);
        if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
            TerminateProcess(h, 0);
            CloseHandle(h);
        }
    }
    need(poll([&] { return !IsWindow(uw); }, 30000), "the uninstaller's exit");
    need(poll([&] { return !folderExists(dir); }, 30000), "the removal of the install folder");
}

// The least an installer bound to the same required steps can do, through the installer's own code: the
// verdict on the installer's file waited for (the check, which reads the file in pieces, started before the
// clock, as ours starts it once its window is painted: ours' is in long before the click), the application
// written whole from memory (read here before the clock starts; ours writes it as it reads its own file
// once more), the installer's bytes (read before the clock) written whole as the uninstaller, each flushed
// under a partial name and moved into place, the two links made in-process as NSIS makes them (the
// shell-link object, on a thread without COM, as the install worker's: the link writer joins and leaves an
// apartment for each), and tasklist started twice with the arguments ours passes (the running-application
// check on the click and again in the worker) by the installer's runTool.
//
// Before the clock it has what ours has by the time of the click, and nothing more: COM joined on the
// thread that clicks (ours' UI thread), and a window, which loads user32's display driver (winex11.drv
// under Wine, with its connection to the X server) and the theme library. Saving a link needs both; in a
// process without a window they were loaded inside the first link, some 30 ms of it. The shell libraries
// (shell32, shlwapi, shcore) ours loads only with its first link, so the floor loads them in its clock too.
void measureFloor(const std::wstring& payloadFile, const std::wstring& setup, const std::wstring& dir) {
    std::string payload, self;
    openSelf(utf8(setup));
    startSelfCheck();
    succeed(readWholeFile(utf8(payloadFile), payload).empty() && readWholeFile(utf8(setup), self).empty(),
            "reading the payload and the installer");
    std::wstring app = dir + L"\\Meterlyn.exe";
    ComApartment uiCom;
    HWND window =
        CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    succeed(window != nullptr, "making the window");
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    const std::vector<std::string> tasklistArgs = {
        "/FI", "IMAGENAME eq Meterlyn.exe", "/FI", "SESSION eq " + std::to_string(session), "/FO", "CSV",
        "/NH"};
    double t = nowMs();
    succeed(awaitSelfCheck().empty(), "the check of the installer's file");
    CreateDirectoryW(dir.c_str(), nullptr);
    succeed(replaceWholeFile(utf8(app), payload.data(), payload.size()).empty() &&
                replaceWholeFile(utf8(dir + L"\\卸载.exe"), self.data(), self.size()).empty(),
            "the floor's writes");
    double write = nowMs() - t;
    // The shortcuts go where the installer puts its own: a link saved into the desktop folder costs the
    // shell more than one saved anywhere else.
    std::wstring links[] = {env(L"APPDATA") + L"\\Microsoft\\Windows\\Start Menu\\Programs\\Meterlyn.lnk",
                            env(L"USERPROFILE") + L"\\Desktop\\Meterlyn.lnk"};
    double shortcut[2] = {};
    bool made[2] = {};
    t = nowMs();
    std::thread([&] {
        for (int i = 0; i < 2; ++i) {
            made[i] = createShortcutCOM(utf8(links[i]), utf8(app), utf8(dir)).empty();
            shortcut[i] = nowMs() - t; // the thread's start counts with the first link
            t = nowMs();
        }
    }).join();
    succeed(made[0] && made[1], "making a link");
    double shortcuts = shortcut[0] + shortcut[1];
    t = nowMs();
    for (int i = 0; i < 2; ++i)
        succeed(runTool("tasklist", tasklistArgs, true).failure.empty(), "starting tasklist");
    double tasklist = nowMs() - t;
    print("floor_write_ms", write);
    print("floor_shortcut_ms", shortcuts);
    print("floor_startmenu_ms", shortcut[0]);
    print("floor_desktop_ms", shortcut[1]);
    print("floor_tasklist_ms", tasklist);
    print("floor_install_ms", write + shortcuts + tasklist);
    DestroyWindow(window);
    for (const wchar_t* name : {L"Meterlyn.exe", L"卸载.exe"}) DeleteFileW((dir + L"\\" + name).c_str());
    for (const std::wstring& link : links) DeleteFileW(link.c_str());
    RemoveDirectoryW(dir.c_str());
}

// The install floor measured while the driver watches a window as it watches ours during an install
// until the uninstall entry is written (a pixel read every 10 ms): shows what the watching itself costs
// the tool runs. --poll-ms N reads one every N ms instead.
void measureFloorWatched(const std::wstring& payload, const std::wstring& setup, const std::wstring& dir,
                         const std::wstring& windowExe, const std::wstring& cls) {
    Proc p = start({windowExe});
    HWND w = waitPainted(p.pid, cls.c_str(), "the window");
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        SIZE s = clientSize(w);
        while (!stop) {
            pixel(w, s.cx - 108 + 4, s.cy - 44 + 16);
            Sleep(watchMs);
        }
    });
    figurePrefix = "watched_";
    measureFloor(payload, setup, dir);
    figurePrefix = "";
    stop = true;
    watcher.join();
    PostMessageW(w, WM_CLOSE, 0, 0);
    need(p.waitExit(30000).has_value(), "the window's exit");
}

// Process start to the verdict as the installer reaches it (its window first painted, then the check): a
// copy of SETUP with one bit of its payload flipped, from just before its start until its damage alert
// shows. Then the check alone, in a process of its own, from that program's entry to the verdict.
void verdictTime(const std::wstring& verdictExe, const std::wstring& setup) {
    TempDir dir(L"verdict");
    const std::wstring out = dir / L"verdict.txt", damaged = dir / L"damaged.exe";
    const std::string image = readFile(setup);
    const FileSpan payload = peSection(image, ".payload");
    writeFile(damaged, flipBit(image, (payload.at + payload.size / 2) * 8));
    double t = nowUs();
    Proc d = start({damaged});
    HWND box = waitPainted(d.pid, L"#32770", "the damage alert");
    print("verdict_ms", (nowUs() - t) / 1000.0);
    dismiss(box);
    need(d.waitExit(30000).has_value(), "the damaged copy's exit");

    Proc p = start({verdictExe, {setup, out}});
    need(p.waitExit(30000).has_value(), "the check's exit");
    std::map<std::string, std::string> got;
    for (const std::string& line : textLines(readFile(out))) {
        size_t sp = line.find(' ');
        if (sp != std::string::npos) got[line.substr(0, sp)] = line.substr(sp + 1);
    }
    succeed(got["verdict"] == "intact", ("the check (" + got["verdict"] + ")").c_str());
    print("check_ms", std::stod(got["check_ms"]));
}

// First paint alone: start EXE, wait for its top-level window of class CLS to be painted, close it.
void firstPaint(const std::wstring& exe, const std::wstring& cls) {
    double t = nowMs();
    Proc p = start({exe});
    HWND w = waitPainted(p.pid, cls.c_str(), "the first paint");
    print("firstpaint_ms", nowMs() - t);
    PostMessageW(w, WM_CLOSE, 0, 0);
    need(p.waitExit(30000).has_value(), "the program's exit");
}
} // namespace

int wmain(int argc, wchar_t** argv) {
    int i = 1;
    if (i + 1 < argc && std::wstring(argv[i]) == L"--path-first") {
        std::wstring path = winPath(argv[i + 1]) + L";" + env(L"PATH");
        SetEnvironmentVariableW(L"PATH", path.c_str());
        i += 2;
    }
    if (i + 1 < argc && std::wstring(argv[i]) == L"--poll-ms") {
        pollMs = watchMs = DWORD(_wtoi(argv[i + 1]));
        i += 2;
    }
    try {
        std::wstring cmd = i < argc ? argv[i] : L"";
        if (cmd == L"cycle" && i + 2 < argc) {
            std::wstring which = argv[i + 1], setup = winPath(argv[i + 2]);
            if (which == L"ours")
                cycleOurs(setup);
            else
                cycleNsis(setup);
        } else if (cmd == L"floor" && i + 3 < argc) {
            measureFloor(winPath(argv[i + 1]), winPath(argv[i + 2]), winPath(argv[i + 3]));
        } else if (cmd == L"floor-watched" && i + 5 < argc) {
            measureFloorWatched(winPath(argv[i + 1]), winPath(argv[i + 2]), winPath(argv[i + 3]),
                                winPath(argv[i + 4]), argv[i + 5]);
        } else if (cmd == L"verdict" && i + 2 < argc) {
            verdictTime(winPath(argv[i + 1]), winPath(argv[i + 2]));
        } else if (cmd == L"paint" && i + 2 < argc) {
            firstPaint(winPath(argv[i + 1]), argv[i + 2]);
        } else {
            std::fprintf(
                stderr,
                "usage: benchdrv [--path-first DIR] [--poll-ms N] cycle ours|nsis SETUP | floor PAYLOAD SETUP DIR | "
                "floor-watched PAYLOAD SETUP DIR EXE CLASS | paint EXE CLASS | verdict VERDICT_EXE SETUP\n");
            return 2;
        }
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        std::fflush(stdout);
        return 1;
    }
    std::fflush(stdout);
    return 0;
}
