// Test-only launcher (winutil::createLimited; never product code):
//   limited PROGRAM [ARGS...]            runs PROGRAM limited, waits, and exits with its exit code.
//   limited --desktop PROGRAM [ARGS...]  runs PROGRAM with this launcher's own token, on a desktop whose
//                                        explorer is not elevated.
// A program that Wine's explorer starts for the shell gets explorer's token. Under Wine 8 explorer takes
// the token of whichever process brings the desktop up, and every process started from Linux is elevated:
// the session's start brought the desktop up elevated. That explorer ends by itself about a second after
// no process uses the desktop any more, so this launcher uses no window function of its own (it never
// loads user32): it waits for that explorer to end, starts `limited --hold` limited, which brings the
// desktop up and stays until PROGRAM has ended, waits for the new explorer, and only then starts PROGRAM.
// Under Wine 10 this launcher itself starts limited, and explorer runs with a default token (not
// elevated) whoever brings it up: there PROGRAM starts at once.
#include "testsupport/limited.h"
#include "testsupport/winutil.h"

#include <tlhelp32.h>

#include <cstdio>
#include <string>

namespace {
bool explorerRuns() {
    bool found = false;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32FirstW(snap, &pe); ok && !found; ok = Process32NextW(snap, &pe))
        found = lstrcmpiW(pe.szExeFile, L"explorer.exe") == 0;
    CloseHandle(snap);
    return found;
}

bool waitExplorer(bool running, DWORD ms) {
    for (DWORD start = GetTickCount(); explorerRuns() != running; Sleep(50))
        if (GetTickCount() - start > ms) return false;
    return true;
}

// The program may be named by its Linux path, as CTest names it: Wine shows / as drive Z:.
std::wstring commandLine(int argc, wchar_t** argv, int from) {
    std::wstring program = argv[from];
    if (!program.empty() && program[0] == L'/') {
        program = L"Z:" + program;
        for (wchar_t& c : program)
            if (c == L'/') c = L'\\';
    }
    std::wstring line = winutil::quoteArg(program);
    for (int i = from + 1; i < argc; ++i) line += L" " + winutil::quoteArg(argv[i]);
    return line;
}

int runToEnd(PROCESS_INFORMATION& pi) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 101;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return int(code);
}

// Brings the desktop up (the first window call of a process on it does) and stays.
int hold() {
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    auto desktop = user32 ? reinterpret_cast<HWND(WINAPI*)()>(
                                reinterpret_cast<void*>(GetProcAddress(user32, "GetDesktopWindow")))
                          : nullptr;
    if (!desktop || !desktop()) return 103;
    Sleep(INFINITE);
    return 0;
}
} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 2 && std::wstring(argv[1]) == L"--hold") return hold();
    bool desktop = argc >= 2 && std::wstring(argv[1]) == L"--desktop";
    int from = desktop ? 2 : 1;
    if (argc <= from) {
        std::fprintf(stderr, "usage: limited [--desktop] PROGRAM [ARGS...]\n");
        return 100;
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION holder{}, pi{};
    if (desktop && winutil::elevationType(GetCurrentProcess()) == TokenElevationTypeFull) {
        if (!waitExplorer(false, 60000)) {
            std::fprintf(stderr, "limited: the session's explorer did not end\n");
            return 102;
        }
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring line = winutil::quoteArg(self) + L" --hold";
        if (!winutil::createLimited(self, line.data(), 0, nullptr, nullptr, &si, &holder) ||
            !waitExplorer(true, 30000)) {
            std::fprintf(stderr, "limited: no desktop brought up limited\n");
            return 103;
        }
    }
    std::wstring line = commandLine(argc, argv, from);
    bool started = desktop ? CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                            nullptr, &si, &pi) != 0
                           : winutil::createLimited(nullptr, line.data(), 0, nullptr, nullptr, &si, &pi);
    int code = 101;
    if (started) {
        code = runToEnd(pi);
    } else {
        std::fprintf(stderr, "limited: cannot start %ls: error %lu\n", argv[from], GetLastError());
    }
    if (holder.hProcess) {
        TerminateProcess(holder.hProcess, 0);
        WaitForSingleObject(holder.hProcess, 5000);
        CloseHandle(holder.hThread);
        CloseHandle(holder.hProcess);
    }
    return code;
}
