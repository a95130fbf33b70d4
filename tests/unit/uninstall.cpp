// The uninstall worker in-process: what it removes and spares, what it reports and in which order, and
// the folder removal that never follows a link.
#include "driver/driver.h"
#include "sys/files.h"
#include "sys/tree.h"
#include "uninstall/uninstall.h"
#include "wizard/state.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {
using drv::folderEntries;

std::string u8(const std::wstring& s) {
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

bool exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

void makeDirs(const std::wstring& p) {
    size_t k = p.find_last_of(L'\\');
    if (k != std::wstring::npos && k > 2) makeDirs(p.substr(0, k));
    CreateDirectoryW(p.c_str(), nullptr);
}

void put(const std::wstring& p, const char* text = "x") {
    makeDirs(p.substr(0, p.find_last_of(L'\\')));
    HANDLE h =
        CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << u8(p);
    DWORD done = 0;
    WriteFile(h, text, DWORD(strlen(text)), &done, nullptr);
    CloseHandle(h);
}

// A fresh folder under %TEMP%; what the tests leave behind goes with it (links removed, not followed).
struct Scratch {
    std::wstring path;
    explicit Scratch(const wchar_t* hint) {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        static int n = 0;
        path = std::wstring(tmp) + L"mt-u-" + hint + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(n++);
        makeDirs(path);
    }
    ~Scratch() { removeTree(u8(path)); }
    std::wstring operator/(const std::wstring& name) const { return path + L"\\" + name; }
};

const wchar_t uninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MeterlynUsage";
const wchar_t otherUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OtherTool";
const wchar_t runKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

void setValue(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
    RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_SZ, value.c_str(), DWORD((value.size() + 1) * 2));
}
bool hasValue(const wchar_t* key, const wchar_t* name) {
    return RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}
bool hasKey(const wchar_t* key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// One message the worker posted, with the shared fields as the window saw them when it arrived.
struct Seen {
    UINT message;
    int64_t progress;
    std::string status;
};
std::vector<Seen> seen;

LRESULT CALLBACK recorder(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg >= wmAppProgress && msg <= wmAppStopped) {
        seen.push_back({msg, wiz.progress.load(), readShared(wiz.statusText)});
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Runs the worker on a thread of its own, as the wizard does, with a window that records every private
// message until the final one.
void runWorker() {
    static ATOM cls = [] {
        WNDCLASSEXW wc{sizeof wc};
        wc.lpfnWndProc = recorder;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"UninstallRecorder";
        return RegisterClassExW(&wc);
    }();
    ASSERT_TRUE(cls);
    HWND win = CreateWindowExW(0, L"UninstallRecorder", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(win);
    seen.clear();
    wiz.mainWindow = win;
    std::thread worker(runUninstall);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        DispatchMessageW(&m);
        if (!seen.empty() && (seen.back().message == wmAppDone || seen.back().message == wmAppFail)) break;
    }
    worker.join();
    wiz.mainWindow = nullptr;
    DestroyWindow(win);
}

void setEnv(const wchar_t* name, const std::wstring& value) {
    SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}
} // namespace

// Wine makes no folder reparse point through CreateSymbolicLinkW, but shows a Unix symbolic link to a
// folder as one. tests/checks/uninstall_links.sh lays out METERLYN_LINK_ROOT with such links
// (tree\\link-to-user and Programs\\Meterlyn\\Docs, both to user\\) and runs these two tests.
std::wstring linkRoot() {
    wchar_t buf[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"METERLYN_LINK_ROOT", buf, MAX_PATH);
    return n && n < MAX_PATH ? std::wstring(buf, n) : std::wstring();
}

bool isFolderLink(const std::wstring& p) {
    DWORD a = GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (a & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(RemoveTree, RemovesEverythingButNeverFollowsALink) {
    const std::wstring root = linkRoot();
    if (root.empty()) GTEST_SKIP() << "needs the links that check_uninstall_links makes";
    const std::wstring tree = root + L"\\tree", user = root + L"\\user";
    put(tree + L"\\a.txt");
    put(tree + L"\\ro.txt");
    SetFileAttributesW((tree + L"\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    put(tree + L"\\sub\\deep\\b.txt");
    put(user + L"\\keep.txt", "user data");
    put(user + L"\\inner\\keep2.txt", "more user data");
    const std::wstring link = tree + L"\\link-to-user";
    ASSERT_TRUE(isFolderLink(link)) << "the link is not seen as a folder reparse point";
    ASSERT_TRUE(exists(link + L"\\keep.txt"));

    removeTree(u8(tree));
    // Everything but the link is gone, read-only file included. (Wine cannot delete a Unix link to a
    // folder at all, so under Wine the link, and the folder holding it, stay.)
    const std::vector<std::wstring> left = folderEntries(tree);
    EXPECT_TRUE(left.empty() || left == std::vector<std::wstring>{L"link-to-user"}) << left.size();
    EXPECT_TRUE(exists(user + L"\\keep.txt"));
    EXPECT_TRUE(exists(user + L"\\inner\\keep2.txt"));
    EXPECT_EQ(folderEntries(user), (std::vector<std::wstring>{L"inner", L"keep.txt"}));

    // The link itself as the path to remove: the link goes, its target stays.
    const std::wstring top = root + L"\\top-link";
    ASSERT_TRUE(isFolderLink(top));
    removeTree(u8(top));
    EXPECT_TRUE(exists(user + L"\\inner\\keep2.txt"));
    removeTree(u8(root + L"\\missing")); // no folder is no error
}

TEST(UninstallWorker, RemovesWhatItShouldSparesTheRestAndReportsDone) {
    struct Case {
        const char* name;
        std::wstring dir;     // install folder below the scratch root; empty: a folder that is not there
        bool withAppData;     // APPDATA set (else unset, with a Glancebar folder in the current folder)
        bool desktopShortcut; // the install made one
        std::vector<std::wstring> kept; // entries of the folder that must stay (sorted)
    };
    const std::vector<std::wstring> userFiles = {L"Meterlyn.exe", L"notes.txt", L"photos", L"卸载.exe"};
    const Case cases[] = {
        {"default folder", L"Local\\Programs\\Meterlyn", true, true, {}},
        {"own name in other case", L"Apps\\METERLYN", true, false, {}},
        {"no desktop shortcut, APPDATA empty", L"Local\\Programs\\Meterlyn", false, false, {}},
        {"folder of the user's", L"Documents", true, true, {L"notes.txt", L"photos", L"卸载.exe"}},
        {"folder that cannot be listed", L"", true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch s(L"worker");
        const std::wstring appData = s / L"Roaming", profile = s / L"User", work = s / L"cwd";
        makeDirs(work);
        put(work + L"\\Glancebar\\must-stay.txt");
        SetCurrentDirectoryW(work.c_str());
        setEnv(L"LOCALAPPDATA", s / L"Local");
        setEnv(L"APPDATA", c.withAppData ? appData : L"");
        setEnv(L"USERPROFILE", profile);

        const std::wstring dir = c.dir.empty() ? s / L"not-there" : s / c.dir;
        if (!c.dir.empty())
            for (const auto& f : userFiles) put(f == L"photos" ? dir + L"\\photos\\a.jpg" : dir + L"\\" + f);
        if (!c.dir.empty()) SetFileAttributesW((dir + L"\\notes.txt").c_str(), FILE_ATTRIBUTE_READONLY);
        const std::wstring startLnk = appData + L"\\Microsoft\\Windows\\Start Menu\\Programs\\Meterlyn.lnk";
        const std::wstring deskLnk = profile + L"\\Desktop\\Meterlyn.lnk";
        // The shell's folders are the registry's, not the environment's.
        drv::ShellFolder shellDesktop(L"Desktop", profile + L"\\Desktop");
        drv::ShellFolder shellPrograms(L"Programs", appData + L"\\Microsoft\\Windows\\Start Menu\\Programs");
        put(startLnk);
        if (c.desktopShortcut) put(deskLnk);
        put(appData + L"\\Glancebar\\cfg\\settings.json");

        setValue(uninstallKey, L"DisplayName", L"Meterlyn");
        setValue(uninstallKey, L"UninstallString", L"\"" + dir + L"\\卸载.exe\" --uninstall");
        setValue(otherUninstallKey, L"DisplayName", L"Other tool");
        setValue(runKey, L"MeterlynUsage", dir + L"\\Meterlyn.exe");
        setValue(runKey, L"OtherTool", L"C:\\Other\\other.exe");

        writeShared(wiz.installDir, u8(dir));
        runWorker();

        // Seven reports (the last one is step 7's own), then one wmAppDone, never a failure; at wmAppDone
        // the fields read done at 100.
        ASSERT_EQ(seen.size(), 8u);
        for (size_t i = 0; i < 7; ++i) EXPECT_EQ(seen[i].message, UINT(wmAppProgress)) << i;
        EXPECT_EQ(seen[7].message, UINT(wmAppDone));
        EXPECT_EQ(seen[7].progress, 100);
        EXPECT_EQ(seen[7].status, "卸载完成");
        // The window reads the fields later than they were posted, so each seen value is one of the table's,
        // and neither goes backwards.
        const int64_t steps[] = {10, 28, 46, 64, 80, 94, 100};
        const std::string texts[] = {
            "正在结束运行中的程序…", "正在删除快捷方式…", "正在删除本机设置…", "正在删除注册表项…",
            "正在删除程序文件…",     "正在移除安装目录…", "卸载完成"};
        size_t lastStep = 0, lastText = 0;
        for (const Seen& v : seen) {
            size_t i = std::find(std::begin(steps), std::end(steps), v.progress) - std::begin(steps);
            size_t t = std::find(std::begin(texts), std::end(texts), v.status) - std::begin(texts);
            ASSERT_LT(i, 7u) << "progress " << v.progress;
            ASSERT_LT(t, 7u) << "status " << v.status;
            EXPECT_GE(i, lastStep);
            EXPECT_GE(t, lastText);
            lastStep = i;
            lastText = t;
        }
        EXPECT_EQ(readShared(wiz.installDir), u8(dir)) << "the worker keeps the folder it was given";

        if (!c.dir.empty()) {
            EXPECT_TRUE(exists(dir)) << "the folder itself is left to the removal shell";
            EXPECT_EQ(folderEntries(dir), c.kept);
        }
        EXPECT_FALSE(exists(deskLnk));
        if (c.withAppData) {
            EXPECT_FALSE(exists(startLnk));
            EXPECT_FALSE(exists(appData + L"\\Glancebar"));
        } else {
            EXPECT_TRUE(exists(appData + L"\\Glancebar\\cfg\\settings.json"))
                << "APPDATA unset: no settings folder";
        }
        EXPECT_TRUE(exists(work + L"\\Glancebar\\must-stay.txt")) << "nothing relative to the current folder";
        EXPECT_FALSE(hasKey(uninstallKey));
        EXPECT_FALSE(hasValue(runKey, L"MeterlynUsage"));
        EXPECT_TRUE(hasValue(runKey, L"OtherTool"));
        EXPECT_TRUE(hasKey(otherUninstallKey));

        RegDeleteKeyValueW(HKEY_CURRENT_USER, runKey, L"OtherTool");
        RegDeleteKeyW(HKEY_CURRENT_USER, otherUninstallKey);
        SetFileAttributesW((dir + L"\\notes.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        SetCurrentDirectoryW(tmp);
    }
}

TEST(UninstallWorker, SweepRemovesALinkButNotTheFilesBehindIt) {
    const std::wstring root = linkRoot();
    if (root.empty()) GTEST_SKIP() << "needs the links that check_uninstall_links makes";
    const std::wstring dir = root + L"\\Programs\\Meterlyn", docs = root + L"\\user";
    put(dir + L"\\Meterlyn.exe");
    put(docs + L"\\thesis.docx", "years of work");
    ASSERT_TRUE(isFolderLink(dir + L"\\Docs"));
    ASSERT_TRUE(exists(dir + L"\\Docs\\thesis.docx"));
    setEnv(L"APPDATA", root + L"\\Roaming");
    setEnv(L"USERPROFILE", root + L"\\User");
    writeShared(wiz.installDir, u8(dir));
    runWorker();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().message, UINT(wmAppDone));
    const std::vector<std::wstring> left = folderEntries(dir); // the link may stay under Wine, as above
    EXPECT_TRUE(left.empty() || left == std::vector<std::wstring>{L"Docs"}) << left.size();
    EXPECT_TRUE(exists(docs + L"\\thesis.docx"));
    EXPECT_TRUE(exists(docs + L"\\keep.txt"));
}

// tests/checks/uninstall_swaps.sh answers from Linux inside the prefix, where a link can be made: for a
// step NAME, once METERLYN_SWAP_ROOT\\NAME.go exists it does the step's change and creates NAME.done.
std::wstring swapRoot() {
    wchar_t buf[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"METERLYN_SWAP_ROOT", buf, MAX_PATH);
    return n && n < MAX_PATH ? std::wstring(buf, n) : std::wstring();
}

TEST(UninstallWorker, ASubfolderSwappedForALinkWhileTheSweepWaitsKeepsWhatItLeadsTo) {
    // The sweep waits on b\\a.txt, which another program holds; meanwhile b\\c, a folder when b was
    // listed, becomes a link to the user's folder. What the sweep then does in b\\c is decided on what
    // it opens there now.
    const std::wstring root = swapRoot();
    if (root.empty()) GTEST_SKIP() << "needs the Linux side of check_uninstall_swaps";
    const std::wstring dir = root + L"\\sweep\\Programs\\Meterlyn", user = root + L"\\sweep\\mine";
    put(dir + L"\\Meterlyn.exe");
    put(dir + L"\\b\\0.txt"); // before a.txt: its going shows the sweep is at a.txt
    put(dir + L"\\b\\a.txt");
    put(dir + L"\\b\\c\\mine.txt");
    put(user + L"\\keep.txt", "user data");
    put(user + L"\\inner\\keep2.txt", "more user data");
    setEnv(L"APPDATA", root + L"\\sweep\\Roaming");
    setEnv(L"USERPROFILE", root + L"\\sweep\\User");
    const std::wstring go = root + L"\\sweep.go", done = root + L"\\sweep.done";
    std::atomic<bool> swappedInTime{false};
    std::thread holder([&] {
        HANDLE h = CreateFileW((dir + L"\\b\\a.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        // Let go once the swap is done (the sweep still waiting: its patience is five seconds), or
        // after a bound.
        drv::waitFor([&] { return !exists(dir + L"\\b\\0.txt"); }, 30000);
        put(go);
        swappedInTime = drv::waitFor([&] { return exists(done); }, 3000);
        CloseHandle(h);
    });
    writeShared(wiz.installDir, u8(dir));
    runWorker();
    holder.join();
    ASSERT_TRUE(swappedInTime.load()) << "the link was not made while the sweep waited";
    EXPECT_TRUE(isFolderLink(dir + L"\\b\\c")) << "b\\c is not the link";
    EXPECT_FALSE(exists(dir + L"\\b\\a.txt")) << "the held file, let go in time, is left";
    EXPECT_EQ(folderEntries(user), (std::vector<std::wstring>{L"inner", L"keep.txt"}));
    EXPECT_TRUE(exists(user + L"\\keep.txt"));
    EXPECT_TRUE(exists(user + L"\\inner\\keep2.txt"));
    // Under Wine the link cannot be removed from inside: it stays, and so does the folder holding it.
    EXPECT_EQ(folderEntries(dir + L"\\b"), std::vector<std::wstring>{L"c"});
}

TEST(RemoveTree, WaitsAWhileForAFileHeldOpenElsewhere) {
    struct Case {
        const char* name;
        DWORD heldMs; // the other program lets go after this long; 0: never
        bool wait;    // removeTree asked to wait
        bool gone;    // the file is removed
    } cases[] = {
        {"held for a moment", 1200, true, true},
        {"held for good", 0, true, false},
        {"held for a moment, not waited for", 1200, false, false},
    };
    for (const Case& c : cases) {
        Scratch s(L"held");
        const std::wstring file = s / L"tree\\Meterlyn.exe";
        put(file);
        ULONGLONG took = 0;
        {
            drv::HeldOpen held(file, FILE_SHARE_READ, c.heldMs);
            ASSERT_TRUE(held.held()) << c.name;
            ULONGLONG start = GetTickCount64();
            removeTree(u8(s / L"tree"), c.wait);
            took = GetTickCount64() - start;
        }
        EXPECT_EQ(!exists(file), c.gone) << c.name;
        // Held for good: given up after the bounded wait, not at once and not never.
        if (c.wait && !c.gone) {
            EXPECT_GE(took, heldPatienceMs) << c.name;
        }
        if (!c.wait) {
            EXPECT_LT(took, heldPatienceMs) << c.name;
        }
    }
}

// A file a program runs from: Windows refuses to delete it while its image is mapped, and goes on
// refusing for a moment after the program was ended (taskkill /F) while it unmaps it. The open for
// deletion succeeds and the mark that deletes it is refused with access denied: waited for, like a file
// held open. (Wine unmaps at once at the end, so here the program runs on for a while instead.)
TEST(RemoveTree, WaitsAWhileForAProgramRunningFromAFile) {
    struct Case {
        const char* name;
        DWORD endsMs; // the program is ended this long after the sweep starts; 0: it runs on
        bool wait;    // removeTree asked to wait
        bool gone;    // the file is removed
    } cases[] = {
        {"ended after a moment", 1200, true, true},
        {"running on", 0, true, false},
        {"ended after a moment, not waited for", 1200, false, false},
    };
    for (const Case& c : cases) {
        Scratch s(L"image");
        const std::wstring exe = s / L"tree\\Meterlyn.exe", log = s / L"start.log";
        makeDirs(s / L"tree");
        ASSERT_TRUE(CopyFileW(drv::standinExe().c_str(), exe.c_str(), FALSE)) << c.name;
        drv::Proc p = drv::start({exe, {}, {{L"STANDIN_MODE", L"windowless"}, {L"STANDIN_LOG", log}}});
        ASSERT_TRUE(drv::waitFor([&] { return drv::readFile(log).find("start ") != std::string::npos; }))
            << c.name << ": the program did not start";
        std::atomic<ULONGLONG> endingAt{0};
        const ULONGLONG start = GetTickCount64();
        std::thread ender([&] {
            if (!c.endsMs) return;
            Sleep(c.endsMs);
            endingAt = GetTickCount64();
            TerminateProcess(p.handle, 1);
        });
        removeTree(u8(s / L"tree"), c.wait);
        const ULONGLONG took = GetTickCount64() - start, end = GetTickCount64();
        ender.join();
        const bool ranThrough = p.running();
        TerminateProcess(p.handle, 1);
        p.waitExit();
        EXPECT_EQ(!exists(exe), c.gone) << c.name;
        if (c.gone && !exists(exe)) {
            // Gone only once its program was being ended: the sweep waited for that.
            EXPECT_NE(endingAt.load(), 0u) << c.name;
            EXPECT_GE(end, endingAt.load()) << c.name << ": removed while the program still ran";
        } else if (c.wait) {
            EXPECT_TRUE(ranThrough) << c.name << ": the program ended during the sweep";
            EXPECT_GE(took, heldPatienceMs) << c.name << ": given up before the patience ran out";
        } else {
            EXPECT_LT(took, heldPatienceMs) << c.name;
        }
    }
}

TEST(RemovalShell, TheLongestCommandFitsTheShellsLine) {
    // cmd takes at most 8191 characters on a line once it has expanded its variables: more, and it runs
    // nothing at all, so our file and the folder aside would stay. The folder aside is named at every
    // step of every round; the longest path it can have is one that, with our file in it, stays below
    // MAX_PATH (the installer does not opt in to longer ones), in the long form of a share.
    struct Case {
        const char* name;
        std::string aside;
    };
    const size_t longest = MAX_PATH - 1 - 1 - std::string(asideFile).size();
    const Case cases[] = {{"a drive", "C:\\" + std::string(longest - 3, 'x')},
                          {"a share's long form", "\\\\?\\UNC\\" + std::string(longest - 2, 'x')}};
    for (const Case& c : cases) {
        std::string line = removalCommand();
        const std::string var = "%METERLYN_ASIDE%";
        size_t uses = 0;
        for (size_t at = line.find(var); at != std::string::npos; at = line.find(var, at + c.aside.size())) {
            line.replace(at, var.size(), c.aside);
            ++uses;
        }
        EXPECT_GT(uses, 0u) << c.name;
        EXPECT_LE(line.size(), 8191u) << c.name << ": " << uses << " uses of a path of " << c.aside.size();
    }
}
