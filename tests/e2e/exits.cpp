// Every way out of the real installer and uninstaller ends the process with status 0.
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <functional>

using namespace drv;

namespace {

const COLORREF accent = 0xE5D54A; // the header's left strip

// The first paint has come when the header's accent strip is drawn; a click before it would find no
// click region, since the same paint leaves them behind.
bool painted(HWND w) {
    Capture c = capture(w);
    return c.width > 0 && c.at(2, 28) == accent;
}

// The done page is up when Finish alone is drawn, enabled.
bool finishShown(HWND w) { return footerPage(w) == "done"; }

// Image names of the processes that pid started and that still run.
std::vector<std::wstring> childrenOf(DWORD pid) {
    std::vector<std::wstring> names;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return names;
    PROCESSENTRY32W e{sizeof e};
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
        if (e.th32ParentProcessID == pid) names.push_back(e.szExeFile);
    CloseHandle(snap);
    return names;
}

bool startedApp(DWORD pid) {
    for (const std::wstring& n : childrenOf(pid))
        if (_wcsicmp(n.c_str(), L"Meterlyn.exe") == 0) return true;
    return false;
}

void closeStandins() {
    while (HWND app = FindWindowW(L"Glancebar", nullptr)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(app, &pid);
        HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
        if (!h) break;
        TerminateProcess(h, 0);
        WaitForSingleObject(h, 10000);
        CloseHandle(h);
    }
}

} // namespace

TEST(Exit, EveryWayOutEndsWithStatusZero) {
    struct Case {
        const char* name;
        bool uninstaller;
        std::function<void(HWND)> reach; // brings the wizard to the page of the way out
        std::function<void(HWND)> leave;
        bool installs = false, appStarted = false;
        // An installation in the profile's default folder before the start; its application running.
        bool existing = false, appRunning = false;
    };
    auto nothing = [](HWND) {};
    auto close = [](HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); };
    auto installed = [](HWND w) {
        clickNext(w); // welcome -> folder, the field holds the profile's default folder
        EXPECT_TRUE(waitFor([&] { return fieldVisible(w); }));
        clickNext(w); // folder -> progress
        EXPECT_TRUE(waitFor([&] { return finishShown(w); }, 60000)) << "no Finish button";
    };
    auto removed = [](HWND w) {
        clickNext(w); // Uninstall
        EXPECT_TRUE(waitFor([&] { return finishShown(w); }, 60000)) << "no Finish button";
    };
    auto onExisting = [](HWND w) {
        EXPECT_TRUE(waitFor([&] { return footerPage(w) == "existing"; }))
            << "not the existing-installation page";
    };
    auto running = [&](HWND w) {
        onExisting(w);
        clickFooter(w, btnUpdate); // while the application runs
        EXPECT_TRUE(waitFor([&] { return footerPage(w) == "running"; })) << "not the running page";
    };
    const Case cases[] = {
        {"welcome, Cancel", false, nothing, clickFinish},
        {"welcome, close box", false, nothing, close},
        {"folder, Cancel", false, clickNext, clickFinish},
        {"done, close box", false, installed, close, true},
        {"done, Finish", false, installed, clickFinish, true, true},
        {"confirm, Cancel", true, nothing, clickFinish},
        {"confirm, close box", true, nothing, close},
        {"removed, Finish", true, removed, clickFinish},
        {"removed, close box", true, removed, close},
        {"existing, Cancel", false, onExisting, clickFinish, false, false, true},
        {"existing, close box", false, onExisting, close, false, false, true},
        {"running, close box", false, running, close, false, false, true, true},
    };
    for (const Case& c : cases) {
        Profile profile;
        TempDir dir(L"exit");
        deleteKeyTree(uninstallKey);
        Proc app;
        if (c.existing) {
            std::wstring appExe = copyAs(standinExe(), profile.defaultInstallDir(), L"Meterlyn.exe");
            if (c.appRunning) {
                app = start({appExe});
                ASSERT_TRUE(waitFor([] { return FindWindowW(L"Glancebar", nullptr) != nullptr; })) << c.name;
            }
        }
        std::wstring exe = copyAs(setupExe(), dir.path, c.uninstaller ? L"卸载.exe" : L"Setup.exe");
        Proc p = start({exe, {}, profile.env(), dir.path});
        HWND w = waitWizard(p);
        ASSERT_TRUE(w) << c.name;
        ASSERT_TRUE(waitFor([&] { return painted(w); })) << c.name;
        c.reach(w);
        c.leave(w);
        auto code = p.waitExit(30000);
        ASSERT_TRUE(code.has_value()) << c.name << ": still running";
        EXPECT_EQ(*code, 0u) << c.name;
        if (c.installs) {
            EXPECT_TRUE(fileExists(profile.defaultInstallDir() + L"\\Meterlyn.exe")) << c.name;
        }
        // A launch on the way out is made before the window goes, so its process is there when the
        // installer has ended, as the installer's child.
        EXPECT_EQ(startedApp(p.pid), c.appStarted) << c.name;
        if (c.appStarted) {
            EXPECT_TRUE(waitFor([] { return FindWindowW(L"Glancebar", nullptr) != nullptr; })) << c.name;
        }
        if (c.appRunning) {
            EXPECT_TRUE(app.running()) << c.name << ": the close box must leave the application alone";
        }
        closeStandins();
        deleteKeyTree(uninstallKey);
    }
}
