// Test-only: starting a process limited, or elevated. Wine links a second token to the one it gives every
// process started from Linux, and which is which changed: Wine 8 starts it elevated
// (TokenElevationTypeFull) with a limited token linked, Wine 10 limited (TokenElevationTypeLimited, not
// elevated) with a full token linked. That linked token, made a primary token, starts a child of the
// other kind. Windows refuses this for want of a privilege that no ordinary program holds: the product
// never does it, only the tests' launchers.
#pragma once
#include <windows.h>

namespace winutil {

// The TokenElevationType of a process (TokenElevationTypeDefault, Full or Limited); 0 when unreadable.
inline int elevationType(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return 0;
    TOKEN_ELEVATION_TYPE type{};
    DWORD n = 0;
    BOOL read = GetTokenInformation(token, TokenElevationType, &type, sizeof type, &n);
    CloseHandle(token);
    return read ? int(type) : 0;
}

// Whether the process's token is elevated (TokenElevation); false when unreadable.
inline bool isElevated(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD n = 0;
    BOOL read = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &n);
    CloseHandle(token);
    return read && elevation.TokenIsElevated;
}

// CreateProcessW with a token of the kind asked for: ours when it is of that kind already, else the one
// linked to ours (the limited twin of a full token, the full twin of a limited one).
inline bool createAs(bool elevated, const wchar_t* app, wchar_t* line, DWORD flags, void* env,
                     const wchar_t* cwd, STARTUPINFOW* si, PROCESS_INFORMATION* pi) {
    if (elevationType(GetCurrentProcess()) == (elevated ? TokenElevationTypeFull : TokenElevationTypeLimited))
        return CreateProcessW(app, line, nullptr, nullptr, FALSE, flags, env, cwd, si, pi);
    HANDLE own = nullptr, primary = nullptr;
    TOKEN_LINKED_TOKEN linked{};
    DWORD n = 0;
    bool made = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &own) &&
                GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &n) &&
                DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation,
                                 TokenPrimary, &primary) &&
                CreateProcessAsUserW(primary, app, line, nullptr, nullptr, FALSE, flags, env, cwd, si, pi);
    DWORD error = GetLastError();
    if (primary) CloseHandle(primary);
    if (linked.LinkedToken) CloseHandle(linked.LinkedToken);
    if (own) CloseHandle(own);
    SetLastError(error);
    return made;
}

// As an ordinary user starts a program.
inline bool createLimited(const wchar_t* app, wchar_t* line, DWORD flags, void* env, const wchar_t* cwd,
                          STARTUPINFOW* si, PROCESS_INFORMATION* pi) {
    return createAs(false, app, line, flags, env, cwd, si, pi);
}

// As a program run as administrator starts.
inline bool createElevated(const wchar_t* app, wchar_t* line, DWORD flags, void* env, const wchar_t* cwd,
                           STARTUPINFOW* si, PROCESS_INFORMATION* pi) {
    return createAs(true, app, line, flags, env, cwd, si, pi);
}

} // namespace winutil
