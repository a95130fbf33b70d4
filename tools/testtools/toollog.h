// Shared by the test-only tool stand-ins: one line per run appended to the file that TOOL_LOG names.
#pragma once
#include "testsupport/winutil.h"

#include <string>

namespace toollog {
// The kernel's name of the object behind a handle (a pipe's name tells two pipes apart and is the same
// for two handles to one pipe); empty when it cannot be read.
inline std::wstring objectName(HANDLE h) {
    alignas(FILE_NAME_INFO) char buf[sizeof(FILE_NAME_INFO) + 1024 * sizeof(wchar_t)] = {};
    if (!GetFileInformationByHandleEx(h, FileNameInfo, buf, sizeof buf)) return {};
    const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buf);
    return std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
}

// How this process was started: "flags=F|show=S|stdin=T|stdout=T|stderr=T|outname=N|errname=N|console=P|
// conwin=W|tick=T|cwd=D": STARTUPINFO flags and show state; the file types of the three standard handles (2
// is a character device such as NUL, 3 a pipe); the object names behind standard output and error; the number
// of processes attached to its console (0: none; 1: a console of its own) and whether that console has a
// window (1) or not (0). A console program started with CREATE_NO_WINDOW gets a console of its own without a
// window; one started with DETACHED_PROCESS gets none. T is GetTickCount64 at the start of the run, the same
// clock in every process, so a test can tell when a tool ran. D is its current folder, without a closing
// backslash.
inline std::wstring startDetails() {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    GetStartupInfoW(&si);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD attached[4];
    wchar_t cwd[MAX_PATH + 1] = {};
    DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, cwd);
    if (n > 0 && n <= MAX_PATH && cwd[n - 1] == L'\\') cwd[n - 1] = 0;
    return L"flags=" + std::to_wstring(si.dwFlags) + L"|show=" + std::to_wstring(si.wShowWindow) +
           L"|stdin=" + std::to_wstring(GetFileType(GetStdHandle(STD_INPUT_HANDLE))) + L"|stdout=" +
           std::to_wstring(GetFileType(out)) + L"|stderr=" + std::to_wstring(GetFileType(err)) +
           L"|outname=" + objectName(out) + L"|errname=" + objectName(err) + L"|console=" +
           std::to_wstring(GetConsoleProcessList(attached, 4)) + L"|conwin=" +
           (GetConsoleWindow() ? L"1" : L"0") + L"|tick=" + std::to_wstring(GetTickCount64()) + L"|cwd=" +
           cwd;
}
} // namespace toollog

// "name|arg1|arg2...|" and the start details above: the arguments as the tool received them, then how
// it was started.
inline void toolLog(const wchar_t* name, int argc, wchar_t** argv) {
    std::wstring path = winutil::env(L"TOOL_LOG");
    if (path.empty()) return;
    std::wstring line = name;
    for (int i = 1; i < argc; ++i) line += std::wstring(L"|") + argv[i];
    winutil::appendText(path, line + L"|" + toollog::startDetails() + L"\n");
}
