#include "sys/process.h"
#include "sys/api.h"
#include "sys/files.h"
#include "sys/holders.h"
#include "sys/paths.h"
#include "sys/text.h"

namespace {
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t i = 0;
    // The bound includes s.size(), so an empty text gives one empty element and a trailing
    // separator a last empty one; callers skip these.
    while (i <= s.size()) {
        size_t j = s.find(sep, i);
        if (j == std::string::npos) j = s.size();
        out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

HANDLE openNul() {
    // TRUE makes the handle inheritable; a child could not use it as a standard handle otherwise.
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       OPEN_EXISTING, 0, nullptr);
}
} // namespace

std::string findProgram(const std::string& name) {
    std::string pathext = envVar("PATHEXT");
    if (pathext.empty()) pathext = ".COM;.EXE;.BAT;.CMD";
    std::vector<std::string> exts = {""};
    bool hasExt = baseOf(name).find('.') != std::string::npos;
    // A name with a dot is tried exactly as given, and one without is tried only with the
    // extensions. The order of PATH wins over that of PATHEXT: every extension is tried in one
    // folder before the next folder.
    if (!hasExt) {
        exts.clear();
        for (const std::string& e : split(pathext, ';'))
            if (!e.empty()) exts.push_back(e);
    }
    for (std::string dir : split(envVar("PATH"), ';')) {
        dir = trimSpace(dir);
        if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
        if (!isFullPath(dir)) continue; // an empty or relative entry would name the current folder
        for (const std::string& e : exts) {
            std::string p = joinPath({dir, name + e});
            if (isFile(p)) return p;
        }
    }
    return {};
}

// Backslashes are literal unless a quote follows them, so they are counted and written once the
// next character is known. Before a quote they are doubled and one more escapes the quote: a\"b
// becomes "a\\\"b". An empty argument becomes "", or it would vanish from the command line.
std::string quoteArg(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') {
            out.append(slashes * 2 + 1, '\\');
        } else {
            out.append(slashes, '\\');
        }
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, '\\');
    out += '"';
    return out;
}

RunResult runTool(const std::string& name, const std::vector<std::string>& args, bool capture) {
    RunResult r;
    std::string exe = findProgram(name);
    if (exe.empty()) {
        // In the system's own words, as every other failure description.
        r.failure = name + ": " + winErrorText(ERROR_FILE_NOT_FOUND);
        return r;
    }
    std::string cmd = quoteArg(exe);
    for (const std::string& a : args) cmd += " " + quoteArg(a);

    HandleHolder nul(openNul());
    HandleHolder readEnd, writeEnd;
    if (capture) {
        SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
        HANDLE rd = nullptr, wr = nullptr;
        if (!CreatePipe(&rd, &wr, &sa, 0)) {
            r.failure = "pipe: " + winErrorText(GetLastError());
            return r;
        }
        readEnd.reset(rd);
        writeEnd.reset(wr);
        SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = nul.get();
    si.hStdOutput = capture ? writeEnd.get() : nul.get();
    si.hStdError = capture ? writeEnd.get() : nul.get();
    PROCESS_INFORMATION pi{};
    Utf16 app = utf16Ptr(exe), line = utf16Ptr(cmd);
    // The system folder as the tool's current folder, not ours (a downloads folder): a tool loads what it
    // finds there by name as readily as we would.
    const std::wstring system = sys::systemFolder();
    if (!CreateProcessW(app, line, nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                        nullptr, system.empty() ? nullptr : system.c_str(), &si, &pi)) {
        DWORD code = GetLastError();
        r.failure = exe + ": " + winErrorText(code);
        return r;
    }
    HandleHolder process(pi.hProcess), thread(pi.hThread);
    writeEnd.reset(); // the child holds its own copy; our read ends when it exits
    if (capture) {
        char buf[4096];
        DWORD got = 0;
        while (ReadFile(readEnd.get(), buf, sizeof buf, &got, nullptr) && got > 0) r.output.append(buf, got);
    }
    WaitForSingleObject(process.get(), INFINITE);
    GetExitCodeProcess(process.get(), &r.exitCode);
    return r;
}

bool startProgram(const std::string& path, const std::string& folder) {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    // The program is named as the module to run, so Windows never resolves a command line such as
    // C:\Program Files\... to another program; the command line repeats it in quotes.
    std::wstring line = toWide(quoteArg(path));
    // An empty folder is passed as null further down, which starts the program in this process's
    // current folder.
    Utf16 dir = utf16Ptr(folder);
    if (!CreateProcessW(utf16Ptr(path), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : (const wchar_t*)dir, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}
