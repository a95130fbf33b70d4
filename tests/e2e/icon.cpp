// The icon as Windows finds it: the named group in the executable file, drawn as the system draws it.
// (What the running wizard shows is compared with this icon by tests/checks/windowicon.py: under Wine
// neither WM_GETICON nor the class icon can be read from another process.)
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace drv;

namespace {

constexpr int side = 32;
constexpr COLORREF probe = RGB(255, 0, 255); // under the icon, so a missing or blank icon shows

// The executable's resources without running its code.
struct DataModule {
    HMODULE h;
    explicit DataModule(const std::wstring& path)
        : h(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
    ~DataModule() {
        if (h) FreeLibrary(h);
    }
    DataModule(const DataModule&) = delete;
    DataModule& operator=(const DataModule&) = delete;
};

// The icon drawn at side x side over the probe colour.
std::vector<COLORREF> draw(HICON icon) {
    Dib shot(side, side);
    if (!shot.bits) return {};
    HBRUSH brush = CreateSolidBrush(probe);
    RECT r{0, 0, side, side};
    FillRect(shot.dc, &r, brush);
    DeleteObject(brush);
    DrawIconEx(shot.dc, 0, 0, icon, side, side, 0, nullptr, DI_NORMAL);
    GdiFlush();
    std::vector<COLORREF> out;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) out.push_back(shot.at(x, y));
    return out;
}

int red(COLORREF c) { return GetRValue(c); }
int green(COLORREF c) { return GetGValue(c); }
int blue(COLORREF c) { return GetBValue(c); }

// The drawing shows the logo: a dark tile covering most of it, a saturated accent and white marks.
// Wine 8 draws 24-bit PNG icons with red and blue swapped (cyan comes out amber), so the accent is
// recognised by saturation rather than by hue.
void expectLogo(const std::vector<COLORREF>& px, const char* what) {
    ASSERT_EQ(px.size(), size_t(side * side)) << what;
    int dark = 0, accent = 0, white = 0;
    for (COLORREF c : px) {
        int hi = std::max({red(c), green(c), blue(c)}), lo = std::min({red(c), green(c), blue(c)});
        if (hi < 100) ++dark;
        if (hi > 190 && lo < 110 && green(c) > 160) ++accent;
        if (lo > 200) ++white;
    }
    EXPECT_GT(dark, side * side / 2) << what;
    EXPECT_GT(accent, 10) << what;
    EXPECT_GT(white, 2) << what;
}

} // namespace

TEST(Icon, FoundByNameAndNotByNumber) {
    DataModule m(setupExe());
    ASSERT_TRUE(m.h) << GetLastError();
    HICON named = LoadIconW(m.h, L"APP");
    ASSERT_TRUE(named);
    expectLogo(draw(named), "icon group APP");
    EXPECT_FALSE(LoadIconW(m.h, MAKEINTRESOURCEW(1)));
    EXPECT_FALSE(FindResourceW(m.h, MAKEINTRESOURCEW(1), RT_GROUP_ICON));
    // The image itself is icon 1 of the named group.
    EXPECT_TRUE(FindResourceW(m.h, MAKEINTRESOURCEW(1), RT_ICON));
    // The system's generic icon fails the picture check, so the check above proves something.
    std::vector<COLORREF> generic = draw(LoadIconW(nullptr, IDI_APPLICATION));
    int dark = 0;
    for (COLORREF c : generic) dark += std::max({red(c), green(c), blue(c)}) < 100;
    EXPECT_LE(dark, side * side / 2);
}
