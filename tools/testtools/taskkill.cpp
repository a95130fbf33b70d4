// Test-only taskkill that records each run (see toollog.h) and then acts as TASKKILL_MODE says:
//   "system" (default)  hands the same arguments to the system's taskkill and returns its exit code
//   "none"              does nothing, so the process survives
//   "end"               ends every process that a /IM (image name) or /PID (id) argument names, in either
//                       form; like Wine's taskkill, it refuses /FI
// Except under "none", a forced run that names the other session's copy of otherapp.h ends that copy.
#include "otherapp.h"
#include "toollog.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {
int runSystem(int argc, wchar_t** argv) {
    std::wstring exe = winutil::env(L"SystemRoot") + L"\\system32\\taskkill.exe";
    std::wstring line = winutil::quoteArg(exe);
    for (int i = 1; i < argc; ++i) line += L" " + winutil::quoteArg(argv[i]);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return int(code);
}

struct Targets {
    bool force = false, filter = false;
    std::vector<std::wstring> images;
    std::vector<DWORD> ids;
    bool names(const std::wstring& image, DWORD pid) const {
        for (const std::wstring& i : images)
            if (lstrcmpiW(i.c_str(), image.c_str()) == 0) return true;
        for (DWORD id : ids)
            if (id == pid) return true;
        return false;
    }
};

Targets targets(int argc, wchar_t** argv) {
    Targets t;
    for (int i = 1; i < argc; ++i) {
        if (lstrcmpiW(argv[i], L"/F") == 0) t.force = true;
        if (lstrcmpiW(argv[i], L"/FI") == 0) t.filter = true;
        if (i + 1 < argc && lstrcmpiW(argv[i], L"/IM") == 0) t.images.push_back(argv[i + 1]);
        if (i + 1 < argc && lstrcmpiW(argv[i], L"/PID") == 0)
            t.ids.push_back(DWORD(std::wcstoul(argv[i + 1], nullptr, 10)));
    }
    return t;
}

int endNamed(const Targets& t) {
    int ended = 0;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return 1;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
        if (!t.names(pe.szExeFile, pe.th32ProcessID)) continue;
        if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pe.th32ProcessID)) {
            if (TerminateProcess(h, 1)) {
                WaitForSingleObject(h, 5000);
                ++ended;
            }
            CloseHandle(h);
        }
    }
    CloseHandle(snap);
    return ended ? 0 : 128;
}
} // namespace

int wmain(int argc, wchar_t** argv) {
    toolLog(L"taskkill", argc, argv);
    std::wstring mode = winutil::env(L"TASKKILL_MODE");
    if (mode == L"none") return 0;
    Targets t = targets(argc, argv);
    otherapp::Copy other = otherapp::find();
    if (!t.filter && t.force && other.there && t.names(otherapp::image(), other.pid)) otherapp::end();
    if (mode == L"end") {
        if (t.filter || (t.images.empty() && t.ids.empty())) return 1;
        return endNamed(t);
    }
    return runSystem(argc, argv);
}
