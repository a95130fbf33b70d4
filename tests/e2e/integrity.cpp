// Damaged copies of the installer, made here from the built one (METERLYN_BIN: the signing check runs
// this program on a signed installer too) the way a download, a disk or a copy damages them, and started
// as a user would: each says so and closes, with nothing written, also over an installation it would
// have updated. A damaged uninstaller still removes everything. And the check and the install hold
// nothing of the file: the memory of an installation does not grow with the payload.
#include "driver/driver.h"

#include <gtest/gtest.h>
#include <psapi.h>

#include <cstdio>
#include <stdexcept>

using namespace drv;

namespace {
const wchar_t damagedText[] = L"安装程序文件已损坏，可能是下载不完整或文件被改动。\n请重新下载安装程序。";

// Every file and folder below dir, with its size, one line each; Wine's menu entries left out.
std::wstring treeOf(const std::wstring& dir) {
    std::wstring out;
    for (const std::wstring& name : folderEntries(dir)) {
        if (isWineMenuEntry(name)) continue;
        const std::wstring p = dir + L"\\" + name;
        if (folderExists(p)) {
            out += p + L"\\\n" + treeOf(p);
        } else {
            out += p + L" " + std::to_wstring(readFile(p).size()) + L"\n";
        }
    }
    return out;
}

struct Damage {
    const char* name;
    std::string (*make)(const std::string& image);
    bool loaderMayRefuse; // a file cut short may never start
};

const Damage damages[] = {
    {"one bit flipped in the payload",
     [](const std::string& b) {
         FileSpan p = peSection(b, ".payload");
         return flipBit(b, (p.at + p.size / 3) * 8 + 5);
     },
     false},
    {"a 4 KiB block of the payload zeroed",
     [](const std::string& b) {
         std::string d = b;
         d.replace(peSection(b, ".payload").at + 0x2000, 0x1000, 0x1000, '\0');
         return d;
     },
     false},
    {"one bit flipped in the resources",
     [](const std::string& b) { return flipBit(b, (peSection(b, ".rsrc").at + 0x30) * 8 + 1); }, false},
    {"the last bytes cut off", [](const std::string& b) { return b.substr(0, b.size() - 100); }, true},
    {"one byte appended", [](const std::string& b) { return b + '\0'; }, false},
};

// Starts the copy as a user would and takes what it shows; fails the test unless it is the damage alert
// followed by an exit with 0, or, where that may be, the system refusing to start it.
void expectRefused(const std::wstring& exe, const Profile& profile, const Damage& d) {
    Proc p;
    try {
        p = start({exe, {}, profile.env(), L"", {toolsDir()}});
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(d.loaderMayRefuse) << d.name << ": " << e.what();
        std::printf("%s: refused by the system (%s)\n", d.name, e.what());
        return;
    }
    HWND w = waitWizard(p);
    if (!w && d.loaderMayRefuse && p.waitExit(1000).value_or(0) != 0) {
        std::printf("%s: refused by the system's loader\n", d.name);
        return;
    }
    ASSERT_TRUE(w) << d.name << ": no wizard and no refusal";
    EXPECT_EQ(takeMessageBox(p), damagedText) << d.name;
    EXPECT_EQ(p.waitExit().value_or(99), 0u) << d.name << ": the wizard did not close with 0 after OK";
}
} // namespace

TEST(DamagedInstaller, SaysSoAndWritesNothing) {
    const std::string image = readFile(setupExe());
    ASSERT_NE(peSection(image, ".payload").size, 0u);
    for (const Damage& d : damages) {
        Profile profile;
        TempDir from(L"setup");
        deleteKeyTree(uninstallKey);
        const std::wstring exe = from / L"MeterlynSetup.exe";
        writeFile(exe, d.make(image));
        const std::wstring before = treeOf(profile.root.path);
        expectRefused(exe, profile, d);
        EXPECT_EQ(treeOf(profile.root.path), before) << d.name << ": something was written";
        EXPECT_FALSE(regString(uninstallKey, L"DisplayName").has_value()) << d.name;
        EXPECT_FALSE(regString(uninstallKey, L"InstallLocation").has_value()) << d.name;
    }
}

TEST(DamagedInstaller, LeavesAnInstallationItWouldUpdateAsItWas) {
    Profile profile;
    deleteKeyTree(uninstallKey);
    installByClicks(profile);
    const std::wstring dir = profile.defaultInstallDir();
    const std::string app = readFile(dir + L"\\Meterlyn.exe"), uninstaller = readFile(dir + L"\\卸载.exe");
    const std::wstring tree = treeOf(profile.root.path);
    ASSERT_FALSE(app.empty());
    ASSERT_FALSE(uninstaller.empty());

    TempDir from(L"setup");
    const std::wstring exe = from / L"MeterlynSetup.exe";
    writeFile(exe, damages[0].make(readFile(setupExe())));
    expectRefused(exe, profile, damages[0]);
    EXPECT_TRUE(readFile(dir + L"\\Meterlyn.exe") == app) << "Meterlyn.exe changed";
    EXPECT_TRUE(readFile(dir + L"\\卸载.exe") == uninstaller) << "卸载.exe changed";
    EXPECT_EQ(treeOf(profile.root.path), tree);
    EXPECT_EQ(regString(uninstallKey, L"InstallLocation").value_or(L""), dir);
    // Removed again, which also ends the application that Finish started.
    uninstallByClicks(start({dir + L"\\卸载.exe", {L"--uninstall"}, profile.env(), L"", {toolsDir()}}));
    deleteKeyTree(uninstallKey);
}

// The uninstaller never refuses: one whose carried application rotted on the disk removes everything.
TEST(DamagedInstaller, ADamagedUninstallerStillRemovesEverything) {
    Profile profile;
    deleteKeyTree(uninstallKey);
    installByClicks(profile);
    const std::wstring dir = profile.defaultInstallDir(), uninstaller = dir + L"\\卸载.exe";
    writeFile(uninstaller, damages[0].make(readFile(uninstaller)));
    ASSERT_FALSE(readFile(uninstaller) == readFile(setupExe())) << "the uninstaller was not damaged";

    uninstallByClicks(start({uninstaller, {L"--uninstall"}, profile.env(), L"", {toolsDir()}}));
    EXPECT_TRUE(waitFor([&] { return !folderExists(dir); })) << "the install folder stayed";
    EXPECT_FALSE(fileExists(profile.startMenuLnk()));
    EXPECT_FALSE(fileExists(profile.desktopLnk()));
    EXPECT_FALSE(regString(uninstallKey, L"DisplayName").has_value());
}

// The file is replaced by name while the wizard is open: the running file renamed aside (as Windows lets a
// running program's file be) and a damaged copy put at its name. Install then writes only bytes that were
// checked: the uninstaller is the file that was started, or, were the damaged bytes what it read, the
// damage alert comes with nothing written.
TEST(DamagedInstaller, AFileReplacedWhileTheWizardIsOpenIsNeverInstalled) {
    Profile profile;
    deleteKeyTree(uninstallKey);
    TempDir from(L"setup");
    const std::wstring exe = copyAs(setupExe(), from.path, L"MeterlynSetup.exe");
    const std::string launched = readFile(exe);
    Proc p = start({exe, {}, profile.env(), L"", {toolsDir()}});
    HWND w = waitWizard(p);
    ASSERT_TRUE(w);
    clickNext(w);
    ASSERT_TRUE(waitFor([&] { return fieldVisible(w); }));
    ASSERT_TRUE(MoveFileExW(exe.c_str(), (from / L"aside.exe").c_str(), 0)) << GetLastError();
    writeFile(exe, damages[0].make(launched));
    const std::wstring before = treeOf(profile.root.path);

    clickNext(w);
    const std::wstring told = waitDoneOrAlert(w, p);
    const std::wstring dir = profile.defaultInstallDir();
    if (told.empty()) {
        EXPECT_TRUE(readFile(dir + L"\\卸载.exe") == launched)
            << "卸载.exe is not the file that was started"
            << (readFile(dir + L"\\卸载.exe") == readFile(exe) ? " but the damaged one put at its name" : "");
        EXPECT_TRUE(readFile(dir + L"\\Meterlyn.exe") == readFile(standinExe())) << "Meterlyn.exe";
        closeWizard(w, p, "the done page");
    } else {
        EXPECT_EQ(told, damagedText);
        EXPECT_EQ(p.waitExit().value_or(99), 0u) << "the wizard did not close with 0 after OK";
        EXPECT_EQ(treeOf(profile.root.path), before) << "something was written";
        EXPECT_FALSE(regString(uninstallKey, L"DisplayName").has_value());
    }
    deleteKeyTree(uninstallKey);
}

namespace {
// An installation by clicks into a profile of its own; the installer's peak working set at the done
// page, in bytes (0 when it did not get there).
size_t peakAtDonePage(const std::wstring& exe) {
    Profile profile;
    deleteKeyTree(uninstallKey);
    Proc p = start({exe, {}, profile.env(), L"", {toolsDir()}});
    HWND w = waitWizard(p);
    if (!w) return 0;
    clickNext(w);
    if (!waitFor([&] { return fieldVisible(w); })) return 0;
    clickNext(w);
    const std::wstring told = waitDoneOrAlert(w, p);
    EXPECT_EQ(utf8(told), "") << utf8(exe);
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    const size_t peak =
        told.empty() && GetProcessMemoryInfo(p.handle, &pmc, sizeof pmc) ? pmc.PeakWorkingSetSize : 0;
    closeWizard(w, p, "the done page");
    deleteKeyTree(uninstallKey);
    return peak;
}
} // namespace

// The installer that carries an application of the real one's size (6.9 MB) and the one that carries the
// small stand-in, each installed by clicks: their peaks differ by far less than the payloads do. An
// installer that held its file, or read its payload into memory, would add that difference.
TEST(InstallerFile, ItsMemoryDoesNotGrowWithThePayload) {
    const std::wstring small = setupExe(),
                       large = winPath(env(L"METERLYN_BIN")) + L"\\MeterlynSetupLarge.exe";
    const size_t grown = readFile(large).size() - readFile(small).size();
    ASSERT_GT(grown, 6000000u) << "the large installer does not carry a large payload";
    const size_t smallPeak = peakAtDonePage(small), largePeak = peakAtDonePage(large);
    ASSERT_GT(smallPeak, 0u);
    ASSERT_GT(largePeak, 0u);
    std::printf("peak working set at the done page: %s KiB with the stand-in, %s KiB with %s bytes more\n",
                std::to_string(smallPeak / 1024).c_str(), std::to_string(largePeak / 1024).c_str(),
                std::to_string(grown).c_str());
    EXPECT_LT(largePeak, smallPeak + grown / 4)
        << "the peak grew by " << (largePeak - std::min(largePeak, smallPeak)) << " bytes with a payload "
        << grown << " bytes larger";
}
