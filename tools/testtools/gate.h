// A test-only rendezvous for stand-in tools: with the folder named by the environment variable `var`,
// each call of a tool takes the next free number n, writes `what` to FOLDER\arrived-n and waits until
// the test creates FOLDER\release-n. Without the variable the tool does not wait. A test thus sees the
// caller held at that call and can look at its state before letting it go on.
#pragma once
#include "testsupport/winutil.h"

#include <string>

namespace gate {

// Appends text and a line break to the file named by the environment variable `var`, if set.
inline void record(const wchar_t* var, const std::wstring& text) {
    std::wstring path = winutil::env(var);
    if (!path.empty()) winutil::appendText(path, text + L"\n");
}

// Takes the next number n in folder and writes what to folder\arrived-n; 0 when that fails.
inline int arrive(const std::wstring& folder, const std::wstring& what) {
    for (int n = 1; n < 1000; ++n) {
        std::wstring num = std::to_wstring(n), claim = folder + L"\\claim-" + num;
        // CREATE_NEW claims the number atomically, also against a second caller.
        HANDLE h = CreateFileW(claim.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return 0;
        }
        CloseHandle(h);
        // Written aside and renamed, so the test never reads a half-written file.
        std::wstring tmp = folder + L"\\arriving-" + num, arrived = folder + L"\\arrived-" + num;
        h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return 0;
        std::string s = winutil::utf8(what);
        DWORD done = 0;
        WriteFile(h, s.data(), DWORD(s.size()), &done, nullptr);
        CloseHandle(h);
        MoveFileW(tmp.c_str(), arrived.c_str());
        return n;
    }
    return 0;
}

// Waits until the test creates folder\release-n.
inline void hold(const std::wstring& folder, int n) {
    std::wstring release = folder + L"\\release-" + std::to_wstring(n);
    // A test that ended (and removed its folder) without releasing must not leave us waiting for ever:
    // CTest would wait for our inherited output handle until its time-out. Two minutes bound it too.
    for (DWORD start = GetTickCount();
         n > 0 && GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES;) {
        if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES || GetTickCount() - start > 120000)
            return;
        Sleep(20);
    }
}

// The rendezvous in the folder named by var: arrive, then wait for the release.
inline void pass(const wchar_t* var, const std::wstring& what) {
    std::wstring folder = winutil::env(var);
    if (!folder.empty()) hold(folder, arrive(folder, what));
}

} // namespace gate
