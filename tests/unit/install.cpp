// The install worker in this process, held at each external program it runs (tasklist at the running
// check, PowerShell at each shortcut) so its progress, status text and the progress messages posted so
// far can be read while it waits; the rest of the run is seen by the count of messages and its end.
#include "driver/driver.h"
#include "setup/install.h"
#include "wizard/state.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

using namespace drv;

namespace {
struct EnvOverride {
    std::wstring name, old;
    EnvOverride(const std::wstring& n, const std::wstring& v) : name(n), old(env(n.c_str())) {
        SetEnvironmentVariableW(name.c_str(), v.c_str());
    }
    ~EnvOverride() { SetEnvironmentVariableW(name.c_str(), old.empty() ? nullptr : old.c_str()); }
};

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

TEST(InstallWorker, ReportsEachStepInOrder) {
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
        std::vector<Hold> holds;
    } cases[] = {
        {"desktop shortcut",
         true,
         {{L"tl", 1, 8, "正在创建安装目录…", 1},
          {L"ps", 1, 68, "正在创建开始菜单快捷方式…", 4},
          {L"ps", 2, 82, "正在创建桌面快捷方式…", 5}}},
        {"no desktop shortcut",
         false,
         {{L"tl", 1, 8, "正在创建安装目录…", 1}, {L"ps", 1, 68, "正在创建开始菜单快捷方式…", 4}}},
    };
    HWND sink = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(sink);
    for (const Case& c : cases) {
        Profile profile;
        TempDir bin(L"bin"), tl(L"tl"), ps(L"ps");
        copyAs(toolsDir() + L"\\seqtasklist.exe", bin.path, L"tasklist.exe");
        copyAs(toolsDir() + L"\\powershell.exe", bin.path, L"powershell.exe");
        EnvOverride path(L"PATH", bin.path + L";" + env(L"SystemRoot") + L"\\system32"),
            tlDir(L"METERLYN_TL_DIR", tl.path), tlHold(L"METERLYN_TL_HOLD", L"1"),
            psGate(L"METERLYN_PS_GATE", ps.path), appData(L"APPDATA", profile.appData),
            user(L"USERPROFILE", profile.userProfile), local(L"LOCALAPPDATA", profile.localAppData);
        deleteKeyTree(uninstallKey);
        writeShared(wiz.installDir, utf8(profile.defaultInstallDir()));
        wiz.createDesktopShortcut = c.desktop;
        wiz.progress = 0;
        wiz.mainWindow = sink;
        Posts posts;
        std::thread worker(runInstall);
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
        deleteKeyTree(uninstallKey);
    }
    wiz.mainWindow = nullptr;
    DestroyWindow(sink);
}
