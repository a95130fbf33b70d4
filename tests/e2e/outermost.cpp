// An unexpected failure thrown inside the window procedure travels through the message loop to the one
// outermost catch: it is shown as "启动失败: <description>" and the process still exits 0. The failure
// is a real one: shell32 cannot be loaded, so binding SHBrowseForFolderW at the first Browse throws.
// Wine disables a library for one program through the DLL overrides it keeps per executable name, so a
// copy of the installer under a name of its own gets no shell32 while everything else keeps it.
#include "driver/driver.h"

#include <gtest/gtest.h>

using namespace drv;

namespace {

// Wine's DLL overrides for one executable name (an empty value disables the library), removed again
// when the holder goes.
struct DisabledLibrary {
    std::wstring appKey;
    DisabledLibrary(const std::wstring& exeName, const std::wstring& lib)
        : appKey(L"Software\\Wine\\AppDefaults\\" + exeName) {
        setRegString(appKey + L"\\DllOverrides", lib, L"");
    }
    ~DisabledLibrary() { deleteKeyTree(appKey); }
    DisabledLibrary(const DisabledLibrary&) = delete;
    DisabledLibrary& operator=(const DisabledLibrary&) = delete;
};

// Welcome -> folder page, then Browse. The click is posted, as a mouse release is, so the message loop
// dispatches it; the pending paint comes first so the click regions are those on screen.
void browse(HWND w, const Proc& p) {
    RECT c{};
    GetClientRect(w, &c);
    click(w, c.right - 162, c.bottom - 28);
    ASSERT_TRUE(waitFor([&] { return fieldVisible(w) || !p.running(); })) << "the folder page did not come";
    RedrawWindow(w, nullptr, nullptr, RDW_UPDATENOW);
    sync(w);
    PostMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(468 + 44, 166 + 15));
}

} // namespace

TEST(Outermost, FailureInsideTheWindowProcedureIsShownAsStartFailureAndTheProcessExitsZero) {
    Profile profile;
    TempDir dir(L"outermost");
    const std::wstring name = L"MeterlynSetup-no-shell-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    std::wstring exe = copyAs(setupExe(), dir.path, name);
    DisabledLibrary disabled(name, L"shell32");
    Proc p = start({exe, {}, profile.env()});
    HWND w = waitWizard(p);
    ASSERT_TRUE(w) << "no wizard window";
    ASSERT_NO_FATAL_FAILURE(browse(w, p));
    HWND box = waitMessageBox(p, 20000);
    ASSERT_TRUE(box) << "no message box";
    std::string text = utf8(messageBoxText(box));
    EXPECT_EQ(utf8(windowText(box)), "Meterlyn 安装程序");
    EXPECT_EQ(text.rfind("启动失败: ", 0), 0u) << text;
    EXPECT_NE(text.find("shell32.dll"), std::string::npos) << "the library is not named: " << text;
    EXPECT_NE(text.find("SHBrowseForFolderW"), std::string::npos) << "the function is not named: " << text;
    dismiss(box);
    std::optional<DWORD> code = p.waitExit();
    ASSERT_TRUE(code) << "still running after the alert";
    EXPECT_EQ(*code, 0u);
}
