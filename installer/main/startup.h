// Process start-up and the helpers every part shares.
#pragma once
#include <windows.h>

#include <string>

// Decides the mode from the arguments and the executable's own file name.
bool isUninstallMode(int argc, wchar_t** argv);
void alert(const std::string& title, const std::string& text);
HICON loadAppIcon();
void applyWindowIcon(HWND window);
// The whole life of the process; returns the exit status, which is always 0.
int runWizard(int argc, wchar_t** argv);
