#include "wizard/state.h"
#include "sys/api.h"

WizardState wiz;

std::string readShared(const std::string& field) {
    Locked guard(wiz.lock);
    return field;
}

void writeShared(std::string& field, std::string value) {
    Locked guard(wiz.lock);
    field = std::move(value);
}

void report(int64_t progress, const std::string& status) {
    wiz.progress = progress;
    writeShared(wiz.statusText, status);
    if (HWND w = wiz.mainWindow) w32::PostMessageW(w, wmAppProgress, 0, 0);
}

namespace {
thread_local int finalPosts = 0;

bool refusedByTest() {
    int n = wiz.refusedPosts;
    while (n > 0 && !wiz.refusedPosts.compare_exchange_weak(n, n - 1)) {
    }
    return n > 0;
}
} // namespace

void postApp(UINT message) {
    ++finalPosts;
    try {
        for (;;) {
            HWND w = wiz.mainWindow;
            if (!refusedByTest() && w32::PostMessageW(w, message, 0, 0)) return;
            // Gone windows take no messages; without one there is nobody left to tell.
            if (!w || !wiz.mainWindow) return;
            Sleep(20);
        }
    } catch (...) {
        // PostMessageW could not be bound: no message can reach the window at all.
    }
}

int finalPostsHere() { return finalPosts; }
