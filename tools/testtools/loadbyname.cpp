// Test-only helper: loadbyname LIB. Loads LIB by its bare name through the ordinary search order (the
// program's own folder first, and the current folder where the system allows it) and exits 0 when it
// loaded, or with the failure's error code. A test runs it beside a planted library to show that a
// library asked for this way would be taken from there.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return -1;
    HMODULE mod = LoadLibraryW(argv[1]);
    if (!mod) return int(GetLastError());
    FreeLibrary(mod);
    return 0;
}
