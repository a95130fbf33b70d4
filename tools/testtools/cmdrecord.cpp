// Test-only stand-in for cmd.exe (tests copy it as cmd.exe into a folder put first on PATH): appends one
// record per run to the file that METERLYN_RECORD names, then exits without running anything. A record
// is "line=", "cwd=", "aside=" (the METERLYN_ASIDE variable), "nodefault=" (the
// NoDefaultCurrentDirectoryInExePath variable) and "start=" (how it was started, in the tool log's form:
// flags, show state, standard handles, console, console window), each on a line of its own, and a line
// "end". Shows exactly what a program hands the shell.
#include "toollog.h"

#include <string>

int wmain() {
    std::wstring out = winutil::env(L"METERLYN_RECORD");
    if (out.empty()) return 1;
    wchar_t cwd[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH, cwd);
    std::wstring aside = winutil::env(L"METERLYN_ASIDE");
    std::wstring noDefault = winutil::env(L"NoDefaultCurrentDirectoryInExePath");
    // One write per record, so a reader sees a record whole or not at all.
    winutil::appendText(out, L"line=" + std::wstring(GetCommandLineW()) + L"\ncwd=" + cwd + L"\naside=" +
                                 (aside.empty() ? L"<unset>" : aside) + L"\nnodefault=" +
                                 (noDefault.empty() ? L"<unset>" : noDefault) + L"\nstart=" +
                                 toollog::startDetails() + L"\nend\n");
    return 0;
}
