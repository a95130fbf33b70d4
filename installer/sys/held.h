// Waiting out a program that holds a file open for a moment (a virus scanner reading it), shared by the
// whole-file writes and the walk on handles.
#pragma once
#include <windows.h>

// How long an operation on a file that another program holds open is tried again before it fails.
inline constexpr unsigned heldPatienceMs = 5000;

// A program that holds a file open (a virus scanner reading it) lets go within moments. An open of such a
// file fails as a sharing or lock violation; an access denial there is the file's own (a read-only file,
// a folder, a file the user may not write) and does not change by waiting. (A delete tells a mapped
// image apart by its step: deleteOpened.)
inline bool heldElsewhere(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Runs op (a Windows error code, 0 for success) again while held(error) says that another program holds
// the file, for heldPatienceMs at most; `wait` false runs it once.
template <typename Op, typename Held> DWORD patiently(Op op, Held held, bool wait = true) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        DWORD e = op();
        if (e == 0 || !wait || !held(e) || GetTickCount64() - start >= heldPatienceMs) return e;
        Sleep(100);
    }
}
