// The uninstall worker, and the removal of the install folder as the uninstaller ends.
#pragma once
#include <string>
#include <windows.h>

void runUninstall();
// Removes the install folder, if the worker asked for it: sweeps it once more, moves our own running
// file (Windows cannot delete a running executable, but renames it) into a folder of our own beside it
// (or, where none can be made there, in it), removes the folder, and starts a hidden shell that deletes
// only our file from that folder aside after we have exited, then the folder aside. Runs once
// however often it is called; called as the process ends, whichever way it ends.
void finishRemoval() noexcept;
// Where the running uninstaller's file is moved to, relative to the folder that takes it: a new folder
// unique by process, time and attempt (of which there are asideTries at most), and asideFile in it.
std::string asideName(DWORD pid, ULONGLONG tick, unsigned attempt);
inline constexpr unsigned asideTries = 100;
inline constexpr char asideFile[] = "uninstall.tmp";
// The command the removal shell runs; it reads the folder aside's full path from METERLYN_ASIDE and names
// nothing else.
std::string removalCommand();
