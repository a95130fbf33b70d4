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
#include "testsupport/limited.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <optional>
#include <string>
#include <vector>

using namespace drv;

namespace {
struct ProcEntry {
    DWORD pid = 0, parent = 0;
    std::wstring image;
};

std::vector<ProcEntry> processes() {
    std::vector<ProcEntry> out;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return out;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe))
        out.push_back({pe.th32ProcessID, pe.th32ParentProcessID, pe.szExeFile});
    CloseHandle(snap);
    return out;
}

std::vector<ProcEntry> named(const std::wstring& image) {
    std::vector<ProcEntry> out;
    for (const ProcEntry& p : processes())
        if (lstrcmpiW(p.image.c_str(), image.c_str()) == 0) out.push_back(p);
    return out;
}

std::wstring imageOf(DWORD pid) {
    for (const ProcEntry& p : processes())
        if (p.pid == pid) return p.image;
    return L"(gone)";
}

int elevationOf(DWORD pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return 0;
    int type = winutil::elevationType(h);
    CloseHandle(h);
    return type;
}

std::string elevationName(int type) {
    switch (type) {
    case TokenElevationTypeDefault: return "TokenElevationTypeDefault";
    case TokenElevationTypeFull: return "TokenElevationTypeFull";
    case TokenElevationTypeLimited: return "TokenElevationTypeLimited";
    default: return "unreadable";
    }
}

// The working folder of another process, from its process parameters (x64 layout), without a trailing
// backslash; empty when it cannot be read.
std::wstring workingFolderOf(DWORD pid) {
    using Query = LONG(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!h || !query) return {};
    std::wstring folder;
    PROCESS_BASIC_INFORMATION info{};
    void* params = nullptr;
    UNICODE_STRING dosPath{};
    if (query(h, ProcessBasicInformation, &info, sizeof info, nullptr) == 0 &&
        ReadProcessMemory(h, reinterpret_cast<char*>(info.PebBaseAddress) + 0x20, &params, sizeof params,
                          nullptr) &&
        ReadProcessMemory(h, static_cast<char*>(params) + 0x38, &dosPath, sizeof dosPath, nullptr)) {
        folder.resize(dosPath.Length / sizeof(wchar_t));
        if (!ReadProcessMemory(h, dosPath.Buffer, folder.data(), dosPath.Length, nullptr)) folder.clear();
    }
    CloseHandle(h);
    while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    return folder;
}

void endAll(const std::wstring& image) {
    for (const ProcEntry& p : named(image)) {
        if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, p.pid)) {
            TerminateProcess(h, 1);
            WaitForSingleObject(h, 10000);
            CloseHandle(h);
        }
    }
}

// The shell's window list made unavailable in this prefix until the holder goes: its interface's
// registration (how COM carries it between processes) taken out, so that no process can ask the
// desktop's explorer for it. Taking out the class's own key is not enough under Wine: explorer registers
// the class with COM as it starts, and the registry is not asked again.
const wchar_t windowListInterface[] = L"Software\\Classes\\Interface\\{85CB6900-4D95-11CF-960C-0080C7F4EE85}";
const wchar_t windowListSaved[] = L"Software\\MeterlynTests\\ShellWindowsInterface";

void copyTree(HKEY fromRoot, const wchar_t* from, HKEY toRoot, const wchar_t* to) {
    HKEY src = nullptr, dst = nullptr;
    if (RegOpenKeyExW(fromRoot, from, 0, KEY_READ, &src) == ERROR_SUCCESS &&
        RegCreateKeyExW(toRoot, to, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &dst, nullptr) == ERROR_SUCCESS)
        RegCopyTreeW(src, nullptr, dst);
    if (src) RegCloseKey(src);
    if (dst) RegCloseKey(dst);
}

bool keyExists(HKEY root, const wchar_t* path) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

struct NoShellWindowList {
    NoShellWindowList() {
        deleteKeyTree(windowListSaved);
        copyTree(HKEY_LOCAL_MACHINE, windowListInterface, HKEY_CURRENT_USER, windowListSaved);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, windowListInterface);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, windowListInterface);
    }
    ~NoShellWindowList() {
        copyTree(HKEY_CURRENT_USER, windowListSaved, HKEY_LOCAL_MACHINE, windowListInterface);
        deleteKeyTree(windowListSaved);
    }
    NoShellWindowList(const NoShellWindowList&) = delete;
    NoShellWindowList& operator=(const NoShellWindowList&) = delete;
};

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
