// iconwindow FILE TITLE: shows a window titled TITLE whose icon is the group "APP" of FILE (read as
// data, never run), as WM_SETICON sets it; with FILE "--system", the system's application icon
// (IDI_APPLICATION). Tests compare what the windowing system shows for it with what it shows for the
// wizard. Runs until closed; exits 2 when FILE has no such icon.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 1;
    HICON icon = nullptr;
    if (lstrcmpW(argv[1], L"--system") == 0) {
        icon = LoadIconW(nullptr, IDI_APPLICATION);
    } else {
        HMODULE m = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
        icon = m ? LoadIconW(m, L"APP") : nullptr;
    }
    if (!icon) return 2;
    // Titled only once its icon is set: until then the windowing system shows Wine's default icon, and
    // a test that finds the window by its title must not read that one.
    HWND w = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                             nullptr, nullptr, nullptr);
    if (!w) return 3;
    SendMessageW(w, WM_SETICON, ICON_BIG, LPARAM(icon));
    SendMessageW(w, WM_SETICON, ICON_SMALL, LPARAM(icon));
    SetWindowTextW(w, argv[2]);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_CLOSE || (msg.hwnd == w && msg.message == WM_KEYDOWN)) break;
        DispatchMessageW(&msg);
    }
    return 0;
}
