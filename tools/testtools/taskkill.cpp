// Test-only taskkill that records each run (see toollog.h) and then acts as TASKKILL_MODE says:
//   "system" (default)  hands the same arguments to the system's taskkill and returns its exit code
//   "none"              does nothing, so the process survives
//   "end"               ends every process whose image name is the /IM argument, in either form
#include "toollog.h"

#include <windows.h>
#include <tlhelp32.h>

#include <string>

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

int endAll(const std::wstring& image) {
    int ended = 0;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return 1;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
        if (lstrcmpiW(pe.szExeFile, image.c_str()) != 0) continue;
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
    if (mode == L"end") {
        for (int i = 1; i + 1 < argc; ++i)
            if (lstrcmpiW(argv[i], L"/IM") == 0) return endAll(argv[i + 1]);
        return 1;
    }
    return runSystem(argc, argv);
}
