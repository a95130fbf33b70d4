// Only the signed-in account's installer runs: the rule over our own account, the shell's and the
// session's, with two real accounts (this prefix's user and the system account) and with one; the readers
// of those accounts in this prefix; and what the user is told.
#include "main/startup.h"
#include "sys/account.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <sddl.h>
#include <wtsapi32.h>

#include <string>

namespace {
std::string sidOf(const wchar_t* text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(text, &sid)) return {};
    std::string bytes(static_cast<const char*>(sid), GetLengthSid(sid));
    LocalFree(sid);
    return bytes;
}

std::string textOf(const std::string& sid) {
    LPWSTR text = nullptr;
    if (sid.empty() || !ConvertSidToStringSidW(PSID(sid.data()), &text)) return "(none)";
    std::wstring w = text;
    LocalFree(text);
    return std::string(w.begin(), w.end());
}
} // namespace

TEST(Account, OnlyAnElevationIntoAnotherAccountIsRefused) {
    const std::string user = ownUser(), system = sidOf(L"S-1-5-18"), none;
    ASSERT_FALSE(user.empty()) << "our own token's user could not be read";
    ASSERT_FALSE(system.empty());
    ASSERT_NE(user, system) << "the test needs two distinct accounts";
    struct Case {
        const char* name;
        const std::string &own, &shell, &session;
        bool elevated, refused;
    };
    const Case cases[] = {
        {"elevated, the shell's user is ours", user, user, none, true, false},
        {"elevated, the shell's user is another", user, system, none, true, true},
        {"elevated as the system account, the shell's user is the user", system, user, none, true, true},
        {"elevated, no shell, the session's user is ours", user, none, user, true, false},
        {"elevated, no shell, the session's user is another", user, none, system, true, true},
        {"elevated, the shell's answer goes before the session's (same)", user, user, system, true, false},
        {"elevated, the shell's answer goes before the session's (other)", user, system, user, true, true},
        {"elevated, neither shell nor session known", user, none, none, true, false},
        {"elevated, our own account unknown", none, system, system, true, false},
        {"not elevated, the shell's user is another", user, system, none, false, false},
        {"not elevated, the session's user is another", user, none, system, false, false},
        {"not elevated, the same account", user, user, user, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(elevatedIntoAnotherAccount(c.own, c.shell, c.session, c.elevated), c.refused)
            << c.name << ": own " << textOf(c.own) << ", shell " << textOf(c.shell) << ", session "
            << textOf(c.session);
}

TEST(Account, ThisPrefixsReadersAgreeOnItsOneAccount) {
    const std::string user = ownUser();
    ASSERT_FALSE(user.empty());
    // Wine has one account: the session's user is our own token's.
    EXPECT_EQ(textOf(sessionUser()), textOf(user)) << "the session's user as Windows reports it";
    // Wine has no shell window; where there is one, its process runs as the signed-in user, which we are.
    if (GetShellWindow())
        EXPECT_EQ(textOf(shellUser()), textOf(user)) << "the shell's user";
    else
        EXPECT_EQ(shellUser(), "") << "a shell's user without a shell window";
    // Named as Windows names them.
    wchar_t name[256] = {};
    DWORD size = 256;
    ASSERT_TRUE(GetUserNameW(name, &size));
    std::wstring w = name;
    const std::string userName(w.begin(), w.end());
    const std::string own = accountName(user);
    EXPECT_EQ(own.substr(own.find('\\') + 1), userName) << own;
    EXPECT_NE(own.find('\\'), std::string::npos) << own << ": no domain";
    const std::string systemName = accountName(sidOf(L"S-1-5-18"));
    EXPECT_NE(systemName, own);
    EXPECT_NE(systemName, "?");
    // A SID no machine knows is named by its text.
    EXPECT_EQ(accountName(sidOf(L"S-1-5-21-1-2-3-4242")), "S-1-5-21-1-2-3-4242");
    EXPECT_EQ(accountName(""), "?");
}

TEST(Account, TheAlertNamesBothAccountsInEitherModeAndSaysHowToStartUnderAdministratorProtection) {
    struct Case {
        const char* name;
        bool uninstallMode, adminProtection;
        std::string want;
    };
    const Case cases[] = {
        {"installer", false, false,
         "本安装程序正以账户 PC\\admin 的身份运行，而当前登录的是 PC\\alice。\n"
         "安装程序只为运行它的账户安装 Meterlyn。请不要输入其他账户的密码，直接以你自己的账户运行本安装程序。"},
        {"uninstaller", true, false,
         "本卸载程序正以账户 PC\\admin 的身份运行，而当前登录的是 PC\\alice。\n"
         "卸载程序只为运行它的账户卸载 Meterlyn。请不要输入其他账户的密码，直接以你自己的账户运行本卸载程序。"},
        {"installer, administrator protection on", false, true,
         "这台电脑开启了管理员保护，Windows 会在一个单独的账户（PC\\admin）下运行以管理员身份启动的程序，而 "
         "Meterlyn 只为当前登录的账户 PC\\alice 安装。\n"
         "请直接启动本安装程序，不要以管理员身份运行，并保留默认的安装文件夹。"},
        {"uninstaller, administrator protection on", true, true,
         "这台电脑开启了管理员保护，Windows 会在一个单独的账户（PC\\admin）下运行以管理员身份启动的程序，而 "
         "Meterlyn 是为当前登录的账户 PC\\alice 安装的。\n"
         "请直接启动本卸载程序，不要以管理员身份运行。"},
    };
    for (const Case& c : cases) {
        const std::string text =
            anotherAccountText("PC\\admin", "PC\\alice", c.uninstallMode, c.adminProtection);
        EXPECT_EQ(text, c.want) << c.name;
        // Under administrator protection no password was typed, and no elevation will do.
        if (c.adminProtection) {
            EXPECT_EQ(text.find("密码"), std::string::npos) << c.name;
            EXPECT_NE(text.find("不要以管理员身份运行"), std::string::npos) << c.name;
        }
    }
}

// Administrator protection is the policy value TypeOfAdminApprovalMode = 2, and nothing else.
TEST(Account, AdministratorProtectionIsThePolicyValueTwo) {
    const wchar_t* policies = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
    const wchar_t* name = L"TypeOfAdminApprovalMode";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, policies, 0, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << "the policy key cannot be written in this prefix";
    struct Case {
        const char* name;
        bool present;
        DWORD type, value;
        bool on;
    };
    const Case cases[] = {
        {"no value", false, REG_DWORD, 0, false},
        {"2: administrator protection", true, REG_DWORD, 2, true},
        {"1: admin approval mode of old", true, REG_DWORD, 1, false},
        {"0", true, REG_DWORD, 0, false},
        {"2 as text", true, REG_SZ, 0, false},
    };
    for (const Case& c : cases) {
        RegDeleteValueW(key, name);
        if (c.present && c.type == REG_DWORD)
            RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.value), sizeof c.value);
        else if (c.present)
            RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(L"2"), 2 * sizeof(wchar_t));
        EXPECT_EQ(adminProtectionOn(), c.on) << c.name;
    }
    RegDeleteValueW(key, name);
    RegCloseKey(key);
}
