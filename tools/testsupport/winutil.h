// Text, environment and command-line helpers shared by the test-side Windows programs (the UI driver,
// the tool stand-ins, the stand-in application). Header-only: each of them is an executable of its
// own, and none links the product's code, so a fault there cannot hide one in the product.
#pragma once
#include <windows.h>

#include <string>

namespace winutil {

inline std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

inline std::wstring wide(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

// An environment variable of this process, of any length; empty when unset (or set to nothing).
inline std::wstring env(const wchar_t* name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (!n) return {};
    std::wstring v(n, L'\0');
    DWORD m = GetEnvironmentVariableW(name, v.data(), n);
    v.resize(m < n ? m : 0);
    return v;
}

// One argument quoted so that CommandLineToArgvW (and the C runtime) read it back unchanged.
inline std::wstring quoteArg(const std::wstring& a) {
    if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

// Appends text, as UTF-8, to the file at path; other processes may append to it at the same time.
inline void appendText(const std::wstring& path, const std::wstring& text) {
    HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    std::string s = utf8(text);
    DWORD done = 0;
    WriteFile(h, s.data(), DWORD(s.size()), &done, nullptr);
    CloseHandle(h);
}

} // namespace winutil
