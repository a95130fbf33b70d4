// Test-only: starting a process limited. Wine starts every process from Linux elevated
// (TokenElevationTypeFull) and links a limited token to it; that token, made a primary token, starts a
// limited child. Windows refuses this for want of a privilege that no ordinary program holds: the product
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

// CreateProcessW with the limited token linked to ours; a process that is limited already starts it
// with its own token (its linked token would be the full one).
inline bool createLimited(const wchar_t* app, wchar_t* line, DWORD flags, void* env, const wchar_t* cwd,
                          STARTUPINFOW* si, PROCESS_INFORMATION* pi) {
    if (elevationType(GetCurrentProcess()) == TokenElevationTypeLimited)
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

} // namespace winutil
