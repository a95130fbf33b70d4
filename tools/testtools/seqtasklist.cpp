// Test-only tasklist whose answers follow a script, copied as tasklist.exe into a folder that a test puts
// first on PATH. It lets a test make the installed application "start" between two checks.
//   METERLYN_TL_DIR   folder that counts the calls: call n writes its arguments to arrived-n (gate.h)
//   METERLYN_TL_SEQ   answers by call, blank-separated "no" or "yes"; the last one repeats; "no" if unset
//   METERLYN_TL_HOLD  when set, call n waits for release-n before it answers
// "yes" prints a line of Windows' tasklist for a Meterlyn.exe in this tool's own session, as a table or,
// with /FO CSV, comma-separated; a /FI "SESSION eq N" for another session turns it into "no". "no" prints
// Windows' no-match notice. The listed id is no real process's (those are multiples of 4).
#include "gate.h"

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <sstream>
#include <vector>

namespace {
std::wstring lower(std::wstring s) {
    for (wchar_t& c : s) c = wchar_t(std::towlower(c));
    return s;
}
} // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring args = L"tasklist";
    for (int i = 1; i < argc; ++i) args += std::wstring(L"|") + argv[i];
    std::wstring folder = winutil::env(L"METERLYN_TL_DIR");
    int n = folder.empty() ? 0 : gate::arrive(folder, args);
    if (n < 1) n = 1;
    if (!folder.empty() && !winutil::env(L"METERLYN_TL_HOLD").empty()) gate::hold(folder, n);

    std::vector<std::wstring> answers;
    std::wistringstream in(winutil::env(L"METERLYN_TL_SEQ"));
    for (std::wstring a; in >> a;) answers.push_back(a);
    bool yes = !answers.empty() &&
               answers[size_t(n) <= answers.size() ? size_t(n) - 1 : answers.size() - 1] == L"yes";
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    bool csv = false;
    for (int i = 1; i + 1 < argc; ++i) {
        std::wstring a = lower(argv[i]), next = lower(argv[i + 1]);
        if (a == L"/fo") csv = next == L"csv";
        if (a == L"/fi" && next.rfind(L"session eq ", 0) == 0 &&
            std::wcstoul(next.c_str() + 11, nullptr, 10) != session)
            yes = false;
    }
    if (!yes)
        std::fputs("INFO: No tasks are running which match the specified criteria.\r\n", stdout);
    else if (csv)
        std::printf("\"Meterlyn.exe\",\"4243\",\"Console\",\"%lu\",\"10,240 K\"\r\n", session);
    else
        std::printf("Meterlyn.exe                  4243 Console                 %4lu     10,240 K\r\n",
                    session);
    return 0;
}
