// Shared by the test-only tool stand-ins: one line per run appended to the file that TOOL_LOG names.
#pragma once
#include <windows.h>

#include <string>

inline std::string toolUtf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

inline std::wstring toolEnv(const wchar_t* name) {
    wchar_t buf[4096];
    DWORD n = GetEnvironmentVariableW(name, buf, 4096);
    return n > 0 && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

// "name|arg1|arg2...|flags=F|show=S|stdin=T": the arguments as the tool received them, then how it was
// started (STARTUPINFO flags and show state, the file type of standard input: 2 is a character device
// such as NUL).
inline void toolLog(const wchar_t* name, int argc, wchar_t** argv) {
    std::wstring path = toolEnv(L"TOOL_LOG");
    if (path.empty()) return;
    std::wstring line = name;
    for (int i = 1; i < argc; ++i) line += std::wstring(L"|") + argv[i];
    STARTUPINFOW si{};
    si.cb = sizeof si;
    GetStartupInfoW(&si);
    line += L"|flags=" + std::to_wstring(si.dwFlags) + L"|show=" + std::to_wstring(si.wShowWindow) +
            L"|stdin=" + std::to_wstring(GetFileType(GetStdHandle(STD_INPUT_HANDLE))) + L"\n";
    HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    std::string s = toolUtf8(line);
    DWORD done = 0;
    WriteFile(h, s.data(), DWORD(s.size()), &done, nullptr);
    CloseHandle(h);
}
