// The version the build gave the installer (METERLYN_VERSION), as a person meets it: in the wizard's
// header, on the existing-installation page beside the installed version, and in the registration that
// an installation by clicks leaves. METERLYN_EARLIER_SETUP names an installer of another version (with
// METERLYN_EARLIER_VERSION, its version) that makes the earlier installation by clicks; without it an
// earlier installation of a made-up version is planted.
#include "driver/driver.h"

#include <gtest/gtest.h>

using namespace drv;

namespace {
const COLORREF colBackground = 0x381F05, colPanel = 0x4F2E05, colText = 0xF2F2F2;
const UINT middle = DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER, wrap = DT_WORDBREAK | DT_NOPREFIX;

bool onPage(HWND w, const std::string& want, DWORD ms = 15000) {
    std::string last;
    bool ok = waitFor([&] { return (last = footerPage(w)) == want; }, ms);
    if (!ok) ADD_FAILURE() << "wanted page " << want << ", saw " << last;
    return ok;
}

// Welcome, Next, folder page with the default folder, Next, the done page, closed (starting nothing).
void installByClicks(Proc& p, HWND w) {
    clickNext(w);
    ASSERT_TRUE(waitFor([&] { return fieldVisible(w); }));
    clickNext(w);
    ASSERT_TRUE(onPage(w, "done", 120000)) << utf8(takeMessageBox(p, 2000));
    closeWizard(w, p);
}
} // namespace

TEST(Version, InTheHeaderAndTheRegistrationOfAnInstallation) {
    Profile profile;
    deleteKeyTree(uninstallKey);
    Proc p = start({L"", {}, profile.env(), L"", {toolsDir()}});
    HWND w = waitWizard(p);
    ASSERT_TRUE(w);
    const SIZE c = clientSize(w);
    expectShows(w, "header title",
                {20, 8, int(c.cx) - 40, 24, colText, colPanel, -18, FW_SEMIBOLD, middle,
                 L"Meterlyn 安装程序  v" + builtVersion()});
    installByClicks(p, w);
    EXPECT_EQ(regString(uninstallKey, L"DisplayVersion").value_or(L"-"), builtVersion());
    deleteKeyTree(uninstallKey);
}

TEST(Version, UpdateOverAnEarlierInstallationShowsBothAndRegistersThisOne) {
    Profile profile;
    deleteKeyTree(uninstallKey);
    const std::wstring dir = profile.defaultInstallDir(), earlierSetup = env(L"METERLYN_EARLIER_SETUP");
    std::wstring earlier = L"0.9.1";
    if (earlierSetup.empty()) {
        copyAs(standinExe(), dir, L"Meterlyn.exe");
        setRegString(uninstallKey, L"InstallLocation", dir);
        setRegString(uninstallKey, L"DisplayVersion", earlier);
    } else {
        earlier = env(L"METERLYN_EARLIER_VERSION");
        Proc first = start({winPath(earlierSetup), {}, profile.env(), L"", {toolsDir()}});
        HWND w = waitWizard(first);
        ASSERT_TRUE(w);
        installByClicks(first, w);
        ASSERT_EQ(regString(uninstallKey, L"DisplayVersion").value_or(L"-"), earlier)
            << "the earlier installer";
    }
    ASSERT_NE(earlier, builtVersion());

    Proc p = start({L"", {}, profile.env(), L"", {toolsDir()}});
    HWND w = waitWizard(p);
    ASSERT_TRUE(w);
    ASSERT_TRUE(onPage(w, "existing"));
    const SIZE c = clientSize(w);
    expectShows(
        w, "existing-installation page",
        {24, 104, int(c.cx) - 48, int(c.cy) - 164, colText, colBackground, -15, FW_NORMAL, wrap,
         L"本机已安装 Meterlyn。\n\n已安装版本：" + earlier + L"\n当前安装包：" + builtVersion() +
             L"\n安装位置：\n" + dir +
             L"\n\n更新：覆盖到原位置，保留 Cookie 和设置。\n覆盖安装：可改安装目录后再写入。\n取消：不改动现有程序。"});
    clickFooter(w, btnUpdate);
    ASSERT_TRUE(onPage(w, "done", 120000)) << utf8(takeMessageBox(p, 2000));
    closeWizard(w, p);
    EXPECT_EQ(regString(uninstallKey, L"DisplayVersion").value_or(L"-"), builtVersion());
    EXPECT_EQ(regString(uninstallKey, L"InstallLocation").value_or(L"-"), dir);
    deleteKeyTree(uninstallKey);
}
