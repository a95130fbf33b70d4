// Process start-up and the helpers every part shares.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>

// Decides the mode from the arguments and the executable's own file name.
bool isUninstallMode(int argc, wchar_t** argv);
void alert(const std::string& title, const std::string& text);
// A warning's Yes/No question, No the default; IDYES or IDNO (IDNO too when the box cannot be shown).
int ask(const std::string& title, const std::string& text);
HICON loadAppIcon();
void applyWindowIcon(HWND window);
// Top-left corner of the 600 x 520 window centred on a screen of that size.
POINT windowOrigin(int32_t width, int32_t height);
// Registers the wizard class and creates the window and, in install mode, the hidden folder field;
// false after the failure was shown.
bool createWindows();
// Whether an installer must not run: elevated, as another account than the one signed in to its
// session, which the shell's user names where known and else the session's. Accounts are SIDs' bytes;
// an empty one is unknown, and an unknown never refuses.
bool elevatedIntoAnotherAccount(const std::string& own, const std::string& shell, const std::string& session,
                                bool elevated);
// What the user is told then, the accounts by name. With administrator protection on (adminProtectionOn)
// every elevation runs as Windows' own separate account, and the user is told to start us normally.
std::string anotherAccountText(const std::string& own, const std::string& signedIn, bool uninstallMode,
                               bool adminProtection);
// One wizard per user session, whatever the mode. True when this process may open its wizard; false
// when another process's wizard is open, which has then been brought to the front instead. A guard held
// with no wizard on screen (its process opening one, or finishing after it) is waited for a few seconds,
// after which an alert says so and this process opens nothing. A guard that
// cannot be made or opened (an elevated wizard's) is not waited for: its shown wizard is brought forward,
// and without one this process opens its own.
bool takeGuard();
// Ends the guard, as the process's last act (runWizard): another start may open its wizard from now on.
// On the UI thread, which took it.
void releaseGuard();
// The whole life of the process; returns the exit status, which is always 0.
int runWizard(int argc, wchar_t** argv);
