// An installation over an application file that cannot be written (Meterlyn.exe of an earlier
// installation), in the folders that tests/checks/readonly.sh prepares and names here: one read-only
// (METERLYN_READONLY_DIR), one that shows no read-only mark but that the user may not write, as an
// administrator's copy in a protected folder (METERLYN_DENIED_DIR). Without them there are no such folders
// and the test skips. The write of step 2 fails at once, without waiting for the file as for one that
// another program holds: the alert names the file and the system's text, the wizard is back on the folder
// page, and nothing after that step happened. The uninstaller's sweep gives up on them at once too.
#include "attempt.h"
#include "sys/files.h"
#include "sys/tree.h"

#include <gtest/gtest.h>

using namespace drv;

TEST(ReadOnly, ApplicationFileThatCannotBeWrittenStopsTheInstallationAtThatStep) {
    struct Case {
        const char* name;
        const wchar_t* folderVar; // names the prepared folder
        bool readOnly;            // the file shows the read-only mark
        bool adminProtection;     // Windows' administrator protection is on (the policy value in HKLM)
    } cases[] = {
        {"read-only", L"METERLYN_READONLY_DIR", true, false},
        {"not the user's to write", L"METERLYN_DENIED_DIR", false, false},
        {"not the user's to write, administrator protection on", L"METERLYN_DENIED_DIR", false, true},
    };
    for (const Case& c : cases) {
        const std::wstring dir = env(c.folderVar);
        if (dir.empty())
            GTEST_SKIP() << c.name << ": no prepared folder given (" << utf8(c.folderVar)
                         << "); run through check_readonly";
        const std::wstring app = dir + L"\\Meterlyn.exe";
        const std::string before = readFile(app);
        ASSERT_FALSE(before.empty()) << c.name << ": no earlier application file in " << utf8(dir);
        // The set-up must hold as Windows would have it: marked as the case says, and opening it for
        // writing refused.
        DWORD attrs = GetFileAttributesW(app.c_str());
        ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES) << c.name;
        ASSERT_EQ(bool(attrs & FILE_ATTRIBUTE_READONLY), c.readOnly) << c.name << ": the read-only mark";
        HANDLE h = CreateFileW(app.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD openError = GetLastError();
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        ASSERT_EQ(h, INVALID_HANDLE_VALUE)
            << c.name << ": the file can be written: the check did not protect it";
        ASSERT_EQ(openError, DWORD(ERROR_ACCESS_DENIED)) << c.name;

        // The worker is held at its running check (the scripted tasklist's second call; the first is the
        // check on Next), so that the time from there to the alert is the write step's alone.
        TempDir bin(L"tlbin"), tl(L"tl");
        prepared::AdminProtection protection(c.adminProtection);
        prepared::Attempt a;
        copyAs(toolsDir() + L"\\seqtasklist.exe", bin.path, L"tasklist.exe");
        a.vars = {{L"METERLYN_TL_DIR", tl.path}, {L"METERLYN_TL_HOLD", L"1"}};
        a.pathFirst = {bin.path};
        writeFile(tl / L"release-1", "");
        ASSERT_NO_FATAL_FAILURE(prepared::begin(a, dir));
        HWND w = a.window;
        ASSERT_TRUE(waitFor([&] { return fileExists(tl / L"arrived-2"); }, 60000))
            << c.name << ": the worker did not reach its running check";
        const ULONGLONG released = GetTickCount64();
        writeFile(tl / L"release-2", "");

        HWND box = waitMessageBox(a.proc, 120000);
        const ULONGLONG took = GetTickCount64() - released;
        ASSERT_TRUE(box) << c.name << ": no alert";
        EXPECT_LT(took, heldPatienceMs) << c.name << ": waited for a file that no program holds";
        // Under administrator protection no run as administrator installs for this user: the hint says where
        // an installation for this user can go instead.
        const std::wstring hint = c.adminProtection
                                      ? prepared::adminProtectionHint(a.profile.defaultInstallDir())
                                      : prepared::protectedHint;
        const std::wstring text = messageBoxText(box);
        EXPECT_EQ(utf8(text), utf8(L"无法写入程序文件：\n" + app + L"\n\nopen " + app + L": " +
                                   systemText(ERROR_ACCESS_DENIED) + hint))
            << c.name;
        EXPECT_TRUE(!c.adminProtection || text.find(L"管理员身份运行") == std::wstring::npos)
            << c.name << ": sent to run as administrator";
        EXPECT_EQ(utf8(windowText(box)), "Meterlyn 安装程序") << c.name;
        dismiss(box);
        EXPECT_TRUE(waitFor([&] { return fieldVisible(w); })) << c.name << ": not back on the folder page";
        EXPECT_EQ(readField(w), dir) << c.name;

        EXPECT_TRUE(readFile(app) == before) << c.name << ": the protected file changed";
        EXPECT_FALSE(fileExists(dir + L"\\卸载.exe")) << c.name << ": the step after the failed one ran";
        prepared::expectNothingElseMade(a, c.name);

        closeWizard(w, a.proc, c.name);
    }
}

// The uninstaller's sweep meets the same files. A read-only file whose mark cannot be cleared is refused
// its delete with access denied, as an image still mapped is; but no program is to let go of it, so the
// sweep gives up at once, as on a file not the user's to delete. Both stay. That holds only where the
// platform refuses the delete: Wine has been seen to report success for the immutable file that stands
// in for one not the user's (and leave it), and a sweep told "deleted" has nothing to give up on; the
// case then reports a skip, not a pass.
struct SweepCase {
    const char* name;
    const wchar_t* folderVar;
    bool readOnly; // the file shows the read-only mark, before the sweep and after it
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class Sweep : public testing::TestWithParam<SweepCase> {};

TEST_P(Sweep, GivesUpAtOnceOnAFileThatIsNotTheUsersToDelete) {
    const SweepCase& c = GetParam();
    const std::wstring dir = env(c.folderVar);
    if (dir.empty()) GTEST_SKIP() << c.name << ": no prepared folder; run through check_readonly";
    const std::wstring app = dir + L"\\Meterlyn.exe";
    const std::string before = readFile(app);
    ASSERT_FALSE(before.empty()) << c.name;
    ASSERT_EQ(bool(GetFileAttributesW(app.c_str()) & FILE_ATTRIBUTE_READONLY), c.readOnly) << c.name;
    SetLastError(0);
    const bool deleted = DeleteFileW(app.c_str());
    const DWORD deleteError = GetLastError();
    ASSERT_TRUE(readFile(app) == before) << c.name << ": the set-up did not protect the file";
    if (deleted || deleteError != ERROR_ACCESS_DENIED)
        GTEST_SKIP() << c.name << ": this platform does not refuse the delete with access denied ("
                     << (deleted ? "DeleteFileW reports success" : "error " + std::to_string(deleteError))
                     << ", and the file stays), so the sweep cannot meet the refusal it is to give up on";
    const ULONGLONG start = GetTickCount64();
    deleteFileQuietly(utf8(app), true);
    const ULONGLONG took = GetTickCount64() - start;
    EXPECT_LT(took, heldPatienceMs) << c.name << ": waited for a file that no program holds";
    EXPECT_TRUE(readFile(app) == before) << c.name << ": the protected file changed";
    EXPECT_EQ(bool(GetFileAttributesW(app.c_str()) & FILE_ATTRIBUTE_READONLY), c.readOnly)
        << c.name << ": the mark was cleared after all";
}

INSTANTIATE_TEST_SUITE_P(ReadOnly, Sweep,
                         testing::Values(SweepCase{"read_only", L"METERLYN_READONLY_DIR", true},
                                         SweepCase{"not_the_users_to_delete", L"METERLYN_DENIED_DIR", false}),
                         [](const testing::TestParamInfo<SweepCase>& i) {
                             return std::string(i.param.name);
                         });
