// Test-only tasklist whose answers follow a script, copied as tasklist.exe into a folder that a test puts
// first on PATH. It lets a test make the installed application "start" between two checks.
//   METERLYN_TL_DIR   folder that counts the calls: call n writes its arguments to arrived-n (gate.h)
//   METERLYN_TL_SEQ   answers by call, blank-separated "no" or "yes"; the last one repeats; "no" if unset
//   METERLYN_TL_HOLD  when set, call n waits for release-n before it answers
// "yes" prints a line of Windows' tasklist for Meterlyn.exe; "no" prints Windows' no-match notice.
#include "gate.h"

#include <cstdio>
#include <sstream>
#include <vector>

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
    if (yes)
        std::fputs("Meterlyn.exe                  4242 Console                    1     10,240 K\r\n",
                   stdout);
    else
        std::fputs("INFO: No tasks are running which match the specified criteria.\r\n", stdout);
    return 0;
}
