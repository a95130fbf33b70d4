// The (progress, status text) pairs that the wizard announces, each taken at the moment it is announced:
// when a worker calls PostMessageW with one of the private messages, and when the UI thread calls
// InvalidateRect on the wizard before any worker has posted (beginInstall's repaint of the progress
// page; later repaints read the fields when a message arrives, which is what this avoids). A post is
// asynchronous, so the fields read when a message arrives may already hold a later pair; here the system
// function's entry is patched for the time of a Tap with a jump to a recorder, which notes the pair and then
// calls the original code (put back for that one call).
#pragma once
#include "wizard/state.h"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace reports {

struct Pair {
    UINT message; // the private message posted, or 0 for a repaint
    int64_t progress;
    std::string status;
    bool operator==(const Pair& o) const {
        return message == o.message && progress == o.progress && status == o.status;
    }
};

inline std::mutex lock;
inline std::vector<Pair> seen;
inline bool posted = false; // a worker has posted since the Tap began

// One patched entry: 12 bytes, mov rax, hook; jmp rax.
struct Patch {
    unsigned char* entry = nullptr;
    unsigned char original[12] = {}, jump[12] = {0x48, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xE0};
    void write(const unsigned char* bytes) {
        DWORD old = 0;
        VirtualProtect(entry, sizeof original, PAGE_EXECUTE_READWRITE, &old);
        std::memcpy(entry, bytes, sizeof original);
        VirtualProtect(entry, sizeof original, old, &old);
        FlushInstructionCache(GetCurrentProcess(), entry, sizeof original);
    }
    void install(const char* name, void* hook) {
        entry = reinterpret_cast<unsigned char*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name));
        std::memcpy(original, entry, sizeof original);
        std::memcpy(jump + 2, &hook, sizeof hook);
        write(jump);
    }
};
inline Patch post, invalidate;

inline void note(UINT message) {
    const Pair p{message, wiz.progress.load(), readShared(wiz.statusText)};
    if (message == 0 && !seen.empty() && seen.back() == p) return; // the same repaint asked twice
    seen.push_back(p);
}

inline BOOL WINAPI postHook(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    std::lock_guard<std::mutex> g(lock);
    if (w && w == wiz.mainWindow.load() && m >= wmAppProgress && m <= wmAppStopped) {
        note(m);
        posted = true;
    }
    post.write(post.original);
    BOOL r = reinterpret_cast<decltype(&PostMessageW)>(post.entry)(w, m, wp, lp);
    post.write(post.jump);
    return r;
}

inline BOOL WINAPI invalidateHook(HWND w, const RECT* r, BOOL erase) {
    std::lock_guard<std::mutex> g(lock);
    if (!posted && w && w == wiz.mainWindow.load()) note(0);
    invalidate.write(invalidate.original);
    BOOL res = reinterpret_cast<decltype(&InvalidateRect)>(invalidate.entry)(w, r, erase);
    invalidate.write(invalidate.jump);
    return res;
}

// Records while it lives.
struct Tap {
    Tap() {
        std::lock_guard<std::mutex> g(lock);
        seen.clear();
        posted = false;
        post.install("PostMessageW", reinterpret_cast<void*>(&postHook));
        invalidate.install("InvalidateRect", reinterpret_cast<void*>(&invalidateHook));
    }
    ~Tap() {
        std::lock_guard<std::mutex> g(lock);
        post.write(post.original);
        invalidate.write(invalidate.original);
    }
    Tap(const Tap&) = delete;
    Tap& operator=(const Tap&) = delete;
    std::vector<Pair> taken() {
        std::lock_guard<std::mutex> g(lock);
        return seen;
    }
};

inline std::string str(const std::vector<Pair>& v) {
    std::string s;
    for (const Pair& p : v)
        s += "[" +
             std::string(p.message == 0               ? "repaint"
                         : p.message == wmAppProgress ? "progress"
                         : p.message == wmAppDone     ? "done"
                                                      : "other") +
             " " + std::to_string(p.progress) + " " + p.status + "]";
    return s;
}

} // namespace reports
