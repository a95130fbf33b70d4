// System functions of user32, gdi32, shell32, advapi32, ole32, oleaut32 and wtsapi32 are bound by name at
// first use, from the copy in the Windows system folder: an installer runs from a downloads folder, where
// anyone can drop a DLL of the same name. Call them as w32::Name(...); kernel32 is linked directly.
#pragma once
#include <windows.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <aclapi.h>
#include <wtsapi32.h>

#include <atomic>
#include <string>

namespace sys {
// The process's first act: every library loaded from now on by a bare name (those that the system's own
// libraries load later: the theme library when a window is made, what the folder picker and the shell
// pull in) comes from the system folder alone, never from the folder we run from or the current one.
void searchSystemFolderOnly();
// Loads lib (a bare name) from the system folder, so that a later load of it by name takes that copy.
void loadFromSystemFolder(const wchar_t* lib);
// The Windows system folder, empty when the system will not say.
std::wstring systemFolder();
// Loads lib from the system folder and returns the address of name; throws a failure that names both.
FARPROC bindProc(const char* lib, const char* name);
// How many bindings have succeeded so far in this process; lets a test see that each is made once.
int bindingsMade();

// A system function bound by name at its first call (W32_BIND below).
struct Binding {
    const char* lib;
    const char* name;
    std::atomic<void*> proc;
};
// The function's address: bound at the first call (bindProc's failure is thrown, and the next call tries
// again), the same address at every later one.
void* bound(Binding& b);
} // namespace sys

namespace sys {
// Forwards a call with the system function's exact parameter types, so arguments convert as they would
// in a direct call.
template <typename F> struct Forward;
template <typename R, typename... P> struct Forward<R (*)(P...)> {
    template <R (*(*Get)())(P...)> static R call(P... p) { return Get()(p...); }
};
} // namespace sys

// One record per function, constant-initialised (no guard, no clean-up): its library, its name and, once
// bound, its address. sys::bound makes the binding at the first call, once also under concurrent first
// calls, and takes the bound address at every later one.
#define W32_BIND(lib, fn)                                                                                    \
    inline constinit sys::Binding fn##Binding{lib, #fn, nullptr};                                            \
    inline decltype(&::fn) fn##Ptr() { return reinterpret_cast<decltype(&::fn)>(sys::bound(fn##Binding)); }  \
    inline constexpr auto fn = &sys::Forward<decltype(&::fn)>::template call<fn##Ptr>;

namespace w32 {
W32_BIND("user32.dll", RegisterClassExW)
W32_BIND("user32.dll", CreateWindowExW)
W32_BIND("user32.dll", DefWindowProcW)
W32_BIND("user32.dll", GetMessageW)
W32_BIND("user32.dll", TranslateMessage)
W32_BIND("user32.dll", DispatchMessageW)
W32_BIND("user32.dll", PostQuitMessage)
W32_BIND("user32.dll", PostMessageW)
W32_BIND("user32.dll", ShowWindow)
W32_BIND("user32.dll", SetWindowPos)
W32_BIND("user32.dll", LoadCursorW)
W32_BIND("user32.dll", SetCursor)
W32_BIND("user32.dll", SetProcessDPIAware)
W32_BIND("user32.dll", MessageBoxW)
W32_BIND("user32.dll", GetSystemMetrics)
W32_BIND("user32.dll", DestroyWindow)
W32_BIND("user32.dll", BeginPaint)
W32_BIND("user32.dll", EndPaint)
W32_BIND("user32.dll", GetClientRect)
W32_BIND("user32.dll", InvalidateRect)
W32_BIND("user32.dll", DrawTextW)
W32_BIND("user32.dll", LoadIconW)
W32_BIND("user32.dll", SendMessageW)
W32_BIND("user32.dll", GetWindowTextW)
W32_BIND("user32.dll", GetWindowTextLengthW)
W32_BIND("user32.dll", SetWindowTextW)
W32_BIND("user32.dll", FindWindowW)
W32_BIND("user32.dll", IsIconic)
W32_BIND("user32.dll", ShowWindowAsync)
W32_BIND("user32.dll", SetForegroundWindow)
W32_BIND("user32.dll", GetLastActivePopup)
W32_BIND("user32.dll", IsWindowVisible)
W32_BIND("user32.dll", PeekMessageW)
W32_BIND("user32.dll", MsgWaitForMultipleObjects)
W32_BIND("user32.dll", ShutdownBlockReasonCreate)
W32_BIND("user32.dll", ShutdownBlockReasonDestroy)
W32_BIND("user32.dll", GetShellWindow)
W32_BIND("user32.dll", GetWindowThreadProcessId)

W32_BIND("gdi32.dll", CreateSolidBrush)
W32_BIND("gdi32.dll", CreatePen)
W32_BIND("gdi32.dll", DeleteObject)
W32_BIND("gdi32.dll", CreateFontW)
W32_BIND("gdi32.dll", SelectObject)
W32_BIND("gdi32.dll", SetBkMode)
W32_BIND("gdi32.dll", SetBkColor)
W32_BIND("gdi32.dll", SetTextColor)
W32_BIND("gdi32.dll", RoundRect)
W32_BIND("gdi32.dll", Rectangle)
W32_BIND("gdi32.dll", CreateCompatibleDC)
W32_BIND("gdi32.dll", CreateCompatibleBitmap)
W32_BIND("gdi32.dll", BitBlt)
W32_BIND("gdi32.dll", DeleteDC)

W32_BIND("shell32.dll", ExtractIconExW)
W32_BIND("shell32.dll", SHBrowseForFolderW)
W32_BIND("shell32.dll", SHGetPathFromIDListW)
W32_BIND("shell32.dll", SHGetKnownFolderPath)

W32_BIND("advapi32.dll", RegCreateKeyExW)
W32_BIND("advapi32.dll", RegOpenKeyExW)
W32_BIND("advapi32.dll", RegQueryValueExW)
W32_BIND("advapi32.dll", RegSetValueExW)
W32_BIND("advapi32.dll", RegCloseKey)
W32_BIND("advapi32.dll", RegDeleteKeyW)
W32_BIND("advapi32.dll", RegDeleteValueW)
W32_BIND("advapi32.dll", OpenProcessToken)
W32_BIND("advapi32.dll", GetTokenInformation)
W32_BIND("advapi32.dll", IsValidSid)
W32_BIND("advapi32.dll", LookupAccountNameW)
W32_BIND("advapi32.dll", LookupAccountSidW)
W32_BIND("advapi32.dll", ConvertSidToStringSidW)
W32_BIND("advapi32.dll", GetSecurityInfo)
W32_BIND("advapi32.dll", SetFileSecurityW)
W32_BIND("advapi32.dll", SetKernelObjectSecurity)
W32_BIND("advapi32.dll", InitializeSecurityDescriptor)
W32_BIND("advapi32.dll", SetSecurityDescriptorDacl)
W32_BIND("advapi32.dll", SetSecurityDescriptorControl)
W32_BIND("advapi32.dll", GetSecurityDescriptorOwner)
W32_BIND("advapi32.dll", GetSecurityDescriptorDacl)
W32_BIND("advapi32.dll", InitializeAcl)
W32_BIND("advapi32.dll", AddAccessAllowedAceEx)
W32_BIND("advapi32.dll", GetAce)
W32_BIND("advapi32.dll", EqualSid)
W32_BIND("advapi32.dll", GetLengthSid)
W32_BIND("advapi32.dll", MapGenericMask)
W32_BIND("advapi32.dll", AccessCheck)
W32_BIND("advapi32.dll", DuplicateToken)

W32_BIND("ole32.dll", CoInitializeEx)
W32_BIND("ole32.dll", CoUninitialize)
W32_BIND("ole32.dll", CoCreateInstance)
W32_BIND("ole32.dll", CoTaskMemFree)

W32_BIND("oleaut32.dll", SysAllocString)
W32_BIND("oleaut32.dll", SysFreeString)

W32_BIND("wtsapi32.dll", WTSQuerySessionInformationW)
W32_BIND("wtsapi32.dll", WTSFreeMemory)
} // namespace w32

#undef W32_BIND
