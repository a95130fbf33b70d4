// A complete installation by clicks, from a renamed copy of the installer in a folder of its own: the
// application file is the payload byte for byte and 卸载.exe is the running installer byte for byte
// (so a signed installer leaves a signed uninstaller, with the same signature).
// METERLYN_KEEP_INSTALL (a folder, optional) receives a copy of the installed 卸载.exe, for a caller
// that checks it further (the signing check verifies its signature).
#include "driver/driver.h"

#include <gtest/gtest.h>

using namespace drv;

namespace {
// Not a helper of the driver: a byte-for-byte comparison that names the first difference.
void expectSameBytes(const std::string& got, const std::string& want, const char* what) {
    ASSERT_FALSE(want.empty()) << what << ": nothing to compare with";
    ASSERT_EQ(got.size(), want.size()) << what;
    size_t i = 0;
    while (i < got.size() && got[i] == want[i]) ++i;
    EXPECT_EQ(i, got.size()) << what << ": first difference at byte " << i;
}
} // namespace

TEST(InstalledFiles, AreExactCopiesOfPayloadAndRunningInstaller) {
    Profile profile;
    TempDir from(L"setup");
    deleteKeyTree(uninstallKey);
    std::wstring setup = copyAs(setupExe(), from.path, L"MeterlynSetup-" + builtVersion() + L".exe");
    Proc p = start({setup, {}, profile.env(), L"", {toolsDir()}});
    HWND w = waitWizard(p);
    ASSERT_TRUE(w);

    clickNext(w);
    ASSERT_TRUE(waitFor([&] { return fieldVisible(w); }));
    ASSERT_EQ(readField(w), profile.defaultInstallDir());
    clickNext(w);

    ASSERT_EQ(waitDoneOrAlert(w, p), L"") << "the installation did not end on the done page";

    // The close box works again once the done page is up; it starts nothing (Finish would).
    EXPECT_TRUE(waitFor([&] {
        PostMessageW(w, WM_CLOSE, 0, 0);
        return p.waitExit(300).has_value();
    }));
    EXPECT_EQ(p.waitExit(0).value_or(99), 0u);

    const std::wstring dir = profile.defaultInstallDir();
    EXPECT_EQ(regString(uninstallKey, L"InstallLocation").value_or(L""), dir);
    expectSameBytes(readFile(dir + L"\\Meterlyn.exe"), readFile(standinExe()), "Meterlyn.exe");
    expectSameBytes(readFile(dir + L"\\卸载.exe"), readFile(setup), "卸载.exe");
    EXPECT_TRUE(fileExists(profile.startMenuLnk()));
    EXPECT_TRUE(fileExists(profile.desktopLnk()));

    std::wstring keep = env(L"METERLYN_KEEP_INSTALL");
    if (!keep.empty()) copyAs(dir + L"\\卸载.exe", winPath(keep), L"卸载.exe");
    deleteKeyTree(uninstallKey);
}
