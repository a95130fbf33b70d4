// Test-side looks at other processes (the system's process list, their tokens, parents and working
// folders), and the shell's window list taken out of a prefix. Header-only, in a namespace of its own.
#pragma once
#include "driver/driver.h"
#include "testsupport/limited.h"

#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <string>
#include <vector>

namespace procs {
using drv::deleteKeyTree;

struct ProcEntry {
    DWORD pid = 0, parent = 0;
    std::wstring image;
};

inline std::vector<ProcEntry> processes() {
    std::vector<ProcEntry> out;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return out;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe))
        out.push_back({pe.th32ProcessID, pe.th32ParentProcessID, pe.szExeFile});
    CloseHandle(snap);
    return out;
}

inline std::vector<ProcEntry> named(const std::wstring& image) {
    std::vector<ProcEntry> out;
    for (const ProcEntry& p : processes())
        if (lstrcmpiW(p.image.c_str(), image.c_str()) == 0) out.push_back(p);
    return out;
}

inline std::wstring imageOf(DWORD pid) {
    for (const ProcEntry& p : processes())
        if (p.pid == pid) return p.image;
    return L"(gone)";
}

inline int elevationOf(DWORD pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return 0;
    int type = winutil::elevationType(h);
    CloseHandle(h);
    return type;
}

// Whether the process's token is elevated (TokenElevation); false when unreadable.
inline bool elevated(DWORD pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return false;
    bool is = winutil::isElevated(h);
    CloseHandle(h);
    return is;
}

inline std::string elevationName(int type) {
    switch (type) {
    case TokenElevationTypeDefault: return "TokenElevationTypeDefault";
    case TokenElevationTypeFull: return "TokenElevationTypeFull";
    case TokenElevationTypeLimited: return "TokenElevationTypeLimited";
    default: return "unreadable";
    }
}

// The working folder of another process, from its process parameters (x64 layout), without a trailing
// backslash; empty when it cannot be read.
inline std::wstring workingFolderOf(DWORD pid) {
    using Query = LONG(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!h || !query) return {};
    std::wstring folder;
    PROCESS_BASIC_INFORMATION info{};
    void* params = nullptr;
    UNICODE_STRING dosPath{};
    if (query(h, ProcessBasicInformation, &info, sizeof info, nullptr) == 0 &&
        ReadProcessMemory(h, reinterpret_cast<char*>(info.PebBaseAddress) + 0x20, &params, sizeof params,
                          nullptr) &&
        ReadProcessMemory(h, static_cast<char*>(params) + 0x38, &dosPath, sizeof dosPath, nullptr)) {
        folder.resize(dosPath.Length / sizeof(wchar_t));
        if (!ReadProcessMemory(h, dosPath.Buffer, folder.data(), dosPath.Length, nullptr)) folder.clear();
    }
    CloseHandle(h);
    while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    return folder;
}

// Ends every process of that image name (in a test's prefix, only the test's own).
inline void endAll(const std::wstring& image) {
    for (const ProcEntry& p : named(image)) {
        if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, p.pid)) {
            TerminateProcess(h, 1);
            WaitForSingleObject(h, 10000);
            CloseHandle(h);
        }
    }
}

// The shell's window list made unavailable in this prefix until the holder goes: its interface's
// registration (how COM carries it between processes) taken out, so that no process can ask the
// desktop's explorer for it. Taking out the class's own key is not enough under Wine: explorer registers
// its object with COM as it starts, and COM hands that out without looking at the class's key.
inline const wchar_t windowListInterface[] =
    L"Software\\Classes\\Interface\\{85CB6900-4D95-11CF-960C-0080C7F4EE85}";
inline const wchar_t windowListSaved[] = L"Software\\MeterlynTests\\ShellWindowsInterface";

inline bool keyExists(HKEY root, const wchar_t* path) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

struct NoShellWindowList {
    NoShellWindowList() {
        deleteKeyTree(windowListSaved);
        drv::copyKeyTree(HKEY_LOCAL_MACHINE, windowListInterface, HKEY_CURRENT_USER, windowListSaved);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, windowListInterface);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, windowListInterface);
    }
    ~NoShellWindowList() {
        drv::copyKeyTree(HKEY_CURRENT_USER, windowListSaved, HKEY_LOCAL_MACHINE, windowListInterface);
        deleteKeyTree(windowListSaved);
    }
    NoShellWindowList(const NoShellWindowList&) = delete;
    NoShellWindowList& operator=(const NoShellWindowList&) = delete;
};

} // namespace procs
