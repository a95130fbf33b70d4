// Test-only tasklist: lists the real processes, as Windows' tasklist does for the options the installer
// uses (/FI "IMAGENAME eq|ne NAME", /NH), because Wine's own tasklist prints nothing. When TOOL_LOG is
// set, each run appends one line to that file: "tasklist" and its arguments, each after a "|", then the
// way it was started (see toollog.h). With TASKLIST_EXIT set, it lists as usual but ends with that exit
// code, as a tool that failed after printing. With TASKLIST_STREAM=stderr it writes everything to
// standard error instead of standard output, for a caller that must read both streams.
#include "toollog.h"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwctype>
#include <string>
#include <vector>

namespace {
struct Filter {
    bool equal = true;
    std::wstring name; // lower case; a trailing * matches any rest
};

std::wstring lower(std::wstring s) {
    for (wchar_t& c : s) c = wchar_t(std::towlower(c));
    return s;
}

bool matches(const Filter& f, const std::wstring& image) {
    std::wstring n = lower(image);
    bool same = !f.name.empty() && f.name.back() == L'*'
                    ? n.compare(0, f.name.size() - 1, f.name, 0, f.name.size() - 1) == 0
                    : n == f.name;
    return f.equal ? same : !same;
}

// "IMAGENAME eq NAME": the key and operator are case-insensitive, blanks around them are skipped.
bool parseFilter(const std::wstring& text, Filter& f) {
    std::vector<std::wstring> words;
    size_t i = 0;
    while (i < text.size() && words.size() < 2) {
        while (i < text.size() && text[i] == L' ') ++i;
        size_t j = i;
        while (j < text.size() && text[j] != L' ') ++j;
        if (j > i) words.push_back(text.substr(i, j - i));
        i = j;
    }
    while (i < text.size() && text[i] == L' ') ++i;
    if (words.size() < 2 || lower(words[0]) != L"imagename") return false;
    std::wstring op = lower(words[1]);
    if (op != L"eq" && op != L"ne") return false;
    f.equal = op == L"eq";
    f.name = lower(text.substr(i));
    while (!f.name.empty() && f.name.back() == L' ') f.name.pop_back();
    return true;
}

void out(const std::wstring& line) {
    std::string s = winutil::utf8(line + L"\r\n");
    DWORD done = 0;
    DWORD stream = winutil::env(L"TASKLIST_STREAM") == L"stderr" ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    WriteFile(GetStdHandle(stream), s.data(), DWORD(s.size()), &done, nullptr);
}

std::wstring grouped(unsigned long long n) {
    std::wstring digits = std::to_wstring(n), outText;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) outText += L',';
        outText += digits[i];
    }
    return outText;
}

std::wstring row(const std::wstring& image, DWORD pid) {
    DWORD session = 0;
    ProcessIdToSessionId(pid, &session);
    unsigned long long kb = 0;
    if (HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
        PROCESS_MEMORY_COUNTERS pmc{};
        if (K32GetProcessMemoryInfo(h, &pmc, sizeof pmc)) kb = pmc.WorkingSetSize / 1024;
        CloseHandle(h);
    }
    wchar_t buf[256];
    std::swprintf(buf, 256, L"%-25.25ls%9lu %-16ls%12lu%11ls K", image.c_str(), pid,
                  session ? L"Console" : L"Services", session, grouped(kb).c_str());
    return buf;
}
} // namespace

int wmain(int argc, wchar_t** argv) {
    toolLog(L"tasklist", argc, argv);
    bool header = true;
    std::vector<Filter> filters;
    for (int i = 1; i < argc; ++i) {
        std::wstring a = lower(argv[i]);
        if (a == L"/nh") {
            header = false;
        } else if (a == L"/fi" && i + 1 < argc) {
            Filter f;
            if (!parseFilter(argv[++i], f)) {
                std::fputws(L"ERROR: The search filter cannot be recognized.\n", stderr);
                return 1;
            }
            filters.push_back(f);
        } else {
            std::fwprintf(stderr, L"ERROR: Invalid argument/option - '%ls'.\n", argv[i]);
            return 1;
        }
    }
    std::vector<std::wstring> rows;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap != INVALID_HANDLE_VALUE) {
        PROCESSENTRY32W pe{};
        pe.dwSize = sizeof pe;
        for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
            bool keep = true;
            for (const Filter& f : filters) keep = keep && matches(f, pe.szExeFile);
            if (keep) rows.push_back(row(pe.szExeFile, pe.th32ProcessID));
        }
        CloseHandle(snap);
    }
    if (rows.empty()) {
        out(L"INFO: No tasks are running which match the specified criteria.");
        return _wtoi(winutil::env(L"TASKLIST_EXIT").c_str());
    }
    out(L"");
    if (header) {
        out(L"Image Name                     PID Session Name        Session#    Mem Usage");
        out(L"========================= ======== ================ =========== ============");
    }
    for (const std::wstring& r : rows) out(r);
    return _wtoi(winutil::env(L"TASKLIST_EXIT").c_str());
}
