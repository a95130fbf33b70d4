// Test-only helper: spawn FLAGS PROGRAM [ARGS...] starts PROGRAM (found on PATH by CreateProcessW's own
// search) with the creation flags FLAGS (hexadecimal) and waits for it; its exit code is spawn's. Lets a
// check show what a start with given flags puts on the screen.
#include "testsupport/winutil.h"

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 100;
    DWORD flags = DWORD(wcstoul(argv[1], nullptr, 16));
    std::wstring line;
    for (int i = 2; i < argc; ++i) line += (line.empty() ? L"" : L" ") + winutil::quoteArg(argv[i]);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi))
        return 101;
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 102;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return int(code);
}
