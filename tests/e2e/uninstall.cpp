// Uninstallation by clicks, as real processes: what goes, what stays, and the folder that the removal
// shell takes away once the uninstaller has ended.
#include "driver/driver.h"

#include <gtest/gtest.h>
#include <shellapi.h>

using namespace drv;

namespace {
const wchar_t otherUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OtherTool";

void makeDirs(const std::wstring& p) {
    size_t k = p.find_last_of(L'\\');
    if (k != std::wstring::npos && k > 2) makeDirs(p.substr(0, k));
    CreateDirectoryW(p.c_str(), nullptr);
}

// writeFile with the folders it needs; the set-up must really be there for the checks to mean anything.
void put(const std::wstring& path, const std::string& data) {
    makeDirs(path.substr(0, path.find_last_of(L'\\')));
    writeFile(path, data);
    ASSERT_EQ(readFile(path), data) << utf8(path);
}

bool hasKey(const wchar_t* key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// An installation as the installer leaves it: the uninstaller (a copy of the installer), the
// application, both shortcuts, the settings folder and the registry entries, beside another program's.
void layOut(const Profile& profile, const std::wstring& dir) {
    copyAs(setupExe(), dir, L"卸载.exe");
    copyAs(standinExe(), dir, L"Meterlyn.exe");
    put(dir + L"\\data\\cache.bin", "cache");
    put(profile.startMenuLnk(), "lnk");
    put(profile.desktopLnk(), "lnk");
    put(profile.appData + L"\\Glancebar\\state\\settings.json", "{}");
    deleteKeyTree(uninstallKey);
    setRegString(uninstallKey, L"DisplayName", L"Meterlyn");
    setRegString(uninstallKey, L"InstallLocation", dir);
    setRegString(uninstallKey, L"UninstallString", L"\"" + dir + L"\\卸载.exe\" --uninstall");
    setRegString(otherUninstallKey, L"DisplayName", L"Other tool");
    setRegString(runKey, L"MeterlynUsage", L"\"" + dir + L"\\Meterlyn.exe\"");
    setRegString(runKey, L"OtherTool", L"C:\\Other\\other.exe");
}

// Finish comes with the last page, once the worker has posted its end; until then the spot holds no
// live button. Clicks there until the process has ended; false if it never does.
bool finishUntilExit(HWND w, const Proc& p) {
    return waitFor(
        [&] {
            clickFinish(w);
            return !p.running();
        },
        30000);
}

// Clicks Uninstall, waits until the worker is through (the registration and the application are gone),
// lingers on the last page for `linger` ms as a user may, then clicks Finish until the process ends.
void uninstallByClicks(const Proc& p, const std::wstring& dir, DWORD linger = 0) {
    HWND w = waitWizard(p);
    ASSERT_TRUE(w);
    clickNext(w);
    ASSERT_TRUE(
        waitFor([&] { return !hasKey(uninstallKey) && !fileExists(dir + L"\\Meterlyn.exe"); }, 30000));
    if (linger) Sleep(linger);
    ASSERT_TRUE(finishUntilExit(w, p));
    EXPECT_EQ(p.waitExit().value_or(99), 0u);
}

void expectOthersKept(const char* name) {
    EXPECT_TRUE(regString(runKey, L"OtherTool").has_value()) << name;
    EXPECT_TRUE(hasKey(otherUninstallKey)) << name;
    EXPECT_FALSE(regString(runKey, L"MeterlynUsage").has_value()) << name;
    EXPECT_FALSE(hasKey(uninstallKey)) << name;
}

// An installation into the default folder by clicks (welcome, folder, progress, Finish), with the
// test-only tools first on PATH so the shortcuts are really written; checks that it is all there.
void installByClicks(const Profile& profile) {
    Proc setup = start({setupExe(), {}, profile.env(), L"", {toolsDir()}});
    HWND w = waitWizard(setup);
    ASSERT_TRUE(w);
    clickNext(w);
    ASSERT_TRUE(waitFor([&] { return fieldVisible(w); }));
    ASSERT_EQ(readField(w), profile.defaultInstallDir());
    clickNext(w);
    ASSERT_TRUE(waitFor([] { return regString(uninstallKey, L"DisplayVersion").has_value(); }, 120000))
        << "no registration; an alert says: " << takeMessageBox(setup, 0);
    ASSERT_TRUE(finishUntilExit(w, setup));
    const std::wstring dir = profile.defaultInstallDir();
    for (const std::wstring& f :
         {dir + L"\\Meterlyn.exe", dir + L"\\卸载.exe", profile.startMenuLnk(), profile.desktopLnk()})
        ASSERT_TRUE(fileExists(f)) << "not installed: " << utf8(f);
}

// Holds the uninstaller's file open without delete sharing until it exits, as Windows does.
// The helper ends by itself once the uninstaller has ended.
Proc holdOpen(const Proc& p, const std::wstring& exe, const TempDir& scratch) {
    std::wstring ready = scratch / (L"held-" + std::to_wstring(p.pid));
    Proc h = start({toolsDir() + L"\\holdopen.exe", {exe, std::to_wstring(p.pid), ready}});
    EXPECT_TRUE(waitFor([&] { return fileExists(ready) || !h.running(); }) && fileExists(ready))
        << "the uninstaller's file is not held";
    return h;
}
} // namespace

TEST(Uninstall, AfterAnInstallByClicksRemovesItAllAndNothingElse) {
    struct Case {
        const char* name;
        bool registered; // started by the registered UninstallString, else as 卸载.exe without arguments
    };
    const Case cases[] = {{"uninstaller by its name", false}, {"registered uninstall command", true}};
    for (const Case& c : cases) {
        Profile profile;
        TempDir scratch(L"held");
        const std::wstring dir = profile.defaultInstallDir();
        deleteKeyTree(uninstallKey);
        setRegString(otherUninstallKey, L"DisplayName", L"Other tool");
        setRegString(runKey, L"OtherTool", L"C:\\Other\\other.exe");
        // Finish leaves the application running from the install folder; step 1 must end it.
        installByClicks(profile);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(waitFor([] { return FindWindowW(L"Glancebar", nullptr) != nullptr; })) << c.name;
        // What the running application itself would add: its settings and its start-with-Windows value.
        put(profile.appData + L"\\Glancebar\\state\\settings.json", "{}");
        setRegString(runKey, L"MeterlynUsage", L"\"" + dir + L"\\Meterlyn.exe\"");
        Launch l{dir + L"\\卸载.exe", {}, profile.env(), L"", {toolsDir()}};
        if (c.registered) {
            auto cmd = regString(uninstallKey, L"UninstallString");
            ASSERT_TRUE(cmd) << c.name;
            int argc = 0;
            LPWSTR* argv = CommandLineToArgvW(cmd->c_str(), &argc);
            ASSERT_EQ(argc, 2) << c.name;
            l.exe = argv[0];
            l.args = {argv[1]};
            LocalFree(argv);
        }
        // Started from inside the folder, as Explorer would: the shell must not keep it alive.
        l.cwd = dir;
        Proc p = start(l);
        Proc held = holdOpen(p, dir + L"\\卸载.exe", scratch);
        uninstallByClicks(p, dir, 2500);
        EXPECT_TRUE(waitFor([] { return FindWindowW(L"Glancebar", nullptr) == nullptr; }, 10000))
            << c.name << ": the application still runs";
        EXPECT_TRUE(waitFor([&] { return !folderExists(dir); }, 30000)) << c.name << ": install folder left";
        EXPECT_FALSE(fileExists(profile.startMenuLnk())) << c.name;
        EXPECT_FALSE(fileExists(profile.desktopLnk())) << c.name;
        EXPECT_FALSE(folderExists(profile.appData + L"\\Glancebar")) << c.name;
        EXPECT_TRUE(folderExists(profile.localAppData + L"\\Programs"))
            << c.name << ": only the folder itself goes";
        expectOthersKept(c.name);
    }
}

TEST(Uninstall, FolderNotNamedForTheProductKeepsWhatTheUserPutThere) {
    struct Case {
        const char* name;
        bool userFiles;
    };
    const Case cases[] = {{"folder with the user's files", true}, {"folder with nothing else", false}};
    for (const Case& c : cases) {
        Profile profile;
        TempDir root(L"notown");
        const std::wstring dir = root / L"My Tools";
        layOut(profile, dir);
        if (c.userFiles) {
            put(dir + L"\\notes.txt", "mine");
            put(dir + L"\\Meterlyn Photos\\a.jpg", "mine");
        } else {
            DeleteFileW((dir + L"\\data\\cache.bin").c_str());
            RemoveDirectoryW((dir + L"\\data").c_str());
        }
        Proc p = start({dir + L"\\卸载.exe", {}, profile.env(), L"", {toolsDir()}});
        Proc held = holdOpen(p, dir + L"\\卸载.exe", root);
        uninstallByClicks(p, dir);
        EXPECT_TRUE(waitFor([&] { return !fileExists(dir + L"\\卸载.exe"); }, 30000)) << c.name;
        if (c.userFiles) {
            EXPECT_EQ(readFile(dir + L"\\notes.txt"), "mine") << c.name;
            EXPECT_EQ(readFile(dir + L"\\Meterlyn Photos\\a.jpg"), "mine") << c.name;
            EXPECT_EQ(readFile(dir + L"\\data\\cache.bin"), "cache")
                << c.name << ": only the application goes";
            EXPECT_FALSE(fileExists(dir + L"\\Meterlyn.exe")) << c.name;
        } else {
            EXPECT_TRUE(waitFor([&] { return !folderExists(dir); }, 30000))
                << c.name << ": empty folder left";
        }
        EXPECT_FALSE(fileExists(profile.startMenuLnk())) << c.name;
        EXPECT_FALSE(folderExists(profile.appData + L"\\Glancebar")) << c.name;
        expectOthersKept(c.name);
    }
}

TEST(Uninstall, FoldersWithShellCharactersAreRemovedByExactlyThatName) {
    const wchar_t* names[] = {L"a b", L"R&D ^x !y! (z)", L"it's it’s", L"a b&c^d!e'f’g (x)"};
    for (const wchar_t* name : names) {
        Profile profile;
        TempDir root(L"names");
        const std::wstring parent = root / name, dir = parent + L"\\Meterlyn";
        layOut(profile, dir);
        put(parent + L"\\canary.txt", "stay");
        put(root / L"a b\\Meterlyn\\canary.txt", "stay"); // a name the others could shrink to
        Proc p = start({dir + L"\\卸载.exe", {}, profile.env(), L"", {toolsDir()}});
        Proc held = holdOpen(p, dir + L"\\卸载.exe", root);
        uninstallByClicks(p, dir);
        EXPECT_TRUE(waitFor([&] { return !folderExists(dir); }, 30000)) << utf8(name);
        EXPECT_EQ(readFile(parent + L"\\canary.txt"), "stay") << utf8(name);
        if (std::wstring(name) != L"a b") {
            EXPECT_EQ(readFile(root / L"a b\\Meterlyn\\canary.txt"), "stay") << utf8(name);
        }
    }
}

TEST(Uninstall, PercentInTheFolderReachesTheShellLiterally) {
    // Wine's cmd expands % again inside a variable's value (Windows' does not), so what the uninstaller
    // hands the shell is read from a recording cmd.exe instead.
    Profile profile;
    TempDir root(L"pct"), shell(L"shell");
    copyAs(toolsDir() + L"\\cmdrecord.exe", shell.path, L"cmd.exe");
    const std::wstring dir = root / L"%TEMP%\\Meterlyn", decoy = root / L"decoy\\Meterlyn";
    const std::wstring record = shell / L"record.txt";
    layOut(profile, dir);
    put(decoy + L"\\canary.txt", "stay");
    auto env = profile.env();
    env[L"TEMP"] = L"decoy"; // what %TEMP% would expand to
    env[L"METERLYN_RECORD"] = record;
    Proc p = start({dir + L"\\卸载.exe", {}, env, L"", {shell.path, toolsDir()}});
    uninstallByClicks(p, dir);
    ASSERT_TRUE(waitFor([&] { return fileExists(record); }, 30000)) << "no shell was started";
    const std::string rec = readFile(record);
    auto field = [&](const std::string& name) {
        size_t a = rec.find(name + "=");
        if (a == std::string::npos) return std::string("<missing>");
        a += name.size() + 1;
        return rec.substr(a, rec.find('\n', a) - a);
    };
    EXPECT_EQ(field("dir"), utf8(dir));
    EXPECT_EQ(field("self"), utf8(dir + L"\\卸载.exe"));
    const std::string line = field("line");
    EXPECT_NE(line.find(" /D /V:OFF /C "), std::string::npos) << line;
    EXPECT_NE(line.find("rd /s /q \"%METERLYN_DIR%\""), std::string::npos) << line;
    EXPECT_NE(line.find("ping -n 2 127.0.0.1"), std::string::npos) << line;
    EXPECT_EQ(line.find("%TEMP%"), std::string::npos) << "the folder is spliced into the command: " << line;
    EXPECT_EQ(line.find('^'), std::string::npos) << "escapes the shell would not remove: " << line;
    EXPECT_NE(field("cwd").rfind(utf8(root.path), 0), 0u) << "the shell sits in the folder it removes";
    EXPECT_EQ(readFile(decoy + L"\\canary.txt"), "stay");
    EXPECT_TRUE(fileExists(dir + L"\\卸载.exe")) << "the recording shell removes nothing";
    EXPECT_FALSE(fileExists(dir + L"\\Meterlyn.exe"));
}
