// Every way out of the real installer and uninstaller ends the process with status 0.
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <functional>

using namespace drv;

namespace {

const COLORREF accent = 0xE5D54A; // an enabled primary button

// The first paint has come when the primary footer button (Next or Uninstall) is drawn; a click before
// it would find no click region.
bool painted(HWND w) {
    Capture c = capture(w);
    return c.width > 0 && c.at(c.width - 162, c.height - 40) == accent;
}

// The done page is up when the rightmost footer button is drawn as the enabled Finish.
bool finishShown(HWND w) {
    Capture c = capture(w);
    return c.width > 0 && c.at(c.width - 30, c.height - 40) == accent;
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
    const Case cases[] = {
        {"welcome, Cancel", false, nothing, clickFinish},
        {"welcome, close box", false, nothing, close},
        {"folder, Cancel", false, clickNext, clickFinish},
        {"done, close box", false, installed, close, true},
        {"done, Finish", false, installed, clickFinish, true, true},
        {"confirm, Cancel", true, nothing, clickFinish},
        {"confirm, close box", true, nothing, close},
        {"removed, Finish", true, removed, clickFinish},
    };
    for (const Case& c : cases) {
        Profile profile;
        TempDir dir(L"exit");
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
        bool appUp =
            waitFor([] { return FindWindowW(L"Glancebar", nullptr) != nullptr; }, c.appStarted ? 15000 : 0);
        EXPECT_EQ(appUp, c.appStarted) << c.name;
        closeStandins();
        deleteKeyTree(uninstallKey);
    }
}
