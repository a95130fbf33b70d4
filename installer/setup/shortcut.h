// Shortcut files (.lnk): the shell-link object first, a hidden PowerShell when that fails.
#pragma once
#include <string>

extern const char shortcutScript[];
std::string quoteForScript(const std::string& value);
std::string createShortcut(const std::string& shortcutPath, const std::string& targetPath,
                           const std::string& workingFolder);
std::string createShortcutCOM(const std::string& shortcutPath, const std::string& targetPath,
                              const std::string& workingFolder);
// The file the link at shortcutPath points at, read through the shell-link object (on a COM apartment
// of its own for the call); empty when it cannot be read.
std::string shortcutTarget(const std::string& shortcutPath);
