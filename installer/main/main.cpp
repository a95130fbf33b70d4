// Process entry: the Windows GUI entry point hands the parsed arguments to the wizard.
#include "main/startup.h"
#include "sys/api.h"

#include <cstdlib>
#include <windows.h>

// ExitProcess rather than a return: a background task may still run when a failure has ended the wizard,
// and returning would destroy the globals it works on (static destructors) before the process ends it.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    sys::searchSystemFolderOnly(); // before any window, COM or shell call loads a library by name
    ExitProcess(UINT(runWizard(__argc, __wargv)));
}
