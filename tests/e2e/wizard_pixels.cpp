// The painted wizard as a person sees and works it: pixels of the real window against the palette,
// clicks on what is drawn, the folder field's empty-text alert, and many repaints without exhausting GDI.
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <vector>

using namespace drv;

namespace {
const COLORREF colBackground = 0x381F05, colPanel = 0x4F2E05, colAccent = 0xE5D54A, colTrack = 0x2A3D4A,
               colButtonOff = 0x382408, colButton = 0x624A18;

std::string hex(COLORREF c) {
    std::ostringstream s;
    s << "0x" << std::hex << c;
    return s.str();
}

struct Probe {
    const char* what;
    int x, y; // negative: from the right or bottom edge of the client area
    COLORREF want;
};

// Bands and the accent strip, the same on every page.
const std::vector<Probe> frame = {{"header band, right top", -4, 2, colPanel},
                                  {"header band below the subtitle", 300, 53, colPanel},
                                  {"accent strip top", 0, 0, colAccent},
                                  {"accent strip bottom", 5, 55, colAccent},
                                  {"header right of the strip", 6, 55, colPanel},
                                  {"background below the header", 3, 56, colBackground},
                                  {"background left of the content", 10, 300, colBackground},
                                  {"background above the footer", -3, -57, colBackground},
                                  {"footer band left", 3, -56, colPanel},
                                  {"footer band bottom right", -1, -1, colPanel}};

// Every probe's pixel against its colour. Another process's window reaches the screen a little later
// than its paint: pictures are taken until all probes show their colours or the time is up; then the
// failure names each probe of the last picture that differs and the colour found.
void expectPixels(HWND w, const char* page, std::vector<Probe> probes, bool withFrame = false) {
    if (withFrame) probes.insert(probes.begin(), frame.begin(), frame.end());
    Capture c;
    auto at = [&](const Probe& p) {
        return c.at(p.x < 0 ? c.width + p.x : p.x, p.y < 0 ? c.height + p.y : p.y);
    };
    waitFor(
        [&] {
            c = capture(w);
            if (c.width <= 400 || c.height <= 400) return false;
            for (const Probe& p : probes)
                if (at(p) != p.want) return false;
            return true;
        },
        15000);
    ASSERT_GT(c.width, 400) << page;
    ASSERT_GT(c.height, 400) << page;
    for (const Probe& p : probes)
        EXPECT_EQ(hex(at(p)), hex(p.want)) << page << ": " << p.what << " at (" << p.x << ", " << p.y << ")";
}
void expectPage(HWND w, const char* page, std::vector<Probe> probes) { expectPixels(w, page, probes, true); }

// Footer buttons are 32 high at H - 44; a pixel 3 in from the left edge on the middle row is fill.
int btnX(int fromRight) { return -fromRight + 3; }
const int btnY = -44 + 16;

void clickAt(HWND w, int x, int y) {
    RECT c{};
    GetClientRect(w, &c);
    click(w, x < 0 ? c.right + x : x, y < 0 ? c.bottom + y : y);
}
void clickBack(HWND w) { clickAt(w, -304 + 44, btnY); }

// The checkbox square's fill is read left of the tick at (27, 225).
// Another process's window reaches the screen a little later than its paint: poll until the pixel
// shows the colour (true) or the time is up (false, with the colour last seen in got).
bool shows(HWND w, int x, int y, COLORREF want, COLORREF* got = nullptr) {
    COLORREF seen = 0;
    bool ok = waitFor(
        [&] {
            Capture c = capture(w);
            seen = c.at(x < 0 ? c.width + x : x, y < 0 ? c.height + y : y);
            return seen == want;
        },
        15000);
    if (got) *got = seen;
    return ok;
}
#define EXPECT_SHOWS(w, x, y, want, what)                                                                    \
    do {                                                                                                     \
        COLORREF got_ = 0;                                                                                   \
        EXPECT_TRUE(shows(w, x, y, want, &got_)) << what << ": want " << hex(want) << ", got " << hex(got_); \
    } while (0)

struct Wizard {
    Profile profile;
    Proc proc;
    HWND window = nullptr;
    // Extra environment on top of the private profile; the test tools come first on PATH.
    explicit Wizard(const std::map<std::wstring, std::wstring>& extra = {}) {
        deleteKeyTree(uninstallKey);
        Launch l;
        l.env = profile.env();
        for (const auto& [k, v] : extra) l.env[k] = v;
        l.pathFirst = {toolsDir()};
        proc = start(l);
        window = waitWizard(proc);
    }
    ~Wizard() {
        if (window && IsWindow(window)) PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(proc.waitExit(10000).value_or(99), 0u) << "the wizard's exit";
        deleteKeyTree(uninstallKey);
    }
    Wizard(const Wizard&) = delete;
    Wizard& operator=(const Wizard&) = delete;
};
} // namespace

TEST(WizardPixels, PaletteOfWelcomeAndFolder) {
    Wizard wz;
    HWND w = wz.window;
    ASSERT_TRUE(w);

    expectPage(w, "welcome",
               {{"Next, enabled primary", btnX(206), btnY, colAccent},
                {"Cancel, enabled secondary", btnX(108), btnY, colButton},
                {"no Back on this page", btnX(304), btnY, colPanel}});

    clickNext(w);
    ASSERT_TRUE(waitFor([&] { return fieldVisible(w); }, 5000));
    expectPage(w, "folder",
               {{"Back, enabled secondary", btnX(304), btnY, colButton},
                {"Next, enabled primary", btnX(206), btnY, colAccent},
                {"Cancel, enabled secondary", btnX(108), btnY, colButton},
                {"Browse, enabled secondary", 468 + 3, 166 + 15, colButton},
                {"checkbox ticked", 24 + 3, 214 + 11, colAccent},
                {"right of the checkbox square", 24 + 22, 214 + 11, colBackground}});
    clickAt(w, 30, 225);
    EXPECT_SHOWS(w, 24 + 3, 214 + 11, colTrack, "checkbox unticked");
}

TEST(WizardPixels, DisabledCancelWhileInstalling) {
    TempDir gate(L"gate");
    // The shortcuts through PowerShell, whose stand-in can hold the worker: in-process nothing would.
    NoShellLinkClass noShellLink;
    ASSERT_TRUE(noShellLink.gone());
    Wizard wz({{L"METERLYN_PS_GATE", gate.path}});
    HWND w = wz.window;
    ASSERT_TRUE(w);
    clickNext(w);
    ASSERT_TRUE(waitFor([&] { return fieldVisible(w); }, 5000));
    clickNext(w);
    // The worker's first shortcut waits at the gate: the progress page stays up with busy set.
    ASSERT_TRUE(waitFor([&] { return fileExists(gate / L"arrived-1"); }, 60000))
        << "the installation never got to its shortcuts";
    expectPage(w, "progress",
               {{"Cancel, disabled", btnX(108), btnY, colButtonOff},
                {"no Next on this page", btnX(206), btnY, colPanel},
                {"progress track, right end", -24 - 3, 118 + 8, colTrack},
                {"progress fill, left end", 24 + 3, 118 + 8, colAccent}});
    EXPECT_TRUE(waitFor([&] { return !fieldVisible(w); }, 5000));
    // A click on the disabled Cancel does nothing: the window stays.
    clickAt(w, btnX(108) + 20, btnY);
    EXPECT_TRUE(IsWindow(w));
    for (int n = 1; n <= 4; ++n) writeFile(gate / (L"release-" + std::to_wstring(n)), "");
    ASSERT_TRUE(waitFor(
        [&] {
            Capture c = capture(w);
            return c.at(c.width - 108 + 3, c.height - 28) == colAccent;
        },
        60000))
        << "the done page with its primary Finish button never came";
}

TEST(WizardClicks, PagesCheckboxAndEmptyField) {
    Wizard wz;
    HWND w = wz.window;
    ASSERT_TRUE(w);
    ASSERT_FALSE(fieldVisible(w));
    clickNext(w);
    ASSERT_TRUE(waitFor([&] { return fieldVisible(w); }, 5000));
    EXPECT_EQ(readField(w), wz.profile.defaultInstallDir());
    clickBack(w);
    EXPECT_TRUE(waitFor([&] { return !fieldVisible(w); }, 5000));
    expectPixels(w, "welcome again", {{"no Back on the welcome page", btnX(304), btnY, colPanel}});
    clickNext(w);
    EXPECT_TRUE(waitFor([&] { return fieldVisible(w); }, 5000)) << "the field is hidden on the folder page";

    struct Case {
        const char* what;
        std::vector<POINT> clicks;
        COLORREF after;
    };
    // Each case starts from the ticked box.
    const Case cases[] = {
        {"one click on the square", {{30, 225}}, colTrack},
        {"one click on the label", {{200, 220}}, colTrack},
        {"a double click arrives as two clicks", {{30, 225}, {30, 225}}, colAccent},
        {"right edge excluded", {{304, 220}}, colAccent},
        {"last pixel inside", {{303, 235}}, colTrack},
        {"bottom edge excluded", {{100, 236}}, colAccent},
        {"left of the box", {{23, 225}}, colAccent},
        {"first pixel inside", {{24, 214}}, colTrack},
    };
    ASSERT_TRUE(shows(w, 24 + 3, 214 + 11, colAccent)) << "not ticked at first";
    for (const Case& c : cases) {
        for (POINT p : c.clicks) click(w, p.x, p.y);
        EXPECT_SHOWS(w, 24 + 3, 214 + 11, c.after, c.what);
        // A witness toggle must show the other colour; were the case's clicks to have toggled the box
        // unseen, it would not.
        COLORREF other = c.after == colAccent ? colTrack : colAccent;
        click(w, 30, 225);
        ASSERT_TRUE(shows(w, 24 + 3, 214 + 11, other))
            << c.what << ": the box is not where the clicks left it";
        if (other != colAccent) {
            click(w, 30, 225);
            ASSERT_TRUE(shows(w, 24 + 3, 214 + 11, colAccent)) << c.what;
        }
    }

    // Only white space in the field reads as empty: Next alerts and the page stays.
    writeField(w, L" \t\u3000\u00A0 ");
    clickNext(w);
    EXPECT_EQ(utf8(takeMessageBox(wz.proc)), "请选择安装文件夹。");
    EXPECT_TRUE(waitFor([&] { return fieldVisible(w); }, 5000));
    EXPECT_EQ(readField(w), L" \t\u3000\u00A0 ");
}

// One GDI object leaked per paint fills the process's handle table long before the end; after that no
// memory DC or bitmap can be made and the window keeps its old picture. So after the repaints a change
// of state must still show.
TEST(WizardPaint, ManyRepaintsStillPaintTheFullPicture) {
    Wizard wz;
    HWND w = wz.window;
    ASSERT_TRUE(w);
    clickNext(w);
    ASSERT_TRUE(waitFor([&] { return fieldVisible(w); }, 5000));
    // WM_PAINT posted directly runs the whole paint each time (the paint never looks at the invalid
    // region). Each batch ends with a posted click on the checkbox: once the box shows it, the batch
    // before it has been painted and the queue is empty again.
    const int batches = 14, batch = 5000;
    bool ticked = true;
    DWORD t0 = GetTickCount();
    for (int b = 0; b < batches; ++b) {
        for (int i = 0; i < batch; ++i) ASSERT_TRUE(PostMessageW(w, WM_PAINT, 0, 0)) << b * batch + i;
        PostMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(30, 225));
        ticked = !ticked;
        COLORREF got = 0;
        ASSERT_TRUE(waitFor(
            [&] {
                Capture c = capture(w);
                got = c.at(24 + 3, 214 + 11);
                return got == (ticked ? colAccent : colTrack);
            },
            120000))
            << "after " << (b + 1) * batch << " paints the box shows " << hex(got);
    }
    std::printf("%d posted paints handled in %lu ms\n", batches * batch, GetTickCount() - t0);
    ASSERT_TRUE(ticked);
    clickAt(w, 30, 225);
    EXPECT_SHOWS(w, 24 + 3, 214 + 11, colTrack, "checkbox unticked after the repaints");
    expectPage(w, "folder after the repaints",
               {{"Back", btnX(304), btnY, colButton}, {"Next", btnX(206), btnY, colAccent}});
    clickBack(w);
    EXPECT_SHOWS(w, btnX(304), btnY, colPanel, "no Back on the welcome page after the repaints");
}
