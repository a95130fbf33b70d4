// The bare-window floor of the first paint: the least a program can do to show the welcome page's texts.
// One 600 x 520 window of the wizard's style, centred, whose first WM_PAINT draws the welcome page's
// texts straight onto the window with the four fonts the wizard makes; no registry, no COM, no payload,
// no binding of system functions, no off-screen bitmap. It is built exactly as the installer is
// (meterlyn_product_flags) and started the same way by the bench driver, which closes it.
#include "paint/draw.h"
#include "paint/pages.h"
#include "setup/product.h"

#include <windows.h>

#include <string>

namespace {
HFONT fonts[4]; // title, body, small, big: the wizard's four

HFONT font(int height, int weight) {
    return CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, 134 /* GB2312_CHARSET */, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, 5 /* CLEARTYPE_QUALITY */, VARIABLE_PITCH | FF_DONTCARE, L"宋体");
}

std::wstring wide(const char* s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
    std::wstring w(size_t(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
}

void text(HDC dc, int x, int y, int w, int h, const char* s, HFONT f, COLORREF colour, UINT flags) {
    SelectObject(dc, f);
    SetTextColor(dc, colour);
    RECT r{x, y, x + w, y + h};
    std::wstring t = wide(s);
    DrawTextW(dc, t.c_str(), int(t.size()), &r, flags | DT_NOPREFIX);
}

void paint(HWND window) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(window, &ps);
    RECT client{};
    GetClientRect(window, &client);
    int w = client.right, h = client.bottom;
    SetBkMode(dc, TRANSPARENT);
    std::string title = std::string(installerTitle) + "  v" + productVersion;
    text(dc, 20, 8, w - 40, 24, title.c_str(), fonts[0], colText, DT_SINGLELINE | DT_VCENTER);
    text(dc, 20, 32, w - 40, 18, "安装说明", fonts[2], colMuted, DT_SINGLELINE | DT_VCENTER);
    text(dc, 24, 68, w - 48, h - 124, welcomeText, fonts[2], colText, DT_WORDBREAK);
    text(dc, w - 108, h - 44, 88, 32, "取消", fonts[1], colText, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    text(dc, w - 206, h - 44, 88, 32, "下一步", fonts[1], colOnAccent,
         DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    EndPaint(window, &ps);
}

LRESULT CALLBACK wndProc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_PAINT: paint(window); return 0;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(window, msg, wp, lp);
    }
}
} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    fonts[0] = font(-18, FW_SEMIBOLD);
    fonts[1] = font(-15, FW_NORMAL);
    fonts[2] = font(-13, FW_NORMAL);
    fonts[3] = font(-22, FW_BOLD);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = wndProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = CreateSolidBrush(colBackground);
    wc.lpszClassName = L"MeterlynFloorPaint";
    if (!RegisterClassExW(&wc)) return 1;
    int x = (GetSystemMetrics(SM_CXSCREEN) - 600) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - 520) / 2;
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"Meterlyn 安装程序", 0x12CA0000, x, y, 600, 520,
                                  nullptr, nullptr, instance, nullptr);
    if (!window) return 1;
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    for (HFONT f : fonts) DeleteObject(f);
    return 0;
}
