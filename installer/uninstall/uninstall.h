// The uninstall worker, and the removal of the install folder as the uninstaller ends.
#pragma once
#include <string>

void runUninstall();
// Removes the install folder, if the worker asked for it: sweeps it once more, moves our own running
// file out under a unique name (Windows cannot delete a running executable, but renames it), removes
// the folder, and starts a hidden shell that deletes only that one file after we have exited. Runs once
// however often it is called; called as the process ends, whichever way it ends.
void finishRemoval() noexcept;
// The command the removal shell runs; it reads the file's path from METERLYN_SELF.
std::string removalCommand();
