#include "uninstall/uninstall.h"
#include "appctl/appctl.h"
#include "setup/install.h"
#include "setup/locations.h"
#include "setup/product.h"
#include "setup/registry.h"
#include "setup/shortcut.h"
#include "sys/access.h"
#include "sys/api.h"
#include "sys/files.h"
#include "sys/holders.h"
#include "sys/paths.h"
#include "sys/process.h"
#include "sys/text.h"
#include "sys/threads.h"
#include "sys/tree.h"
#include "wizard/state.h"

#include <exception>
#include <vector>

namespace {
const int removalRounds = 5;

// What the worker leaves for the end of the process; written on the worker, taken once on the UI thread.
struct Removal {
    bool armed = false;
    bool taken = false;
    bool ownFolder = false;
    bool linked = false;
    std::string folder, self, aside;
} removal;
Lock removalLock;

// A folder is wiped whole only when it is plainly the product's own: named like the product, as the
// default folder and every folder the picker yields are. Anything else may hold the user's files, and
// loses only our own application file (a folder of that name is not ours).
bool isOwnFolder(const std::string& folder) { return foldEqual(lastElement(folder), productName); }

// In a folder that is not plainly the product's own: the application, and what an install ended midway
// left of either file. Only a file of that name is ours (a folder of that name is not).
bool isOurEntry(const std::string& name) {
    return foldEqual(name, appExeName) || isPartialOf(name, appExeName) || isPartialOf(name, uninstallerName);
}

// Sweeps installDir, held while it is swept, our own file and the folder it goes into left alone. Returns
// whether installDir is itself a link or junction: then it is not the product's own, whatever its name, and
// loses only our files (from what it leads to), while the link stays. `wait` false: files that another
// program holds open are not waited for (the second sweep, as the process ends).
bool sweep(const std::string& installDir, bool ownFolder, const std::string& self, const std::string& aside,
           bool wait) {
    FolderHold dir;
    if (!holdFolder(installDir, dir).empty()) return false;
    std::vector<std::string> names;
    if (!listHeld(dir, names)) return dir.link;
    for (const std::string& name : names) {
        const std::string p = joinPath({installDir, name});
        if (samePath(p, self) || samePath(p, aside)) continue;
        if (ownFolder && !dir.link)
            removeFrom(dir, name, wait);
        else if (isOurEntry(name))
            deleteFileQuietly(p, wait);
    }
    return dir.link;
}

// Makes a new folder in `folder` that no other account may change (given its access list as it is
// made: changed afterwards, it would stand open for a moment), named as no installation is; its path,
// or empty when none can be made there.
std::string makeAside(const std::string& folder) {
    ClosedSecurity closed;
    if (!closedSecurity(closed, folder).empty()) return {};
    for (unsigned i = 0; i < asideTries; ++i) {
        std::string to = dirOf(joinPath({folder, asideName(GetCurrentProcessId(), GetTickCount64(), i)}));
        if (CreateDirectoryW(utf16Ptr(to), &closed.attributes)) return to;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
    return {};
}

// Whether the link at lnk is this installation's: it points at the application in installDir. A link
// that cannot be read is not ours.
bool linkIsOurs(const std::string& lnk, const std::string& installDir) {
    if (!isFile(lnk)) return false;
    std::string target = shortcutTarget(lnk);
    return !target.empty() && samePath(target, joinPath({installDir, appExeName}));
}

bool exists(const std::string& path) { return fileAttributes(path) != INVALID_FILE_ATTRIBUTES; }

// The shell's two links, and the one an earlier installer left in the profile's Desktop folder while the
// shell showed the desktop elsewhere. The shell's links go whoever made them, as they always have, when
// this is the registered installation; for an older copy, and always for the profile's old place, only
// a link that points into installDir goes. Returns the links it deleted.
std::vector<std::string> removeLinks(const std::string& installDir, bool whole) {
    std::vector<std::string> gone;
    const std::string desktop = desktopLnk(), legacy = profileDesktopLnk();
    for (const std::string& lnk : {startMenuLnk(), desktop}) {
        if (!whole && !linkIsOurs(lnk, installDir)) continue;
        deleteFileQuietly(lnk);
        gone.push_back(lnk);
    }
    if (!samePath(legacy, desktop) && linkIsOurs(legacy, installDir)) {
        deleteFileQuietly(legacy);
        gone.push_back(legacy);
    }
    return gone;
}

// What the sweep left of ours in installDir, our own file and its folder aside (they go once we have
// exited).
void addLeftInFolder(const std::string& installDir, bool ownFolder, const std::string& self,
                     const std::string& aside, std::vector<std::string>& left) {
    std::vector<std::string> names;
    if (!listFolder(installDir, names)) return;
    for (const std::string& name : names) {
        std::string p = joinPath({installDir, name});
        if (samePath(p, self) || samePath(p, aside)) continue;
        if (ownFolder || isOurEntry(name)) left.push_back(p);
    }
}

void uninstall() {
    if (readShared(wiz.installDir).empty()) writeShared(wiz.installDir, dirOf(exePath()));
    const std::string installDir = readShared(wiz.installDir);
    const bool ownFolder = isOwnFolder(installDir);
    // An older copy's uninstaller, while the registered installation lives elsewhere: it removes its own
    // folder and what points into it, and leaves that installation whole.
    const bool whole = wiz.keptInstallDir.empty();
    std::vector<std::string> left;

    report(10, "正在结束运行中的程序…");
    if (whole)
        killApp();
    else
        killAppAt(joinPath({installDir, appExeName}));

    report(28, "正在删除快捷方式…");
    std::vector<std::string> links = removeLinks(installDir, whole);

    report(46, "正在删除本机设置…");
    std::string settings = whole ? appDataDir() : std::string();
    if (!settings.empty()) removeTree(settings);

    report(64, "正在删除注册表项…");
    if (whole) {
        clearAutoStart();
        deleteUninstallReg();
    }

    report(80, "正在删除程序文件…");
    const std::string self = exePath();
    const bool linked = sweep(installDir, ownFolder, self, "", true);

    report(94, "正在移除安装目录…");
    // Our own file goes once we have exited, moved into a folder of our own beside this one (also in a
    // drive's root, where a standard user may make a folder but not a file), so that this one can go
    // while we still run. Where none can be made there, one inside keeps this folder; a link stays.
    std::string aside;
    if (samePath(dirOf(self), installDir)) {
        if (!linked && !samePath(dirOf(installDir), installDir)) aside = makeAside(dirOf(installDir));
        if (aside.empty()) aside = makeAside(installDir);
    }

    // Looked at, not taken from the calls' results: the last page says what is really still there.
    addLeftInFolder(installDir, ownFolder && !linked, self, aside, left);
    if (samePath(dirOf(self), installDir) && aside.empty()) left.push_back(self);
    if (linked || (!aside.empty() && samePath(dirOf(aside), installDir))) left.push_back(installDir);
    for (const std::string& lnk : links)
        if (exists(lnk)) left.push_back(lnk);
    if (!settings.empty() && exists(settings)) left.push_back(settings);
    std::string leftText;
    for (const std::string& p : left) leftText += (leftText.empty() ? "" : "\n") + p;
    writeShared(wiz.leftovers, std::move(leftText));
    {
        Locked guard(removalLock);
        removal = {true, false, ownFolder && !linked, linked, installDir, self, aside};
    }
}

std::wstring environmentWith(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::wstring block;
    if (wchar_t* env = GetEnvironmentStringsW()) {
        for (const wchar_t* p = env; *p; p += wcslen(p) + 1) {
            std::wstring entry = p;
            bool replaced = false;
            for (const auto& e : extra) {
                std::wstring name = toWide(e.first) + L"=";
                if (_wcsnicmp(entry.c_str(), name.c_str(), name.size()) == 0) replaced = true;
            }
            if (!replaced) block += entry + L'\0';
        }
        FreeEnvironmentStringsW(env);
    }
    for (const auto& e : extra) block += toWide(e.first + "=" + e.second) + L'\0';
    block += L'\0';
    return block;
}
} // namespace

std::string asideName(DWORD pid, ULONGLONG tick, unsigned attempt) {
    return "Meterlyn-" + std::to_string(pid) + "-" + std::to_string(tick) + "-" + std::to_string(attempt) +
           "\\" + asideFile;
}

std::string removalCommand() {
    // The shell names nothing but the folder aside, which only we may change and nobody can swap (its
    // parent was checked), by its full path: a variable expanded once, inside double quotes, with delayed
    // expansion off, so %, &, ^ and ! in it stay literal, and a share works as a drive does (no cd, which
    // cmd refuses for a share). It starts elsewhere: its console would keep its first folder open.
    // Each round, while our file is still there, waits about a second (ping), deletes the file unless the
    // name has become a folder or a link (if not exist NAME\* holds only for a file or nothing; del on a
    // folder deletes the files in it), and removes the folder aside, which rd without /s does only once it
    // is empty. Windows' cmd gives an if the rest of the line, so the first condition that fails ends the
    // shell: at once when the file is gone. Wine's gives an if within another only its own command, so
    // each command carries its own condition there (rd needs none). No parenthesised blocks, for loops,
    // || or &&: Wine's cmd runs those unreliably. A file still held after the last round stays, with its
    // folder. With every path below MAX_PATH, the line stays within cmd's 8191 characters once expanded.
    const std::string folder = "\"%METERLYN_ASIDE%\"",
                      file = "\"%METERLYN_ASIDE%\\" + std::string(asideFile) + "\"",
                      inside = "\"%METERLYN_ASIDE%\\" + std::string(asideFile) + "\\*\"";
    const std::string round = "if exist " + file + " if not exist " + inside +
                              " ping -n 2 127.0.0.1 >nul & if not exist " + inside + " del /f /q " + file +
                              " 2>nul & rd " + folder + " 2>nul";
    std::string command = round;
    for (int i = 1; i < removalRounds; ++i) command += " & " + round;
    return command;
}

void runUninstall() {
    try {
        uninstall();
    } catch (...) {
        // Best effort: nothing is reported, the uninstall ends as done.
    }
    report(100, "卸载完成");
    postApp(wmAppDone);
}

namespace {
// The shell that deletes our file from the folder aside once we have exited, started in the Windows
// folder (the folder above `system`), which never goes and holds neither cmd nor ping: Wine's cmd looks
// for a program in its current folder first, whatever NoDefaultCurrentDirectoryInExePath says. It
// gets a console without a window (CREATE_NO_WINDOW alone: with DETACHED_PROCESS beside it Windows
// ignores it, and every console program the shell starts would open a window of its own), looks for
// ping through PATH alone (never in its current folder), and leaves a job that would end it with us
// where the job allows.
void startRemovalShell(const std::string& aside, const std::wstring& system) {
    std::string cmd = findProgram("cmd");
    if (cmd.empty()) return;
    std::wstring line = toWide(quoteArg(cmd) + " /D /V:OFF /C " + removalCommand());
    std::wstring env =
        environmentWith({{"METERLYN_ASIDE", aside}, {"NoDefaultCurrentDirectoryInExePath", "1"}});
    const std::wstring windows = system.empty() ? system : toWide(dirOf(toUtf8(system)));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
    for (DWORD extra : {DWORD(CREATE_BREAKAWAY_FROM_JOB), DWORD(0)}) {
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(toWide(cmd).c_str(), line.data(), nullptr, nullptr, FALSE, flags | extra,
                           env.data(), windows.empty() ? nullptr : windows.c_str(), &si, &pi)) {
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            return;
        }
        if (GetLastError() != ERROR_ACCESS_DENIED) return;
    }
}
} // namespace

void finishRemoval() noexcept {
    try {
        Removal r;
        {
            Locked guard(removalLock);
            if (!removal.armed || removal.taken) return;
            removal.taken = true;
            r = removal;
        }
        // A second chance for what was locked at the sweep, then our own file out of the folder, so the
        // folder can go now, while we run. Nothing after our exit names the folder: by then a new
        // installation may stand there. What cannot go (a link Wine cannot remove, the user's files)
        // keeps the folder.
        const bool linked = sweep(r.folder, r.ownFolder, r.self, r.aside, false) || r.linked;
        const std::wstring system = sys::systemFolder();
        if (!system.empty()) SetCurrentDirectoryW(system.c_str()); // our current folder would keep it alive
        if (r.aside.empty()) return;
        if (!MoveFileExW(utf16Ptr(r.self), utf16Ptr(joinPath({r.aside, asideFile})), 0)) {
            // Another program holds our file open: it stays, with its folder.
            RemoveDirectoryW(utf16Ptr(r.aside));
            return;
        }
        if (!linked) removeEmptyFolder(r.folder);
        startRemovalShell(r.aside, system);
    } catch (...) {
        // Best effort, like the rest of the uninstall; this runs as the process ends.
    }
}
