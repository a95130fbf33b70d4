// Composition of the wizard's picture: header, page content, footer, double-buffered.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

void paintWizard(HWND window, HDC dc);
void paintHeader(HDC dc, int32_t w, const std::string& title, const std::string& subtitle);
void paintContent(HDC dc, int32_t w, int32_t h);
void paintFooter(HDC dc, int32_t w, int32_t h);
