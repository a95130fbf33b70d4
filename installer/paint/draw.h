// Palette, fonts and the drawing primitives every page shares.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// Holds the wizard's palette and declares the drawing calls that the pages use. Colours are
// COLORREF values, with blue in the high byte and red in the low one: 0x381F05 is red 05, green
// 1F, blue 38. Positions are pixels in the DC, and w and h are sizes, not right and bottom edges.
inline constexpr COLORREF colBackground = 0x381F05;
inline constexpr COLORREF colPanel = 0x4F2E05;
inline constexpr COLORREF colAccent = 0xE5D54A;
inline constexpr COLORREF colText = 0xF2F2F2;
inline constexpr COLORREF colMuted = 0x99A8B2;
inline constexpr COLORREF colTrack = 0x2A3D4A;
inline constexpr COLORREF colButtonOff = 0x382408;
inline constexpr COLORREF colButton = 0x624A18;
inline constexpr COLORREF colOnAccent = 0x051F38;

HFONT mkFont(int32_t height, int weight, const std::string& face);

// What selBrush hands to unsel: the two objects to select back, and the two it created, which
// unsel deletes.
struct selection {
    HGDIOBJ oldBrush, oldPen, brush, pen;
};
selection selBrush(HDC dc, COLORREF colour);
void unsel(HDC dc, HGDIOBJ oldBrush, HGDIOBJ oldPen, HGDIOBJ brush, HGDIOBJ pen);

void fillRectC(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, COLORREF colour);
void fillRound(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, int32_t corner, COLORREF colour);
void drawStr(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, const std::string& text, COLORREF colour,
             HFONT font, uint32_t flags);
void drawWrap(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, const std::string& text, COLORREF colour,
              HFONT font);
// Leaves a click area in wiz.hits only when enabled, so the list must be cleared before each
// repaint.
void drawBtn(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h, const std::string& label, int64_t id,
             bool enabled, bool primary);
void paintBar(HDC dc, int32_t x, int32_t y, int32_t w, int32_t h);
