// Finding, stopping and launching the installed application, with the stand-in application started as
// real processes named Meterlyn.exe and the test tools (a tasklist that lists real processes, a taskkill
// that records its runs) first on PATH. Wine runs every process in one session; the tools add a
// Meterlyn.exe of another user's session when a test writes otherFile (tools/testtools/otherapp.h).
#include "appctl/appctl.h"
#include "driver/driver.h"
#include "driver/processes.h"
#include "testsupport/limited.h"
#include "sys/process.h"
#include "wizard/state.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace drv;

namespace {
// Sets a variable of this process (inherited by every tool the product starts) and puts it back.
struct EnvVar {
    std::wstring name;
    std::optional<std::wstring> saved;
    EnvVar(const std::wstring& n, const std::wstring& value) : name(n) {
        if (GetEnvironmentVariableW(n.c_str(), nullptr, 0) > 0) saved = env(n.c_str());
        SetEnvironmentVariableW(n.c_str(), value.empty() ? nullptr : value.c_str());
    }
    ~EnvVar() { SetEnvironmentVariableW(name.c_str(), saved ? saved->c_str() : nullptr); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;
};

using procs::endAll;
using procs::named;

std::vector<std::string> lines(const std::wstring& path) { return textLines(readFile(path)); }

// The recorded tool runs, each as "tool|arg|arg" without the start-up details that follow.
std::vector<std::string> runsOf(const std::wstring& log, const std::string& tool) {
    std::vector<std::string> out;
    for (const std::string& l : lines(log)) {
        if (l.rfind(tool + "|", 0) != 0) continue;
        out.push_back(l.substr(0, l.find("|flags=")));
    }
    return out;
}

std::map<std::string, int> closesOf(const std::wstring& log) {
    std::map<std::string, int> n;
    for (const std::string& l : lines(log))
        if (l.rfind("WM_CLOSE ", 0) == 0) ++n[l.substr(9)];
    return n;
}

std::wstring className(HWND w) {
    wchar_t cls[64] = {};
    GetClassNameW(w, cls, 64);
    return cls;
}

std::string str(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += "[" + x + "]";
    return s;
}

std::string str(const std::map<std::string, std::string>& d) {
    std::string s;
    for (const auto& [k, v] : d) s += k + "=" + v + " ";
    return s;
}

struct Ran {
    DWORD exitCode = 99;
    std::string out, err;
};

// Runs exe with args as a hidden console tool would be run, standard output and error into files of
// their own, and waits for it.
Ran runDirect(const TempDir& dir, const std::wstring& exe, const std::vector<std::wstring>& args,
              DWORD creationFlags) {
    Ran r;
    const std::wstring outPath = dir / L"direct.out", errPath = dir / L"direct.err";
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    auto open = [&](const std::wstring& p, DWORD access, DWORD how) {
        return CreateFileW(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, how, 0, nullptr);
    };
    HANDLE in = open(L"NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = open(outPath, GENERIC_WRITE, CREATE_ALWAYS),
           err = open(errPath, GENERIC_WRITE, CREATE_ALWAYS);
    std::wstring line = winutil::quoteArg(exe);
    for (const std::wstring& a : args) line += L" " + winutil::quoteArg(a);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, creationFlags, nullptr, nullptr, &si,
                       &pi)) {
        WaitForSingleObject(pi.hProcess, 60000);
        GetExitCodeProcess(pi.hProcess, &r.exitCode);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    for (HANDLE h : {in, out, err}) CloseHandle(h);
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

DWORD ownSession() {
    DWORD s = 0;
    EXPECT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &s));
    return s;
}

std::string lowerAscii(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// PATH holds the test tools first; TOOL_LOG records their runs; the stand-in logs its own.
struct AppCtl : ::testing::Test {
    TempDir dir{L"appctl"};
    std::wstring toolLog = dir / L"tools.log";
    std::wstring appLog = dir / L"app.log";
    std::wstring otherFile = dir / L"other-session";
    EnvVar path{L"PATH", toolsDir() + L";" + env(L"PATH")};
    EnvVar logVar{L"TOOL_LOG", toolLog};
    EnvVar otherVar{L"TOOL_OTHER_APP", otherFile};
    // Another user's copy, in the next session, with an id no real process has.
    const std::string otherId = "70001";
    const DWORD otherSession = ownSession() + 1;

    void otherCopy() { writeFile(otherFile, otherId + " " + std::to_string(otherSession)); }
    // No tool run named the other copy, and it still runs.
    void expectOtherLeft(const std::string& name) {
        for (const std::string& run : runsOf(toolLog, "taskkill"))
            EXPECT_EQ(run.find(otherId), std::string::npos) << name << ": " << run;
        EXPECT_TRUE(fileExists(otherFile)) << name << ": another session's copy was ended";
    }

    void TearDown() override {
        endAll(L"Meterlyn.exe");
        EXPECT_TRUE(waitFor([] { return !findAppWindow(); })) << "a stand-in window outlived its process";
    }

    Proc app(const std::wstring& mode, const std::wstring& classes = L"",
             std::map<std::wstring, std::wstring> more = {}) {
        more.insert({{L"STANDIN_MODE", mode}, {L"STANDIN_CLASSES", classes}, {L"STANDIN_LOG", appLog}});
        Proc p = start({standinExe(), {}, more});
        // Up when it has logged its start and made every window it was asked for.
        std::vector<std::wstring> wanted;
        for (size_t i = 0; mode != L"windowless" && i <= classes.size();) {
            size_t j = std::min(classes.find(L',', i), classes.size());
            if (j > i) wanted.push_back(classes.substr(i, j - i));
            i = j + 1;
        }
        bool up = waitFor([&] {
            if (readFile(appLog).find("start ") == std::string::npos) return false;
            for (const std::wstring& cls : wanted)
                if (!FindWindowW(cls.c_str(), nullptr)) return false;
            return true;
        });
        EXPECT_TRUE(up) << "the stand-in did not come up";
        return p;
    }
};
} // namespace

TEST_F(AppCtl, EachWindowClassFoundWithoutStartingAProcess) {
    for (const wchar_t* cls : {L"Glancebar", L"GlancebarDash", L"GlancebarPanel"}) {
        DeleteFileW(toolLog.c_str());
        Proc p = app(L"close", cls);
        HWND w = findAppWindow();
        ASSERT_TRUE(w) << utf8(cls);
        EXPECT_EQ(className(w), cls);
        EXPECT_TRUE(appRunning()) << utf8(cls);
        EXPECT_EQ(str(runsOf(toolLog, "tasklist")), "")
            << utf8(cls) << ": a window was there, no tool may run";
        endAll(L"Meterlyn.exe");
        ASSERT_TRUE(waitFor([] { return !findAppWindow(); })) << utf8(cls);
    }
    // The search order: the first class of the list wins when several exist.
    Proc p = app(L"close", L"GlancebarPanel,GlancebarDash,Glancebar");
    EXPECT_EQ(className(findAppWindow()), L"Glancebar");
}

TEST_F(AppCtl, WindowlessProcessFoundThroughTasklist) {
    otherCopy();
    EXPECT_FALSE(appRunning()) << "nothing of this session runs yet, only another user's copy";
    Proc p = app(L"windowless");
    ASSERT_FALSE(findAppWindow());
    DeleteFileW(toolLog.c_str());
    EXPECT_TRUE(appRunning());
    std::vector<std::string> runs = lines(toolLog);
    ASSERT_EQ(runs.size(), 1u) << str(runs);
    // Arguments one by one, each filter with its blanks as one, the second for this process's session;
    // hidden window; standard input the null device.
    const std::string want = "tasklist|/FI|IMAGENAME eq Meterlyn.exe|/FI|SESSION eq " +
                             std::to_string(ownSession()) + "|/FO|CSV|/NH|";
    EXPECT_EQ(runs[0].substr(0, want.size()), want) << runs[0];
    auto started = toolRuns(toolLog, "tasklist");
    ASSERT_EQ(started.size(), 1u) << runs[0];
    EXPECT_TRUE(std::stoul(started[0]["flags"]) & STARTF_USESHOWWINDOW) << runs[0];
    EXPECT_EQ(started[0]["show"], std::to_string(SW_HIDE)) << runs[0];
    EXPECT_EQ(started[0]["stdin"], std::to_string(FILE_TYPE_CHAR)) << runs[0];

    // The listing read from standard error counts as well: both streams are read, as one.
    {
        EnvVar stream(L"TASKLIST_STREAM", L"stderr");
        EXPECT_TRUE(appRunning()) << "the listing went to standard error";
    }
    // A tool that fails counts as "not running", whatever it printed.
    {
        EnvVar fail(L"TASKLIST_EXIT", L"1");
        EXPECT_FALSE(appRunning());
    }
    // No tasklist anywhere on PATH: not running either.
    {
        EnvVar bare(L"PATH", dir.path);
        EXPECT_FALSE(appRunning());
    }
    endAll(L"Meterlyn.exe");
    EXPECT_FALSE(appRunning()) << "the process has ended";
    EnvVar stream(L"TASKLIST_STREAM", L"stderr");
    EXPECT_FALSE(appRunning()) << "the no-match notice on standard error";
    expectOtherLeft("found through tasklist");
}

// The appctl tests trust the tasklist stand-in to answer as Windows' tasklist does for the options the
// product passes: checked here on its own, run directly, with this test program as the process to find,
// and the copy of another session (otherCopy) as the one that must stay out of this session's list.
TEST_F(AppCtl, TasklistStandInAnswersAsWindowsDoes) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring image = self;
    image = image.substr(image.find_last_of(L"\\/") + 1);
    std::wstring shouted = image;
    for (size_t i = 0; i < shouted.size(); i += 2) shouted[i] = wchar_t(std::towupper(shouted[i]));
    const std::string pid = std::to_string(GetCurrentProcessId());
    const std::wstring own = std::to_wstring(ownSession()), other = std::to_wstring(otherSession);
    const std::string header = "Image Name                     PID Session Name        Session#    Mem Usage";
    const std::string rule = "========================= ======== ================ =========== ============";
    const std::string csvHeader = "\"Image Name\",\"PID\",\"Session Name\",\"Session#\",\"Mem Usage\"";
    const std::string none = "INFO: No tasks are running which match the specified criteria.";
    const std::vector<std::wstring> app = {L"/FI", L"IMAGENAME eq Meterlyn.exe"};
    auto with = [](std::vector<std::wstring> a, const std::vector<std::wstring>& more) {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    otherCopy();
    struct Case {
        const char* name;
        std::vector<std::wstring> args;
        const wchar_t* stream; // TASKLIST_STREAM
        bool found, header, onStderr;
        bool csv = false;
        bool otherCopy = false; // the row to find is the other session's copy, else this process
    };
    const Case cases[] = {
        {"own name, /NH", {L"/FI", L"IMAGENAME eq " + image, L"/NH"}, L"", true, false, false},
        {"name in other case, /NH", {L"/FI", L"IMAGENAME eq " + shouted, L"/NH"}, L"", true, false, false},
        {"own name, with header", {L"/FI", L"imagename EQ " + image}, L"", true, true, false},
        {"name without its extension",
         {L"/FI", L"IMAGENAME eq " + image.substr(0, image.size() - 4), L"/NH"},
         L"",
         false,
         false,
         false},
        {"no such process", {L"/FI", L"IMAGENAME eq Nothing.exe", L"/NH"}, L"", false, false, false},
        {"to standard error", {L"/FI", L"IMAGENAME eq " + image, L"/NH"}, L"stderr", true, false, true},
        {"nothing, to standard error",
         {L"/FI", L"IMAGENAME eq Nothing.exe", L"/NH"},
         L"stderr",
         false,
         false,
         true},
        {"own session",
         {L"/FI", L"IMAGENAME eq " + image, L"/FI", L"SESSION eq " + own, L"/NH"},
         L"",
         true,
         false,
         false},
        {"another session",
         {L"/FI", L"session EQ " + other, L"/FI", L"IMAGENAME eq " + image},
         L"",
         false,
         false,
         false},
        {"CSV", {L"/FI", L"IMAGENAME eq " + image, L"/FO", L"CSV", L"/NH"}, L"", true, false, false, true},
        {"CSV with header", {L"/FO", L"csv", L"/FI", L"IMAGENAME eq " + image}, L"", true, true, false, true},
        {"CSV, nothing",
         {L"/FI", L"IMAGENAME eq Nothing.exe", L"/FO", L"CSV", L"/NH"},
         L"",
         false,
         false,
         false,
         true},
        {"the other session's copy", with(app, {L"/NH"}), L"", true, false, false, false, true},
        {"the other session's copy, CSV", with(app, {L"/FO", L"CSV", L"/NH"}), L"", true, false, false, true,
         true},
        {"the other session's copy in its session", with(app, {L"/FI", L"SESSION eq " + other, L"/NH"}), L"",
         true, false, false, false, true},
        {"the other session's copy, not in this session",
         with(app, {L"/FI", L"SESSION eq " + own, L"/FO", L"CSV", L"/NH"}), L"", false, false, false, true},
    };
    for (const Case& c : cases) {
        EnvVar stream(L"TASKLIST_STREAM", c.stream);
        Ran r = runDirect(dir, toolsDir() + L"\\tasklist.exe", c.args, CREATE_NO_WINDOW);
        EXPECT_EQ(r.exitCode, 0u) << c.name;
        EXPECT_EQ(c.onStderr ? r.out : r.err, "") << c.name << ": the other stream";
        const std::string text = c.onStderr ? r.err : r.out;
        if (!c.found) {
            EXPECT_EQ(text, none + "\r\n") << c.name;
            continue;
        }
        const std::string wantImage = c.otherCopy ? "meterlyn.exe" : lowerAscii(utf8(image));
        const std::string wantPid = c.otherCopy ? otherId : pid;
        const std::string wantSession = utf8(c.otherCopy ? other : own);
        std::vector<std::string> got = textLines(text);
        // The table starts with a blank line and has a ruled header; CSV has neither blank nor rule.
        const size_t first = c.csv ? (c.header ? 1 : 0) : (c.header ? 3 : 1);
        ASSERT_GT(got.size(), first) << c.name << ": " << text;
        if (!c.csv) {
            EXPECT_EQ(got[0], "") << c.name << ": a blank first line";
        } else if (c.header) {
            EXPECT_EQ(got[0], csvHeader) << c.name;
        }
        if (!c.csv && c.header) {
            EXPECT_EQ(got[1], header) << c.name;
            EXPECT_EQ(got[2], rule) << c.name;
        }
        // Only rows of processes of that image name, the wanted one among them, in the header's columns.
        int wanted = 0;
        for (size_t i = first; i < got.size(); ++i) {
            const std::string& row = got[i];
            std::string rowImage, rowPid, rowSession;
            if (c.csv) {
                // "image","pid","session name","session#","mem usage K"
                std::vector<std::string> fields;
                for (size_t at = 0; at < row.size();) {
                    ASSERT_EQ(row[at], '"') << c.name << ": [" << row << "]";
                    size_t end = row.find('"', at + 1);
                    ASSERT_NE(end, std::string::npos) << c.name << ": [" << row << "]";
                    fields.push_back(row.substr(at + 1, end - at - 1));
                    at = end + 1;
                    if (at < row.size()) {
                        ASSERT_EQ(row[at], ',') << c.name << ": [" << row << "]";
                        ++at;
                    }
                }
                ASSERT_EQ(fields.size(), 5u) << c.name << ": [" << row << "]";
                EXPECT_EQ(fields[4].substr(fields[4].size() - 2), " K") << c.name << ": " << row;
                rowImage = fields[0], rowPid = fields[1], rowSession = fields[3];
            } else {
                ASSERT_EQ(row.size(), rule.size()) << c.name << ": [" << row << "]";
                EXPECT_EQ(row.substr(wantImage.size(), 25 - wantImage.size()),
                          std::string(25 - wantImage.size(), ' '))
                    << c.name << ": " << row;
                EXPECT_NE(row[33], ' ') << c.name << ": the PID ends where its column ends: " << row;
                EXPECT_EQ(row.substr(rule.size() - 2), " K") << c.name << ": " << row;
                auto column = [&](size_t from, size_t to) {
                    size_t p = row.find_first_not_of(' ', from);
                    return p < to ? row.substr(p, to - p) : std::string();
                };
                rowImage = row.substr(0, wantImage.size()), rowPid = column(25, 34),
                rowSession = column(51, 63);
            }
            EXPECT_EQ(lowerAscii(rowImage), wantImage) << c.name << ": " << row;
            if (rowPid == wantPid) {
                ++wanted;
                EXPECT_EQ(rowSession, wantSession) << c.name << ": " << row;
            }
        }
        EXPECT_EQ(wanted, 1) << c.name << ": " << (c.otherCopy ? "the other copy" : "this process")
                             << " listed once\n"
                             << text;
    }
}

TEST_F(AppCtl, PlantedTasklistIsNeverRun) {
    // Copies that would find the running stand-in if they were run: one in the current folder, one in a
    // folder that only relative PATH entries name.
    copyAs(toolsDir() + L"\\tasklist.exe", dir.path, L"tasklist.exe");
    copyAs(toolsDir() + L"\\tasklist.exe", dir / L"rel", L"tasklist.exe");
    Proc p = app(L"windowless");
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.path.c_str()));
    for (const wchar_t* entries : {L"", L".", L"rel", L";rel;", L".\\rel", L"C:rel", L"\"rel\""}) {
        EnvVar bare(L"PATH", entries);
        DeleteFileW(toolLog.c_str());
        EXPECT_EQ(findProgram("tasklist"), "") << "PATH=" << utf8(entries);
        EXPECT_FALSE(appRunning()) << "PATH=" << utf8(entries);
        EXPECT_EQ(str(lines(toolLog)), "") << "PATH=" << utf8(entries);
    }
    // The same copy through an absolute entry is found and run: the planted files would have worked.
    {
        EnvVar full(L"PATH", dir / L"rel");
        EXPECT_TRUE(appRunning());
        EXPECT_EQ(runsOf(toolLog, "tasklist").size(), 1u);
    }
    SetCurrentDirectoryW(saved);
}

TEST(Quoting, StandardWindowsRules) {
    struct Case {
        const char* arg;
        const char* want;
    };
    const Case cases[] = {
        {"/NH", "/NH"},
        {"", "\"\""},
        {"IMAGENAME eq Meterlyn.exe", "\"IMAGENAME eq Meterlyn.exe\""},
        {"tab\there", "\"tab\there\""},
        {"C:\\no\\blanks\\", "C:\\no\\blanks\\"},
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
        {"a\\\\b c", "\"a\\\\b c\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"\"", "\"\\\"\""},
        {"卸载 程序", "\"卸载 程序\""},
    };
    // The parser that receives the command line must give back each argument as it was.
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    ASSERT_TRUE(shell);
    auto toArgv = reinterpret_cast<LPWSTR*(WINAPI*)(LPCWSTR, int*)>(
        reinterpret_cast<void*>(GetProcAddress(shell, "CommandLineToArgvW")));
    ASSERT_TRUE(toArgv);
    for (const Case& c : cases) {
        std::string q = quoteArg(c.arg);
        EXPECT_EQ(q, c.want) << c.arg;
        std::wstring line = L"tool.exe " + wide(q) + L" next";
        int argc = 0;
        LPWSTR* argv = toArgv(line.c_str(), &argc);
        ASSERT_TRUE(argv) << c.arg;
        EXPECT_EQ(argc, 3) << c.arg;
        if (argc == 3) {
            EXPECT_EQ(utf8(argv[1]), c.arg) << c.arg;
            EXPECT_STREQ(argv[2], L"next") << c.arg;
        }
        LocalFree(argv);
    }
    FreeLibrary(shell);
}

TEST_F(AppCtl, StopSequence) {
    struct Case {
        const char* name;
        const wchar_t* mode; // the stand-in's answer to WM_CLOSE
        const wchar_t* classes;
        const wchar_t* taskkill; // the taskkill stand-in's behaviour
        bool stopped;
        std::vector<std::string> kills;
        std::optional<std::map<std::string, int>> closes; // WM_CLOSE per class, when it is determined
        // A slow application: it ignores the first ignoreCloses requests and ends closeMs after the next.
        const wchar_t *ignoreCloses = L"", *closeMs = L"";
        ULONGLONG politeNotBefore = 0; // ms from the close requests to the polite taskkill, at least
    };
    // This session's copy by its id (filled in below); another session's copy runs beside it throughout.
    const std::string polite = "taskkill|/PID|%pid%", forced = "taskkill|/F|/PID|%pid%";
    const Case cases[] = {
        {"closes on WM_CLOSE",
         L"close",
         L"Glancebar,GlancebarDash,GlancebarPanel",
         L"none",
         true,
         {},
         std::nullopt},
        {"ends on the polite taskkill",
         L"ignore",
         L"GlancebarPanel",
         L"end",
         true,
         {polite},
         std::map<std::string, int>{{"GlancebarPanel", 1}}},
        {"ended by the system's taskkill",
         L"ignore",
         L"Glancebar",
         L"",
         true,
         {polite, forced},
         std::nullopt},
        {"survives",
         L"ignore",
         L"Glancebar",
         L"none",
         false,
         {polite, forced},
         std::map<std::string, int>{{"Glancebar", 2}}},
        {"first found is the dashboard",
         L"ignore",
         L"GlancebarDash,GlancebarPanel",
         L"end",
         true,
         {polite},
         std::map<std::string, int>{{"GlancebarDash", 2}}},
        {"all three",
         L"ignore",
         L"GlancebarPanel,GlancebarDash,Glancebar",
         L"end",
         true,
         {polite},
         std::map<std::string, int>{{"Glancebar", 2}, {"GlancebarDash", 1}}},
        // Within the 20 polls of 150 ms, no taskkill at all.
        {"ends 1.5 s after the close request",
         L"close",
         L"GlancebarPanel",
         L"none",
         true,
         {},
         std::map<std::string, int>{{"GlancebarPanel", 1}},
         L"0",
         L"1500"},
        // Only the close that the polite taskkill posts counts, and it takes the application 200 ms: the
        // 400 ms after that taskkill see it gone, so no forced one runs.
        {"ends 200 ms after the polite taskkill's close",
         L"close",
         L"GlancebarPanel",
         L"",
         true,
         {polite},
         std::map<std::string, int>{{"GlancebarPanel", 2}},
         L"1",
         L"200",
         3000},
    };
    for (const Case& c : cases) {
        DeleteFileW(toolLog.c_str());
        DeleteFileW(appLog.c_str());
        EnvVar kill(L"TASKKILL_MODE", c.taskkill);
        Proc p = app(c.mode, c.classes,
                     {{L"STANDIN_IGNORE_CLOSES", c.ignoreCloses}, {L"STANDIN_CLOSE_MS", c.closeMs}});
        const ULONGLONG asked = GetTickCount64();
        otherCopy();
        EXPECT_EQ(stopRunningApp(), c.stopped) << c.name;
        std::vector<std::string> kills = c.kills;
        for (std::string& k : kills) k.replace(k.find("%pid%"), 5, std::to_string(p.pid));
        EXPECT_EQ(str(runsOf(toolLog, "taskkill")), str(kills)) << c.name;
        expectOtherLeft(c.name);
        if (c.politeNotBefore) {
            auto runs = toolRuns(toolLog, "taskkill");
            ASSERT_FALSE(runs.empty()) << c.name;
            long long after = (long long)(std::stoull(runs[0]["tick"]) - asked);
            EXPECT_GE(after, (long long)c.politeNotBefore)
                << c.name << ": the polite taskkill ran " << after << " ms after the close requests";
        }
        if (c.closes) {
            EXPECT_EQ(closesOf(appLog), *c.closes) << c.name;
        }
        if (c.stopped) {
            EXPECT_TRUE(p.waitExit(10000).has_value()) << c.name << ": reported stopped but still runs";
        }
        endAll(L"Meterlyn.exe");
        ASSERT_TRUE(waitFor([] { return !findAppWindow(); })) << c.name;
    }
}

namespace {
LRESULT CALLBACK quietProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

// The messages of the range that stopTask may post, in the order they arrived.
std::vector<UINT> taskMessages(HWND w) {
    std::vector<UINT> got;
    MSG msg;
    while (PeekMessageW(&msg, w, wmAppProgress, wmAppStopped, PM_REMOVE)) got.push_back(msg.message);
    return got;
}
} // namespace

TEST_F(AppCtl, StopTaskReportsOnceByMessage) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = quietProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"AppCtlTestWindow";
    RegisterClassW(&wc);
    HWND w =
        CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_TRUE(w);
    wiz.mainWindow = w;
    struct Case {
        const char* name;
        const wchar_t* mode;
        UINT message;
        std::string error;
    };
    const Case cases[] = {
        {"stopped", L"close", wmAppStopped, ""},
        {"survives", L"ignore", wmAppFail,
         "无法退出正在运行的程序。请先在托盘图标上右键「退出」，再回来安装。"},
    };
    EnvVar kill(L"TASKKILL_MODE", L"none");
    for (const Case& c : cases) {
        Proc p = app(c.mode, L"Glancebar");
        writeShared(wiz.errorText, "");
        wiz.stopping = true;
        stopTask();
        EXPECT_FALSE(wiz.stopping) << c.name;
        EXPECT_EQ(taskMessages(w), std::vector<UINT>{c.message}) << c.name;
        EXPECT_EQ(readShared(wiz.errorText), c.error) << c.name;
        endAll(L"Meterlyn.exe");
        ASSERT_TRUE(waitFor([] { return !findAppWindow(); })) << c.name;
    }
    wiz.mainWindow = nullptr;
    DestroyWindow(w);
}

TEST_F(AppCtl, KillAppForcesThisSessionsCopiesOnce) {
    // Only another user's copy: nothing of ours to end, so no taskkill at all.
    otherCopy();
    killApp();
    EXPECT_EQ(runsOf(toolLog, "tasklist").size(), 1u) << "killApp asks tasklist first";
    EXPECT_EQ(str(runsOf(toolLog, "taskkill")), "");
    expectOtherLeft("only another session's copy");

    // Two copies of ours (in the prefix's one session) and the other user's: both of ours in one forced
    // run, by their ids.
    Proc p = app(L"windowless");
    Proc q = app(L"windowless");
    ASSERT_TRUE(waitFor([] { return named(L"Meterlyn.exe").size() == 2; }));
    DeleteFileW(toolLog.c_str());
    killApp();
    std::vector<std::string> runs = runsOf(toolLog, "taskkill");
    ASSERT_EQ(runs.size(), 1u) << str(runs);
    const std::string a = "/PID|" + std::to_string(p.pid), b = "/PID|" + std::to_string(q.pid);
    EXPECT_TRUE(runs[0] == "taskkill|/F|" + a + "|" + b || runs[0] == "taskkill|/F|" + b + "|" + a)
        << runs[0];
    EXPECT_TRUE(p.waitExit(10000).has_value()) << "the forced taskkill ends the process";
    EXPECT_TRUE(q.waitExit(10000).has_value()) << "the forced taskkill ends the second process";
    expectOtherLeft("two of ours");

    // Only the id of a row that names the application, at the start of a line, is taken: not that of
    // another image, of a row that merely holds the name, or what is no number. And a row is not taken
    // on its word: an id whose process runs from another file (an id Windows gave to another program
    // after ours ended) is neither ended nor named to taskkill.
    Proc r = app(L"windowless");
    const std::wstring otherExe = copyAs(standinExe(), dir.path, L"Other.exe");
    Proc other = start({otherExe, {}, {{L"STANDIN_MODE", L"windowless"}}});
    ASSERT_TRUE(waitFor([] { return named(L"Other.exe").size() == 1; }));
    EnvVar decoys(L"TASKLIST_APPEND", L"\"Other.exe\",\"8801\",\"Console\",\"1\",\"10 K\"|"
                                      L"\"xMeterlyn.exe\",\"8802\",\"Console\",\"1\",\"10 K\"|"
                                      L"x\"Meterlyn.exe\",\"8803\",\"Console\",\"1\",\"10 K\"|"
                                      L"\"Meterlyn.exe\",\"88 04\",\"Console\",\"1\",\"10 K\"|"
                                      L"\"Meterlyn.exe\",\"-8805\",\"Console\",\"1\",\"10 K\"|"
                                      L"\"Meterlyn.exe\",\"\",\"Console\",\"1\",\"10 K\"|"
                                      L"\"METERLYN.EXE\",\"" +
                                          std::to_wstring(other.pid) + L"\",\"Console\",\"1\",\"10 K\"");
    DeleteFileW(toolLog.c_str());
    killApp();
    EXPECT_EQ(str(runsOf(toolLog, "taskkill")), "[taskkill|/F|/PID|" + std::to_string(r.pid) + "]")
        << "only the ids whose process runs from Meterlyn.exe";
    EXPECT_TRUE(r.waitExit(10000).has_value());
    EXPECT_TRUE(other.running()) << "another program listed under the application's name was ended";
}

TEST_F(AppCtl, KillAppAtEndsOnlyTheCopyRunningFromThatFile) {
    // Two installations' copies of the application, from two folders: an older copy's uninstaller ends
    // the one that runs from its own folder and leaves the other running.
    const std::wstring a = copyAs(standinExe(), dir / L"A", L"Meterlyn.exe"),
                       b = copyAs(standinExe(), dir / L"B", L"Meterlyn.exe");
    Proc pa = start({a, {}, {{L"STANDIN_MODE", L"windowless"}}});
    Proc pb = start({b, {}, {{L"STANDIN_MODE", L"windowless"}}});
    ASSERT_TRUE(waitFor([] { return named(L"Meterlyn.exe").size() == 2; }));
    DeleteFileW(toolLog.c_str());
    killAppAt(utf8(a));
    EXPECT_EQ(str(runsOf(toolLog, "taskkill")), "[taskkill|/F|/PID|" + std::to_string(pa.pid) + "]");
    EXPECT_TRUE(pa.waitExit(10000).has_value()) << "the copy from that file runs on";
    EXPECT_TRUE(pb.running()) << "the other installation's copy was ended";
    DeleteFileW(toolLog.c_str());
    killAppAt(utf8(a));
    EXPECT_EQ(str(runsOf(toolLog, "taskkill")), "") << "nothing runs from that file any more";
    EXPECT_TRUE(pb.running());
}

TEST_F(AppCtl, ToolRunsGetTheNullDeviceOnePipeAndNoConsoleWindow) {
    // The console check below can fail: the same tool started directly without CREATE_NO_WINDOW has no
    // console, or one with a window, or its parent's; with the flag, a console of its own without one.
    DeleteFileW(toolLog.c_str());
    for (DWORD flags : {DWORD(CREATE_NO_WINDOW), DWORD(0)})
        runDirect(dir, toolsDir() + L"\\tasklist.exe", {L"/FI", L"IMAGENAME eq Meterlyn.exe", L"/NH"}, flags);
    auto direct = toolRuns(toolLog, "tasklist");
    ASSERT_EQ(direct.size(), 2u) << str(lines(toolLog));
    EXPECT_EQ(direct[0]["console"] + "," + direct[0]["conwin"], "1,0") << "with the flag: " << str(direct[0]);
    EXPECT_NE(direct[1]["console"] + "," + direct[1]["conwin"], "1,0")
        << "without the flag: " << str(direct[1]);

    // The product's runs: tasklist captured, taskkill not; each in the system folder, not in ours.
    wchar_t system[MAX_PATH + 1] = {};
    GetSystemDirectoryW(system, MAX_PATH + 1);
    const std::string systemFolder = utf8(CharLowerW(system));
    Proc p = app(L"windowless");
    DeleteFileW(toolLog.c_str());
    EnvVar kill(L"TASKKILL_MODE", L"end");
    EXPECT_TRUE(appRunning());
    killApp();
    EXPECT_TRUE(p.waitExit(10000).has_value());
    const std::string nul = std::to_string(FILE_TYPE_CHAR), pipe = std::to_string(FILE_TYPE_PIPE);
    struct Case {
        const char* tool;
        size_t runs; // tasklist for appRunning and again for killApp's ids
        std::string in, out, err;
    };
    const Case cases[] = {{"tasklist", 2, nul, pipe, pipe}, {"taskkill", 1, nul, nul, nul}};
    for (const Case& c : cases) {
        auto runs = toolRuns(toolLog, c.tool);
        ASSERT_EQ(runs.size(), c.runs) << c.tool << ": " << str(lines(toolLog));
        for (auto& d : runs) {
            EXPECT_EQ(d["stdin"], c.in) << c.tool << ": " << str(d);
            EXPECT_EQ(d["stdout"], c.out) << c.tool << ": " << str(d);
            EXPECT_EQ(d["stderr"], c.err) << c.tool << ": " << str(d);
            EXPECT_EQ(d["show"], std::to_string(SW_HIDE)) << c.tool << ": " << str(d);
            EXPECT_EQ(utf8(CharLowerW(wide(d["cwd"]).data())), systemFolder) << c.tool << ": " << str(d);
            EXPECT_EQ(d["console"] + "," + d["conwin"], "1,0")
                << c.tool << ": started without CREATE_NO_WINDOW; " << str(d);
            if (c.out == pipe) {
                // Output and error go into one pipe, not two.
                EXPECT_NE(d["outname"], "") << c.tool << ": " << str(d);
                EXPECT_EQ(d["outname"], d["errname"]) << c.tool << ": " << str(d);
            }
        }
    }
}

TEST_F(AppCtl, LaunchStartsTheProgramByItsFullPath) {
    // The installer's own start, as an ordinary user's installer takes it (run as administrator it hands
    // the start to the desktop's shell: e2e_elevated).
    ASSERT_EQ(winutil::elevationType(GetCurrentProcess()), TokenElevationTypeLimited)
        << "run this program limited: testtools/limited.exe unit_appctl.exe, as CTest does";
    // An unquoted command line would run R\Program.exe for R\Program Files\Meterlyn\Meterlyn.exe.
    const std::wstring installDir = dir / L"Program Files\\Meterlyn";
    copyAs(standinExe(), installDir, L"Meterlyn.exe");
    copyAs(standinExe(), dir.path, L"Program.exe");
    const std::wstring missingDir = dir / L"Program Files\\Nothing Here";
    CreateDirectoryW(missingDir.c_str(), nullptr);
    EnvVar mode(L"STANDIN_MODE", L"windowless");
    EnvVar life(L"STANDIN_EXIT_MS", L"60000");
    EnvVar log(L"STANDIN_LOG", appLog);

    // The executable missing: nothing starts and nothing is shown.
    writeShared(wiz.installDir, utf8(missingDir));
    launchApp();
    EXPECT_TRUE(named(L"Program.exe").empty());
    EXPECT_TRUE(named(L"Meterlyn.exe").empty());
    EXPECT_FALSE(FindWindowW(L"#32770", nullptr)) << "a message box appeared";

    writeShared(wiz.installDir, utf8(installDir));
    launchApp();
    // CreateProcess has returned, so a wrongly started program would already be in the list.
    EXPECT_TRUE(named(L"Program.exe").empty()) << "the decoy ran";
    EXPECT_EQ(named(L"Meterlyn.exe").size(), 1u);
    // The application runs with the install folder as its working folder.
    EXPECT_TRUE(waitFor([&] { return readFile(appLog).find("start ") != std::string::npos; }));
    EXPECT_EQ(str(lines(appLog)), str({"start " + utf8(installDir)}));
    endAll(L"Program.exe");
}
