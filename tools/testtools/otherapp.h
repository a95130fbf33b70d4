// Shared by the tasklist and taskkill stand-ins: a Meterlyn.exe running in another user's session, which
// Wine cannot show (all its processes share one session). TOOL_OTHER_APP names a file that holds "ID
// SESSION". While the file exists, tasklist lists that copy; a forced taskkill that reaches it, by its id
// or by the image name (which on Windows spans every session), ends it as an administrator's would, by
// deleting the file. Give it an id that no real process has: Windows and Wine hand out multiples of 4.
#pragma once
#include "testsupport/winutil.h"

#include <cstdio>
#include <string>

namespace otherapp {
inline const wchar_t* image() { return L"Meterlyn.exe"; }

struct Copy {
    bool there = false;
    DWORD pid = 0, session = 0;
};

inline Copy find() {
    Copy c;
    std::wstring path = winutil::env(L"TOOL_OTHER_APP");
    if (path.empty()) return c;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return c;
    char buf[64] = {};
    DWORD got = 0;
    ReadFile(h, buf, sizeof buf - 1, &got, nullptr);
    CloseHandle(h);
    unsigned long pid = 0, session = 0;
    c.there = std::sscanf(buf, "%lu %lu", &pid, &session) == 2;
    c.pid = pid;
    c.session = session;
    return c;
}

inline void end() { DeleteFileW(winutil::env(L"TOOL_OTHER_APP").c_str()); }
} // namespace otherapp
