// Files put in place whole, or the old one left, with another program holding them open for a moment or
// for good; the partial files of an ended run taken away; and the install worker in this process, held at
// each external program it runs (tasklist at the running check; PowerShell at each shortcut, where the
// shell-link class is taken away) so its progress, status text and the progress messages posted so far can
// be read while it waits; the rest of the run is seen by the count of messages and its end.
#include "driver/driver.h"
#include "unit/comspy.h"
#include "setup/install.h"
#include "sys/files.h"
#include "wizard/state.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

using namespace drv;

namespace {
// Messages from the worker, taken off this thread's queue.
struct Posts {
    int progress = 0;
    bool done = false, failed = false;
    void pump() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == wmAppProgress) ++progress;
            if (m.message == wmAppDone) done = true;
            if (m.message == wmAppFail) failed = true;
        }
    }
};
} // namespace

// Runs the install worker on a thread of its own, as the wizard does, and tells whether that thread was
// left without COM afterwards: joining the multithreaded apartment fails there while the worker's
// apartment-threaded one is still open. A spy, when given, watches that thread's apartment meanwhile.
bool runInstallLeavingNoCom(InitializeSpy* spy = nullptr) {
    bool clean = false;
    std::thread worker([&] {
        ULARGE_INTEGER cookie{};
        const bool spied = spy && CoRegisterInitializeSpy(spy, &cookie) == S_OK;
        runInstall();
        if (spied) CoRevokeInitializeSpy(cookie);
        HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        clean = hr == S_OK;
        if (SUCCEEDED(hr)) CoUninitialize();
    });
    worker.join();
    return clean;
}

TEST(InstallWorker, ReportsEachStepInOrderOnEitherShortcutRoute) {
    struct Hold {
        const wchar_t* gate; // "tl" or "ps"
        int n;
        int64_t progress;
        const char* status;
        int posts;
    };
    struct Case {
        const char* name;
        bool desktop;
        bool shellLink; // the shell-link class is registered; else the shortcuts take PowerShell
        std::vector<Hold> holds;
    } cases[] = {
        {"desktop shortcut, through PowerShell",
         true,
         false,
         {{L"tl", 1, 8, "正在创建安装目录…", 1},
          {L"ps", 1, 68, "正在创建开始菜单快捷方式…", 4},
          {L"ps", 2, 82, "正在创建桌面快捷方式…", 5}}},
        {"no desktop shortcut, through PowerShell",
         false,
         false,
         {{L"tl", 1, 8, "正在创建安装目录…", 1}, {L"ps", 1, 68, "正在创建开始菜单快捷方式…", 4}}},
        // The worker's own thread makes the links: PowerShell is never started, and so never holds it.
        {"desktop shortcut, in-process", true, true, {{L"tl", 1, 8, "正在创建安装目录…", 1}}},
    };
    HWND sink = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(sink);
    for (const Case& c : cases) {
        Profile profile;
        TempDir bin(L"bin"), tl(L"tl"), ps(L"ps"), logs(L"logs");
        copyAs(toolsDir() + L"\\seqtasklist.exe", bin.path, L"tasklist.exe");
        copyAs(toolsDir() + L"\\powershell.exe", bin.path, L"powershell.exe");
        EnvOverride path(L"PATH", bin.path + L";" + env(L"SystemRoot") + L"\\system32"),
            tlDir(L"METERLYN_TL_DIR", tl.path), tlHold(L"METERLYN_TL_HOLD", L"1"),
            psGate(L"METERLYN_PS_GATE", ps.path), psLog(L"METERLYN_PS_LOG", logs / L"ps.txt"),
            appData(L"APPDATA", profile.appData), user(L"USERPROFILE", profile.userProfile),
            local(L"LOCALAPPDATA", profile.localAppData);
        std::optional<NoShellLinkClass> noShellLink;
        if (!c.shellLink) {
            noShellLink.emplace();
            ASSERT_TRUE(noShellLink->gone()) << c.name;
        }
        deleteKeyTree(uninstallKey);
        writeShared(wiz.installDir, utf8(profile.defaultInstallDir()));
        wiz.createDesktopShortcut = c.desktop;
        wiz.progress = 0;
        wiz.mainWindow = sink;
        Posts posts;
        bool leftNoCom = false;
        InitializeSpy spy;
        std::thread worker([&] { leftNoCom = runInstallLeavingNoCom(&spy); });
        for (const Hold& h : c.holds) {
            const TempDir& g = std::wstring(h.gate) == L"tl" ? tl : ps;
            std::wstring n = std::to_wstring(h.n);
            bool held = waitFor([&] { return fileExists(g / (L"arrived-" + n)); }, 60000);
            EXPECT_TRUE(held) << c.name << ": never reached " << h.progress;
            if (!held) break;
            posts.pump();
            EXPECT_EQ(wiz.progress.load(), h.progress) << c.name;
            EXPECT_EQ(readShared(wiz.statusText), h.status) << c.name << " at " << h.progress;
            EXPECT_EQ(posts.progress, h.posts) << c.name << " at " << h.progress;
            // PowerShell pumps no messages of ours for its seconds: no apartment may be held across it.
            if (std::wstring(h.gate) == L"ps") {
                EXPECT_EQ(spy.depth.load(), 0) << c.name << " at " << h.progress
                                               << ": the worker held a COM apartment while PowerShell ran";
            }
            writeFile(g / (L"release-" + n), "");
        }
        // Release anything still held, so the worker always ends.
        for (int n = 1; n <= 3; ++n) {
            writeFile(tl / (L"release-" + std::to_wstring(n)), "");
            writeFile(ps / (L"release-" + std::to_wstring(n)), "");
        }
        worker.join();
        posts.pump();
        EXPECT_TRUE(posts.done && !posts.failed) << c.name << ": " << readShared(wiz.errorText);
        EXPECT_EQ(posts.progress, 7) << c.name << ": 8, 28, 50, 68, 82, 92, 100";
        EXPECT_EQ(wiz.progress.load(), 100) << c.name;
        EXPECT_EQ(readShared(wiz.statusText), "安装完成") << c.name;
        EXPECT_EQ(fileExists(profile.desktopLnk()), c.desktop) << c.name;
        EXPECT_TRUE(fileExists(profile.startMenuLnk())) << c.name;
        EXPECT_TRUE(regString(uninstallKey, L"DisplayVersion").has_value()) << c.name;
        const std::string scripts = fileExists(logs / L"ps.txt") ? readFile(logs / L"ps.txt") : "";
        EXPECT_EQ(textLines(scripts).size(), c.shellLink ? 0u
                                             : c.desktop ? 2u
                                                         : 1u)
            << c.name << ": " << scripts;
        EXPECT_TRUE(leftNoCom) << c.name << ": the worker's thread kept its COM apartment";
        deleteKeyTree(uninstallKey);
    }
    wiz.mainWindow = nullptr;
    DestroyWindow(sink);
}

TEST(InstallWorker, BothShortcutRoutesFailingStopsAtTheStartMenuAndLeavesNoCom) {
    HWND sink = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(sink);
    Profile profile;
    TempDir bin(L"bin");
    copyAs(toolsDir() + L"\\tasklist.exe", bin.path, L"tasklist.exe");
    // No powershell anywhere on PATH (Wine's system32 holds a stub that would succeed doing nothing).
    EnvOverride path(L"PATH", bin.path), appData(L"APPDATA", profile.appData),
        user(L"USERPROFILE", profile.userProfile), local(L"LOCALAPPDATA", profile.localAppData);
    NoShellLinkClass noShellLink;
    ASSERT_TRUE(noShellLink.gone());
    deleteKeyTree(uninstallKey);
    writeShared(wiz.installDir, utf8(profile.defaultInstallDir()));
    wiz.createDesktopShortcut = true;
    wiz.progress = 0;
    wiz.mainWindow = sink;
    Posts posts;
    EXPECT_TRUE(runInstallLeavingNoCom()) << "the worker's thread kept its COM apartment";
    posts.pump();
    EXPECT_TRUE(posts.failed && !posts.done);
    const std::string want =
        "无法创建开始菜单快捷方式：\npowershell: " + utf8(systemText(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(readShared(wiz.errorText), want);
    EXPECT_EQ(wiz.progress.load(), 68);
    EXPECT_FALSE(fileExists(profile.startMenuLnk()));
    EXPECT_FALSE(fileExists(profile.desktopLnk())) << "a step after the failure ran";
    EXPECT_FALSE(regString(uninstallKey, L"DisplayName").has_value()) << "a step after the failure ran";
    wiz.mainWindow = nullptr;
    DestroyWindow(sink);
}

TEST(ReplaceWholeFile, PutsTheNewFileInPlaceOrLeavesTheOldOne) {
    const std::string fresh(300000, 'n'), old = "the old application";
    struct Case {
        const char* name;
        bool before;                   // an old file is there
        DWORD share = 0;               // held open by another program with this sharing, from the start
        DWORD heldMs = 0;              // for so long; 0 for good
        bool folder = false;           // a folder of the file's name instead
        const char* failure = nullptr; // the failure begins with this operation and the path
        DWORD error = 0;               // with the system's text for this code
        bool waits = false;            // tried again for the held file before it failed
    } cases[] = {
        {"no file yet", false},
        {"over an old file", true},
        {"held for a moment without write sharing", true, FILE_SHARE_READ, 1200},
        {"held for a moment without delete sharing", true, FILE_SHARE_READ | FILE_SHARE_WRITE, 1200},
        {"held for good without write sharing", true, FILE_SHARE_READ, 0, false, "open",
         ERROR_SHARING_VIOLATION, true},
        // Wine refuses the move onto a file open elsewhere as access denied, whatever its sharing.
        {"held for good without delete sharing", true, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, false, "rename",
         ERROR_ACCESS_DENIED, true},
        {"a folder of that name", false, 0, 0, true, "open", ERROR_ACCESS_DENIED, false},
    };
    for (const Case& c : cases) {
        TempDir dir(L"replace");
        const std::wstring path = dir / L"Meterlyn.exe";
        if (c.before) writeFile(path, old);
        if (c.folder) makeDirs(path);
        std::string failure;
        ULONGLONG took = 0;
        {
            std::optional<HeldOpen> held;
            if (c.share) {
                held.emplace(path, c.share, c.heldMs);
                ASSERT_TRUE(held->held()) << c.name;
            }
            ULONGLONG start = GetTickCount64();
            failure = replaceWholeFile(utf8(path), fresh.data(), fresh.size());
            took = GetTickCount64() - start;
        }
        if (!c.failure) {
            EXPECT_EQ(failure, "") << c.name;
            EXPECT_TRUE(readFile(path) == fresh) << c.name << ": not the new file";
        } else {
            EXPECT_EQ(failure, std::string(c.failure) + " " + utf8(path) + ": " + utf8(systemText(c.error)))
                << c.name;
            if (c.before) {
                EXPECT_EQ(readFile(path), old) << c.name << ": the old file changed";
            }
            // Waited for a file held elsewhere; a folder in the way does not go by waiting.
            EXPECT_EQ(took >= heldPatienceMs, c.waits) << c.name << ": " << took << " ms";
        }
        EXPECT_EQ(folderEntries(dir.path), std::vector<std::wstring>{L"Meterlyn.exe"})
            << c.name << ": left beside it";
    }
}

TEST(ReplaceWholeFile, PartialFilesAreToldApartFromTheUsersFiles) {
    struct Case {
        const char* name;
        bool partial;
    } cases[] = {
        {"~Meterlyn.exe.1234-0.partial", true},
        {"~meterlyn.EXE.77-12.PARTIAL", true},
        {"~Meterlyn.exe.partial", false},
        {"Meterlyn.exe.1234-0.partial", false},
        {"~Meterlyn.exe.1234-0.partial.txt", false},
        {"~Meterlyn.exe.12a4-0.partial", false},
        {"~Meterlyn.exe.1234.partial", false},
        {"~Meterlyn.exe.1234-.partial", false},
        {"~Meterlyn.exe2.1-0.partial", false},
        {"~卸载.exe.1-0.partial", false}, // another file's
    };
    for (const Case& c : cases) EXPECT_EQ(isPartialOf(c.name, "Meterlyn.exe"), c.partial) << c.name;
    EXPECT_TRUE(isPartialOf("~卸载.exe.1-0.partial", "卸载.exe"));
}

TEST(RemovePartials, TakesAnEndedRunsPartialFilesAndWaitsOnlyWhenAsked) {
    // One partial file is held open by another program for a moment from before the sweep begins.
    struct Case {
        const char* name;
        bool wait;
    } cases[] = {
        {"the install and the uninstall's sweep wait for it", true},
        {"the last sweep, as the uninstaller ends, does not", false},
    };
    const std::vector<std::wstring> ours = {L"~Meterlyn.exe.4242-0.partial", L"~卸载.exe.4242-1.partial"};
    const std::vector<std::wstring> theirs = {L"Meterlyn.exe", L"notes.txt", L"~Meterlyn.exe.partial",
                                              L"~卸载.exe.7-x.partial", L"卸载.exe"};
    const std::wstring heldName = L"~Meterlyn.exe.4243-0.partial";
    for (const Case& c : cases) {
        TempDir dir(L"partials");
        for (const std::wstring& name : ours) writeFile(dir / name, "MZ half a file");
        for (const std::wstring& name : theirs) writeFile(dir / name, "the user's");
        writeFile(dir / heldName, "MZ half a file, held");
        {
            HeldOpen held(dir / heldName, FILE_SHARE_READ, 1200);
            ASSERT_TRUE(held.held()) << c.name;
            const ULONGLONG start = GetTickCount64();
            removePartials(utf8(dir.path), c.wait);
            const ULONGLONG end = GetTickCount64();
            if (c.wait) {
                // Held when the sweep began, and the sweep ended only once it was let go.
                EXPECT_GE(held.letGoAt(), start) << c.name << ": let go before the sweep began";
                EXPECT_GE(end, held.letGoAt()) << c.name << ": the sweep did not wait for the held file";
            } else {
                EXPECT_TRUE(held.holding()) << c.name << ": let go during the sweep, which waited for it";
                EXPECT_LT(end - start, heldPatienceMs) << c.name;
            }
        }
        std::vector<std::wstring> left = theirs;
        if (!c.wait) left.push_back(heldName);
        std::sort(left.begin(), left.end());
        EXPECT_EQ(folderEntries(dir.path), left) << c.name;
    }
}
