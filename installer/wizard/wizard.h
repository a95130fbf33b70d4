// The wizard's behaviour: window procedure, click dispatch and the page handlers.
#pragma once
#include <windows.h>

#include <cstdint>
#include <exception>

LRESULT CALLBACK wndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void onClick(int64_t id);
void goNext();
void goBack();
void goCancel();
void goFinish();
void startOverwrite();
void beginInstall();
void doStop();
void startUninstall();
void showField();
void hideField();
void repaint();
// Sets busy; while it is set Windows is told why the session should not end now.
void setBusy(bool busy);
void setPage(int64_t page);

// Held while a dialog of ours runs its own message loop (an alert, the folder picker): a damaged-file
// verdict that arrives meanwhile is told once the last of them has closed, never from inside its loop.
struct DialogOpen {
    DialogOpen();
    ~DialogOpen();
    DialogOpen(const DialogOpen&) = delete;
    DialogOpen& operator=(const DialogOpen&) = delete;
};

// A failure caught inside the window procedure, for the message loop to rethrow outside the callback.
extern std::exception_ptr pendingFailure;
