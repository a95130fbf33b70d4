// The uninstall worker, and the removal of the install folder once the uninstaller has ended.
#pragma once
#include <string>

void runUninstall();
// Starts the detached shell that removes the install folder, if the worker asked for it. Called as the
// process ends: Windows cannot delete a running executable, so the folder can go only after we exit.
void finishRemoval();
// The command the removal shell runs, and the environment variables it reads the paths from.
std::string removalCommand(bool ownFolder);
