// Test-only library, copied under the name of a system library (shell32.dll, ole32.dll) into the folder
// of a copy of the installer and into its current folder. Being loaded at all is the fault a test looks
// for: it appends its own path to the file named by METERLYN_PLANTED_MARKER and then refuses to load,
// so none of its code is ever used in place of the real library.
#include "testsupport/winutil.h"

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    const std::wstring marker = winutil::env(L"METERLYN_PLANTED_MARKER");
    wchar_t own[MAX_PATH + 1] = {};
    GetModuleFileNameW(self, own, MAX_PATH);
    if (!marker.empty()) winutil::appendText(marker, std::wstring(own) + L"\n");
    return FALSE;
}
