// Who starts the application on Finish, and with which rights. An installer run as administrator has the
// desktop's shell start it, so that it gets the shell's token, the user's ordinary one; an installer run
// as an ordinary user starts it itself; where the shell cannot start it, nothing starts it and the user
// is told to start it from the Start menu.
// Wine links a second token to the one it gives a process started from Linux: the driver starts an
// installer limited, or elevated when asked, with whichever of the two is of that kind. Which the desktop's
// explorer has depends on the Wine (the models below); CTest runs this program through
// `testtools/limited.exe --desktop`, which under Wine 8 has the desktop brought up limited.
// Wine enforces neither UIPI nor process access checks, so what an elevated application breaks (an
// ordinary update that cannot end it) cannot be shown here: the tests look at the started application's
// token, parent and working folder instead.
#include "appctl/appctl.h"
#include "driver/driver.h"
#include "driver/processes.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>
#include <wtsapi32.h>

#include <optional>
#include <string>
#include <vector>

using namespace drv;
using namespace procs;

namespace {
// An account as "DOMAIN\user" and its SID's text, read here rather than through the code under test.
struct Account {
    std::wstring name, sid;
};
Account accountOf(PSID sid) {
    Account a;
    wchar_t name[256] = {}, domain[256] = {};
    DWORD n = 256, d = 256;
    SID_NAME_USE use{};
    if (LookupAccountSidW(nullptr, sid, name, &n, domain, &d, &use))
        a.name = std::wstring(domain) + L"\\" + name;
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(sid, &text)) {
        a.sid = text;
        LocalFree(text);
    }
    return a;
}
// This test's own account.
Account ownAccount() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    alignas(TOKEN_USER) char buf[512];
    DWORD size = 0;
    Account a;
    if (GetTokenInformation(token, TokenUser, buf, sizeof buf, &size))
        a = accountOf(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid);
    CloseHandle(token);
    return a;
}
// The account signed in to this session, as Windows reports it.
Account sessionAccount() {
    auto text = [](WTS_INFO_CLASS what) {
        LPWSTR t = nullptr;
        DWORD bytes = 0;
        std::wstring out;
        if (WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, what, &t, &bytes) &&
            t)
            out = t;
        WTSFreeMemory(t);
        return out;
    };
    const std::wstring qualified = text(WTSDomainName) + L"\\" + text(WTSUserName);
    alignas(SID) char sid[SECURITY_MAX_SID_SIZE];
    wchar_t domain[256] = {};
    DWORD sidSize = sizeof sid, d = 256;
    SID_NAME_USE use{};
    if (!LookupAccountNameW(nullptr, qualified.c_str(), sid, &sidSize, domain, &d, &use)) return {};
    return accountOf(sid);
}
} // namespace

namespace {
// What each Wine gives: the test's own token, as started from Linux, and the desktop explorer's, whose
// token is what the shell starts the application with.
struct TokenModel {
    const char* wine;
    int own, explorer;
};
const TokenModel models[] = {
    {"Wine 8: started elevated, explorer limited by the launcher", TokenElevationTypeFull,
     TokenElevationTypeLimited},
    {"Wine 10: started limited, explorer with a default token", TokenElevationTypeLimited,
     TokenElevationTypeDefault},
};

class Elevation : public ::testing::Test {
  protected:
    void TearDown() override { endAll(L"Meterlyn.exe"); }
};
} // namespace

TEST_F(Elevation, FinishStartsTheApplicationWithTheUsersOrdinaryRights) {
    // The desktop's explorer is what the shell route hands the application to.
    const int own = winutil::elevationType(GetCurrentProcess());
    const TokenModel* model = nullptr;
    for (const TokenModel& m : models)
        if (m.own == own) model = &m;
    ASSERT_TRUE(model) << "started " << elevationName(own) << ", as no Wine known here starts a program";
    SCOPED_TRACE(model->wine);
    std::vector<ProcEntry> explorers = named(L"explorer.exe");
    ASSERT_EQ(explorers.size(), 1u) << "no desktop explorer (or several)";
    ASSERT_EQ(elevationName(elevationOf(explorers[0].pid)), elevationName(model->explorer))
        << "run this program through testtools/limited.exe --desktop, as CTest does";
    ASSERT_FALSE(elevated(explorers[0].pid)) << "the desktop came up elevated";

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
        ASSERT_EQ(elevated(setup.pid), c.elevated);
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
        // Limited: the shell's token (explorer's), or the ordinary installer's own.
        EXPECT_EQ(elevationName(elevationOf(app[0].pid)),
                  elevationName(c.byShell ? model->explorer : TokenElevationTypeLimited));
        EXPECT_FALSE(elevated(app[0].pid)) << "the application runs elevated";
        if (c.byShell) {
            EXPECT_EQ(utf8(imageOf(app[0].parent)), "explorer.exe");
        } else {
            EXPECT_EQ(app[0].parent, setup.pid) << "started by " << utf8(imageOf(app[0].parent));
        }
        EXPECT_EQ(utf8(workingFolderOf(app[0].pid)), utf8(dir));
        endAll(L"Meterlyn.exe");
    }
}

// Elevated into another account than the one signed in (an administrator's password typed for a standard
// user), the installer and the uninstaller say so, name both accounts and end, having opened no wizard and
// written nothing. This needs the test itself to run elevated as an account other than its session's;
// Wine has one account, so there it reports itself skipped (the same-account path, elevated, is the
// case above, and the rule is tested as a table in unit_account).
TEST_F(Elevation, AnElevationIntoAnotherAccountIsRefused) {
    const Account own = ownAccount(), signedIn = sessionAccount();
    ASSERT_FALSE(own.sid.empty());
    ASSERT_FALSE(signedIn.sid.empty()) << "the session's user could not be read";
    if (own.sid == signedIn.sid)
        GTEST_SKIP() << "one account only (" << utf8(own.name) << "): Wine has no second account to run the "
                     << "installer as, elevated, beside the signed-in one";
    struct Case {
        const char* name;
        std::vector<std::wstring> args;
        const char *program, *act;
    } cases[] = {{"installer", {}, "安装程序", "安装"},
                 {"uninstall argument", {L"--uninstall"}, "卸载程序", "卸载"}};
    for (const Case& c : cases) {
        Profile profile;
        TempDir folder(L"other-account");
        Proc p = start({copyAs(setupExe(), folder.path, L"MeterlynSetup.exe"),
                        c.args,
                        profile.env(),
                        L"",
                        {toolsDir()},
                        true});
        const std::string told = utf8(takeMessageBox(p));
        EXPECT_EQ(told, std::string("本") + c.program + "正以账户 " + utf8(own.name) +
                            " 的身份运行，而当前登录的是 " + utf8(signedIn.name) + "。\n" + c.program +
                            "只为运行它的账户" + c.act +
                            " Meterlyn。请不要输入其他账户的密码，直接以你自己的账户运行本" + c.program +
                            "。")
            << c.name;
        EXPECT_EQ(p.waitExit().value_or(99), 0u) << c.name;
        EXPECT_FALSE(folderExists(profile.defaultInstallDir())) << c.name;
        EXPECT_EQ(folderEntries(folder.path), std::vector<std::wstring>{L"MeterlynSetup.exe"}) << c.name;
    }
}
