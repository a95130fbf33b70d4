// The uninstaller's removal shell, by clicks with Wine's real cmd: how soon after Finish the folder aside
// and the shell are gone, that nothing is left after many installs and uninstalls in a row, a file that
// stays held, and a name that is no longer our file when the shell gets to it.
#include "driver/driver.h"
#include "driver/processes.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace drv;

namespace {
std::string joined(const std::vector<std::wstring>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + utf8(n);
    return "[" + out + "]";
}

// The shells and pings that run. Every test has a Wine prefix, and so a process list, of its own: any
// there is ours.
std::string shellsRunning() {
    std::vector<std::wstring> names;
    for (const wchar_t* image : {L"cmd.exe", L"ping.exe"})
        for (const procs::ProcEntry& e : procs::named(image)) names.push_back(e.image);
    return joined(names);
}

// The folders aside that the uninstaller made beside its install folder.
std::vector<std::wstring> asides(const std::wstring& parent) {
    std::vector<std::wstring> out;
    for (const std::wstring& n : folderEntries(parent))
        if (n.rfind(L"Meterlyn-", 0) == 0) out.push_back(parent + L"\\" + n);
    return out;
}

// Every entry under folder, with its size, one per line, in name order, Wine's menu entries left out.
void listTree(const std::wstring& folder, std::string& out) {
    for (const std::wstring& n : folderEntries(folder)) {
        const std::wstring p = folder + L"\\" + n;
        if (isWineMenuEntry(n)) continue;
        WIN32_FILE_ATTRIBUTE_DATA d{};
        GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &d);
        out += utf8(p) + " " + std::to_string(d.nFileSizeLow) + "\n";
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) listTree(p, out);
    }
}

// The names under a key of the current user: its subkeys, then its values with their data.
std::string listKey(const wchar_t* key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return "<no key>\n";
    std::string out;
    wchar_t name[512];
    for (DWORD i = 0;; ++i) {
        DWORD n = 512;
        if (RegEnumKeyExW(k, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        out += "key " + utf8(name) + "\n";
    }
    for (DWORD i = 0;; ++i) {
        DWORD n = 512, size = 0;
        if (RegEnumValueW(k, i, name, &n, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) break;
        auto value = regString(key, name);
        out += "value " + utf8(name) + "=" + (value ? utf8(*value) : "<not text>") + "\n";
    }
    RegCloseKey(k);
    return out;
}

// What an installation and its removal may change: the profile's files and folders, the list of
// installed programs and the start-with-Windows values, the shells that run, the application's window.
std::string snapshot(const Profile& profile) {
    std::string out;
    listTree(profile.root.path, out);
    out += listKey(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    out += listKey(runKey);
    out += "shells " + shellsRunning() + "\n";
    out += FindWindowW(L"Glancebar", nullptr) ? "application window\n" : "";
    return out;
}

// The two files of an installation in the default folder, as the installer leaves them.
void layOut(const Profile& profile) {
    const std::wstring dir = profile.defaultInstallDir();
    copyAs(setupExe(), dir, L"卸载.exe");
    copyAs(standinExe(), dir, L"Meterlyn.exe");
    ASSERT_TRUE(fileExists(dir + L"\\卸载.exe") && fileExists(dir + L"\\Meterlyn.exe"));
}

// A ping stand-in first on PATH that holds the removal shell at each of its rounds (testtools/pinggate).
struct PingGate {
    TempDir gate{L"gate"}, folder{L"ping"};
    PingGate() { copyAs(toolsDir() + L"\\pinggate.exe", folder.path, L"ping.exe"); }
    bool arrived(int n) const { return fileExists(gate / (L"arrived-" + std::to_wstring(n))); }
    void release(int n) const { writeFile(gate / (L"release-" + std::to_wstring(n)), ""); }
};
} // namespace

TEST(RemovalShell, GoneWithinTwoSecondsOfFinish) {
    // What the user sees on an idle machine: about a second after Finish has closed the window, the
    // folder aside beside the install folder is gone, and no shell or ping of ours runs. (Under Xvfb
    // without a window manager, Wine takes about 2 s to withdraw a window that is closed; Finish counts
    // from the window gone.) The wait is the shell's one round of about a second; a machine loaded by
    // other work may stretch one uninstall, so each try is a whole installation and uninstall, and one of
    // three must make it. A shell that always runs its rounds out takes five seconds or more every time.
    Profile profile;
    const std::wstring programs = profile.localAppData + L"\\Programs";
    std::vector<double> took;
    for (int attempt = 0; attempt < 3; ++attempt) {
        deleteKeyTree(uninstallKey);
        installByClicks(profile);
        if (HasFatalFailure()) return;
        Proc p = start({profile.defaultInstallDir() + L"\\卸载.exe", {}, profile.env(), L"", {toolsDir()}});
        HWND w = uninstallToLastPage(p);
        ASSERT_TRUE(w);
        ASSERT_EQ(asides(programs).size(), 1u) << "no folder aside: " << joined(folderEntries(programs));
        const ULONGLONG clicked = GetTickCount64();
        clickFinish(w); // returns once the click is handled: the window is closed
        const ULONGLONG closed = GetTickCount64();
        ASSERT_FALSE(IsWindow(w)) << "Finish did not close the window";
        std::string shells;
        const bool gone = waitFor(
            [&] { return folderEntries(programs).empty() && (shells = shellsRunning()) == "[]"; }, 10000);
        took.push_back(double(GetTickCount64() - closed) / 1000);
        ASSERT_TRUE(gone) << "10 s after Finish: " << joined(folderEntries(programs)) << ", running "
                          << shells;
        ASSERT_TRUE(p.waitExit(0)) << "the uninstaller still runs";
        std::cout << "Finish to the window closed " << double(closed - clicked) / 1000
                  << " s, then to the folder aside and the shell gone " << took.back() << " s\n";
        if (took.back() <= 2.0) return;
    }
    ADD_FAILURE() << "the folder aside or the shell stayed longer than 2 s after Finish in every try: "
                  << took[0] << ", " << took[1] << ", " << took[2] << " s";
}

TEST(RemovalShell, TenInstallsAndUninstallsLeaveNothing) {
    // Install and uninstall, again and again, in the default folder: 4 s after each Finish (once the
    // uninstaller has closed its window and ended) the profile, the registry and the process list are as
    // they were before the first, with no folder aside or shell of an earlier round left to meet the next.
    // The profile has the folders that every Windows profile has.
    Profile profile;
    const std::wstring startMenu = profile.startMenuLnk();
    makeDirs(profile.localAppData + L"\\Programs");
    makeDirs(startMenu.substr(0, startMenu.find_last_of(L'\\')));
    deleteKeyTree(uninstallKey);
    setRegString(runKey, L"OtherTool", L"C:\\Other\\other.exe");
    const std::string before = snapshot(profile);
    for (int round = 1; round <= 10; ++round) {
        installByClicks(profile);
        if (HasFatalFailure()) return;
        Proc p = start({profile.defaultInstallDir() + L"\\卸载.exe", {}, profile.env(), L"", {toolsDir()}});
        HWND w = uninstallToLastPage(p);
        ASSERT_TRUE(w) << "round " << round;
        ASSERT_TRUE(finishUntilExit(w, p)) << "round " << round;
        Sleep(4000);
        ASSERT_EQ(snapshot(profile), before) << "round " << round << ", 4 s after Finish";
    }
}

TEST(RemovalShell, AFileHeldAsideStaysWithItsFolder) {
    // Another program opens our file in the folder aside before the shell gets to it and keeps it open:
    // the shell tries in each of its five rounds, then ends, and the file and the folder aside stay.
    Profile profile;
    PingGate ping;
    layOut(profile);
    if (HasFatalFailure()) return;
    const std::wstring programs = profile.localAppData + L"\\Programs";
    auto env = profile.env();
    env[L"METERLYN_PING_GATE"] = ping.gate.path;
    Proc p =
        start({profile.defaultInstallDir() + L"\\卸载.exe", {}, env, L"", {ping.folder.path, toolsDir()}});
    uninstallByClicks(p);
    ASSERT_TRUE(waitFor([&] { return ping.arrived(1); }, 30000)) << "no shell ran ping";
    const std::vector<std::wstring> aside = asides(programs);
    ASSERT_EQ(aside.size(), 1u) << joined(folderEntries(programs));
    const std::wstring file = aside[0] + L"\\uninstall.tmp";
    HeldOpen held(file, FILE_SHARE_READ);
    ASSERT_TRUE(held.held()) << "cannot hold " << utf8(file);
    ASSERT_TRUE(p.waitExit(30000)) << "the uninstaller still runs";
    int rounds = 1;
    for (; rounds <= 6; ++rounds) {
        if (!waitFor([&] { return ping.arrived(rounds); }, rounds == 1 ? 0 : 5000)) break;
        ping.release(rounds);
    }
    --rounds;
    EXPECT_TRUE(waitFor([] { return shellsRunning() == "[]"; }, 10000))
        << "still running: " << shellsRunning();
    EXPECT_EQ(rounds, 5) << "the rounds the shell waited";
    EXPECT_TRUE(fileExists(file)) << "the held file is gone";
    EXPECT_EQ(joined(folderEntries(programs)), "[" + utf8(aside[0].substr(programs.size() + 1)) + "]")
        << "more, or less, than the folder aside is left";
}
