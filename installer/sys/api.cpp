#include "sys/api.h"
#include "sys/text.h"
#include "sys/threads.h"

#include <atomic>
#include <exception>
#include <string>
#include <utility>

namespace sys {

namespace {
// A plain exception with its text: std::runtime_error would link the runtime's copy-on-write string
// (see main/runtime.cpp).
struct BindFailure : std::exception {
    std::string text;
    explicit BindFailure(std::string t) : text(std::move(t)) {}
    const char* what() const noexcept override { return text.c_str(); }
};

std::atomic<int> bindings{0};
// Serialises first bindings, so that concurrent first calls of one function bind it once.
Lock binding;

// SetDefaultDllDirectories and the LOAD_LIBRARY_SEARCH_ flags come together: Windows 7 has them only with
// KB2533623. Looked up by name, so that a system without them still starts.
using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
SetDefaultDllDirectoriesFn searchFlags() {
    return reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
}
} // namespace

void loadFromSystemFolder(const wchar_t* lib) {
    const std::wstring folder = systemFolder();
    if (folder.empty()) return;
    LoadLibraryExW((folder + L"\\" + lib).c_str(), nullptr,
                   searchFlags() ? LOAD_LIBRARY_SEARCH_SYSTEM32 : LOAD_WITH_ALTERED_SEARCH_PATH);
}

void searchSystemFolderOnly() {
    // Without the flags the folder we run from stays first in the search, which nothing can change
    // there; the current folder at least goes.
    if (!searchFlags() || !searchFlags()(LOAD_LIBRARY_SEARCH_SYSTEM32)) SetDllDirectoryW(L"");
    // What the window loads by name as it is made (delay-loaded imports among them, which some loaders
    // resolve by the old search order whatever the default) is loaded now from the system folder: a
    // library already loaded is taken by its name, and no search is made. The folder picker's own
    // (comctl32) is loaded when the picker opens, so that the first paint does not wait for it.
    for (const wchar_t* lib : {L"uxtheme.dll", L"imm32.dll"}) loadFromSystemFolder(lib);
}

std::wstring systemFolder() {
    wchar_t buf[MAX_PATH + 1] = {};
    UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    return (n == 0 || n > MAX_PATH) ? std::wstring() : std::wstring(buf, n);
}

FARPROC bindProc(const char* lib, const char* name) {
    std::wstring folder = systemFolder();
    if (folder.empty()) throw BindFailure(std::string("无法找到系统文件夹以加载 ") + lib + " 中的 " + name);
    std::wstring path = folder + L"\\" + toWide(lib);
    // A full path, and its own imports from the system folder alone. The altered search order, where the
    // flag is unknown, takes them from the library's folder (the system folder) first, but what is not
    // there from the current folder and PATH.
    HMODULE mod = LoadLibraryExW(
        path.c_str(), nullptr, searchFlags() ? LOAD_LIBRARY_SEARCH_SYSTEM32 : LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!mod)
        throw BindFailure(std::string("无法加载系统库 ") + lib + "（需要函数 " + name +
                          "）: " + winErrorText(GetLastError()));
    FARPROC p = GetProcAddress(mod, name);
    if (!p) throw BindFailure(std::string("系统库 ") + lib + " 中缺少函数 " + name);
    ++bindings;
    return p;
}

int bindingsMade() { return bindings; }

void* bound(Binding& b) {
    if (void* p = b.proc.load(std::memory_order_acquire)) return p;
    Locked held(binding);
    void* p = b.proc.load(std::memory_order_relaxed);
    if (!p) {
        p = reinterpret_cast<void*>(bindProc(b.lib, b.name));
        b.proc.store(p, std::memory_order_release);
    }
    return p;
}

} // namespace sys
