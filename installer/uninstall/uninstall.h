// The uninstall worker, and the removal of the install folder as the uninstaller ends.
#pragma once
#include <string>
#include <windows.h>

void runUninstall();
// Removes the install folder, if the worker asked for it: sweeps it once more, moves our own running
// file out under a unique name (Windows cannot delete a running executable, but renames it), removes
// the folder, and starts a hidden shell that deletes only that one file after we have exited. Runs once
// however often it is called; called as the process ends, whichever way it ends.
void finishRemoval() noexcept;
// The name the running uninstaller's file is renamed to, beside the folder or in it: unique by process,
// time and attempt, of which there are asideTries at most.
std::string asideName(DWORD pid, ULONGLONG tick, unsigned attempt);
inline constexpr unsigned asideTries = 100;
// The command the removal shell runs; it reads the file's path from METERLYN_SELF.
std::string removalCommand();
