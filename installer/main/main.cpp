// Process entry: the Windows GUI entry point hands the parsed arguments to the wizard.
#include "main/startup.h"

#include <cstdlib>
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return runWizard(__argc, __wargv); }
