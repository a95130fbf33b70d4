// The start through the desktop's shell, in-process: whether our token counts as elevated, what the
// shell starts, and the failure it reports when it cannot. Wine starts this program from Linux elevated
// (Wine 8) or limited (Wine 10), on the desktop that the session's start brought up: the started
// program's parent (explorer.exe, not this program) is what tells the shell's start from ours.
#include "appctl/shell.h"
#include "driver/driver.h"
#include "driver/processes.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <exdisp.h>
#include <shlobj.h>

#include <optional>
#include <string>

using namespace drv;
using namespace procs;

namespace {
std::wstring ownExe() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// Whether the desktop's explorer hands out its window list now.
bool windowListServed() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellWindows* list = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                  reinterpret_cast<void**>(&list));
    if (list) list->Release();
    CoUninitialize();
    return hr == S_OK;
}

class ShellStart : public ::testing::Test {
  protected:
    // Wine's explorer brings the desktop up for the first process that needs it and ends soon after the
    // last window goes: a window of this program's keeps it there, as the installer's own does.
    void SetUp() override {
        window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(window);
        ASSERT_TRUE(waitFor(windowListServed, 30000)) << "the desktop's shell never came up";
    }
    void TearDown() override {
        endAll(L"Meterlyn.exe");
        if (window) DestroyWindow(window);
    }
    HWND window = nullptr;
};
} // namespace

TEST_F(ShellStart, ElevationIsOurTokens) {
    // Wine starts this program elevated (Wine 8) or limited (Wine 10), and links a token of the other
    // kind to it: the check runs with our own token, then once more with that twin, in a run started
    // with it (which is told by its last argument, and starts no twin of its own).
    const int own = winutil::elevationType(GetCurrentProcess());
    ASSERT_TRUE(own == TokenElevationTypeFull || own == TokenElevationTypeLimited) << elevationName(own);
    EXPECT_EQ(runsElevated(), own == TokenElevationTypeFull) << elevationName(own);
    EXPECT_EQ(runsElevated(), winutil::isElevated(GetCurrentProcess())) << elevationName(own);
    const std::wstring line = GetCommandLineW(), twinArg = L" --twin";
    if (line.size() >= twinArg.size() &&
        line.compare(line.size() - twinArg.size(), twinArg.size(), twinArg) == 0)
        return;
    Launch twin{ownExe(), {L"--gtest_filter=ShellStart.ElevationIsOurTokens", L"--twin"}};
    twin.elevated = own != TokenElevationTypeFull;
    Proc p = start(twin);
    EXPECT_EQ(elevationName(elevationOf(p.pid)),
              elevationName(twin.elevated ? TokenElevationTypeFull : TokenElevationTypeLimited));
    EXPECT_EQ(p.waitExit(60000).value_or(99), 0u) << "the run with the twin token failed";
}

TEST_F(ShellStart, StartsTheProgramInItsFolder) {
    TempDir dir;
    const std::wstring folder = dir / L"Program Files\\Meterlyn",
                       exe = copyAs(standinExe(), folder, L"Meterlyn.exe");
    EXPECT_EQ(startThroughShell(utf8(exe), utf8(folder)), "");
    std::vector<ProcEntry> app;
    ASSERT_TRUE(waitFor([&] { return !(app = named(L"Meterlyn.exe")).empty(); })) << "not started";
    EXPECT_EQ(utf8(imageOf(app[0].parent)), "explorer.exe");
    EXPECT_EQ(utf8(workingFolderOf(app[0].pid)), utf8(folder));
}

TEST_F(ShellStart, SaysWhichStepFailed) {
    TempDir dir;
    const std::wstring folder = dir / L"Meterlyn", exe = copyAs(standinExe(), folder, L"Meterlyn.exe");
    struct Case {
        const char* name;
        std::wstring program;
        bool noWindowList;
        const char* failure; // how the failure text begins
    };
    const Case cases[] = {
        {"no shell window list", exe, true, "ShellWindows: 0x"},
        {"no such program", folder + L"\\Missing.exe", false, "ShellExecute: 0x"},
    };
    for (const Case& c : cases) {
        std::optional<NoShellWindowList> noList;
        if (c.noWindowList) noList.emplace();
        std::string failure = startThroughShell(utf8(c.program), utf8(folder));
        EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << c.name << ": " << failure;
        EXPECT_TRUE(named(L"Meterlyn.exe").empty()) << c.name << ": started all the same";
    }
}
