// Starting console tools: found through PATH and PATHEXT only, started hidden and without a console.
#pragma once
#include <string>
#include <vector>
#include <windows.h>

// Full path of program in the folders of PATH, trying the extensions of PATHEXT. The current folder and
// empty or relative PATH entries are never searched. Empty when not found.
std::string findProgram(const std::string& name);
// One argument quoted by the rules that CommandLineToArgvW and the C runtime undo.
std::string quoteArg(const std::string& arg);

struct RunResult {
    std::string failure; // why it could not be started; empty when it ran
    DWORD exitCode = 0;
    std::string output; // standard output and error together, when captured
};
// Runs name (searched as above) with args, hidden, and waits for it to end.
RunResult runTool(const std::string& name, const std::vector<std::string>& args, bool capture);
// Starts a program by its full path with no arguments in folder, without waiting; false on failure.
bool startProgram(const std::string& path, const std::string& folder);
