// Starting a program as the signed-in user, whatever this process's own token.
#pragma once
#include <string>

// Whether this process runs with an elevated token. True when the token cannot be read: a doubt must
// never end in a start with our own rights.
bool runsElevated();
// Has the desktop's shell start path, without arguments, in folder, as it starts what the user opens, so
// that the program gets the shell's token: the user's ordinary one. Empty on success, else why not.
std::string startThroughShell(const std::string& path, const std::string& folder);
