// What an earlier installation leaves on a real PC, by clicks: the uninstaller of an older copy in
// another folder, and a link on the profile's Desktop folder after the shell's desktop has moved away
// (OneDrive's folder backup). Each uninstall removes what is its own and nothing of the installation
// that Windows lists.
#include "driver/driver.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <shobjidl.h>

using namespace drv;

namespace {
const COLORREF colBackground = 0x381F05, colText = 0xF2F2F2, colMuted = 0x99A8B2;
const UINT middle = DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER;

// A link made here through the shell-link object, not by the installer.
void makeLink(const std::wstring& lnk, const std::wstring& target) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* link = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void**>(&link)),
              S_OK);
    link->SetPath(target.c_str());
    IPersistFile* file = nullptr;
    link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Save(lnk.c_str(), TRUE), S_OK) << utf8(lnk);
    file->Release();
    link->Release();
    CoUninitialize();
}

// The file a link points at, read here; empty when it cannot be read.
std::wstring linkTarget(const std::wstring& lnk) {
    std::wstring target;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* link = nullptr;
    if (CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                         reinterpret_cast<void**>(&link)) == S_OK) {
        IPersistFile* file = nullptr;
        link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
        wchar_t buf[MAX_PATH] = {};
        if (file && file->Load(lnk.c_str(), STGM_READ) == S_OK &&
            link->GetPath(buf, MAX_PATH, nullptr, 0) == S_OK)
            target = buf;
        if (file) file->Release();
        link->Release();
    }
    CoUninitialize();
    return target;
}

// The installer by clicks into folder, from the welcome page or, over an installation, through
// 覆盖安装; the done page closed without starting the application.
void installInto(const Profile& profile, const std::wstring& folder, bool overExisting) {
    Proc p = start({setupExe(), {}, profile.env(), L"", {toolsDir()}});
    HWND w = waitWizard(p);
    ASSERT_TRUE(w);
    if (overExisting) {
        ASSERT_TRUE(waitFor([&] { return footerPage(w) == "existing"; }));
        clickFooter(w, btnOverwrite);
    } else {
        clickNext(w);
    }
    ASSERT_TRUE(waitFor([&] { return fieldVisible(w); }));
    writeField(w, folder);
    clickNext(w);
    ASSERT_EQ(waitDoneOrAlert(w, p), L"") << utf8(folder);
    closeWizard(w, p, utf8(folder));
}

// A copy of the application started from file, without windows; up once it has logged its start.
Proc runApp(const std::wstring& file, const std::wstring& log) {
    Proc p = start({file, {}, {{L"STANDIN_MODE", L"windowless"}, {L"STANDIN_LOG", log}}});
    EXPECT_TRUE(waitFor([&] { return readFile(log).find("start ") != std::string::npos; }))
        << utf8(file) << " did not start";
    return p;
}
} // namespace

TEST(OldCopy, ItsUninstallerLeavesTheRegisteredInstallationWhole) {
    // Installed into A, then again into B through 覆盖安装: A stays whole, with its 卸载.exe. Run to tidy
    // up, that uninstaller removes A and what points into it; B keeps its registration, links, settings,
    // start-with-Windows value and its running application.
    Profile profile;
    TempDir logs(L"logs");
    deleteKeyTree(uninstallKey);
    const std::wstring a = profile.root / L"C-drive\\Meterlyn", b = profile.root / L"D-drive\\Meterlyn";
    installInto(profile, a, false);
    if (HasFatalFailure()) return;
    installInto(profile, b, true);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(fileExists(a + L"\\卸载.exe") && fileExists(a + L"\\Meterlyn.exe")) << "A is not whole";
    ASSERT_EQ(regString(uninstallKey, L"InstallLocation").value_or(L"-"), b);
    const std::wstring settings = profile.appData + L"\\Glancebar\\settings.json";
    makeDirs(profile.appData + L"\\Glancebar");
    writeFile(settings, "{}");
    setRegString(runKey, L"MeterlynUsage", L"\"" + b + L"\\Meterlyn.exe\"");
    Proc appB = runApp(b + L"\\Meterlyn.exe", logs / L"b.txt");
    Proc appA = runApp(a + L"\\Meterlyn.exe", logs / L"a.txt");

    Proc u = start({a + L"\\卸载.exe", {}, profile.env(), L"", {toolsDir()}});
    HWND w = waitWizard(u);
    ASSERT_TRUE(w);
    const SIZE c = clientSize(w);
    expectShows(w, "confirm page",
                {24, 104, int(c.cx) - 48, 24, colText, colBackground, -15, FW_NORMAL, middle,
                 L"这是旧副本的卸载程序，只删除此文件夹中的旧副本："});
    expectShows(
        w, "the old copy's folder",
        {40, 130, int(c.cx) - 64, 20, colMuted, colBackground, -13, FW_NORMAL, middle | DT_PATH_ELLIPSIS, a});
    expectShows(w, "what stays",
                {24, 160, int(c.cx) - 48, 24, colText, colBackground, -15, FW_NORMAL, middle,
                 L"安装在以下文件夹中的 Meterlyn 将保留，不受影响："});
    expectShows(
        w, "the registered installation's folder",
        {40, 186, int(c.cx) - 64, 20, colMuted, colBackground, -13, FW_NORMAL, middle | DT_PATH_ELLIPSIS, b});
    clickNext(w);
    ASSERT_TRUE(waitFor([&] { return footerPage(w) == "done"; }, 60000));
    expectShows(w, "last page",
                {24, 116, int(c.cx) - 48, 80, colText, colBackground, -15, FW_NORMAL,
                 DT_WORDBREAK | DT_NOPREFIX, L"卸载完成，无残留。"});
    ASSERT_TRUE(finishUntilExit(w, u));
    EXPECT_TRUE(waitFor([&] { return !folderExists(a); }, 20000)) << "the old copy's folder stays";

    EXPECT_TRUE(appA.waitExit(10000).has_value()) << "the old copy's application runs on";
    EXPECT_TRUE(appB.running()) << "the registered installation's application was ended";
    EXPECT_EQ(regString(uninstallKey, L"InstallLocation").value_or(L"<none>"), b);
    EXPECT_EQ(regString(uninstallKey, L"UninstallString").value_or(L"<none>"),
              L"\"" + b + L"\\卸载.exe\" --uninstall");
    EXPECT_TRUE(regString(runKey, L"MeterlynUsage").has_value()) << "the start-with-Windows value is gone";
    EXPECT_EQ(readFile(settings), "{}") << "the settings folder is gone";
    for (const std::wstring& lnk : {profile.startMenuLnk(), profile.desktopLnk()})
        EXPECT_EQ(linkTarget(lnk), b + L"\\Meterlyn.exe") << utf8(lnk);
    for (const std::wstring& f : {b + L"\\Meterlyn.exe", b + L"\\卸载.exe"})
        EXPECT_TRUE(fileExists(f)) << utf8(f);
    deleteKeyTree(uninstallKey);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, runKey, L"MeterlynUsage");
}

TEST(OldLink, TheProfilesDesktopLinkGoesOnlyWhenItIsThisInstallations) {
    // Installed while the desktop was the profile's Desktop folder, then the desktop moved (OneDrive's
    // folder backup leaves the old folder where it held files). The uninstall removes our link there,
    // and leaves a Meterlyn.lnk there that points elsewhere.
    struct Case {
        const char* name;
        bool foreign; // the link at the old place is another program's
    };
    for (const Case& c : {Case{"our link", false}, Case{"a link that points elsewhere", true}}) {
        Profile profile;
        deleteKeyTree(uninstallKey);
        const std::wstring dir = profile.defaultInstallDir(), old = profile.profileDesktopLnk();
        installInto(profile, dir, false);
        if (HasFatalFailure()) return;
        ASSERT_EQ(linkTarget(old), dir + L"\\Meterlyn.exe") << c.name;
        const std::wstring elsewhere = L"C:\\Other\\Meterlyn.exe";
        if (c.foreign) {
            ASSERT_TRUE(DeleteFileW(old.c_str())) << c.name;
            makeLink(old, elsewhere);
            ASSERT_EQ(linkTarget(old), elsewhere) << c.name;
        }
        profile.moveDesktop(profile.userProfile + L"\\OneDrive\\Desktop", true);
        Proc u = start({dir + L"\\卸载.exe", {}, profile.env(), L"", {toolsDir()}});
        uninstallByClicks(u);
        if (c.foreign)
            EXPECT_EQ(linkTarget(old), elsewhere) << c.name << ": another program's link was removed";
        else
            EXPECT_FALSE(fileExists(old)) << c.name << ": our link at the old place stays";
        EXPECT_FALSE(fileExists(profile.startMenuLnk())) << c.name;
        EXPECT_FALSE(regString(uninstallKey, L"InstallLocation").has_value()) << c.name;
    }
}
