// Test-only tasklist: lists the real processes, as Windows' tasklist does for the options the installer
// uses (/FI "IMAGENAME eq|ne NAME", /FI "SESSION eq|ne N", /FO TABLE|CSV, /NH), because Wine's own
// tasklist prints nothing. Wine puts every process in one session; TOOL_OTHER_APP adds a Meterlyn.exe of
// another session (otherapp.h). When TOOL_LOG is set, each run appends one line to that file: "tasklist"
// and its arguments, each after a "|", then the way it was started (see toollog.h). With TASKLIST_EXIT
// set, it lists as usual but ends with that exit code, as a tool that failed after printing. With
// TASKLIST_STREAM=stderr it writes everything to standard error instead of standard output, for a caller
// that must read both streams. TASKLIST_APPEND adds lines after the listing (separated by "|" there): rows
// that a caller must not take for the application's.
#include "otherapp.h"
#include "toollog.h"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace {
struct Filter {
    bool session = false; // SESSION, else IMAGENAME
    bool equal = true;
    std::wstring name; // lower case; a trailing * matches any rest
    DWORD number = 0;  // the session
};

struct Task {
    std::wstring image;
    DWORD pid = 0, session = 0;
    unsigned long long kb = 0;
};

std::wstring lower(std::wstring s) {
    for (wchar_t& c : s) c = wchar_t(std::towlower(c));
    return s;
}

bool matches(const Filter& f, const Task& t) {
    std::wstring n = lower(t.image);
    bool same = n == f.name;
    if (f.session)
        same = t.session == f.number;
    else if (!f.name.empty() && f.name.back() == L'*')
        same = n.compare(0, f.name.size() - 1, f.name, 0, f.name.size() - 1) == 0;
    return f.equal ? same : !same;
}

// "IMAGENAME eq NAME" or "SESSION eq N": the key and operator are case-insensitive, blanks around them
// are skipped.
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
    if (words.size() < 2) return false;
    std::wstring key = lower(words[0]), op = lower(words[1]);
    if ((key != L"imagename" && key != L"session") || (op != L"eq" && op != L"ne")) return false;
    f.session = key == L"session";
    f.equal = op == L"eq";
    f.name = lower(text.substr(i));
    while (!f.name.empty() && f.name.back() == L' ') f.name.pop_back();
    if (!f.session) return true;
    wchar_t* end = nullptr;
    f.number = DWORD(std::wcstoul(f.name.c_str(), &end, 10));
    return !f.name.empty() && *end == L'\0';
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

Task task(const std::wstring& image, DWORD pid) {
    Task t{image, pid};
    ProcessIdToSessionId(pid, &t.session);
    if (HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
        PROCESS_MEMORY_COUNTERS pmc{};
        if (K32GetProcessMemoryInfo(h, &pmc, sizeof pmc)) t.kb = pmc.WorkingSetSize / 1024;
        CloseHandle(h);
    }
    return t;
}

// Windows names the console session Console, session 0 Services and a remote one after its connection.
std::wstring sessionName(DWORD session) {
    DWORD own = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &own);
    return session == own ? L"Console" : session ? L"RDP-Tcp#0" : L"Services";
}

std::wstring row(const Task& t, bool csv) {
    wchar_t buf[256];
    if (csv)
        std::swprintf(buf, 256, L"\"%ls\",\"%lu\",\"%ls\",\"%lu\",\"%ls K\"", t.image.c_str(), t.pid,
                      sessionName(t.session).c_str(), t.session, grouped(t.kb).c_str());
    else
        std::swprintf(buf, 256, L"%-25.25ls%9lu %-16ls%12lu%11ls K", t.image.c_str(), t.pid,
                      sessionName(t.session).c_str(), t.session, grouped(t.kb).c_str());
    return buf;
}
} // namespace

int wmain(int argc, wchar_t** argv) {
    toolLog(L"tasklist", argc, argv);
    bool header = true, csv = false;
    std::vector<Filter> filters;
    for (int i = 1; i < argc; ++i) {
        std::wstring a = lower(argv[i]);
        if (a == L"/nh") {
            header = false;
        } else if (a == L"/fo" && i + 1 < argc &&
                   (lower(argv[i + 1]) == L"csv" || lower(argv[i + 1]) == L"table")) {
            csv = lower(argv[++i]) == L"csv";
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
    std::vector<Task> tasks;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap != INVALID_HANDLE_VALUE) {
        PROCESSENTRY32W pe{};
        pe.dwSize = sizeof pe;
        for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe))
            tasks.push_back(task(pe.szExeFile, pe.th32ProcessID));
        CloseHandle(snap);
    }
    otherapp::Copy other = otherapp::find();
    if (other.there) tasks.push_back({otherapp::image(), other.pid, other.session, 10240});
    std::vector<std::wstring> rows;
    for (const Task& t : tasks) {
        bool keep = true;
        for (const Filter& f : filters) keep = keep && matches(f, t);
        if (keep) rows.push_back(row(t, csv));
    }
    if (rows.empty()) {
        out(L"INFO: No tasks are running which match the specified criteria.");
        return _wtoi(winutil::env(L"TASKLIST_EXIT").c_str());
    }
    // The table starts with a blank line; CSV does not.
    if (!csv) out(L"");
    if (header && csv) out(L"\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\"");
    if (header && !csv) {
        out(L"Image Name                     PID Session Name        Session#    Mem Usage");
        out(L"========================= ======== ================ =========== ============");
    }
    for (const std::wstring& r : rows) out(r);
    std::wstring extra = winutil::env(L"TASKLIST_APPEND");
    for (size_t i = 0; !extra.empty() && i <= extra.size();) {
        size_t j = std::min(extra.find(L'|', i), extra.size());
        out(extra.substr(i, j - i));
        i = j + 1;
    }
    return _wtoi(winutil::env(L"TASKLIST_EXIT").c_str());
}
