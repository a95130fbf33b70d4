// An unexpected failure thrown inside the window procedure travels through the message loop to the one
// outermost catch: it is shown as "启动失败: <description>" and the process still exits 0. The failure
// is a real one: shell32 cannot be loaded, so binding SHBrowseForFolderW at the first Browse throws.
// Wine disables a library for one program through the DLL overrides it keeps per executable name, so a
// copy of the installer under a name of its own gets no shell32 while everything else keeps it.
#include "driver/driver.h"

#include <gtest/gtest.h>

using namespace drv;

namespace {

// Welcome -> folder page, then Browse. A mouse release is posted and dispatched by the message loop;
// a message sent by another thread is handled inside GetMessageW instead: both must reach the catch.
void browse(HWND w, const Proc& p, bool sent) {
    clickNext(w);
    ASSERT_TRUE(waitFor([&] { return fieldVisible(w) || !p.running(); })) << "the folder page did not come";
    RedrawWindow(w, nullptr, nullptr, RDW_UPDATENOW);
    sync(w);
    if (sent)
        SendNotifyMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(browsePoint.x, browsePoint.y));
    else
        PostMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(browsePoint.x, browsePoint.y));
}

} // namespace

TEST(Outermost, FailureInsideTheWindowProcedureIsShownAsStartFailureAndTheProcessExitsZero) {
    struct Case {
        const char* name;
        bool sent;
    };
    for (const Case& c : {Case{"posted click", false}, Case{"sent click", true}}) {
        Profile profile;
        TempDir dir(L"outermost");
        const std::wstring name =
            L"MeterlynSetup-no-shell-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
        std::wstring exe = copyAs(setupExe(), dir.path, name);
        DllOverrides disabled(name, {{L"shell32", L""}}); // shell32 not loaded at all
        Proc p = start({exe, {}, profile.env()});
        HWND w = waitWizard(p);
        ASSERT_TRUE(w) << c.name << ": no wizard window";
        ASSERT_NO_FATAL_FAILURE(browse(w, p, c.sent)) << c.name;
        // Nothing else reaches the window meanwhile: the alert must come by itself.
        HWND box = waitMessageBox(p, 20000);
        ASSERT_TRUE(box) << c.name << ": no message box";
        std::string text = utf8(messageBoxText(box));
        EXPECT_EQ(utf8(windowText(box)), "Meterlyn 安装程序") << c.name;
        EXPECT_EQ(text.rfind("启动失败: ", 0), 0u) << c.name << ": " << text;
        EXPECT_NE(text.find("shell32.dll"), std::string::npos)
            << c.name << ": the library is not named: " << text;
        EXPECT_NE(text.find("SHBrowseForFolderW"), std::string::npos)
            << c.name << ": the function is not named: " << text;
        dismiss(box);
        std::optional<DWORD> code = p.waitExit();
        ASSERT_TRUE(code) << c.name << ": still running after the alert";
        EXPECT_EQ(*code, 0u) << c.name;
    }
}
