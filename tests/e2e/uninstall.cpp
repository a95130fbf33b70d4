// Uninstallation by clicks, as real processes: what goes, what stays, the folder that goes while the
// uninstaller still runs, and the one renamed file that its hidden shell deletes once it has ended.
// Windows refuses to delete a running executable's file but lets it be renamed; Wine does the same, so
// the real uninstaller meets Windows' lock without help.
#include "driver/driver.h"
#include "driver/processes.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <set>

using namespace drv;

namespace {
const wchar_t otherUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OtherTool";

void makeDirs(const std::wstring& p) {
    size_t k = p.find_last_of(L'\\');
    if (k != std::wstring::npos && k > 2) makeDirs(p.substr(0, k));
    CreateDirectoryW(p.c_str(), nullptr);
}

// writeFile with the folders it needs; the set-up must really be there for the checks to mean anything.
void put(const std::wstring& path, const std::string& data) {
    makeDirs(path.substr(0, path.find_last_of(L'\\')));
    writeFile(path, data);
    ASSERT_EQ(readFile(path), data) << utf8(path);
}

bool hasKey(const wchar_t* key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// An installation as the installer leaves it: the uninstaller (a copy of the installer), the
// application, both shortcuts, the settings folder and the registry entries, beside another program's.
void layOut(const Profile& profile, const std::wstring& dir) {
    copyAs(setupExe(), dir, L"卸载.exe");
    copyAs(standinExe(), dir, L"Meterlyn.exe");
    put(dir + L"\\data\\cache.bin", "cache");
    put(profile.startMenuLnk(), "lnk");
    put(profile.desktopLnk(), "lnk");
    put(profile.appData + L"\\Glancebar\\state\\settings.json", "{}");
    deleteKeyTree(uninstallKey);
    setRegString(uninstallKey, L"DisplayName", L"Meterlyn");
    setRegString(uninstallKey, L"InstallLocation", dir);
    setRegString(uninstallKey, L"UninstallString", L"\"" + dir + L"\\卸载.exe\" --uninstall");
    setRegString(otherUninstallKey, L"DisplayName", L"Other tool");
    setRegString(runKey, L"MeterlynUsage", L"\"" + dir + L"\\Meterlyn.exe\"");
    setRegString(runKey, L"OtherTool", L"C:\\Other\\other.exe");
}

void expectOthersKept(const char* name) {
    EXPECT_TRUE(regString(runKey, L"OtherTool").has_value()) << name;
    EXPECT_TRUE(hasKey(otherUninstallKey)) << name;
    EXPECT_FALSE(regString(runKey, L"MeterlynUsage").has_value()) << name;
    EXPECT_FALSE(hasKey(uninstallKey)) << name;
}

// Holds the uninstaller's file open without delete sharing until it exits, as another program may (this
// also refuses a rename, which Windows' lock on a running image does not). The helper ends by itself
// once the uninstaller has ended.
Proc holdOpen(const Proc& p, const std::wstring& exe, const TempDir& scratch) {
    std::wstring ready = scratch / (L"held-" + std::to_wstring(p.pid));
    Proc h = start({toolsDir() + L"\\holdopen.exe", {exe, std::to_wstring(p.pid), ready}});
    EXPECT_TRUE(waitFor([&] { return fileExists(ready) || !h.running(); }) && fileExists(ready))
        << "the uninstaller's file is not held";
    return h;
}

std::string joined(const std::vector<std::wstring>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + utf8(n);
    return "[" + out + "]";
}

ULONGLONG createdAt(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return ULONGLONG(created.dwHighDateTime) << 32 | created.dwLowDateTime;
}

// Image names of the processes that p started and that still run (the uninstaller's removal shell). A
// process's parent id is only an id: one whose parent ended long ago names whoever has that id now, so a
// process made before p is not p's.
std::vector<std::wstring> childrenOf(const Proc& p) {
    std::vector<std::wstring> names;
    const ULONGLONG born = createdAt(p.handle);
    for (const procs::ProcEntry& e : procs::processes()) {
        if (e.parent != p.pid) continue;
        HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.pid);
        const ULONGLONG childBorn = h ? createdAt(h) : 0;
        if (h) CloseHandle(h);
        if (h && childBorn < born) continue;
        names.push_back(e.image);
    }
    return names;
}

// Waits until the shell the uninstaller started has run all its rounds, so that what the checks see
// afterwards is final.
void waitShellDone(const Proc& uninstaller) {
    ASSERT_TRUE(uninstaller.waitExit(30000)) << "the uninstaller still runs";
    std::vector<std::wstring> left;
    EXPECT_TRUE(waitFor([&] { return (left = childrenOf(uninstaller)).empty(); }, 30000))
        << "the removal shell still runs: " << joined(left);
}

const COLORREF pageBackground = 0x381F05, pageText = 0xF2F2F2, pageMuted = 0x99A8B2;
const UINT pageLine = DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER;

// The last page says that nothing stays.
void expectNothingLeft(HWND w, const std::string& what) {
    expectShows(w, what + ": the page",
                {24, 116, clientSize(w).cx - 48, 80, pageText, pageBackground, -15, FW_NORMAL,
                 DT_WORDBREAK | DT_NOPREFIX, L"卸载完成，无残留。"});
}

// The last page names path first among what stays, shortened to its line when long.
void expectNamedFirst(HWND w, const std::string& what, const std::wstring& path) {
    const int cx = clientSize(w).cx;
    expectShows(w, what + ": the heading",
                {24, 116, cx - 48, 24, pageText, pageBackground, -15, FW_NORMAL, pageLine,
                 L"以下项目未能删除，仍留在此电脑上："});
    expectShows(
        w, what + ": the first item",
        {40, 144, cx - 64, 20, pageMuted, pageBackground, -13, FW_NORMAL, pageLine | DT_PATH_ELLIPSIS, path});
}

// tests/checks/uninstall_swaps.sh answers from Linux inside the prefix, where links can be made: for a
// step NAME, once METERLYN_SWAP_ROOT\\NAME.go exists it makes the step's change and creates NAME.done.
bool askLinux(const std::wstring& root, const std::wstring& step) {
    writeFile(root + L"\\" + step + L".go", "");
    return waitFor([&] { return fileExists(root + L"\\" + step + L".done"); }, 30000);
}

// Closes the application that Finish started. Its window comes some time after its process (60-90 ms
// later under Wine 10): a WM_CLOSE is posted only once it is there.
void closeApp() {
    HWND app = nullptr;
    ASSERT_TRUE(waitFor([&] { return (app = FindWindowW(L"Glancebar", nullptr)) != nullptr; }))
        << "the application's window never came";
    PostMessageW(app, WM_CLOSE, 0, 0);
    EXPECT_TRUE(waitFor([] { return FindWindowW(L"Glancebar", nullptr) == nullptr; }));
}
} // namespace

TEST(Uninstall, AfterAnInstallByClicksRemovesItAllAndNothingElse) {
    struct Case {
        const char* name;
        bool registered; // started by the registered UninstallString, else as 卸载.exe without arguments
    };
    const Case cases[] = {{"uninstaller by its name", false}, {"registered uninstall command", true}};
    for (const Case& c : cases) {
        Profile profile;
        const std::wstring dir = profile.defaultInstallDir();
        deleteKeyTree(uninstallKey);
        setRegString(otherUninstallKey, L"DisplayName", L"Other tool");
        setRegString(runKey, L"OtherTool", L"C:\\Other\\other.exe");
        // Finish leaves the application running from the install folder; step 1 must end it.
        installByClicks(profile);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(waitFor([] { return FindWindowW(L"Glancebar", nullptr) != nullptr; })) << c.name;
        // What the running application itself would add: its settings and its start-with-Windows value.
        put(profile.appData + L"\\Glancebar\\state\\settings.json", "{}");
        setRegString(runKey, L"MeterlynUsage", L"\"" + dir + L"\\Meterlyn.exe\"");
        Launch l{dir + L"\\卸载.exe", {}, profile.env(), L"", {toolsDir()}};
        if (c.registered) {
            auto cmd = regString(uninstallKey, L"UninstallString");
            ASSERT_TRUE(cmd) << c.name;
            int argc = 0;
            LPWSTR* argv = CommandLineToArgvW(cmd->c_str(), &argc);
            ASSERT_EQ(argc, 2) << c.name;
            l.exe = argv[0];
            l.args = {argv[1]};
            LocalFree(argv);
        }
        // Started from inside the folder, as Explorer would: our current folder must not keep it alive.
        l.cwd = dir;
        Proc p = start(l);
        uninstallByClicks(p, 2500);
        EXPECT_FALSE(folderExists(dir)) << c.name << ": the folder goes before the uninstaller ends";
        waitShellDone(p);
        EXPECT_TRUE(FindWindowW(L"Glancebar", nullptr) == nullptr)
            << c.name << ": the application still runs";
        EXPECT_FALSE(fileExists(profile.startMenuLnk())) << c.name;
        EXPECT_FALSE(fileExists(profile.desktopLnk())) << c.name;
        EXPECT_FALSE(folderExists(profile.appData + L"\\Glancebar")) << c.name;
        // Only the folder itself goes, and the uninstaller's renamed file with it.
        EXPECT_EQ(joined(folderEntries(profile.localAppData + L"\\Programs")), "[]") << c.name;
        EXPECT_TRUE(folderExists(profile.localAppData + L"\\Programs")) << c.name;
        expectOthersKept(c.name);
    }
}

TEST(Uninstall, AnInstallationRightAfterwardsIsNeverTouched) {
    // A user who uninstalls and at once installs again into the same folder: nothing of the first
    // uninstall may act on the new installation, however long its shell still runs. Started the moment
    // Finish has closed the uninstaller's window, while its process still ends, the installer waits for
    // that end and then opens.
    struct Case {
        const char* name;
        bool atFinish; // started as Finish is handled, else once the uninstaller has ended
    };
    for (const Case& c :
         {Case{"once the uninstaller has ended", false}, Case{"as Finish closes its window", true}}) {
        Profile profile;
        const std::wstring dir = profile.defaultInstallDir();
        deleteKeyTree(uninstallKey);
        installByClicks(profile);
        if (HasFatalFailure()) return;
        Proc p = start({dir + L"\\卸载.exe", {}, profile.env(), L"", {toolsDir()}});
        if (c.atFinish) {
            HWND w = waitWizard(p);
            ASSERT_TRUE(w) << c.name;
            clickNext(w);
            ASSERT_TRUE(waitFor([&] { return footerPage(w) == "done"; }, 60000)) << c.name;
            clickFinish(w);
            ASSERT_FALSE(IsWindowVisible(w)) << c.name << ": Finish did not close the window";
        } else {
            uninstallByClicks(p);
        }
        if (HasFatalFailure()) return;
        const DWORD ended = GetTickCount();
        installByClicks(profile);
        if (HasFatalFailure()) return;
        EXPECT_EQ(p.waitExit(0).value_or(99), 0u)
            << c.name << ": the uninstaller outlived the new installation";
        closeApp();
        if (HasFatalFailure()) return;
        const DWORD waited = GetTickCount() - ended;
        if (waited < 15000) Sleep(15000 - waited);
        waitShellDone(p);
        for (const std::wstring& f :
             {dir + L"\\Meterlyn.exe", dir + L"\\卸载.exe", profile.startMenuLnk(), profile.desktopLnk()})
            EXPECT_TRUE(fileExists(f)) << c.name << ": the new installation lost " << utf8(f);
        EXPECT_EQ(regString(uninstallKey, L"InstallLocation").value_or(L"<none>"), dir) << c.name;
        EXPECT_EQ(joined(folderEntries(profile.localAppData + L"\\Programs")), "[Meterlyn]")
            << c.name << ": the old uninstaller's file is left";
    }
}

TEST(Uninstall, LinksInTheFoldersKeepWhatIsBehindThem) {
    // tests/checks/uninstall_links.sh lays out METERLYN_LINK_ROOT as a profile whose install folder and
    // settings folder each hold a folder link (Unix links made from Linux: Wine shows them as folder
    // reparse points and cannot make or remove them itself), and runs this test. The whole road, with
    // Wine's real cmd: nothing behind a link may go.
    const std::wstring root = env(L"METERLYN_LINK_ROOT");
    if (root.empty()) GTEST_SKIP() << "needs the links that check_uninstall_links makes";
    Profile profile(root);
    const std::wstring dir = profile.defaultInstallDir(), settings = profile.appData + L"\\Glancebar";
    const std::wstring behind[] = {root + L"\\user1\\a.txt", root + L"\\user1\\inner\\b.txt",
                                   root + L"\\user2\\c.txt"};
    for (const auto& f : behind) ASSERT_TRUE(fileExists(f)) << utf8(f);
    ASSERT_TRUE(fileExists(dir + L"\\Docs\\a.txt")) << "the link in the install folder is not there";
    ASSERT_TRUE(fileExists(settings + L"\\Linked\\c.txt")) << "the link in the settings folder is not there";
    deleteKeyTree(uninstallKey);
    installByClicks(profile);
    if (HasFatalFailure()) return;
    put(settings + L"\\state\\settings.json", "{}");
    Proc p = start({dir + L"\\卸载.exe", {}, profile.env(), L"", {toolsDir()}});
    uninstallByClicks(p);
    waitShellDone(p);
    for (const auto& f : behind) EXPECT_TRUE(fileExists(f)) << "lost " << utf8(f);
    const std::string left = joined(folderEntries(dir)), leftSettings = joined(folderEntries(settings));
    EXPECT_TRUE(left == "[]" || left == "[Docs]") << left;
    EXPECT_TRUE(leftSettings == "[]" || leftSettings == "[Linked]") << leftSettings;
    EXPECT_EQ(joined(folderEntries(profile.localAppData + L"\\Programs")),
              left == "[]" ? "[]" : "[Meterlyn]");
    EXPECT_FALSE(fileExists(profile.startMenuLnk()));
    EXPECT_FALSE(fileExists(profile.desktopLnk()));
    EXPECT_FALSE(hasKey(uninstallKey));
}

TEST(Uninstall, ShowsNoWindowOfAnotherProcess) {
    // tests/checks/hidden_windows.py watches the X server for every window mapped while this runs and
    // fails on any of another process than the wizard and the application that Finish launches. Here,
    // the roads that start every child process: tasklist, powershell (the shortcut tool, where the
    // shell-link class is taken away), taskkill (the application running at install, deaf to WM_CLOSE),
    // the removal shell and what it starts, each followed by five seconds after Finish.
    if (env(L"METERLYN_WINDOW_WATCH").empty()) GTEST_SKIP() << "run by check_hidden_windows";
    for (bool appRunning : {false, true}) {
        const char* name = appRunning ? "application running at install" : "shortcuts through PowerShell";
        std::optional<NoShellLinkClass> noShellLink;
        if (!appRunning) {
            noShellLink.emplace();
            ASSERT_TRUE(noShellLink->gone()) << name;
        }
        Profile profile;
        const std::wstring dir = profile.defaultInstallDir();
        deleteKeyTree(uninstallKey);
        Proc app;
        if (appRunning) {
            copyAs(standinExe(), dir, L"Meterlyn.exe");
            app = start({dir + L"\\Meterlyn.exe", {}, {{L"STANDIN_MODE", L"ignore"}}});
            ASSERT_TRUE(waitFor([] { return FindWindowW(L"Glancebar", nullptr) != nullptr; })) << name;
        }
        Proc setup = start({setupExe(), {}, profile.env(), L"", {toolsDir()}});
        HWND w = waitWizard(setup);
        ASSERT_TRUE(w) << name;
        clickNext(w);
        ASSERT_TRUE(waitFor([&] { return fieldVisible(w); })) << name;
        clickNext(w);
        if (appRunning) {
            ASSERT_TRUE(waitFor([&] { return footerPage(w) == "running"; })) << name;
            clickNext(w); // Stop
        }
        ASSERT_TRUE(waitFor([&] { return footerPage(w) == "done"; }, 120000))
            << name << ": an alert says: " << takeMessageBox(setup, 0);
        ASSERT_TRUE(finishUntilExit(w, setup)) << name;
        Sleep(5000);
        Proc un = start({dir + L"\\卸载.exe", {}, profile.env(), L"", {toolsDir()}});
        uninstallByClicks(un);
        waitShellDone(un);
        Sleep(5000);
        EXPECT_FALSE(folderExists(dir)) << name;
    }
}

TEST(Uninstall, AFileHeldByAnotherProgramStaysWithItsFolder) {
    // Another program holds the uninstaller's file open without delete sharing: it can be neither moved
    // nor renamed, so no unique name exists to remove it by after the uninstaller has ended. The file
    // and its folder stay; nothing runs afterwards that names either.
    Profile profile;
    TempDir scratch(L"held");
    const std::wstring dir = profile.defaultInstallDir();
    layOut(profile, dir);
    Proc p = start({dir + L"\\卸载.exe", {}, profile.env(), L"", {toolsDir()}});
    Proc held = holdOpen(p, dir + L"\\卸载.exe", scratch);
    uninstallByClicks(p);
    waitShellDone(p);
    EXPECT_EQ(joined(folderEntries(dir)), "[卸载.exe]");
    EXPECT_EQ(joined(folderEntries(profile.localAppData + L"\\Programs")), "[Meterlyn]");
    EXPECT_FALSE(fileExists(profile.startMenuLnk()));
    expectOthersKept("held");
}

TEST(Uninstall, TheLastPageNamesWhatStays) {
    // A file of ours that cannot go (held open by another program for the whole uninstall, as a running
    // copy that could not be ended holds its own) is named on the last page, shortened to its line when
    // long; with nothing left the page says so. The uninstaller's own file, which goes once it has ended,
    // is never named.
    struct Case {
        const char* name;
        bool held;     // Meterlyn.exe held open without delete sharing
        size_t length; // the install folder's length, 0 for the default folder
    };
    const Case cases[] = {{"nothing left", false, 0},
                          {"the application held", true, 0},
                          {"held, in a folder too long for the line", true, 200}};
    for (const Case& c : cases) {
        Profile profile;
        const std::wstring dir = c.length
                                     ? folderOfLength(profile.root / L"L", c.length, L'x') + L"\\Meterlyn"
                                     : profile.defaultInstallDir();
        layOut(profile, dir);
        setRegString(uninstallKey, L"InstallLocation", dir);
        std::optional<HeldOpen> held;
        if (c.held) held.emplace(dir + L"\\Meterlyn.exe", FILE_SHARE_READ);
        ASSERT_TRUE(!c.held || held->held()) << c.name;
        Proc p = start({dir + L"\\卸载.exe", {}, profile.env(), L"", {toolsDir()}});
        HWND w = uninstallToLastPage(p);
        ASSERT_TRUE(w) << c.name;
        const int cx = clientSize(w).cx;
        if (!c.held) {
            expectNothingLeft(w, c.name);
        } else {
            expectNamedFirst(w, c.name, dir + L"\\Meterlyn.exe");
            expectShows(w, std::string(c.name) + ": the hint",
                        {24, 176, cx - 48, 24, pageText, pageBackground, -15, FW_NORMAL, pageLine,
                         L"可在 Meterlyn 退出后手动删除。"});
            // Nothing of the path beyond the line's box: the margin to the right stays background.
            Capture shot = capture(w);
            int inked = 0;
            for (int y = 144; y < 164; ++y)
                for (int x = cx - 24; x < cx; ++x) inked += shot.at(x, y) != pageBackground;
            EXPECT_EQ(inked, 0) << c.name << ": the path is drawn outside its box";
            EXPECT_TRUE(fileExists(dir + L"\\Meterlyn.exe")) << c.name << ": the page names what is gone";
        }
        ASSERT_TRUE(finishUntilExit(w, p)) << c.name;
        held.reset();
        waitShellDone(p);
    }
}

TEST(Uninstall, FolderNotNamedForTheProductKeepsWhatTheUserPutThere) {
    struct Case {
        const char* name;
        bool userFiles;
        bool appNameIsAFolder; // the user's folder named like the application, in place of the file
    };
    const Case cases[] = {{"folder with the user's files", true, false},
                          {"folder with nothing else", false, false},
                          {"a folder of the user's named Meterlyn.exe", true, true}};
    for (const Case& c : cases) {
        Profile profile;
        TempDir root(L"notown");
        const std::wstring dir = root / L"My Tools";
        layOut(profile, dir);
        if (c.appNameIsAFolder) {
            ASSERT_TRUE(DeleteFileW((dir + L"\\Meterlyn.exe").c_str())) << c.name;
            put(dir + L"\\Meterlyn.exe\\mine.txt", "mine");
        }
        if (c.userFiles) {
            put(dir + L"\\notes.txt", "mine");
            put(dir + L"\\Meterlyn Photos\\a.jpg", "mine");
        } else {
            DeleteFileW((dir + L"\\data\\cache.bin").c_str());
            RemoveDirectoryW((dir + L"\\data").c_str());
        }
        Proc p = start({dir + L"\\卸载.exe", {}, profile.env(), L"", {toolsDir()}});
        uninstallByClicks(p);
        waitShellDone(p);
        if (c.userFiles) {
            EXPECT_EQ(readFile(dir + L"\\notes.txt"), "mine") << c.name;
            EXPECT_EQ(readFile(dir + L"\\Meterlyn Photos\\a.jpg"), "mine") << c.name;
            EXPECT_EQ(readFile(dir + L"\\data\\cache.bin"), "cache") << c.name << ": only our two files go";
            EXPECT_FALSE(fileExists(dir + L"\\卸载.exe")) << c.name;
            if (c.appNameIsAFolder)
                EXPECT_EQ(readFile(dir + L"\\Meterlyn.exe\\mine.txt"), "mine") << c.name;
            else
                EXPECT_FALSE(fileExists(dir + L"\\Meterlyn.exe")) << c.name;
            EXPECT_EQ(joined(folderEntries(root.path)), "[My Tools]") << c.name;
        } else {
            EXPECT_EQ(joined(folderEntries(root.path)), "[]")
                << c.name << ": the empty folder or our file is left";
        }
        EXPECT_FALSE(fileExists(profile.startMenuLnk())) << c.name;
        EXPECT_FALSE(folderExists(profile.appData + L"\\Glancebar")) << c.name;
        expectOthersKept(c.name);
    }
}

TEST(Uninstall, FoldersWithShellCharactersAreRemovedByExactlyThatName) {
    const wchar_t* names[] = {L"a b", L"R&D ^x !y! (z)", L"it's it’s", L"a b&c^d!e'f’g (x)"};
    for (const wchar_t* name : names) {
        Profile profile;
        TempDir root(L"names");
        const std::wstring parent = root / name, dir = parent + L"\\Meterlyn";
        layOut(profile, dir);
        put(parent + L"\\canary.txt", "stay");
        put(root / L"a b\\Meterlyn\\canary.txt", "stay"); // a name the others could shrink to
        Proc p = start({dir + L"\\卸载.exe", {}, profile.env(), L"", {toolsDir()}});
        uninstallByClicks(p);
        waitShellDone(p);
        EXPECT_FALSE(folderExists(dir)) << utf8(name);
        EXPECT_EQ(joined(folderEntries(parent)), "[canary.txt]")
            << utf8(name) << ": the renamed file is left";
        EXPECT_EQ(readFile(parent + L"\\canary.txt"), "stay") << utf8(name);
        if (std::wstring(name) != L"a b") {
            EXPECT_EQ(readFile(root / L"a b\\Meterlyn\\canary.txt"), "stay") << utf8(name);
        }
    }
}

namespace {
// The records a recording cmd.exe (tools/testtools/cmdrecord) appended, one map of fields per run.
std::vector<std::map<std::string, std::string>> shellRecords(const std::wstring& file) {
    std::vector<std::map<std::string, std::string>> out(1);
    for (const std::string& line : textLines(readFile(file))) {
        if (line == "end") {
            out.emplace_back();
            continue;
        }
        size_t eq = line.find('=');
        if (eq != std::string::npos) out.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
    out.pop_back();
    return out;
}

// A folder holding the recording cmd.exe, to put first on PATH.
struct RecordingShell {
    TempDir folder{L"shell"};
    std::wstring record = folder / L"record.txt";
    RecordingShell() { copyAs(toolsDir() + L"\\cmdrecord.exe", folder.path, L"cmd.exe"); }
};
} // namespace

namespace {
// The words of the removal shell's command (what follows /C) that name neither a path nor anything but the
// rounds' own commands; the paths are all the folder aside's, through its variable, in double quotes.
const std::set<std::string> shellWords = {"if",   "exist", "not", "ping", "-n", "2",  "127.0.0.1",
                                          ">nul", "2>nul", "&",   "del",  "/f", "/q", "rd"};
const std::set<std::string> shellPaths = {"\"%METERLYN_ASIDE%\"", "\"%METERLYN_ASIDE%\\uninstall.tmp\"",
                                          "\"%METERLYN_ASIDE%\\uninstall.tmp\\*\""};

// The command split at blanks outside double quotes.
std::vector<std::string> shellTokens(const std::string& command) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (char ch : command) {
        if (ch == '"') quoted = !quoted;
        if (ch == ' ' && !quoted) {
            if (!out.back().empty()) out.emplace_back();
        } else {
            out.back() += ch;
        }
    }
    if (out.back().empty()) out.pop_back();
    return out;
}
} // namespace

TEST(Uninstall, TheShellIsHandedOnlyTheFolderAside) {
    // What the uninstaller hands its removal shell, read from a recording cmd.exe: Wine's cmd expands %
    // again inside a variable's value (Windows' does not), and a share is no current folder to cmd. The
    // command names nothing but the folder aside, by its full path through METERLYN_ASIDE, with no cd;
    // the folder aside is new, directly beside the install folder, holds the uninstaller's own file under
    // a fixed name and is closed to other accounts.
    struct Case {
        const char* name;
        std::wstring parent; // the install folder's parent; empty: a share this prefix lacks
    };
    TempDir root(L"pct");
    const std::wstring share = env(L"METERLYN_SHARE");
    const Case cases[] = {{"a drive's folder named with %TEMP%", root / L"%TEMP%"},
                          {"a folder on a share", share.empty() ? L"" : share + L"\\%TEMP%"}};
    for (const Case& c : cases) {
        if (c.parent.empty()) {
            std::cout << "[  SKIPPED ] " << c.name << ": needs the share that check_uninstall_share maps\n";
            continue;
        }
        Profile profile;
        RecordingShell shell;
        const std::wstring dir = c.parent + L"\\Meterlyn", decoy = root / L"decoy";
        layOut(profile, dir);
        put(decoy + L"\\Meterlyn\\canary.txt", "stay");
        auto env = profile.env();
        env[L"TEMP"] = L"decoy"; // what %TEMP% would expand to
        env[L"METERLYN_RECORD"] = shell.record;
        const std::string installer = readFile(dir + L"\\卸载.exe");
        Proc p = start({dir + L"\\卸载.exe", {}, env, L"", {shell.folder.path, toolsDir()}});
        uninstallByClicks(p);
        // A record, not the file: the file appears before the shell has written its record into it.
        ASSERT_TRUE(waitFor([&] { return !shellRecords(shell.record).empty(); }, 30000))
            << c.name << ": no shell was started";
        const auto records = shellRecords(shell.record);
        ASSERT_EQ(records.size(), 1u) << c.name;
        auto rec = records[0];
        // The folder went while the uninstaller ran; the shell is handed only a new folder beside it.
        EXPECT_FALSE(folderExists(dir)) << c.name;
        // Wine names a program started from a share by the share's long form (\\?\UNC\SERVER\...), and
        // the uninstaller takes its folder from there.
        std::string aside = rec["aside"];
        if (aside.rfind("\\\\?\\UNC\\", 0) == 0) aside = "\\\\" + aside.substr(8);
        const std::string prefix = utf8(c.parent) + "\\";
        ASSERT_EQ(aside.rfind(prefix, 0), 0u) << c.name << ": " << aside;
        EXPECT_EQ(aside.find('\\', prefix.size()), std::string::npos) << c.name << ": " << aside;
        EXPECT_EQ(joined(folderEntries(c.parent)), "[" + aside.substr(prefix.size()) + "]") << c.name;
        EXPECT_EQ(joined(folderEntries(wide(aside))), "[uninstall.tmp]") << c.name;
        EXPECT_EQ(readFile(wide(aside) + L"\\uninstall.tmp"), installer)
            << c.name << ": the recording shell removes nothing";
        EXPECT_TRUE(drv::closedToOthers(wide(aside)))
            << c.name << ": the folder aside is open to other accounts";

        const std::string line = rec["line"], switches = " /D /V:OFF /C ";
        const size_t at = line.find(switches);
        ASSERT_NE(at, std::string::npos) << c.name << ": " << line;
        int pings = 0, deletes = 0, removes = 0;
        for (const std::string& t : shellTokens(line.substr(at + switches.size()))) {
            EXPECT_TRUE(shellWords.count(t) || shellPaths.count(t))
                << c.name << ": names " << t << " (a cd, a path or more than the rounds): " << line;
            pings += t == "ping";
            deletes += t == "del";
            removes += t == "rd";
        }
        EXPECT_EQ(pings, 5) << c.name << ": the rounds: " << line;
        EXPECT_EQ(deletes, 5) << c.name << ": " << line;
        EXPECT_EQ(removes, 5) << c.name << ": " << line;
        // Only our file is deleted, only the folder aside removed, and only while the name is a file.
        EXPECT_EQ(line.find("del /f /q \"%METERLYN_ASIDE%\\uninstall.tmp\" "), line.find("del "))
            << c.name << ": " << line;
        EXPECT_EQ(line.find("rd \"%METERLYN_ASIDE%\" "), line.find("rd ")) << c.name << ": " << line;
        EXPECT_NE(line.find("if not exist \"%METERLYN_ASIDE%\\uninstall.tmp\\*\" del "), std::string::npos)
            << c.name << ": " << line;
        EXPECT_EQ(line.find("%TEMP%"), std::string::npos) << c.name << ": a path is spliced into the command";
        EXPECT_EQ(line.find('^'), std::string::npos) << c.name << ": escapes the shell would not remove";
        wchar_t windows[MAX_PATH] = {};
        GetWindowsDirectoryW(windows, MAX_PATH);
        EXPECT_EQ(CompareStringOrdinal(wide(rec["cwd"]).c_str(), -1, windows, -1, TRUE), CSTR_EQUAL)
            << c.name << ": the shell starts in " << rec["cwd"] << ", not in the Windows folder";
        EXPECT_EQ(rec["nodefault"], "1") << c.name << ": the shell may look for ping in its current folder";
        // Hidden, with a console of its own that has no window, which the programs it starts share: a
        // shell without a console would give each of them a console window.
        const std::string start = rec["start"];
        std::map<std::string, std::string> d = startFields(start);
        EXPECT_EQ(d["flags"], "1") << c.name << ": " << start; // STARTF_USESHOWWINDOW
        EXPECT_EQ(d["show"], "0") << c.name << ": " << start;  // SW_HIDE
        EXPECT_EQ(d["console"] + "," + d["conwin"], "1,0") << c.name << ": " << start;
        EXPECT_EQ(readFile(decoy + L"\\Meterlyn\\canary.txt"), "stay") << c.name;
        std::cout << c.name << ": " << line << "\n";
    }
}

TEST(Uninstall, AFolderOnAShareGoesWithItsAside) {
    // An install folder on a share (\\server\share\...): with Wine's real cmd, the folder, the folder aside
    // and our file in it all go, named by their full paths there. Windows' cmd cannot make a share its
    // current folder, Wine's can: that the shell needs none is what TheShellIsHandedOnlyTheFolderAside
    // shows.
    const std::wstring share = env(L"METERLYN_SHARE");
    if (share.empty()) GTEST_SKIP() << "needs the share that check_uninstall_share maps";
    Profile profile;
    const std::wstring parent = share + L"\\tools", dir = parent + L"\\Meterlyn";
    layOut(profile, dir);
    put(parent + L"\\canary.txt", "stay");
    Proc p = start({dir + L"\\卸载.exe", {}, profile.env(), L"", {toolsDir()}});
    uninstallByClicks(p);
    waitShellDone(p);
    EXPECT_EQ(joined(folderEntries(parent)), "[canary.txt]") << "the folder, or the folder aside, is left";
    EXPECT_EQ(readFile(parent + L"\\canary.txt"), "stay");
}

TEST(Uninstall, RemovalRunsOnceWhenTheSessionEnds) {
    // Log-off or shut-down on the last page: Windows ends the process after WM_ENDSESSION without the
    // message loop ending, so the removal runs there, once.
    struct Case {
        const char* name;
        BOOL ending;    // WM_ENDSESSION's wParam: the session really ends, or log-off was cancelled
        bool terminate; // ended by force afterwards, as Windows does; else the user goes on to Finish
    };
    const Case cases[] = {{"session ends", TRUE, true},
                          {"log-off cancelled, then Finish", FALSE, false},
                          {"session ends, process goes on to Finish", TRUE, false}};
    for (const Case& c : cases) {
        Profile profile;
        RecordingShell shell;
        const std::wstring dir = profile.defaultInstallDir(), programs = profile.localAppData + L"\\Programs";
        layOut(profile, dir);
        auto env = profile.env();
        env[L"METERLYN_RECORD"] = shell.record;
        // The real shell where the process is ended (its file must really go); else the recording one.
        std::vector<std::wstring> path = {toolsDir()};
        if (!c.terminate) path.insert(path.begin(), shell.folder.path);
        Proc p = start({dir + L"\\卸载.exe", {}, env, L"", path});
        HWND w = waitWizard(p);
        ASSERT_TRUE(w) << c.name;
        clickNext(w);
        ASSERT_TRUE(waitFor([&] { return footerPage(w) == "done"; }, 30000)) << c.name;
        DWORD_PTR answer = 0;
        ASSERT_TRUE(
            SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &answer))
            << c.name;
        EXPECT_TRUE(answer) << c.name << ": the session may end";
        ASSERT_TRUE(
            SendMessageTimeoutW(w, WM_ENDSESSION, c.ending, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &answer))
            << c.name;
        EXPECT_EQ(folderExists(dir), !c.ending)
            << c.name << ": the folder goes when the session ends, at once";
        if (c.terminate) {
            TerminateProcess(p.handle, 0);
            waitShellDone(p);
            EXPECT_EQ(joined(folderEntries(programs)), "[]") << c.name << ": the renamed file is left";
            continue;
        }
        ASSERT_TRUE(finishUntilExit(w, p)) << c.name;
        EXPECT_FALSE(folderExists(dir)) << c.name;
        ASSERT_TRUE(waitFor([&] { return !shellRecords(shell.record).empty(); }, 10000))
            << c.name << ": no shell";
        Sleep(1000); // a second run would have recorded by now
        EXPECT_EQ(shellRecords(shell.record).size(), 1u) << c.name << ": the removal ran more than once";
    }
}

TEST(Uninstall, AnInstallFolderMadeALinkKeepsWhatItLeadsTo) {
    // An installation moved elsewhere and linked back: check_uninstall_swaps moves the installed files
    // into a folder that also holds the user's files and a folder of theirs, and puts a link to it in
    // the installation's place. The uninstall by clicks takes only our files from there; the link
    // stays, and the last page names it.
    const std::wstring root = env(L"METERLYN_SWAP_ROOT");
    if (root.empty()) GTEST_SKIP() << "needs the Linux side of check_uninstall_swaps";
    Profile profile;
    const std::wstring dir = root + L"\\Apps\\Meterlyn", moved = root + L"\\moved";
    deleteKeyTree(uninstallKey);
    Proc setup = start({setupExe(), {}, profile.env(), L"", {toolsDir()}});
    HWND w = waitWizard(setup);
    ASSERT_TRUE(w);
    clickNext(w);
    ASSERT_TRUE(waitFor([&] { return fieldVisible(w); }));
    writeField(w, dir);
    clickNext(w);
    ASSERT_EQ(waitDoneOrAlert(w, setup), L"") << "the installation did not end on the done page";
    ASSERT_TRUE(finishUntilExit(w, setup));
    closeApp();
    ASSERT_TRUE(fileExists(dir + L"\\卸载.exe"));
    ASSERT_TRUE(askLinux(root, L"linked")) << "the folder was not moved and linked";
    ASSERT_EQ(readFile(dir + L"\\notes.txt"), "mine") << "the install folder does not lead to the moved one";

    Proc p = start({dir + L"\\卸载.exe", {}, profile.env(), L"", {toolsDir()}});
    HWND u = uninstallToLastPage(p);
    ASSERT_TRUE(u);
    expectNamedFirst(u, "a linked folder", dir);
    ASSERT_TRUE(finishUntilExit(u, p));
    waitShellDone(p);
    EXPECT_EQ(readFile(moved + L"\\notes.txt"), "mine");
    EXPECT_EQ(readFile(moved + L"\\sub\\deep.txt"), "deep");
    EXPECT_EQ(joined(folderEntries(moved)), "[notes.txt, sub]") << "our files, or the folder aside, are left";
    EXPECT_EQ(readFile(dir + L"\\notes.txt"), "mine") << "the link is gone";
    EXPECT_FALSE(fileExists(profile.startMenuLnk()));
    EXPECT_FALSE(hasKey(uninstallKey));
}

TEST(Uninstall, TheShellsNameMadeAFolderOrALinkKeepsWhatItHolds) {
    // The name of our file in the folder aside becomes a folder of the user's files, or a link to one,
    // while a stand-in ping holds the removal shell in its first round. The shell deletes nothing in it or
    // behind it, and leaves the folder aside that holds it. No link can be made from inside Wine:
    // check_uninstall_swaps makes it from Linux.
    struct Case {
        const char* name;
        bool link;
    };
    const std::wstring root = env(L"METERLYN_SWAP_ROOT");
    for (const Case& c : {Case{"made a folder", false}, Case{"made a link", true}}) {
        if (c.link && root.empty()) {
            std::cout << "[  SKIPPED ] " << c.name << ": needs the Linux side of check_uninstall_swaps\n";
            continue;
        }
        std::optional<TempDir> scratch;
        if (!c.link) scratch.emplace(L"shell");
        const std::wstring base = c.link ? root + L"\\shell" : scratch->path;
        Profile profile(base);
        TempDir gate(L"gate"), pingFolder(L"ping");
        copyAs(toolsDir() + L"\\pinggate.exe", pingFolder.path, L"ping.exe");
        const std::wstring dir = profile.defaultInstallDir(), programs = profile.localAppData + L"\\Programs";
        std::wstring user = base + L"\\mine";
        layOut(profile, dir);
        put(user + L"\\keep.txt", "user data");
        put(user + L"\\inner\\keep2.txt", "more user data");
        auto env = profile.env();
        env[L"METERLYN_PING_GATE"] = gate.path;
        Proc p = start({dir + L"\\卸载.exe", {}, env, L"", {pingFolder.path, toolsDir()}});
        uninstallByClicks(p);
        ASSERT_TRUE(waitFor([&] { return fileExists(gate / L"arrived-1"); }, 30000))
            << c.name << ": no shell ran ping";
        std::vector<std::wstring> names = folderEntries(programs);
        ASSERT_EQ(names.size(), 1u) << c.name << ": " << joined(names);
        const std::wstring aside = programs + L"\\" + names[0], file = aside + L"\\uninstall.tmp";
        bool made = false;
        if (c.link) {
            made = askLinux(root, L"shell");
        } else {
            // Our running file moves out of the way (Windows lets a running image be renamed), and the
            // user's folder takes its name.
            made = MoveFileExW(file.c_str(), (base + L"\\shell-self").c_str(), 0) &&
                   MoveFileExW(user.c_str(), file.c_str(), 0);
            if (made) user.assign(file);
        }
        for (int n = 1; n <= 5; ++n) writeFile(gate / (L"release-" + std::to_wstring(n)), "");
        ASSERT_TRUE(made) << c.name << ": the name was not made another thing";
        waitShellDone(p);
        EXPECT_EQ(readFile(user + L"\\keep.txt"), "user data") << c.name;
        EXPECT_EQ(readFile(user + L"\\inner\\keep2.txt"), "more user data") << c.name;
        EXPECT_FALSE(folderExists(dir)) << c.name;
        EXPECT_EQ(joined(folderEntries(aside)), "[uninstall.tmp]") << c.name << ": the folder aside";
        if (!c.link) {
            // What the test made goes again: the user's folder back where it was.
            MoveFileExW(file.c_str(), (base + L"\\mine").c_str(), 0);
        }
    }
}

TEST(Uninstall, AFolderDirectlyUnderADrivesRootGoesOrIsNamed) {
    // check_uninstall_swaps maps two drives of this prefix to folders of its own: M:, whose root takes a
    // new folder (a standard user may make one in a drive's root, though no file), and N:, whose root
    // takes nothing (made immutable), with N:\\Meterlyn already there.
    const std::wstring root = env(L"METERLYN_SWAP_ROOT");
    if (root.empty()) GTEST_SKIP() << "needs the Linux side of check_uninstall_swaps";
    struct Case {
        const char* name;
        std::wstring drive;
        bool goes; // the folder can go
    };
    const Case cases[] = {{"a root that takes a folder", L"M:", true},
                          {"a root that takes nothing", L"N:", false}};
    for (const Case& c : cases) {
        if (!c.goes && env(L"METERLYN_SWAP_LOCKED_ROOT") != L"1") {
            std::cout << "[  SKIPPED ] " << c.name << ": no immutable root here\n";
            continue;
        }
        Profile profile;
        const std::wstring dir = c.drive + L"\\Meterlyn";
        layOut(profile, dir);
        Proc p = start({dir + L"\\卸载.exe", {}, profile.env(), L"", {toolsDir()}});
        HWND w = uninstallToLastPage(p);
        ASSERT_TRUE(w) << c.name;
        if (c.goes)
            expectNothingLeft(w, c.name);
        else
            expectNamedFirst(w, c.name, dir);
        ASSERT_TRUE(finishUntilExit(w, p)) << c.name;
        waitShellDone(p);
        if (c.goes) {
            EXPECT_EQ(joined(folderEntries(c.drive + L"\\")), "[]") << c.name;
        } else {
            EXPECT_EQ(joined(folderEntries(dir)), "[]") << c.name << ": more than the folder is left";
        }
        EXPECT_FALSE(fileExists(profile.startMenuLnk())) << c.name;
        expectOthersKept(c.name);
    }
}
