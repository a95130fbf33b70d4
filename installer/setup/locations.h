// Well-known places, computed anew from the shell and the environment on every call.
#pragma once
#include <string>

std::string exePath();
std::string defaultInstallDir();
// The links in the shell's Start-menu Programs folder and on the shell's desktop; the environment's
// profile folders where the shell will not say.
std::string startMenuLnk();
std::string desktopLnk();
// Where the desktop link lies under the profile, the desktop's usual place and where earlier
// installers put it whatever the shell showed.
std::string profileDesktopLnk();
std::string appDataDir();
bool samePath(const std::string& a, const std::string& b);
