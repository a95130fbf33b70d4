// The one process-wide record of the wizard. The UI thread owns it, except the shared fields that the
// background tasks write (progress, statusText, errorText, stopping, installDir, leftovers): those are read
// and written under `lock`, held only for the copy.
#pragma once
#include <windows.h>

#include "sys/threads.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Page numbers; the same values name different pages in the two modes.
enum : int64_t {
    pageWelcome = 0,
    pageFolder = 1,
    pageProgress = 2,
    pageDone = 3,
    pageExisting = 4,
    pageRunning = 5
};
enum : int64_t { pageConfirm = 0, pageRemoving = 1, pageRemoved = 2 };

// Click ids.
enum : int64_t {
    idNext = 1,
    idBack,
    idCancel,
    idBrowse,
    idDesktopToggle,
    idFinish,
    idUninstall,
    idUpdate,
    idOverwrite,
    idStop
};

// Private messages from the background tasks; wmAppDamaged from the check of the installer's own file.
enum : UINT { wmAppProgress = WM_APP + 1, wmAppDone, wmAppFail, wmAppStopped, wmAppDamaged };

struct hit {
    int64_t id;
    RECT r;
};

struct WizardState {
    bool uninstallMode = false;
    bool busy = false;
    std::atomic<bool> stopping{false};
    int64_t state = 0;
    int64_t resumeState = 0;
    std::atomic<int64_t> progress{0};
    std::string statusText;
    std::string errorText;
    std::string installDir;
    // The install folder whose open folders above the user accepted at the warning's question; written
    // before the worker starts, read by it.
    std::string acceptedAbove;
    bool existingFound = false;
    std::string existingDir;
    std::string existingVersion;
    // Uninstall mode: the registered installation in another folder that this older copy's uninstaller
    // leaves alone; empty when this copy is the registered installation (or none is registered).
    std::string keptInstallDir;
    // What the uninstall could not remove, one path a line; written by the worker before its end.
    std::string leftovers;
    bool createDesktopShortcut = true;
    // Windows runs what is started as administrator under a separate account (administrator protection):
    // the welcome page then sends nobody to an elevation that is refused. Read once at start.
    bool adminProtection = false;
    bool damageTold = false; // the alert about a damaged installer file was shown
    int dialogsOpen = 0;     // DialogOpen
    std::vector<hit> hits;

    std::atomic<HWND> mainWindow{nullptr}; // read by the workers before each post
    HWND pathEdit = nullptr;
    HINSTANCE moduleHandle = nullptr;
    HCURSOR arrowCursor = nullptr;
    HICON appIcon = nullptr;
    HBRUSH backgroundBrush = nullptr, panelBrush = nullptr;
    HFONT titleFont = nullptr, bodyFont = nullptr, smallFont = nullptr, bigFont = nullptr;

    Lock lock;

    // Test hook, zero in use: this many of the next final posts are refused, as a full queue refuses them.
    std::atomic<int> refusedPosts{0};
};

extern WizardState wiz;

// Copies of the shared texts, and their writes, under the lock.
std::string readShared(const std::string& field);
void writeShared(std::string& field, std::string value);
// A worker's report: progress and statusText written, then wmAppProgress posted while the window lives.
void report(int64_t progress, const std::string& status);
// Posts a task's final message to the wizard window. A post that the queue refuses is tried again after
// a pause until it is taken (the queue drains as the UI thread runs), while the window lives; it never
// throws, so it can be a task's last act.
void postApp(UINT message);
// How many final messages the calling thread has posted: lets a task's starter see whether one went.
int finalPostsHere();
