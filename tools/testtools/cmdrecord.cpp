// Test-only stand-in for cmd.exe (tests copy it as cmd.exe into a folder put first on PATH): writes its
// command line, its current folder and the METERLYN_* variables to the file that METERLYN_RECORD names,
// then exits without running anything. Shows exactly what a program hands the shell.
#include "testsupport/winutil.h"

#include <string>

namespace {
std::wstring var(const wchar_t* name) {
    std::wstring v = winutil::env(name);
    return v.empty() ? L"<unset>" : v;
}
using winutil::utf8;
} // namespace

int wmain() {
    std::wstring out = var(L"METERLYN_RECORD");
    if (out == L"<unset>") return 1;
    wchar_t cwd[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH, cwd);
    std::string text = "line=" + utf8(GetCommandLineW()) + "\n" + "cwd=" + utf8(cwd) + "\n" +
                       "dir=" + utf8(var(L"METERLYN_DIR")) + "\n" + "self=" + utf8(var(L"METERLYN_SELF")) +
                       "\n";
    // Written to a side name and moved into place, so a reader never sees half a record.
    std::wstring part = out + L".part";
    HANDLE h =
        CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 2;
    DWORD done = 0;
    WriteFile(h, text.data(), DWORD(text.size()), &done, nullptr);
    CloseHandle(h);
    return MoveFileExW(part.c_str(), out.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 3;
}
