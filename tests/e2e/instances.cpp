// One wizard at a time, as real processes: a second start, in either mode and by either name, opens no
// window, brings the open wizard forward (restored if minimised) and ends with status 0; a wizard whose
// process was ended does not keep a new one from opening, and a guard this user may not open (an elevated
// wizard's) still keeps a second wizard from opening beside a shown one.
#include "driver/driver.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

using namespace drv;

namespace {
// The wizard windows on the desktop, of any process, shown or not.
std::vector<HWND> wizards() {
    std::vector<HWND> out;
    for (HWND w = FindWindowExW(nullptr, nullptr, L"MeterlynSetupWizard", nullptr); w;
         w = FindWindowExW(nullptr, w, L"MeterlynSetupWizard", nullptr))
        out.push_back(w);
    return out;
}
int wizardsOpen() { return int(wizards().size()); }

// Every process that had a wizard window while the watch lasted, looked for about every millisecond: a
// second wizard is seen even when its process closes it again at once, before anyone could count it.
struct WizardOwners {
    std::mutex lock;
    std::set<DWORD> pids;
    std::atomic<bool> stop{false};
    std::thread watch{[this] {
        while (!stop) {
            for (HWND w : wizards()) {
                // A window destroyed since it was listed has no owner left to count.
                DWORD pid = 0;
                if (!GetWindowThreadProcessId(w, &pid) || !pid) continue;
                std::lock_guard<std::mutex> hold(lock);
                pids.insert(pid);
            }
            Sleep(1);
        }
    }};
    // The owners seen, the watch ended.
    std::set<DWORD> end() {
        stop = true;
        if (watch.joinable()) watch.join();
        return pids;
    }
    ~WizardOwners() { end(); }
};

// The wizards' guard as an elevated wizard leaves it for a start that is not elevated: made first, here,
// with a DACL that denies everyone everything, so that CreateMutexW on the name fails with 5 (access
// denied), as Windows has it for a guard that an elevated process made.
struct ForbiddenGuard {
    HANDLE mutex = nullptr;
    DWORD error = 0; // of the making; ERROR_ALREADY_EXISTS when another made it first
    ForbiddenGuard() {
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;GA;;;WD)", SDDL_REVISION_1, &sd,
                                                                  nullptr)) {
            error = GetLastError();
            return;
        }
        SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
        SetLastError(0);
        mutex = CreateMutexW(&sa, TRUE, L"Local\\MeterlynSetupWizard");
        error = GetLastError();
        LocalFree(sd);
    }
    ~ForbiddenGuard() {
        if (mutex) CloseHandle(mutex);
    }
    ForbiddenGuard(const ForbiddenGuard&) = delete;
    ForbiddenGuard& operator=(const ForbiddenGuard&) = delete;
};

struct Copies {
    Profile profile;
    TempDir dir{L"copies"};
    std::wstring installer = copyAs(setupExe(), dir.path, L"MeterlynSetup.exe");
    std::wstring uninstaller = copyAs(setupExe(), dir.path, L"卸载.exe");
    Proc start(const std::wstring& exe, std::vector<std::wstring> args = {}) const {
        return drv::start({exe, args, profile.env(), L"", {toolsDir()}});
    }
};

// A second start (exe with args) while first shows the wizard w, minimised: it never opens a wizard of its
// own, ends with 0, and the open wizard is restored.
void expectSecondStartForwards(const Copies& copies, HWND w, const Proc& first, const std::wstring& exe,
                               const std::vector<std::wstring>& args, const std::string& name) {
    ShowWindow(w, SW_MINIMIZE);
    ASSERT_TRUE(waitFor([&] { return IsIconic(w) != FALSE; })) << name << ": not minimised";
    // Watched from before the second start to its end: it never has a wizard of its own.
    WizardOwners owners;
    Proc second = copies.start(exe, args);
    auto code = second.waitExit(20000);
    EXPECT_EQ(owners.end(), std::set<DWORD>{first.pid}) << name << ": the second start is " << second.pid;
    ASSERT_TRUE(code.has_value()) << name << ": the second start is still running";
    EXPECT_EQ(*code, 0u) << name;
    EXPECT_TRUE(waitFor([&] { return !IsIconic(w); })) << name << ": the open wizard stayed minimised";
    EXPECT_TRUE(first.running()) << name;
}

} // namespace

TEST(OneWizard, ASecondStartBringsTheOpenWizardForward) {
    struct Case {
        const char* name;
        bool firstUninstalls;
        bool secondUninstalls;
        std::vector<std::wstring> secondArgs;
    } cases[] = {
        {"installer twice", false, false, {}},
        {"uninstaller beside an open installer", false, true, {}},
        {"uninstall argument beside an open installer", false, false, {L"--uninstall"}},
        {"installer beside an open uninstaller", true, false, {}},
    };
    Copies copies;
    for (const Case& c : cases) {
        Proc first = copies.start(c.firstUninstalls ? copies.uninstaller : copies.installer);
        HWND w = waitWizard(first);
        ASSERT_TRUE(w) << c.name;
        expectSecondStartForwards(copies, w, first,
                                  c.secondUninstalls ? copies.uninstaller : copies.installer, c.secondArgs,
                                  c.name);
        EXPECT_EQ(wizardsOpen(), 1) << c.name;
        closeWizard(w, first);
    }
}

TEST(OneWizard, TwoStartsAMomentApartOpenOneWizard) {
    Copies copies;
    // Watched from before the two starts until one has ended and the other shows its wizard: only that
    // one ever has a wizard window.
    WizardOwners owners;
    Proc a = copies.start(copies.installer), b = copies.start(copies.installer);
    // One of them ends by itself with status 0; the other shows the wizard.
    const Proc* gone = nullptr;
    waitFor([&] { return (gone = !a.running() ? &a : !b.running() ? &b : nullptr) != nullptr; }, 30000);
    const Proc& open = gone == &a ? b : a;
    HWND w = gone ? waitWizard(open) : nullptr;
    const std::set<DWORD> seen = owners.end();
    ASSERT_TRUE(gone) << "both still run; wizards of " << seen.size() << " processes";
    EXPECT_EQ(gone->waitExit(0).value_or(99), 0u);
    ASSERT_TRUE(w);
    EXPECT_EQ(seen, std::set<DWORD>{open.pid}) << "the start that ended by itself is " << gone->pid;
    closeWizard(w, open);
}

TEST(OneWizard, AGoneWizardKeepsNoneFromOpening) {
    Copies copies;
    // Its process ended from outside, the guard with it. (That the guard outlives the window until the
    // process's last act is seen in-process: Wizard.GuardEndsWithTheProcessNotTheWindow.)
    for (bool uninstaller : {false, true}) {
        Proc killed = copies.start(uninstaller ? copies.uninstaller : copies.installer);
        ASSERT_TRUE(waitWizard(killed));
        TerminateProcess(killed.handle, 1);
        ASSERT_TRUE(killed.waitExit().has_value());
        Proc next = copies.start(copies.installer);
        HWND w = waitWizard(next);
        ASSERT_TRUE(w) << "no wizard after an ended one";
        closeWizard(w, next);
    }
}

TEST(OneWizard, AGuardThatCannotBeOpenedStillBringsTheShownWizardForward) {
    Copies copies;
    ForbiddenGuard forbidden;
    ASSERT_TRUE(forbidden.mutex && forbidden.error == 0) << "error " << forbidden.error;
    // What a start meets: the guard can be neither made nor opened.
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, L"Local\\MeterlynSetupWizard"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));

    // With no wizard on screen a start opens its own, guard or no guard: never none.
    Proc first = copies.start(copies.installer);
    HWND w = waitWizard(first);
    ASSERT_TRUE(w) << "no wizard without the guard";
    struct Case {
        const char* name;
        bool uninstaller;
        std::vector<std::wstring> args;
    } cases[] = {
        {"installer", false, {}},
        {"uninstaller", true, {}},
        {"uninstall argument", false, {L"--uninstall"}},
    };
    for (const Case& c : cases) {
        expectSecondStartForwards(copies, w, first, c.uninstaller ? copies.uninstaller : copies.installer,
                                  c.args, c.name);
    }
    closeWizard(w, first);
}

TEST(OneWizard, AGuardHeldWithoutAWindowEndsInAnAlert) {
    // A process with no wizard holds the guard, as a wizard hung before its window would.
    HANDLE held = CreateMutexW(nullptr, TRUE, L"Local\\MeterlynSetupWizard");
    ASSERT_TRUE(held && GetLastError() == 0) << "error " << GetLastError();
    struct Release {
        HANDLE h;
        ~Release() {
            ReleaseMutex(h);
            CloseHandle(h);
        }
    } release{held};
    Copies copies;
    struct Case {
        const char* name;
        bool uninstaller;
    } cases[] = {{"installer", false}, {"uninstaller", true}};
    for (const Case& c : cases) {
        WizardOwners owners;
        Proc p = copies.start(c.uninstaller ? copies.uninstaller : copies.installer);
        EXPECT_EQ(
            takeMessageBox(p, 60000),
            L"另一个 Meterlyn 安装程序正在运行，但没有显示窗口。\n请在任务管理器中结束它，或注销后重试。")
            << c.name;
        auto code = p.waitExit(20000);
        ASSERT_TRUE(code.has_value()) << c.name << ": still running after the alert";
        EXPECT_EQ(*code, 0u) << c.name;
        EXPECT_EQ(owners.end(), std::set<DWORD>{}) << c.name << ": a wizard opened beside the held guard";
    }
}
