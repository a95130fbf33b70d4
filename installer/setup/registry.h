// Everything the product keeps in the registry, all under HKEY_CURRENT_USER.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

LSTATUS setRegSZ(HKEY key, const std::string& name, const std::string& text);
void setRegDW(HKEY key, const std::string& name, uint32_t value);
std::string writeUninstallReg(const std::string& installDir);
std::string queryRegSZ(HKEY key, const std::string& name);
void detectInstall();
// The registered installation's folder when it is not folder and still holds the application: the
// installation Windows lists lives elsewhere. Empty otherwise (nothing registered, the same folder, or
// a registered folder without the application).
std::string otherInstallation(const std::string& folder);
void deleteUninstallReg();
void clearAutoStart();
// Bytes rounded up to whole KiB.
uint32_t kib(unsigned long long bytes);
