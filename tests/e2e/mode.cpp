// The mode decision, as real processes: file name and arguments pick installer or uninstaller.
#include "driver/driver.h"

#include <gtest/gtest.h>

using namespace drv;

namespace {
std::wstring title(HWND w) { return windowText(w); }
} // namespace

// Each row copies the one installer binary to the row's name and starts it, so only the name and
// the arguments differ between runs. The mode is read from the window title and from whether a
// folder field exists.
TEST(Mode, FileNameAndArgumentsChooseTheMode) {
    struct Case {
        const wchar_t* name;
        std::vector<std::wstring> args;
        bool uninstall;
    };
    // The name counts with its extension in either case or absent, but not with anything added.
    // The argument must match exactly, two dashes and lower case, at any position.
    const Case cases[] = {
        {L"卸载.exe", {}, true},
        {L"卸载.EXE", {}, true},
        {L"卸载", {}, true},
        {L"卸载 (2).exe", {}, false},
        {L"卸载.exe.bak", {}, false},
        {L"Setup.exe", {L"--UNINSTALL"}, false},
        {L"Setup.exe", {L"-uninstall"}, false},
        {L"Setup.exe", {L"--uninstall"}, true},
        {L"Setup.exe", {L"x", L"y", L"--uninstall"}, true},
        {L"Setup.exe", {L"a", L"--uninstall", L"b"}, true},
    };
    Profile profile;
    TempDir dir(L"mode");
    for (const Case& c : cases) {
        std::wstring exe = copyAs(setupExe(), dir.path, c.name);
        Proc p = start({exe, c.args, profile.env()});
        HWND w = waitWizard(p);
        ASSERT_TRUE(w) << utf8(c.name);
        EXPECT_EQ(title(w), c.uninstall ? L"Meterlyn 卸载程序" : L"Meterlyn 安装程序") << utf8(c.name);
        // No folder field in uninstall mode.
        EXPECT_EQ(field(w) != nullptr, !c.uninstall) << utf8(c.name);
        PostMessageW(w, WM_CLOSE, 0, 0);
        auto code = p.waitExit();
        ASSERT_TRUE(code.has_value()) << utf8(c.name);
        EXPECT_EQ(*code, 0u) << utf8(c.name);
        // Deleted only after the exit, as Windows keeps a running program's file. Left in place,
        // 卸载.exe would already hold the name when 卸载.EXE is copied, since the two differ only in
        // case.
        DeleteFileW(exe.c_str());
    }
}

TEST(Window, ClassSizeAndCentredPlacement) {
    Profile profile;
    Proc p = start({L"", {}, profile.env()});
    HWND w = waitWizard(p);
    ASSERT_TRUE(w);
    wchar_t cls[64] = {};
    GetClassNameW(w, cls, 64);
    EXPECT_STREQ(cls, L"MeterlynSetupWizard");
    RECT r{};
    GetWindowRect(w, &r);
    EXPECT_EQ(r.right - r.left, 600);
    EXPECT_EQ(r.bottom - r.top, 520);
    int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    // Centred on the whole primary screen, taskbar included: at 1920 x 1080 the corner is at 660,
    // 280.
    EXPECT_EQ(r.left, (sw - 600) / 2);
    EXPECT_EQ(r.top, (sh - 520) / 2);
    LONG style = GetWindowLongW(w, GWL_STYLE);
    // Every bit of the mask must be set; other bits may be too, so the two unwanted ones are
    // checked separately.
    EXPECT_EQ(style & 0x12CA0000, 0x12CA0000);
    EXPECT_FALSE(style & WS_THICKFRAME);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    // Welcome -> folder page by a click on Next: the field appears holding the default folder.
    EXPECT_FALSE(fieldVisible(w));
    clickNext(w);
    EXPECT_TRUE(fieldVisible(w));
    EXPECT_EQ(readField(w), profile.defaultInstallDir());
    closeWizard(w, p);
}
