// The painted picture in-process: the progress bar on real pixels, the click regions every page leaves
// behind, and the folder field's reading rule and the picker's append rule.
#include "driver/driver.h"
#include "paint/draw.h"
#include "paint/pages.h"
#include "wizard/field.h"
#include "wizard/state.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// RECT has no comparison operator, so rectangles are compared as text. A mismatch then prints both
// sides with their edges, such as {30,10,118,42}.
std::string rectText(const RECT& r) {
    return "{" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + "}";
}

// The wizard's fonts, made as start-up makes them, for the whole test program.
class Fonts : public ::testing::Environment {
  public:
    // Runs before the first test, so the paint functions find their fonts ready. The heights and
    // weights must stay in step with the title, body, small and big sizes that
    // PageTextsAsAPersonReadsThem expects, where FW_SEMIBOLD is 600, FW_NORMAL 400 and FW_BOLD
    // 700.
    void SetUp() override {
        wiz.titleFont = mkFont(-18, FW_SEMIBOLD, "宋体");
        wiz.bodyFont = mkFont(-15, FW_NORMAL, "宋体");
        wiz.smallFont = mkFont(-13, FW_NORMAL, "宋体");
        wiz.bigFont = mkFont(-22, FW_BOLD, "宋体");
    }
    // Runs after the last test. The four fonts are shared by the whole program until then, so no
    // single test may delete one.
    void TearDown() override {
        for (HFONT f : {wiz.titleFont, wiz.bodyFont, wiz.smallFont, wiz.bigFont}) DeleteObject(f);
    }
};
// The initialiser does the work: it registers the environment before the tests are run. GoogleTest
// takes ownership of the object and deletes it itself, so nothing here may delete it.
const auto* const fontsEnv = ::testing::AddGlobalTestEnvironment(new Fonts);

// A hidden frameless window whose client area is exactly w x h, as the paint sees it.
struct Surface {
    // Stays null when creation fails, which is why each test that makes a Surface asserts on it
    // before painting.
    HWND window = nullptr;
    Surface(int w, int h) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"MeterlynPaintTestSurface";
        RegisterClassExW(&wc); // a second registration fails harmlessly
        // WS_POPUP alone gives no caption or border, so window size and client size are the same.
        // Without WS_VISIBLE the window never appears on the screen.
        window = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, w, h, nullptr, nullptr,
                                 wc.hInstance, nullptr);
    }
    ~Surface() { DestroyWindow(window); }
    // A copy would hold the same handle and destroy the window a second time.
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
};

// Paints into the window's own DC. Callers look only at what the paint leaves in wiz.hits, because
// nothing can be read back reliably from a hidden window; tests that compare pixels paint into a
// drv::Dib instead.
void paintOnce(const Surface& s) {
    HDC dc = GetDC(s.window);
    paintWizard(s.window, dc);
    ReleaseDC(s.window, dc);
}

} // namespace

// The label covers part of the bar, so it is first drawn alone to learn which pixels it touches.
// Those pixels only have to show that a label is there; the others must match the fill exactly.
TEST(PaintBar, FilledWidthAndLabelOnRealPixels) {
    struct Case {
        int64_t progress;
        int filled;
        const char* label;
    };
    // The filled width is 555 * progress / 100 rounded down, but never less than the bar height of
    // 16 once progress is above zero. So 1 gives 5, raised to 16, 3 gives 16, 4 gives 22 and 50
    // gives 277. Progress outside 0 to 100 is held to that range, in the width and in the label.
    const Case cases[] = {
        {-5, 0, "0%"}, {0, 0, "0%"},     {1, 16, "1%"},      {3, 16, "3%"},
        {4, 22, "4%"}, {50, 277, "50%"}, {100, 555, "100%"}, {250, 555, "100%"},
    };
    const int x = 20, y = 10, w = 555, h = 16;
    const COLORREF ground = RGB(255, 0, 255); // in no colour of the palette
    for (const Case& c : cases) {
        std::string name = "progress " + std::to_string(c.progress);
        // Where the expected label leaves ink: drawn alone on the ground colour.
        drv::Dib label(600, 40);
        fillRectC(label.dc, 0, 0, 600, 40, ground);
        drawStr(label.dc, x, y, w, h, c.label, colText, wiz.smallFont, DT_CENTER | DT_VCENTER);
        drv::Dib bar(600, 40);
        fillRectC(bar.dc, 0, 0, 600, 40, ground);
        // paintBar takes no progress argument but reads it from wiz, so it has to be set before
        // the call.
        wiz.progress = c.progress;
        paintBar(bar.dc, x, y, w, h);
        // GDI may hold drawing calls back in a batch. Flushing makes sure both pictures are
        // finished before their pixels are read.
        GdiFlush();

        int ink = 0, labelShown = 0, wrong = 0, lastAccent = -1;
        for (int row = y; row < y + h; ++row)
            for (int col = x; col < x + w; ++col) {
                // Any difference from the ground counts as ink, so the softened edges of the
                // glyphs are left out of the exact fill check too.
                if (label.at(col, row) != ground) {
                    ++ink;
                    // Under the label a pixel that has neither fill colour can only come from text
                    // drawn on top of the bar.
                    if (bar.at(col, row) != colAccent && bar.at(col, row) != colTrack) ++labelShown;
                    continue;
                }
                // Outside the label's ink the bar's two middle rows, where the round ends are full
                // height, are pure fill: accent left of the filled width, track right of it.
                if (row != y + h / 2 - 1 && row != y + h / 2) {
                    // Any other pixel of the bar's box is fill or, at the round ends, ground.
                    COLORREF p = bar.at(col, row);
                    // These rows are only checked for foreign colours. Where accent turns into
                    // track is judged in the two middle rows alone, since the round ends shift the
                    // edge elsewhere.
                    if (p != colAccent && p != colTrack && p != ground) ++wrong;
                    continue;
                }
                // With y = 10 and h = 16 only rows 17 and 18 get this far.
                COLORREF p = bar.at(col, row);
                if (p == colAccent) lastAccent = std::max(lastAccent, col);
                // For progress 4 the filled width is 22, so columns 20 to 41 must be accent and 42
                // to 574 track. At progress 0 no column is left of the limit and the whole row
                // must be track.
                if (p != (col < x + c.filled ? colAccent : colTrack)) ++wrong;
            }
        EXPECT_GT(ink, 0) << name;
        // Half of the ink is enough, because a blended edge pixel may happen to equal one of the
        // fill colours. A bar without its label would score zero.
        EXPECT_GT(labelShown, ink / 2) << name << ": the label " << c.label << " is not drawn over the bar";
        // The rightmost accent column is turned into a width for the message: column 41 gives 41 -
        // 20 + 1 = 22. With no accent seen, lastAccent is still -1 and the message shows -20.
        EXPECT_EQ(wrong, 0) << name << ": pixels outside the label differ from a bar filled " << c.filled
                            << " wide (rightmost accent at " << lastAccent - x + 1 << ")";
        // Nothing leaks outside the bar's box.
        for (int col = 0; col < 600; ++col) {
            // Rows 9 and 26, directly above and below the box, are checked over the full bitmap
            // width, so a bar drawn too long or shifted is noticed as well.
            EXPECT_EQ(bar.at(col, y - 1), ground) << name << " col " << col;
            EXPECT_EQ(bar.at(col, y + h), ground) << name << " col " << col;
        }
        // The neighbouring columns are 19 and 575, tested at row 18, where the round ends reach
        // furthest out.
        EXPECT_EQ(bar.at(x - 1, y + h / 2), ground) << name;
        EXPECT_EQ(bar.at(x + w, y + h / 2), ground) << name;
    }
    // wiz is one object shared by all tests, so what a test changes is put back for the next one.
    wiz.progress = 0;
}

// A disabled button has the same fill whether primary or not, and must leave no click region. An
// enabled one adds exactly one region, carrying the given id and the button's full box.
TEST(DrawBtn, ColoursAndRegionByState) {
    struct Case {
        const char* name;
        bool enabled, primary;
        COLORREF fill;
    };
    const Case cases[] = {
        {"disabled primary", false, true, colButtonOff},
        {"disabled secondary", false, false, colButtonOff},
        {"enabled primary", true, true, colAccent},
        {"enabled secondary", true, false, colButton},
    };
    for (const Case& c : cases) {
        drv::Dib cv(200, 60);
        fillRectC(cv.dc, 0, 0, 200, 60, colBackground);
        // Regions are collected in wiz.hits, so leftovers would spoil the count of exactly one
        // below.
        wiz.hits.clear();
        drawBtn(cv.dc, 30, 10, 88, 32, "取消", 7, c.enabled, c.primary);
        GdiFlush();
        // A corner pixel inside the box but away from the label and the round corners.
        EXPECT_EQ(cv.at(30 + 4, 10 + 16), c.fill) << c.name;
        // The right edge is exclusive: a button at 30 with width 88 owns columns 30 to 117, and
        // column 118 is background again.
        EXPECT_EQ(cv.at(30 + 87, 10 + 16), c.fill) << c.name;
        EXPECT_EQ(cv.at(30 + 88, 10 + 16), colBackground) << c.name;
        if (c.enabled) {
            // An assertion rather than an expectation, because the next lines index the first
            // element.
            ASSERT_EQ(wiz.hits.size(), 1u) << c.name;
            EXPECT_EQ(wiz.hits[0].id, 7) << c.name;
            EXPECT_EQ(rectText(wiz.hits[0].r), rectText({30, 10, 118, 42})) << c.name;
        } else {
            EXPECT_TRUE(wiz.hits.empty()) << c.name;
        }
    }
    wiz.hits.clear();
}

// The regions are compared by position in the list, so the order in which a page registers its
// buttons is part of what is checked. Changing the paint order fails here even if every rectangle
// is right.
TEST(PaintWizard, ClickRegionsOfEveryPage) {
    const int W = 584, H = 481;
    Surface s(W, H);
    ASSERT_TRUE(s.window);
    // All the expected rectangles are worked out from W and H, so the client area is confirmed to
    // have just that size first.
    RECT client{};
    GetClientRect(s.window, &client);
    ASSERT_EQ(client.right, W);
    ASSERT_EQ(client.bottom, H);
    // The bottom buttons span rows 437 to 469: 32 high, ending 12 above the window's lower edge.
    const int by = H - 44, bb = H - 12;
    // Counted from the right edge: Cancel covers 476 to 564, Next 378 to 466 and Back 280 to 368,
    // each 88 wide with a gap of 10.
    const hit cancel{idCancel, {W - 108, by, W - 20, bb}};
    const hit next{idNext, {W - 206, by, W - 118, bb}};
    const hit back{idBack, {W - 304, by, W - 216, bb}};
    const hit finish{idFinish, {W - 108, by, W - 20, bb}};
    // This button is 108 wide, from 358 to 466, so the one to its left starts 20 further out than
    // Back does: 260 to 348.
    const hit overwrite{idOverwrite, {W - 226, by, W - 118, bb}};
    const hit update{idUpdate, {W - 324, by, W - 236, bb}};
    const hit stop{idStop, {W - 206, by, W - 118, bb}};
    const hit uninstall{idUninstall, {W - 206, by, W - 118, bb}};
    const hit browse{idBrowse, {468, 166, 556, 196}};
    const hit toggle{idDesktopToggle, {24, 214, 304, 236}};
    struct Case {
        const char* name;
        bool uninstall;
        int64_t state;
        bool busy, stopping;
        std::vector<hit> want;
    };
    // Busy takes away the bottom buttons, but the folder page keeps its browse and toggle regions
    // and the done page keeps Finish. Stopping empties the running page with or without busy. A
    // state outside the known pages, in either mode, must give no region at all.
    const Case cases[] = {
        {"welcome", false, pageWelcome, false, false, {cancel, next}},
        {"welcome busy", false, pageWelcome, true, false, {}},
        {"folder", false, pageFolder, false, false, {browse, toggle, cancel, next, back}},
        {"folder busy", false, pageFolder, true, false, {browse, toggle}},
        {"progress", false, pageProgress, true, false, {}},
        {"progress idle", false, pageProgress, false, false, {}},
        {"done", false, pageDone, false, false, {finish}},
        {"done busy", false, pageDone, true, false, {finish}},
        {"existing", false, pageExisting, false, false, {cancel, overwrite, update}},
        {"existing busy", false, pageExisting, true, false, {}},
        {"running", false, pageRunning, false, false, {cancel, stop}},
        {"running stopping", false, pageRunning, false, true, {}},
        {"running stopping busy", false, pageRunning, true, true, {}},
        {"install state 6", false, 6, false, false, {}},
        {"install state -1", false, -1, false, false, {}},
        {"confirm", true, pageConfirm, false, false, {cancel, uninstall}},
        {"confirm busy", true, pageConfirm, true, false, {}},
        {"removing", true, pageRemoving, true, false, {}},
        {"removed", true, pageRemoved, false, false, {finish}},
        {"uninstall state 3", true, 3, false, false, {}},
        {"uninstall state -2", true, -2, false, false, {}},
    };
    for (const Case& c : cases) {
        wiz.uninstallMode = c.uninstall;
        wiz.state = c.state;
        wiz.busy = c.busy;
        wiz.stopping = c.stopping;
        // A stale region from an earlier picture must not survive the paint.
        wiz.hits = {{idNext, {0, 0, 10, 10}}};
        paintOnce(s);
        // Stops the test when the sizes differ, so the loop below cannot index past the end of
        // wiz.hits.
        ASSERT_EQ(wiz.hits.size(), c.want.size()) << c.name;
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(wiz.hits[i].id, c.want[i].id) << c.name << " #" << i;
            EXPECT_EQ(rectText(wiz.hits[i].r), rectText(c.want[i].r)) << c.name << " #" << i;
        }
    }
    wiz.uninstallMode = false;
    wiz.state = 0;
    wiz.busy = false;
    wiz.stopping = false;
    wiz.hits.clear();
}

// If the paint cannot build its off-screen picture, the regions must go on matching the picture
// that was last shown, instead of being emptied or replaced.
TEST(PaintWizard, FailedMemoryDcKeepsTheLastRegions) {
    Surface s(584, 481);
    ASSERT_TRUE(s.window);
    wiz.uninstallMode = false;
    wiz.state = pageFolder;
    wiz.busy = false;
    paintOnce(s);
    // The folder page has the most regions of all pages, five, which makes any later change easy
    // to tell.
    ASSERT_EQ(wiz.hits.size(), 5u);
    std::vector<hit> before = wiz.hits;
    // A DC handle that no longer exists: no memory DC can be made compatible with it.
    HDC stale = CreateCompatibleDC(nullptr);
    DeleteDC(stale);
    // The test only means something if the system refuses the deleted handle, so that is tried out
    // first. Where a memory DC is still made, the test is skipped rather than failed.
    if (HDC probe = CreateCompatibleDC(stale)) {
        DeleteDC(probe);
        GTEST_SKIP() << "the system makes a memory DC even for a deleted one";
    }
    // The page is switched to one with two regions. Had the paint replaced the list, the size
    // would drop from five to two.
    wiz.state = pageWelcome;
    paintWizard(s.window, stale);
    ASSERT_EQ(wiz.hits.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(wiz.hits[i].id, before[i].id) << i;
        EXPECT_EQ(rectText(wiz.hits[i].r), rectText(before[i].r)) << i;
    }
    wiz.state = 0;
    wiz.hits.clear();
}

// Trimming covers Unicode spaces as well as ASCII ones, at both ends only. White space inside a
// path belongs to the folder name and must survive.
TEST(FolderField, ReadingTrimsUnicodeWhiteSpace) {
    struct Case {
        const char* name;
        std::wstring text;
        std::string want;
    };
    // In the last row an unpaired surrogate has no UTF-8 form and must come back as U+FFFD, the
    // bytes EF BF BD. The literals are split there because a hex escape takes in every hex digit
    // that follows, and the letter b would become part of the number.
    const Case cases[] = {
        {"spaces", L"  C:\\Apps\\Meterlyn  ", "C:\\Apps\\Meterlyn"},
        {"tabs and line ends", L"\t\r\nC:\\Apps\t", "C:\\Apps"},
        {"no-break space", L"\u00A0D:\\Tools\\Meterlyn\u00A0", "D:\\Tools\\Meterlyn"},
        {"ideographic space", L"\u3000D:\\程序\\Meterlyn\u3000\u3000", "D:\\程序\\Meterlyn"},
        {"inner white space stays", L" C:\\My Apps\u3000x\\M ", "C:\\My Apps\u3000x\\M"},
        {"only white space", L" \t\u00A0\u3000\u2003 ", ""},
        {"empty", L"", ""},
        {"unpaired surrogate",
         L"C:\\a\xD800"
         L"b",
         "C:\\a\xEF\xBF\xBD"
         "b"},
    };
    HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_POPUP | ES_AUTOHSCROLL, 0, 0, 300, 26, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(edit);
    // getEditText and setEditText find the field through this handle, so a bare edit control is
    // enough and no wizard window is needed.
    wiz.pathEdit = edit;
    for (const Case& c : cases) {
        SetWindowTextW(edit, c.text.c_str());
        EXPECT_EQ(getEditText(), c.want) << c.name;
    }
    // setEditText writes the text as given, without trimming.
    setEditText(" D:\\x ");
    wchar_t buf[64] = {};
    // Read directly from the control, because getEditText would trim the leading and trailing
    // blanks this check is about.
    GetWindowTextW(edit, buf, 64);
    EXPECT_STREQ(buf, L" D:\\x ");
    // Cleared before the window goes, so that nothing can reach a destroyed control through wiz.
    // The null handle is also the case tested next.
    wiz.pathEdit = nullptr;
    DestroyWindow(edit);
    // Without a field there is nothing to read or write.
    EXPECT_EQ(getEditText(), "");
    // There is no result to compare: the check is that the call returns with no field present.
    setEditText("D:\\ignored");
}

TEST(FolderField, PickedFolderGetsTheProductFolder) {
    struct Case {
        const char *picked, *want;
    };
    const Case cases[] = {
        {"D:\\", "D:\\Meterlyn"},
        {"D:\\Tools", "D:\\Tools\\Meterlyn"},
        {"D:\\Tools\\", "D:\\Tools\\Meterlyn"},
        {"D:\\x\\METERLYN", "D:\\x\\METERLYN"},
        {"D:\\x\\meterlyn", "D:\\x\\meterlyn"},
        {"D:\\x\\Meterlyn2", "D:\\x\\Meterlyn2\\Meterlyn"},
        {"D:\\Meterlyn\\Old", "D:\\Meterlyn\\Old\\Meterlyn"},
        {"C:\\users\\测试\\桌面", "C:\\users\\测试\\桌面\\Meterlyn"},
        {"\\\\srv\\share", "\\\\srv\\share\\Meterlyn"},
    };
    for (const Case& c : cases) EXPECT_EQ(pickedInstallDir(c.picked), c.want) << c.picked;
}

// With the GDI handle table all but full, one object leaked per paint would use up the rest within a
// few dozen paints; after that no memory DC or bitmap can be made and `hits` stops following the page.
TEST(PaintWizard, NoGdiObjectOutlivesAPaint) {
    Surface s(584, 481);
    ASSERT_TRUE(s.window);
    std::vector<HGDIOBJ> filler;
    // Each call makes a new brush even for the same colour, so the loop takes handles until the
    // system refuses one.
    for (;;) {
        HGDIOBJ o = CreateSolidBrush(RGB(1, 2, 3));
        if (!o) break;
        filler.push_back(o);
        // Bounds the loop, which would otherwise run on and use up memory on a system that never
        // refuses.
        ASSERT_LT(filler.size(), 1000000u) << "the handle table never fills";
    }
    ASSERT_GT(filler.size(), 1000u);
    // Room for what one paint needs at a time, and not much more.
    for (int i = 0; i < 48; ++i) {
        // Gives back 48 handles. The test makes 360 paints, so a leak of a single object per paint
        // runs out long before the end.
        DeleteObject(filler.back());
        filler.pop_back();
    }
    struct Page {
        bool uninstall;
        int64_t state;
        bool busy;
        size_t hits;
    };
    // The last number is how many click regions the page leaves when painted properly. The counts
    // must agree with the lists in ClickRegionsOfEveryPage.
    const Page pages[] = {
        {false, pageWelcome, false, 2}, {false, pageFolder, false, 5},   {false, pageProgress, true, 0},
        {false, pageDone, false, 1},    {false, pageExisting, false, 3}, {false, pageRunning, false, 2},
        {true, pageConfirm, false, 2},  {true, pageRemoving, true, 0},   {true, pageRemoved, false, 1},
    };
    // Gives the progress pages a partly filled bar and real texts to draw, so their fonts and
    // brushes are used as well.
    wiz.progress = 42;
    writeShared(wiz.statusText, "正在写入程序文件…");
    writeShared(wiz.installDir, "C:\\Apps\\Meterlyn");
    int painted = 0, failedAt = -1;
    for (int round = 0; round < 40 && failedAt < 0; ++round)
        for (const Page& p : pages) {
            wiz.uninstallMode = p.uninstall;
            wiz.state = p.state;
            wiz.busy = p.busy;
            // Six placeholders are one more than the fullest page has. A paint that gives up early
            // leaves all six in place, so its count cannot pass for the expected one on any page.
            wiz.hits = {{idNext, {0, 0, 1, 1}}, {idNext, {0, 0, 1, 1}}, {idNext, {0, 0, 1, 1}},
                        {idNext, {0, 0, 1, 1}}, {idNext, {0, 0, 1, 1}}, {idNext, {0, 0, 1, 1}}};
            paintOnce(s);
            if (wiz.hits.size() != p.hits) {
                // The failure is only noted here. An assertion would leave the test at once, with
                // the filler brushes still holding nearly every handle.
                failedAt = painted;
                break;
            }
            ++painted;
        }
    // The handles go back before the results are reported, so that the tests that follow can draw
    // again.
    for (HGDIOBJ o : filler) DeleteObject(o);
    EXPECT_EQ(failedAt, -1) << "painting stopped after " << painted << " paints";
    EXPECT_EQ(painted, 40 * 9);
    wiz.uninstallMode = false;
    wiz.state = 0;
    wiz.busy = false;
    wiz.progress = 0;
    writeShared(wiz.statusText, "");
    writeShared(wiz.installDir, "");
    wiz.hits.clear();
}

namespace {
// One text element of a page as it should look: its box, colour, the flat fill beneath it, its font
// (em height and weight of the face 宋体) and its DrawText format. Labels centred in a rounded shape are
// compared over the text's own extent only; everything else over its whole box.
struct Text {
    const char* what;
    int x, y, w, h;
    COLORREF colour, fill;
    int height, weight;
    UINT format;
    std::wstring text;
    bool label = false;
};

// DT_NOPREFIX keeps an ampersand as a character instead of an underline mark. DT_VCENTER only
// works together with DT_SINGLELINE, so the centred formats build on single, and wrapped text
// always starts at the top of its box.
const UINT single = DT_SINGLELINE | DT_NOPREFIX, wrap = DT_WORDBREAK | DT_NOPREFIX;
const UINT left = single, middle = single | DT_VCENTER, centred = single | DT_VCENTER | DT_CENTER;

// The area compared for an element: its box, or for a label the extent of its text centred in the box
// and one pixel around it.
RECT area(HDC dc, const Text& t) {
    RECT box{t.x, t.y, t.x + t.w, t.y + t.h};
    if (!t.label) return box;
    RECT ext{0, 0, 0, 0};
    // DT_CALCRECT measures without drawing. It uses the font selected into dc, so the caller must
    // have selected the element's font already. As the rectangle starts at zero, its right and
    // bottom are the text's width and height.
    DrawTextW(dc, t.text.c_str(), int(t.text.size()), &ext, single | DT_CALCRECT);
    int l = t.x + (t.w - ext.right) / 2, top = t.y + (t.h - ext.bottom) / 2;
    // The one pixel margin takes in a rounding difference in the centring, and the clamps keep the
    // area from growing beyond the element's box.
    return {std::max<LONG>(box.left, l - 1), std::max<LONG>(box.top, top - 1),
            std::min<LONG>(box.right, l + ext.right + 1), std::min<LONG>(box.bottom, top + ext.bottom + 1)};
}
} // namespace

// Every text of every page, drawn here with fonts made from the font table and compared pixel for pixel
// with the wizard's own picture: a wrong, missing or swapped text, colour, font or place shows.
TEST(PaintWizard, PageTextsAsAPersonReadsThem) {
    const int W = 584, H = 481;
    Surface s(W, H);
    ASSERT_TRUE(s.window);
    const COLORREF text = colText, muted = colMuted;
    const int title = -18, body = -15, small = -13, big = -22;
    // Both header lines lie on the panel colour, not on the page background, and are the same for
    // every page apart from the two strings.
    auto header = [&](const std::wstring& t, const std::wstring& sub) {
        return std::vector<Text>{
            {"header title", 20, 8, W - 40, 24, text, colPanel, title, 600, middle, t},
            {"header subtitle", 20, 32, W - 40, 18, muted, colPanel, small, 400, middle, sub}};
    };
    const std::wstring setup = L"Meterlyn 安装程序  v" + drv::builtVersion();
    enum Kind { primary, secondary, off };
    // fromRight is the distance from the window's right edge to the button's left edge, not its
    // right one: 206 puts a button at 584 - 206 = 378, the same place as the click region of Next.
    auto button = [&](const std::wstring& label, int fromRight, int width, Kind k) {
        COLORREF fill = k == primary ? colAccent : k == secondary ? colButton : colButtonOff;
        COLORREF ink = k == primary ? colOnAccent : k == secondary ? colText : colMuted;
        return Text{"button", W - fromRight, H - 44, width, 32, ink, fill, body, 400, centred, label, true};
    };
    // The first list is taken by value, so it can be extended and returned without touching the
    // caller's.
    auto join = [](std::vector<Text> a, const std::vector<Text>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::wstring welcome =
        L"欢迎安装 Meterlyn\n\n本程序在桌面显示 CPU、内存和 Cursor 模型用量，并提供顶栏与桌面监控面板。\n\n安装说明\n"
        L"1. 默认安装到当前用户目录，一般不需要管理员权限。若你选择 Program Files 等受保护目录，请用管理员身份运行本安装程序。\n"
        L"2. 安装后可在开始菜单、设置 → 应用 中找到「Meterlyn」。\n"
        L"3. 卸载请走 设置 → 应用，或运行安装目录里的「卸载.exe」。卸载会删除程序文件、开始菜单和桌面快捷方式、注册表项，以及 "
        L"%APPDATA%\\Glancebar 中的 Cookie 与设置，不留残留。\n"
        L"4. 首次使用：在软件里点 Cookie，粘贴 Cursor 的 WorkosCursorSessionToken（可整段或只贴值），仅保存在本机。\n"
        L"5. 关闭主窗口后程序仍在托盘运行；右键托盘图标可退出。\n"
        L"6. 绿色版无需安装，双击即可使用，不会写入系统应用列表。\n\n请点击「下一步」选择安装位置。";
    const std::wstring existing =
        L"本机已安装 Meterlyn。\n\n已安装版本：1.2.20\n当前安装包：" + drv::builtVersion() +
        L"\n安装位置：\nD:\\Tools\\Meterlyn\n\n"
        L"更新：覆盖到原位置，保留 Cookie 和设置。\n覆盖安装：可改安装目录后再写入。\n取消：不改动现有程序。";
    const std::wstring running = L"检测到 Meterlyn 正在运行，无法直接覆盖文件。\n\n"
                                 L"请先点击「停止」退出已安装的程序，然后再继续安装。\nCookie 和设置会保留。";
    struct Case {
        const char* name;
        bool uninstall;
        int64_t state;
        bool busy, stopping;
        std::vector<Text> texts;
        // Left out by most cases, which then run with the protection off. The protected case lists
        // only the text that changes, since the rest of the page is compared in the plain welcome
        // case.
        bool adminProtection = false;
    };
    // Under administrator protection an installer run as administrator is refused: the welcome page
    // advises no such thing there.
    std::wstring welcomeProtected = welcome;
    const std::wstring elevation = L"若你选择 Program Files 等受保护目录，请用管理员身份运行本安装程序。";
    // The sentence has to appear word for word in the welcome text. If only one of the two strings
    // is edited, find returns npos and replace throws out_of_range before any page is compared.
    welcomeProtected.replace(
        welcomeProtected.find(elevation), elevation.size(),
        L"这台电脑开启了管理员保护，Program Files 等受保护目录无法用于本安装，请保留默认位置。");
    // A button of kind off is still drawn, in muted colours, although it leaves no click region.
    // An unknown state shows just the header, with a general subtitle.
    const Case cases[] = {
        {"welcome", false, pageWelcome, false, false,
         join(header(setup, L"安装说明"),
              {{"welcome text", 24, 68, W - 48, H - 124, text, colBackground, small, 400, wrap, welcome},
               button(L"取消", 108, 88, secondary),
               button(L"下一步", 206, 88, primary)})},
        {"welcome, administrator protection",
         false,
         pageWelcome,
         false,
         false,
         {{"welcome text", 24, 68, W - 48, H - 124, text, colBackground, small, 400, wrap, welcomeProtected}},
         true},
        {"folder", false, pageFolder, false, false,
         join(header(setup, L"选择安装文件夹"),
              {{"title", 24, 68, W - 48, 24, text, colBackground, title, 600, middle, L"选择安装文件夹"},
               {"description", 24, 98, W - 48, 40, muted, colBackground, small, 400, wrap,
                L"程序将安装到下面的文件夹。可直接编辑路径，或点击「浏览」选择。"},
               {"Browse", 468, 166, 88, 30, text, colButton, body, 400, centred, L"浏览", true},
               {"tick", 24, 214, 22, 22, colOnAccent, colAccent, body, 400, centred, L"\u2713", true},
               {"checkbox label", 56, 214, 360, 22, text, colBackground, body, 400, middle,
                L"创建桌面快捷方式"},
               {"note", 24, 246, W - 48, 20, muted, colBackground, small, 400, middle,
                L"开始菜单快捷方式将始终创建。"},
               {"second note", 24, 270, W - 48, 36, muted, colBackground, small, 400, left,
                L"默认安装到当前用户目录，一般不需要管理员权限。"},
               button(L"取消", 108, 88, secondary),
               button(L"下一步", 206, 88, primary),
               button(L"上一步", 304, 88, secondary)})},
        {"progress", false, pageProgress, true, false,
         join(
             header(setup, L"安装进度"),
             {{"title", 24, 68, W - 48, 26, text, colBackground, title, 600, middle, L"正在安装"},
              {"status", 24, 144, W - 48, 22, muted, colBackground, small, 400, middle, L"正在写入程序文件…"},
              {"path", 24, 172, W - 48, 20, muted, colBackground, small, 400, left, L"C:\\Apps\\Meterlyn"},
              button(L"取消", 108, 88, off)})},
        {"done", false, pageDone, false, false,
         join(
             header(setup, L"完成"),
             {{"title", 24, 68, W - 48, 32, text, colBackground, big, 700, middle, L"安装完成"},
              {"body", 24, 116, W - 48, 80, text, colBackground, body, 400, wrap,
               L"已安装到：\nC:\\Apps\\Meterlyn\n\n可在开始菜单、设置 → 应用 中找到本程序。点击「完成」启动 Meterlyn。"},
              button(L"完成", 108, 88, primary)})},
        {"existing", false, pageExisting, false, false,
         join(header(setup, L"检测到已安装"),
              {{"title", 24, 68, W - 48, 28, text, colBackground, title, 600, middle, L"检测到已安装的程序"},
               {"body", 24, 104, W - 48, H - 164, text, colBackground, body, 400, wrap, existing},
               button(L"取消", 108, 88, secondary),
               button(L"覆盖安装", 226, 108, secondary),
               button(L"更新", 324, 88, primary)})},
        {"running", false, pageRunning, false, false,
         join(header(setup, L"程序正在运行"),
              {{"title", 24, 68, W - 48, 28, text, colBackground, title, 600, middle, L"原程序正在运行"},
               {"body", 24, 104, W - 48, H - 164, text, colBackground, body, 400, wrap, running},
               button(L"取消", 108, 88, secondary),
               button(L"停止", 206, 88, primary)})},
        {"running while stopping", false, pageRunning, true, true,
         join(header(setup, L"程序正在运行"),
              {{"title", 24, 68, W - 48, 28, text, colBackground, title, 600, middle, L"原程序正在运行"},
               {"body", 24, 104, W - 48, H - 164, text, colBackground, body, 400, wrap,
                L"正在退出已安装的程序…"},
               button(L"取消", 108, 88, off),
               button(L"停止", 206, 88, off)})},
        {"install state 6", false, 6, false, false, header(setup, L"安装向导")},
        {"confirm", true, pageConfirm, false, false,
         join(header(L"Meterlyn 卸载程序", L"卸载向导"),
              {{"title", 24, 68, W - 48, 26, text, colBackground, title, 600, middle, L"卸载确认"},
               {"body", 24, 104, W - 48, H - 164, text, colBackground, body, 400, wrap,
                L"确定要卸载 Meterlyn吗？将删除程序、快捷方式和本机设置。"},
               button(L"取消", 108, 88, secondary),
               button(L"卸载", 206, 88, primary)})},
        {"removing", true, pageRemoving, true, false,
         join(
             header(L"Meterlyn 卸载程序", L"卸载向导"),
             {{"title", 24, 68, W - 48, 26, text, colBackground, title, 600, middle, L"正在卸载"},
              {"status", 24, 144, W - 48, 22, muted, colBackground, small, 400, middle, L"正在写入程序文件…"},
              button(L"取消", 108, 88, off)})},
        {"removed", true, pageRemoved, false, false,
         join(header(L"Meterlyn 卸载程序", L"卸载向导"),
              {{"title", 24, 68, W - 48, 32, text, colBackground, big, 700, middle, L"卸载完成"},
               {"body", 24, 116, W - 48, 80, text, colBackground, body, 400, wrap, L"卸载完成，无残留。"},
               button(L"完成", 108, 88, primary)})},
    };
    // The status, folder and version set here are repeated inside the expected texts above, so a
    // change must be made in both places.
    wiz.progress = 28;
    writeShared(wiz.statusText, "正在写入程序文件…");
    writeShared(wiz.installDir, "C:\\Apps\\Meterlyn");
    wiz.existingDir = "D:\\Tools\\Meterlyn";
    wiz.existingVersion = "1.2.20";
    // The folder page expects the tick mark in its box, which needs this option switched on.
    wiz.createDesktopShortcut = true;
    const COLORREF ground = RGB(255, 0, 255); // in no colour of the palette
    for (const Case& c : cases) {
        wiz.uninstallMode = c.uninstall;
        wiz.state = c.state;
        wiz.busy = c.busy;
        wiz.stopping = c.stopping;
        wiz.adminProtection = c.adminProtection;
        drv::Dib shown(W, H);
        // Starting from a colour no page uses makes any spot the paint fails to cover differ from
        // the expected picture.
        fillRectC(shown.dc, 0, 0, W, H, ground);
        paintWizard(s.window, shown.dc);
        for (const Text& t : c.texts) {
            std::string name = std::string(c.name) + ", " + t.what + " \"" + drv::utf8(t.text) + "\"";
            drv::Dib want(W, H);
            // A font made separately from the wizard's own, so a wrong size or weight in the
            // wizard's fonts shows as differing pixels.
            HFONT font = drv::wizardFont(t.height, t.weight);
            HGDIOBJ before = SelectObject(want.dc, font);
            // A glyph the font lacks would leave the same empty box in both pictures.
            std::vector<WORD> glyphs(t.text.size());
            // With this flag a missing glyph is reported as 0xFFFF instead of the font's default
            // glyph.
            GetGlyphIndicesW(want.dc, t.text.c_str(), int(t.text.size()), glyphs.data(),
                             GGI_MARK_NONEXISTING_GLYPHS);
            for (size_t i = 0; i < t.text.size(); ++i) {
                // Blanks and line breaks leave no mark, so they need no glyph.
                if (t.text[i] <= L' ') continue;
                EXPECT_NE(glyphs[i], 0xFFFF)
                    << name << ": the font has no glyph for U+" << std::hex << int(t.text[i]) << std::dec;
            }
            // Only this area is filled and compared, and the rest of the expected picture is never
            // looked at. It is taken now because the element's font is selected at this point.
            const RECT r = area(want.dc, t);
            HBRUSH fill = CreateSolidBrush(t.fill);
            FillRect(want.dc, &r, fill);
            DeleteObject(fill);
            // In the default opaque mode the text would bring its own background colour and cover
            // the fill.
            SetBkMode(want.dc, TRANSPARENT);
            SetTextColor(want.dc, t.colour);
            // The text is laid out in the element's full box, not in the smaller compared area, so
            // wrapping and centring match the wizard's.
            RECT box{t.x, t.y, t.x + t.w, t.y + t.h};
            DrawTextW(want.dc, t.text.c_str(), int(t.text.size()), &box, t.format);
            // A font cannot be deleted while it is selected into a DC, so the earlier one is put
            // back first.
            SelectObject(want.dc, before);
            DeleteObject(font);
            GdiFlush();
            int ink = 0, differ = 0, fx = -1, fy = -1;
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x) {
                    if (want.at(x, y) != t.fill) ++ink;
                    // The counter goes up only on a mismatch, and the position is stored just for
                    // the first one, so the message can give both the total and a place to look.
                    if (want.at(x, y) != shown.at(x, y) && differ++ == 0) fx = x, fy = y;
                }
            // Two blank areas would match each other, so the expected text must have left some
            // pixels of its own.
            EXPECT_GT(ink, 0) << name << ": nothing to compare";
            EXPECT_EQ(differ, 0) << name << ": " << differ << " pixels differ, the first at (" << fx << ", "
                                 << fy << ")";
        }
    }
    wiz.uninstallMode = false;
    wiz.state = 0;
    wiz.busy = false;
    wiz.stopping = false;
    wiz.adminProtection = false;
    wiz.progress = 0;
    writeShared(wiz.statusText, "");
    writeShared(wiz.installDir, "");
    wiz.existingDir.clear();
    wiz.existingVersion.clear();
    wiz.hits.clear();
}
