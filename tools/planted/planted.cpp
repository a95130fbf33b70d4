// Test-only library, copied under the name of a system library (shell32.dll, ole32.dll) into the folder
// of a copy of the installer and into its current folder. Being loaded at all is the fault a test looks
// for: it appends its own path to the file named by METERLYN_PLANTED_MARKER and then refuses to load,
// so none of its code is ever used in place of the real library.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    wchar_t marker[MAX_PATH + 1] = {};
    DWORD n = GetEnvironmentVariableW(L"METERLYN_PLANTED_MARKER", marker, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return FALSE;
    wchar_t own[MAX_PATH + 1] = {};
    DWORD len = GetModuleFileNameW(self, own, MAX_PATH);
    HANDLE f = CreateFileW(marker, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(f, own, len * sizeof(wchar_t), &written, nullptr);
        WriteFile(f, L"\n", sizeof(wchar_t), &written, nullptr);
        CloseHandle(f);
    }
    return FALSE;
}
