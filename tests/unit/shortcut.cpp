// The shortcut writer: quoting for the PowerShell script, the script that reaches PowerShell, both
// routes, its failures, and the failure descriptions of file operations. PowerShell is the test-only
// stand-in (tools/testtools/powershell.cpp), which records the script it was given.
#include "driver/driver.h"
#include "unit/comspy.h"
#include "setup/shortcut.h"
#include "sys/text.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

using namespace drv;

namespace {
struct LinkFields {
    std::wstring target, workingDir, iconPath;
    int iconIndex = -1;
};

// Reads a .lnk back through the shell-link object, on a thread with COM of its own so the thread of
// the test keeps the COM state the install worker has (none).
LinkFields readLink(const std::wstring& lnk) {
    LinkFields f;
    std::thread t([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        IShellLinkW* link = nullptr;
        if (CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                             reinterpret_cast<void**>(&link)) == S_OK) {
            IPersistFile* file = nullptr;
            if (link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)) == S_OK) {
                if (file->Load(lnk.c_str(), STGM_READ) == S_OK) {
                    wchar_t buf[MAX_PATH * 2] = {};
                    // The item list holds the target's names in UTF-16; Wine's link-info copy of the
                    // path is in the ANSI code page and loses characters outside it.
                    PIDLIST_ABSOLUTE pidl = nullptr;
                    if (link->GetIDList(&pidl) == S_OK && pidl) {
                        if (SHGetPathFromIDListW(pidl, buf)) f.target = buf;
                        CoTaskMemFree(pidl);
                    }
                    buf[0] = 0;
                    buf[0] = 0;
                    if (link->GetWorkingDirectory(buf, MAX_PATH * 2) == S_OK) f.workingDir = buf;
                    buf[0] = 0;
                    int index = -1;
                    if (link->GetIconLocation(buf, MAX_PATH * 2, &index) == S_OK) {
                        f.iconPath = buf;
                        f.iconIndex = index;
                    }
                }
                file->Release();
            }
            link->Release();
        }
        CoUninitialize();
    });
    t.join();
    return f;
}

// PATH holding only a folder with the stand-in powershell.exe (or nothing), and a record of its scripts.
struct PowerShellSetup {
    TempDir bin{L"psbin"};
    TempDir logDir{L"pslog"};
    std::wstring log = logDir / L"scripts.txt";
    EnvOverride path, logVar;
    explicit PowerShellSetup(bool present)
        : path(L"PATH", bin.path + L";" + env(L"SystemRoot") + L"\\system32"),
          logVar(L"METERLYN_PS_LOG", log) {
        if (present) copyAs(toolsDir() + L"\\powershell.exe", bin.path, L"powershell.exe");
    }
    std::string scripts() const { return fileExists(log) ? readFile(log) : std::string(); }
};

std::string u8(const std::wstring& w) { return utf8(w); }
} // namespace

TEST(QuoteForScript, EnclosesInApostrophesAndDoublesEveryQuoteKind) {
    struct Case {
        const char* name;
        std::string value, want;
    } cases[] = {
        {"plain", "C:\\Apps\\Meterlyn", "'C:\\Apps\\Meterlyn'"},
        {"empty", "", "''"},
        {"apostrophe", "C:\\It's mine", "'C:\\It''s mine'"},
        {"left single quote", "C:\\\u2018x", "'C:\\\u2018\u2018x'"},
        {"right single quote", "C:\\Users\\o\u2019brien\\Meterlyn",
         "'C:\\Users\\o\u2019\u2019brien\\Meterlyn'"},
        {"low-9 quote", "C:\\\u201Ax", "'C:\\\u201A\u201Ax'"},
        {"reversed-9 quote", "C:\\\u201Bx", "'C:\\\u201B\u201Bx'"},
        {"runs and ends", "''\u2019x\u2019", "'''''\u2019\u2019x\u2019\u2019'"},
        // Inside single quotes nothing else is special to PowerShell, so nothing else is escaped.
        {"others untouched", "C:\\$env:TEMP\\`n\\\"q\"\\%P%\\\u201Cd\u201D",
         "'C:\\$env:TEMP\\`n\\\"q\"\\%P%\\\u201Cd\u201D'"},
        {"chinese", "D:\\程序\\仪表", "'D:\\程序\\仪表'"},
    };
    for (const Case& c : cases) EXPECT_EQ(quoteForScript(c.value), c.want) << c.name;
}

TEST(ShortcutScript, IsTheFixedTemplateWithFourPlaceholders) {
    const std::string s = shortcutScript;
    EXPECT_EQ(s.size(), 149u);
    size_t count = 0;
    for (size_t i = s.find("%s"); i != std::string::npos; i = s.find("%s", i + 2)) ++count;
    EXPECT_EQ(count, 4u);
}

TEST(CreateShortcut, PowerShellRouteWritesTheLinkWithPathsLiteral) {
    // Without the shell-link class in this prefix's registry the object cannot be made; put back before
    // each link is read.
    std::optional<NoShellLinkClass> noShellLink;
    noShellLink.emplace();
    ASSERT_TRUE(noShellLink->gone());
    ASSERT_EQ(createShortcutCOM("C:\\x.lnk", "C:\\x.exe", "C:\\"), "无法创建快捷方式");
    struct Case {
        const char* name;
        std::wstring folder; // under the test folder; the link and the target's folder are named by it
        std::wstring quoted; // the folder as it stands inside the script's single-quoted strings
    } cases[] = {
        {"blanks", L"Start Menu\\My Programs", L"Start Menu\\My Programs"},
        {"apostrophe and typographic quotes", L"o\u2019brien's \u2018x\u2019 \u201A\u201B",
         L"o\u2019\u2019brien''s \u2018\u2018x\u2019\u2019 \u201A\u201A\u201B\u201B"},
        {"chinese and percent", L"程序 %TEMP% 100%", L"程序 %TEMP% 100%"},
        {"injection attempt", L"a\u2019; New-Item C:\\pwned; \u2019b",
         L"a\u2019\u2019; New-Item C:\\pwned; \u2019\u2019b"},
    };
    for (const Case& c : cases) {
        noShellLink.emplace();
        PowerShellSetup ps(true);
        EnvOverride log(L"TOOL_LOG", ps.logDir / L"runs.txt");
        TempDir root(L"lnk");
        ASSERT_EQ(root.path.find_first_of(L"'\u2018\u2019\u201A\u201B"), std::wstring::npos);
        const std::wstring folder = root / c.folder, lnk = folder + L"\\Meterlyn.lnk";
        const std::wstring target = root.path + L"\\Apps\\" + c.folder + L"\\Meterlyn.exe";
        const std::wstring work = root.path + L"\\Apps\\" + c.folder;
        EXPECT_EQ(createShortcut(u8(lnk), u8(target), u8(work)), "") << c.name;

        // The script as PowerShell received it, written out here.
        const std::string r = u8(root.path), q = u8(c.quoted);
        std::string want = "$ws = New-Object -ComObject WScript.Shell; $s = $ws.CreateShortcut('" + r + "\\" +
                           q + "\\Meterlyn.lnk'); $s.TargetPath = '" + r + "\\Apps\\" + q +
                           "\\Meterlyn.exe'; $s.WorkingDirectory = '" + r + "\\Apps\\" + q +
                           "'; $s.IconLocation = '" + r + "\\Apps\\" + q + "\\Meterlyn.exe,0'; $s.Save()\n";
        EXPECT_EQ(ps.scripts(), want) << c.name;

        // Started hidden, without a console window, with the null device for all three streams.
        auto runs = toolRuns(ps.logDir / L"runs.txt", "powershell");
        ASSERT_EQ(runs.size(), 1u) << c.name;
        auto& d = runs[0];
        const std::string nul = std::to_string(FILE_TYPE_CHAR);
        EXPECT_TRUE(std::strtoul(d["flags"].c_str(), nullptr, 10) & STARTF_USESHOWWINDOW)
            << c.name << ": flags " << d["flags"];
        EXPECT_EQ(d["show"], std::to_string(SW_HIDE)) << c.name;
        EXPECT_EQ(d["stdin"] + d["stdout"] + d["stderr"], nul + nul + nul) << c.name;
        EXPECT_EQ(d["console"] + "," + d["conwin"], "1,0") << c.name << ": started without CREATE_NO_WINDOW";

        ASSERT_TRUE(fileExists(lnk)) << c.name << ": the shortcut folder is created first";
        noShellLink.reset();
        LinkFields f = readLink(lnk);
        EXPECT_EQ(f.target, target) << c.name;
        EXPECT_EQ(f.workingDir, work) << c.name;
        EXPECT_EQ(f.iconPath, target) << c.name;
        EXPECT_EQ(f.iconIndex, 0) << c.name;
        EXPECT_FALSE(fileExists(L"C:\\pwned")) << c.name;
    }
}

TEST(CreateShortcut, ComRouteNeedsNoPowerShell) {
    PowerShellSetup ps(true);
    TempDir root(L"lnk");
    const std::wstring lnk = root / L"sub dir\\Meterlyn.lnk", target = root / L"app\\Meterlyn.exe";
    CreateDirectoryW((root / L"app").c_str(), nullptr);
    writeFile(target, "MZ");
    // On a thread without COM, as the install worker's: the writer joins an apartment for the object.
    std::string result = "not run";
    std::thread t([&] { result = createShortcut(u8(lnk), u8(target), u8(root.path + L"\\app")); });
    t.join();
    EXPECT_EQ(result, "");
    EXPECT_EQ(ps.scripts(), "") << "PowerShell ran although the shell-link object worked";
    LinkFields f = readLink(lnk);
    EXPECT_EQ(f.target, target);
    EXPECT_EQ(f.workingDir, root.path + L"\\app");
    EXPECT_EQ(f.iconPath, target);
    EXPECT_EQ(f.iconIndex, 0);
}

// A target the shell-link object refuses (SetPath gives S_FALSE for one that does not exist) must not be
// saved as a link to nothing: the writer falls back to PowerShell, and by then it has left the apartment
// it joined for the object, so its thread holds none while it waits for PowerShell.
TEST(CreateShortcut, RefusedTargetGoesToPowerShellWithoutAnApartment) {
    PowerShellSetup ps(true);
    TempDir gate(L"psgate"), root(L"lnk");
    EnvOverride psGate(L"METERLYN_PS_GATE", gate.path);
    const std::wstring lnk = root / L"Programs\\Meterlyn.lnk", target = root / L"app\\Meterlyn.exe";
    InitializeSpy spy;
    std::string result = "not run";
    std::atomic<bool> done{false};
    std::thread t([&] {
        ULARGE_INTEGER cookie{};
        if (CoRegisterInitializeSpy(&spy, &cookie) == S_OK) {
            result = createShortcut(u8(lnk), u8(target), u8(root.path + L"\\app"));
            CoRevokeInitializeSpy(cookie);
        }
        done = true;
    });
    const bool arrived = waitFor([&] { return done || fileExists(gate / L"arrived-1"); }, 60000) && !done;
    const long depthDuringPowerShell = spy.depth;
    writeFile(gate / L"release-1", "");
    t.join();
    ASSERT_TRUE(arrived) << "PowerShell never ran; the writer returned \"" << result << "\"";
    EXPECT_GE(spy.joined.load(), 1) << "the shell-link route ran without an apartment";
    EXPECT_EQ(depthDuringPowerShell, 0) << "the writer's thread held a COM apartment while PowerShell ran";
    EXPECT_EQ(spy.depth.load(), 0) << "an apartment was left joined";
    EXPECT_EQ(result, "");
    EXPECT_NE(ps.scripts().find("$s.TargetPath = '" + u8(target) + "'"), std::string::npos) << ps.scripts();
    LinkFields f = readLink(lnk);
    EXPECT_EQ(f.workingDir, root.path + L"\\app");
    EXPECT_EQ(f.iconPath, target);
}

TEST(CreateShortcut, FailuresAreReportedAndNothingIsLeftToPowerShell) {
    struct Case {
        const char* name;
        bool powershell;       // stand-in on PATH
        const wchar_t* exitAs; // METERLYN_PS_EXIT
        bool blockFolder;      // a file where the shortcut's folder should be
        std::string wantPrefix;
        bool scriptsRun;
    } cases[] = {
        // In the system's words: the tool's name, then the text of ERROR_FILE_NOT_FOUND, and nothing more.
        {"no powershell on PATH", false, L"", false, "powershell: " + utf8(systemText(ERROR_FILE_NOT_FOUND)),
         false},
        {"powershell fails", true, L"7", false, "exit status 7", true},
        {"folder is a file", true, L"", true, "mkdir ", false},
    };
    for (const Case& c : cases) {
        PowerShellSetup ps(c.powershell);
        EnvOverride exitAs(L"METERLYN_PS_EXIT", c.exitAs);
        TempDir root(L"lnk");
        const std::wstring folder = root / L"Programs", lnk = folder + L"\\Meterlyn.lnk";
        if (c.blockFolder) writeFile(folder, "x");
        std::string err = createShortcut(u8(lnk), u8(root / L"Meterlyn.exe"), u8(root.path));
        EXPECT_EQ(err.compare(0, c.wantPrefix.size(), c.wantPrefix), 0) << c.name << ": " << err;
        if (c.blockFolder) {
            EXPECT_EQ(err.rfind("mkdir " + u8(folder) + ": ", 0), 0u) << c.name << ": " << err;
        }
        if (c.exitAs[0]) {
            EXPECT_EQ(err, "exit status 7") << c.name;
        }
        if (!c.powershell) {
            EXPECT_EQ(err, c.wantPrefix) << c.name;
        }
        EXPECT_EQ(!ps.scripts().empty(), c.scriptsRun) << c.name;
        EXPECT_FALSE(fileExists(lnk)) << c.name;
    }
}

TEST(FailureDescription, NamesOperationPathAndSystemText) {
    auto systemText = [](DWORD code) {
        wchar_t* buf = nullptr;
        DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                 reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
        std::wstring w = n ? std::wstring(buf, n) : std::wstring();
        if (buf) LocalFree(buf);
        return utf8(w);
    };
    struct Case {
        const char* name;
        std::string op, path;
        DWORD code;
    } cases[] = {
        {"missing file", "open", "C:\\Apps\\Meterlyn.exe", ERROR_FILE_NOT_FOUND},
        {"access", "write", "D:\\程序\\卸载.exe", ERROR_ACCESS_DENIED},
        {"full disk", "write", "E:\\x", ERROR_DISK_FULL},
        {"exists", "mkdir", "C:\\a b\\c", ERROR_ALREADY_EXISTS},
    };
    for (const Case& c : cases) {
        std::string text = systemText(c.code);
        ASSERT_FALSE(text.empty()) << c.name;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        EXPECT_EQ(describeFailure(c.op, c.path, c.code), c.op + " " + c.path + ": " + text) << c.name;
    }
    // A code without a system text.
    EXPECT_EQ(describeFailure("close", "C:\\x", 0x2345678),
              "close C:\\x: winapi error #" + std::to_string(0x2345678));
}
