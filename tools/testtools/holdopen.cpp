// Test-only helper: holdopen FILE PID READY. Opens FILE without delete sharing, as Windows holds the
// image of a running program, creates the file READY, and keeps FILE open until process PID has ended
// (at most two minutes), so that Windows' lock on a running executable can be reproduced under Wine.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 1;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(_wtoi(argv[2])));
    if (!process) return 2;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 3;
    HANDLE ready = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 4;
    CloseHandle(ready);
    WaitForSingleObject(process, 120000);
    CloseHandle(file);
    CloseHandle(process);
    return 0;
}
