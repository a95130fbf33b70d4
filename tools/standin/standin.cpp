// Stand-in for the Meterlyn application: the payload of development and test builds. It is started
// without arguments, so tests steer it through the environment:
//   STANDIN_MODE     "close" (default: ends on WM_CLOSE), "ignore" (ignores WM_CLOSE),
//                    "windowless" (no window at all; lives until STANDIN_EXIT_MS or killed)
//   STANDIN_CLASSES  comma-separated window classes to create
//                    (default Glancebar,GlancebarDash,GlancebarPanel)
//   STANDIN_EXIT_MS  ends by itself after this many milliseconds
//   STANDIN_CLOSE_MS on the WM_CLOSE it honours, ends this many milliseconds later, as a slow
//                    application finishing its work does (default: at once)
//   STANDIN_IGNORE_CLOSES  ignores this many WM_CLOSE messages before it honours one
//   STANDIN_LOG      file that receives "start <cwd>" and "WM_CLOSE <class>" lines
//   STANDIN_WINDOWS_AFTER  makes its windows only once this file exists, as an application still
//                    starting up
#include "testsupport/winutil.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {
using winutil::env;

void logLine(const std::wstring& line) {
    std::wstring path = env(L"STANDIN_LOG");
    if (path.empty()) return;
    winutil::appendText(path, line + L"\n");
}

bool ignoreClose = false;
int closesToIgnore = 0;
UINT closeMs = 0;
bool closing = false;
constexpr UINT_PTR exitTimer = 1, closeTimer = 2;

LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
    case WM_CLOSE: {
        wchar_t cls[64] = {};
        GetClassNameW(w, cls, 64);
        logLine(std::wstring(L"WM_CLOSE ") + cls);
        if (ignoreClose || closing) return 0;
        if (closesToIgnore > 0) {
            --closesToIgnore;
            return 0;
        }
        closing = true;
        if (closeMs)
            SetTimer(w, closeTimer, closeMs, nullptr);
        else
            PostQuitMessage(0);
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        RECT r;
        GetClientRect(w, &r);
        HBRUSH b = CreateSolidBrush(RGB(5, 31, 56));
        FillRect(dc, &r, b);
        DeleteObject(b);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(74, 213, 229));
        DrawTextW(dc, L"Meterlyn (stand-in)", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        EndPaint(w, &ps);
        return 0;
    }
    case WM_TIMER: PostQuitMessage(0); return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
}
} // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR, int) {
    wchar_t cwd[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, cwd);
    logLine(std::wstring(L"start ") + cwd);
    std::wstring mode = env(L"STANDIN_MODE");
    ignoreClose = mode == L"ignore";
    closesToIgnore = _wtoi(env(L"STANDIN_IGNORE_CLOSES").c_str());
    closeMs = UINT(_wtoi(env(L"STANDIN_CLOSE_MS").c_str()));
    UINT exitMs = UINT(_wtoi(env(L"STANDIN_EXIT_MS").c_str()));
    if (mode == L"windowless") {
        Sleep(exitMs ? exitMs : INFINITE);
        return 0;
    }
    const std::wstring after = env(L"STANDIN_WINDOWS_AFTER");
    while (!after.empty() && GetFileAttributesW(after.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(20);
    std::wstring classes = env(L"STANDIN_CLASSES");
    if (classes.empty()) classes = L"Glancebar,GlancebarDash,GlancebarPanel";
    std::vector<HWND> windows;
    size_t start = 0;
    int index = 0;
    while (start <= classes.size()) {
        size_t end = classes.find(L',', start);
        if (end == std::wstring::npos) end = classes.size();
        std::wstring cls = classes.substr(start, end - start);
        start = end + 1;
        if (cls.empty()) continue;
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.hInstance = inst;
        wc.lpszClassName = cls.c_str();
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        RegisterClassW(&wc);
        // Only the first window is shown; the others are hidden, like a tray program's dashboard and panel.
        HWND w =
            CreateWindowExW(0, cls.c_str(), L"Meterlyn", WS_OVERLAPPEDWINDOW | (index == 0 ? WS_VISIBLE : 0),
                            40 + 30 * index, 40, 240, 120, nullptr, nullptr, inst, nullptr);
        windows.push_back(w);
        ++index;
    }
    if (exitMs && !windows.empty()) SetTimer(windows[0], exitTimer, exitMs, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
