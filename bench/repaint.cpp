// Repaint benchmark: paints every page of both modes through the product's paintWizard into a real
// window of the wizard's size, many times, and prints per page the time of one full repaint (memory
// bitmap, header, content, footer, copy to the window). A second table shows how the time grows with
// the content: the text shown on the existing-installation page made longer step by step.
//
//   repaint [PAINTS_PER_PAGE]
#include "clock.h"
#include "paint/draw.h"
#include "paint/pages.h"
#include "wizard/state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Page {
    const char* name;
    bool uninstallMode;
    int64_t state;
};

struct Figures {
    double median, min, max;
    size_t hits;
};

Figures measure(HWND window, int paints) {
    std::vector<double> times;
    times.reserve(size_t(paints));
    HDC dc = GetDC(window);
    paintWizard(window, dc); // fonts realised and glyphs cached before timing, as after the first paint
    GdiFlush();
    for (int i = 0; i < paints; ++i) {
        double t = nowUs();
        paintWizard(window, dc);
        GdiFlush();
        times.push_back(nowUs() - t);
    }
    ReleaseDC(window, dc);
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.front(), times.back(), wiz.hits.size()};
}

void print(const std::string& name, const Figures& f) {
    std::printf("repaint %-24s median_us %8.1f  min_us %8.1f  max_us %8.1f  hits %zu\n", name.c_str(),
                f.median, f.min, f.max, f.hits);
}
} // namespace

int wmain(int argc, wchar_t** argv) {
    int paints = argc > 1 ? std::max(1, _wtoi(argv[1])) : 200;
    SetProcessDPIAware();
    wiz.moduleHandle = GetModuleHandleW(nullptr);
    wiz.backgroundBrush = CreateSolidBrush(colBackground);
    wiz.panelBrush = CreateSolidBrush(colPanel);
    wiz.titleFont = mkFont(-18, FW_SEMIBOLD, "宋体");
    wiz.bodyFont = mkFont(-15, FW_NORMAL, "宋体");
    wiz.smallFont = mkFont(-13, FW_NORMAL, "宋体");
    wiz.bigFont = mkFont(-22, FW_BOLD, "宋体");

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = wiz.moduleHandle;
    wc.lpszClassName = L"MeterlynRepaintBench";
    RegisterClassExW(&wc);
    // The wizard's own style and outer size, so the client area is the one the product paints.
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"repaint", 0x12CA0000, 0, 0, 600, 520, nullptr,
                                  nullptr, wiz.moduleHandle, nullptr);
    if (!window) {
        std::printf("error no window\n");
        return 1;
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    RECT client{};
    GetClientRect(window, &client);
    std::printf("repaint client %ldx%ld, %d paints per page\n", client.right, client.bottom, paints);

    wiz.installDir = "C:\\users\\me\\AppData\\Local\\Programs\\Meterlyn";
    wiz.statusText = "正在写入程序文件…";
    wiz.progress = 50;
    wiz.existingVersion = "1.2.20";
    wiz.existingDir = wiz.installDir;
    const Page pages[] = {
        {"install/welcome", false, pageWelcome},   {"install/folder", false, pageFolder},
        {"install/progress", false, pageProgress}, {"install/done", false, pageDone},
        {"install/existing", false, pageExisting}, {"install/running", false, pageRunning},
        {"uninstall/confirm", true, pageConfirm},  {"uninstall/removing", true, pageRemoving},
        {"uninstall/removed", true, pageRemoved},
    };
    for (const Page& p : pages) {
        wiz.uninstallMode = p.uninstallMode;
        wiz.state = p.state;
        wiz.busy = p.state == (p.uninstallMode ? int64_t(pageRemoving) : int64_t(pageProgress));
        print(p.name, measure(window, paints));
    }

    // Growth with content: the same page with 1, 4 and 16 times the folder text, wrapped over more lines.
    wiz.uninstallMode = false;
    wiz.busy = false;
    wiz.state = pageExisting;
    for (int copies : {1, 4, 16}) {
        std::string dir;
        for (int i = 0; i < copies; ++i) dir += "C:\\users\\me\\AppData\\Local\\Programs\\Meterlyn";
        wiz.existingDir = dir;
        print("existing/dir_x" + std::to_string(copies) + " (" + std::to_string(dir.size()) + "B)",
              measure(window, paints));
    }
    DestroyWindow(window);
    for (HGDIOBJ o : {HGDIOBJ(wiz.titleFont), HGDIOBJ(wiz.bodyFont), HGDIOBJ(wiz.smallFont),
                      HGDIOBJ(wiz.bigFont), HGDIOBJ(wiz.backgroundBrush), HGDIOBJ(wiz.panelBrush)})
        DeleteObject(o);
    std::fflush(stdout);
    return 0;
}
