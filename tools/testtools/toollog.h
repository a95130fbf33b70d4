// Shared by the test-only tool stand-ins: one line per run appended to the file that TOOL_LOG names.
#pragma once
#include "testsupport/winutil.h"

#include <string>

// "name|arg1|arg2...|flags=F|show=S|stdin=T": the arguments as the tool received them, then how it was
// started (STARTUPINFO flags and show state, the file type of standard input: 2 is a character device
// such as NUL).
inline void toolLog(const wchar_t* name, int argc, wchar_t** argv) {
    std::wstring path = winutil::env(L"TOOL_LOG");
    if (path.empty()) return;
    std::wstring line = name;
    for (int i = 1; i < argc; ++i) line += std::wstring(L"|") + argv[i];
    STARTUPINFOW si{};
    si.cb = sizeof si;
    GetStartupInfoW(&si);
    line += L"|flags=" + std::to_wstring(si.dwFlags) + L"|show=" + std::to_wstring(si.wShowWindow) +
            L"|stdin=" + std::to_wstring(GetFileType(GetStdHandle(STD_INPUT_HANDLE))) + L"\n";
    winutil::appendText(path, line);
}
