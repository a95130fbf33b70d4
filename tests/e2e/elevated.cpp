// Who starts the application on Finish, and with which rights. An installer run as administrator has the
// desktop's shell start it, so that it gets the shell's token, the user's ordinary one; an installer run
// as an ordinary user starts it itself; where the shell cannot start it, nothing starts it and the user
// is told to start it from the Start menu.
// Wine starts every process from Linux elevated and links a limited token to it: the driver starts an
// installer limited unless asked for the test's own token. CTest runs this program through
// `testtools/limited.exe --desktop`, which has the desktop, and so Wine's explorer, brought up limited.
// Wine enforces neither UIPI nor process access checks, so what an elevated application breaks (an
// ordinary update that cannot end it) cannot be shown here: the tests look at the started application's
// token, parent and working folder instead.
#include "appctl/appctl.h"
#include "driver/driver.h"
#include "driver/processes.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

using namespace drv;
using namespace procs;

namespace {
class Elevation : public ::testing::Test {
  protected:
    void TearDown() override { endAll(L"Meterlyn.exe"); }
};
} // namespace

TEST_F(Elevation, FinishStartsTheApplicationWithTheUsersOrdinaryRights) {
    // The desktop's explorer is what the shell route hands the application to.
    std::vector<ProcEntry> explorers = named(L"explorer.exe");
    ASSERT_EQ(explorers.size(), 1u) << "no desktop explorer (or several)";
    ASSERT_EQ(elevationName(elevationOf(explorers[0].pid)), elevationName(TokenElevationTypeLimited))
        << "the desktop came up elevated: run this program through testtools/limited.exe --desktop, as CTest does";

    struct Case {
        const char* name;
        bool elevated;     // the installer runs with the test's own token, as run as administrator
        bool noWindowList; // the shell's window list cannot be had
        bool started;      // the application runs afterwards
        bool byShell;      // its parent is explorer.exe, else the installer
        const char* told;  // the alert on Finish, nullptr for none
    };
    const Case cases[] = {
        {"run as administrator", true, false, true, true, nullptr},
        {"run as an ordinary user", false, false, true, false, nullptr},
        {"run as administrator, no shell window list", true, true, false, false, launchByHandText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Profile profile;
        std::optional<NoShellWindowList> noList;
        if (c.noWindowList) {
            noList.emplace();
            ASSERT_FALSE(keyExists(HKEY_LOCAL_MACHINE, windowListInterface));
        }
        Proc setup = start({setupExe(), {}, profile.env(), L"", {toolsDir()}, c.elevated});
        HWND w = waitWizard(setup);
        ASSERT_TRUE(w);
        ASSERT_EQ(elevationName(elevationOf(setup.pid)),
                  elevationName(c.elevated ? TokenElevationTypeFull : TokenElevationTypeLimited));
        clickNext(w);
        ASSERT_TRUE(waitFor([&] { return fieldVisible(w); }));
        clickNext(w);
        ASSERT_EQ(waitDoneOrAlert(w, setup), L"") << "the installation did not end on the done page";
        const std::wstring dir = profile.defaultInstallDir(), exe = dir + L"\\Meterlyn.exe";
        ASSERT_TRUE(named(L"Meterlyn.exe").empty()) << "the application ran before Finish";

        clickFinish(w);
        // Whatever starts the application has done so once the alert shows or the wizard has ended.
        if (c.told) {
            HWND box = waitMessageBox(setup);
            ASSERT_TRUE(box) << "no alert";
            EXPECT_EQ(utf8(messageBoxText(box)), c.told);
            // Finish again while the alert is open (a click sent to the window reaches it all the same):
            // nothing is tried a second time, and the wizard ends once the alert is dismissed.
            clickFinish(w);
            dismiss(box);
            HWND again = nullptr;
            waitFor([&] { return !setup.running() || (again = waitMessageBox(setup, 0)) != nullptr; });
            EXPECT_FALSE(again) << "a second alert: " << utf8(messageBoxText(again));
            if (again) dismiss(again);
        }
        EXPECT_EQ(setup.waitExit().value_or(99), 0u) << "the wizard did not close after Finish";
        if (!c.started) {
            std::vector<ProcEntry> running = named(L"Meterlyn.exe");
            EXPECT_TRUE(running.empty()) << "started anyway, " << elevationName(elevationOf(running[0].pid))
                                         << ", by " << utf8(imageOf(running[0].parent));
            continue;
        }
        std::vector<ProcEntry> app;
        ASSERT_TRUE(waitFor([&] { return !(app = named(L"Meterlyn.exe")).empty(); })) << "not started";
        ASSERT_EQ(app.size(), 1u);
        EXPECT_EQ(elevationName(elevationOf(app[0].pid)), elevationName(TokenElevationTypeLimited));
        if (c.byShell) {
            EXPECT_EQ(utf8(imageOf(app[0].parent)), "explorer.exe");
        } else {
            EXPECT_EQ(app[0].parent, setup.pid) << "started by " << utf8(imageOf(app[0].parent));
        }
        EXPECT_EQ(utf8(workingFolderOf(app[0].pid)), utf8(dir));
        endAll(L"Meterlyn.exe");
    }
}
