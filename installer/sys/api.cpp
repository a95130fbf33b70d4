#include "sys/api.h"
#include "sys/text.h"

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
} // namespace

std::wstring systemFolder() {
    wchar_t buf[MAX_PATH + 1] = {};
    UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    return (n == 0 || n > MAX_PATH) ? std::wstring() : std::wstring(buf, n);
}

FARPROC bindProc(const char* lib, const char* name) {
    std::wstring folder = systemFolder();
    if (folder.empty()) throw BindFailure(std::string("无法找到系统文件夹以加载 ") + lib + " 中的 " + name);
    std::wstring path = folder + L"\\" + toWide(lib);
    // A full path, and the altered search order so the library's own imports also come from its folder.
    HMODULE mod = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!mod)
        throw BindFailure(std::string("无法加载系统库 ") + lib + "（需要函数 " + name +
                          "）: " + winErrorText(GetLastError()));
    FARPROC p = GetProcAddress(mod, name);
    if (!p) throw BindFailure(std::string("系统库 ") + lib + " 中缺少函数 " + name);
    ++bindings;
    return p;
}

int bindingsMade() { return bindings; }

} // namespace sys
