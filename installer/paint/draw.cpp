/*
 * Draws the shapes, text, buttons and progress bar that the pages are built from, all straight
 * through GDI. A shape gets its brush and pen from ShapeColour, which selects them on construction
 * and puts the old ones back on destruction. Text goes through drawText, with drawStr for one line
 * and drawWrap for several. Buttons and the bar are built from these, and an enabled button also
 * records its rectangle in wiz.hits, so drawing a page also builds its list of click areas.
 */
#include "paint/draw.h"
#include "sys/api.h"
#include "sys/text.h"
#include "wizard/state.h"

#include <string>

// The negative heights passed at start-up ask for a character height in pixels; a positive one
// would count the line's internal leading too. The caller owns the font.
HFONT mkFont(int32_t height, int weight, const std::string& face) {
    return w32::CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, 134 /* GB2312_CHARSET */, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, 5 /* CLEARTYPE_QUALITY */, VARIABLE_PITCH | FF_DONTCARE,
                            utf16Ptr(face));
}

selection selBrush(HDC dc, COLORREF colour) {
    HGDIOBJ brush = w32::CreateSolidBrush(colour);
    HGDIOBJ pen = w32::CreatePen(PS_SOLID, 1, colour);
    HGDIOBJ oldBrush = w32::SelectObject(dc, brush);
    HGDIOBJ oldPen = w32::SelectObject(dc, pen);
    return {oldBrush, oldPen, brush, pen};
}

// The old objects go back first: GDI does not delete a brush or pen properly while a DC still has
// it selected.
void unsel(HDC dc, HGDIOBJ oldBrush, HGDIOBJ oldPen, HGDIOBJ brush, HGDIOBJ pen) {
    w32::SelectObject(dc, oldBrush);
    w32::SelectObject(dc, oldPen);
    w32::DeleteObject(brush);
    w32::DeleteObject(pen);
}

namespace {
// Keeps a shape's brush and pen selected for its lifetime and releases both on every way out.
struct ShapeColour {
    HDC dc;
    selection s;
    ShapeColour(HDC d, COLORREF c) : dc(d), s(selBrush(d, c)) {}
    ~ShapeColour() { unsel(dc, s.oldBrush, s.oldPen, s.brush, s.pen); }
    ShapeColour(const ShapeColour&) = delete;
    ShapeColour& operator=(const ShapeColour&) = delete;
};

void drawText(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, const std::string& text, COLORREF colour,
              HFONT font, UINT format) {
    // The font stays selected afterwards, and a null font draws with whichever one the DC already
    // holds.
    if (font) w32::SelectObject(dc, font);
    w32::SetBkMode(dc, TRANSPARENT);
    w32::SetTextColor(dc, colour);
    Utf16 t = utf16Ptr(text);
    RECT r{x, y, x + w, y + h};
    w32::DrawTextW(dc, t, int(t.w.size()), &r, format);
}
} // namespace

void fillRectC(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, COLORREF colour) {
    ShapeColour c(dc, colour);
    // The pen has the fill's colour, so the outline is part of the area. Rectangle leaves out the
    // right and bottom edges, so exactly w by h pixels are covered.
    w32::Rectangle(dc, x, y, x + w, y + h);
}

void fillRound(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t corner, COLORREF colour) {
    ShapeColour c(dc, colour);
    w32::RoundRect(dc, x, y, x + w, y + h, corner, corner);
}

void drawStr(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, const std::string& text, COLORREF colour,
             HFONT font, uint32_t flags) {
    drawText(dc, x, y, w, h, text, colour, font, flags | DT_SINGLELINE | DT_NOPREFIX);
}

void drawWrap(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, const std::string& text, COLORREF colour,
              HFONT font) {
    drawText(dc, x, y, w, h, text, colour, font, DT_WORDBREAK | DT_NOPREFIX);
}

void drawBtn(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, const std::string& label, int64_t id,
             bool enabled, bool primary) {
    // Disabled wins over primary, so a primary button that is off looks like any other that is
    // off.
    COLORREF fill = !enabled ? colButtonOff : primary ? colAccent : colButton;
    COLORREF ink = !enabled ? colMuted : primary ? colOnAccent : colText;
    fillRound(dc, x, y, w, h, 8, fill);
    drawStr(dc, x, y, w, h, label, ink, wiz.bodyFont, DT_CENTER | DT_VCENTER);
    if (enabled) wiz.hits.push_back({id, {x, y, x + w, y + h}});
}

void paintBar(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h) {
    fillRound(dc, x, y, w, h, h, colTrack);
    int64_t p = wiz.progress;
    int32_t clamped = p < 0 ? 0 : p > 100 ? 100 : int32_t(p);
    int32_t filled = w * clamped / 100;
    // A fill narrower than the bar's height could not hold the round ends. With w 500 and h 16, 1%
    // gives 5 pixels and is widened to 16, while 50% gives 250 and stays.
    if (clamped > 0 && filled < h) filled = h;
    if (clamped > 0) fillRound(dc, x, y, filled, h, h, colAccent);
    // No printf: its formatter (floating point and all) would be linked in for this one label.
    std::string label = std::to_string(clamped) + "%";
    drawStr(dc, x, y, w, h, label, colText, wiz.smallFont, DT_CENTER | DT_VCENTER);
}
