// An installation over an application file that cannot be written (Meterlyn.exe of an earlier
// installation, read-only), in the folder that tests/checks/readonly.sh prepares and names here by
// METERLYN_READONLY_DIR; without it there is no such folder and the test skips. The write of step 2
// fails: the alert names the file and the system's text, the wizard is back on the folder page, and
// nothing after that step happened.
#include "attempt.h"

#include <gtest/gtest.h>

using namespace drv;

TEST(ReadOnly, ApplicationFileThatCannotBeWrittenStopsTheInstallationAtThatStep) {
    const std::wstring dir = env(L"METERLYN_READONLY_DIR");
    if (dir.empty())
        GTEST_SKIP() << "no read-only folder given (METERLYN_READONLY_DIR); run through check_readonly";
    const std::wstring app = dir + L"\\Meterlyn.exe";
    const std::string before = readFile(app);
    ASSERT_FALSE(before.empty()) << "no earlier application file in " << utf8(dir);
    // The set-up must hold as Windows would have it: read-only, and opening it for writing refused.
    DWORD attrs = GetFileAttributesW(app.c_str());
    ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attrs & FILE_ATTRIBUTE_READONLY) << "the file does not show as read-only";
    HANDLE h = CreateFileW(app.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD openError = GetLastError();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    ASSERT_EQ(h, INVALID_HANDLE_VALUE) << "the file can be written: the check did not protect it";
    ASSERT_EQ(openError, DWORD(ERROR_ACCESS_DENIED));

    prepared::Attempt a;
    ASSERT_NO_FATAL_FAILURE(prepared::begin(a, dir));
    HWND w = a.window;

    HWND box = waitMessageBox(a.proc, 120000);
    ASSERT_TRUE(box) << "no alert";
    EXPECT_EQ(utf8(messageBoxText(box)), utf8(L"无法写入程序文件：\n" + app + L"\n\nopen " + app + L": " +
                                              systemText(ERROR_ACCESS_DENIED) + prepared::protectedHint));
    EXPECT_EQ(utf8(windowText(box)), "Meterlyn 安装程序");
    dismiss(box);
    EXPECT_TRUE(waitFor([&] { return fieldVisible(w); })) << "not back on the folder page";
    EXPECT_EQ(readField(w), dir);

    EXPECT_TRUE(readFile(app) == before) << "the read-only file changed";
    EXPECT_FALSE(fileExists(dir + L"\\卸载.exe")) << "the step after the failed one ran";
    prepared::expectNothingElseMade(a, "read-only");

    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_TRUE(a.proc.waitExit().has_value());
}
