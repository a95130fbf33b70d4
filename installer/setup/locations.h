// Well-known places, computed anew from the environment on every call.
#pragma once
#include <string>

std::string exePath();
std::string defaultInstallDir();
std::string startMenuLnk();
std::string desktopLnk();
std::string appDataDir();
bool samePath(const std::string& a, const std::string& b);
