// Installations by clicks: the default folder with the worker held at each external program (tasklist
// at the running check, PowerShell at each shortcut where the shell-link class is taken away) so the
// progress bar can be read at those steps, custom folders with the links made in-process or through
// PowerShell, the desktop shortcut off, a run over an existing installation, and the failures, each
// shown as an alert after which the wizard is back on the folder page with the typed text.
// METERLYN_KEEP_LINKS (a folder, optional) receives each test's .lnk files and a list of what they
// should hold, for the check that reads them with an independent .lnk reader.
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

using namespace drv;

namespace {
constexpr COLORREF accent = 0xE5D54A, track = 0x2A3D4A;
const std::wstring alertTitle = L"Meterlyn 安装程序";

void clickDesktopToggle(HWND w) { click(w, 24 + 10, 214 + 10); }

// The progress bar (24, 118, width W - 48, 16 high) shows percent p when the fill ends at its place.
bool barShows(HWND w, int p) {
    Capture c = capture(w);
    if (c.width < 100) return false;
    int end = 24 + (c.width - 48) * p / 100, y = 118 + 8;
    return c.at(end - 6, y) == accent && c.at(end + 6, y) == track;
}

// Folder of the scripted tasklist (copied as tasklist.exe) and the rendezvous folders.
struct Rig {
    Profile profile;
    TempDir tlBin{L"tlbin"}, tl{L"tl"}, ps{L"ps"}, logs{L"logs"};
    std::wstring psLog = logs / L"ps.txt", appLog = logs / L"app.txt", toolLog = logs / L"tools.txt";
    std::map<std::wstring, std::wstring> env;
    Rig() {
        copyAs(toolsDir() + L"\\seqtasklist.exe", tlBin.path, L"tasklist.exe");
        env = profile.env();
        env[L"METERLYN_TL_DIR"] = tl.path;
        env[L"METERLYN_PS_LOG"] = psLog;
        env[L"STANDIN_LOG"] = appLog;
        env[L"TOOL_LOG"] = toolLog;
        deleteKeyTree(uninstallKey);
    }
    ~Rig() { deleteKeyTree(uninstallKey); }
    std::vector<std::wstring> pathFirst{tlBin.path, toolsDir()};
    // Sends the shortcuts the PowerShell way for as long as the rig lives.
    std::optional<NoShellLinkClass> noShellLink;
    void withoutShellLink() {
        noShellLink.emplace();
        EXPECT_TRUE(noShellLink->gone()) << "the shell-link class is still there";
    }
    // Whether the shortcut tool was started at all.
    bool powerShellRan() const { return fileExists(psLog) || !toolRuns(toolLog, "powershell").empty(); }
    Proc start(const std::wstring& exe = setupExe()) { return drv::start({exe, {}, env, L"", pathFirst}); }
};

void release(const TempDir& gate, int n) { writeFile(gate / (L"release-" + std::to_wstring(n)), ""); }
bool arrived(const TempDir& gate, int n) { return fileExists(gate / (L"arrived-" + std::to_wstring(n))); }

// Next on the welcome page, the folder typed, Next.
void startInstall(HWND w, const std::wstring& folder) {
    clickNext(w);
    ASSERT_TRUE(waitFor([&] { return fieldVisible(w); }));
    if (!folder.empty()) writeField(w, folder);
    clickNext(w);
}

void expectSameBytes(const std::string& got, const std::string& want, const std::string& what) {
    ASSERT_FALSE(want.empty()) << what;
    EXPECT_TRUE(got == want) << what << ": " << got.size() << " bytes, expected " << want.size();
}

std::wstring normalised(std::wstring p) {
    for (wchar_t& c : p)
        if (c == L'/') c = L'\\';
    while (p.size() > 3 && p.back() == L'\\') p.pop_back();
    return p;
}

// Hands the links over to the .lnk reader check, with the fields they should hold.
// The working folder is the folder as typed (the worker hands installDir over unchanged); the target
// is the normalised path of the application.
void keepLinks(const std::string& name, const std::vector<std::wstring>& links, const std::wstring& dir,
               const std::wstring& work = L"") {
    std::wstring keep = env(L"METERLYN_KEEP_LINKS");
    if (keep.empty()) return;
    keep = winPath(keep);
    std::string list = readFile(keep + L"\\expected.txt");
    for (size_t i = 0; i < links.size(); ++i) {
        std::wstring copy = name.size() ? wide(name) + L"-" + std::to_wstring(i) + L".lnk" : L"x.lnk";
        copyAs(links[i], keep, copy);
        list += utf8(copy) + "\t" + utf8(dir + L"\\Meterlyn.exe") + "\t" + utf8(work.empty() ? dir : work) +
                "\t" + utf8(dir + L"\\Meterlyn.exe") + "\n";
    }
    writeFile(keep + L"\\expected.txt", list);
}

// Ends the application that Finish started: later installations would find it running.
void closeStandin() {
    auto find = [] { return FindWindowW(L"Glancebar", nullptr); };
    EXPECT_TRUE(waitFor([&] { return find() != nullptr; })) << "the application shows no window";
    EXPECT_TRUE(waitFor([&] {
        if (HWND h = find()) PostMessageW(h, WM_CLOSE, 0, 0);
        return find() == nullptr;
    })) << "the application did not end";
}

// The nine values of the registration for installDir (as typed) and its normalised form.
void expectRegistration(const std::wstring& typed, const std::wstring& dir, const std::string& name) {
    EXPECT_EQ(regString(uninstallKey, L"DisplayName").value_or(L"-"), L"Meterlyn") << name;
    EXPECT_EQ(regString(uninstallKey, L"DisplayIcon").value_or(L"-"), dir + L"\\Meterlyn.exe,0") << name;
    EXPECT_EQ(regString(uninstallKey, L"Publisher").value_or(L"-"), L"Ostrel-Team") << name;
    EXPECT_EQ(regString(uninstallKey, L"InstallLocation").value_or(L"-"), typed) << name;
    EXPECT_EQ(regString(uninstallKey, L"UninstallString").value_or(L"-"),
              L"\"" + dir + L"\\卸载.exe\" --uninstall")
        << name;
    EXPECT_EQ(regString(uninstallKey, L"DisplayVersion").value_or(L"-"), builtVersion()) << name;
    EXPECT_EQ(regDword(uninstallKey, L"NoModify").value_or(0), 1u) << name;
    EXPECT_EQ(regDword(uninstallKey, L"NoRepair").value_or(0), 1u) << name;
    auto kib = [](size_t n) { return DWORD((n + 1023) / 1024); };
    EXPECT_EQ(regDword(uninstallKey, L"EstimatedSize").value_or(0),
              kib(readFile(standinExe()).size()) + kib(readFile(setupExe()).size()))
        << name;
}

} // namespace

TEST(Install, DefaultFolderByClicksThroughPowerShellWithProgressAtEachHeldStep) {
    Rig rig;
    rig.withoutShellLink();
    rig.env[L"METERLYN_TL_HOLD"] = L"1";
    rig.env[L"METERLYN_PS_GATE"] = rig.ps.path;
    release(rig.tl, 1); // the check in beginInstall, on the UI thread, answers at once
    Proc p = rig.start();
    HWND w = waitWizard(p);
    ASSERT_TRUE(w);
    const std::wstring dir = rig.profile.defaultInstallDir();
    clickNext(w);
    ASSERT_TRUE(waitFor([&] { return fieldVisible(w); }));
    EXPECT_EQ(readField(w), dir);
    clickNext(w);

    // Held at the running check of step 2: the folder exists, nothing is written yet.
    ASSERT_TRUE(waitFor([&] { return arrived(rig.tl, 2); }, 60000));
    EXPECT_TRUE(waitFor([&] { return barShows(w, 8); })) << "8 % at the running check";
    EXPECT_TRUE(folderExists(dir));
    EXPECT_FALSE(fileExists(dir + L"\\Meterlyn.exe"));
    release(rig.tl, 2);

    // Held in PowerShell for the Start-menu shortcut: both files are complete by now.
    ASSERT_TRUE(waitFor([&] { return arrived(rig.ps, 1); }, 60000));
    EXPECT_TRUE(waitFor([&] { return barShows(w, 68); })) << "68 % at the Start-menu shortcut";
    expectSameBytes(readFile(dir + L"\\Meterlyn.exe"), readFile(standinExe()), "Meterlyn.exe");
    expectSameBytes(readFile(dir + L"\\卸载.exe"), readFile(setupExe()), "卸载.exe");
    EXPECT_NE(readFile(rig.ps / L"arrived-1").find(utf8(rig.profile.startMenuLnk())), std::string::npos);
    release(rig.ps, 1);

    ASSERT_TRUE(waitFor([&] { return arrived(rig.ps, 2); }, 60000));
    EXPECT_TRUE(waitFor([&] { return barShows(w, 82); })) << "82 % at the desktop shortcut";
    EXPECT_TRUE(fileExists(rig.profile.startMenuLnk()));
    EXPECT_NE(readFile(rig.ps / L"arrived-2").find(utf8(rig.profile.desktopLnk())), std::string::npos);
    release(rig.ps, 2);

    ASSERT_EQ(waitDoneOrAlert(w, p), L"");
    EXPECT_TRUE(fileExists(rig.profile.desktopLnk()));
    expectRegistration(dir, dir, "default");
    // Both PowerShell runs were hidden: the hide-window start-up flag, a console without a window
    // (CREATE_NO_WINDOW), and the null device for all three standard streams.
    auto runs = toolRuns(rig.toolLog, "powershell");
    EXPECT_EQ(runs.size(), 2u);
    const std::string nul = std::to_string(FILE_TYPE_CHAR);
    for (auto& d : runs) {
        EXPECT_TRUE(std::strtoul(d["flags"].c_str(), nullptr, 10) & STARTF_USESHOWWINDOW) << d["flags"];
        EXPECT_EQ(d["show"], std::to_string(SW_HIDE));
        EXPECT_EQ(d["stdin"] + d["stdout"] + d["stderr"], nul + nul + nul);
        EXPECT_EQ(d["console"] + "," + d["conwin"], "1,0");
    }
    keepLinks("default", {rig.profile.startMenuLnk(), rig.profile.desktopLnk()}, dir);

    // Finish on the done page starts the application from the install folder and ends the wizard.
    EXPECT_TRUE(waitFor([&] {
        clickFinish(w);
        return p.waitExit(300).has_value();
    }));
    EXPECT_EQ(p.waitExit(0).value_or(99), 0u);
    EXPECT_TRUE(waitFor(
        [&] { return fileExists(rig.appLog) && readFile(rig.appLog).find("start ") != std::string::npos; }));
    EXPECT_NE(readFile(rig.appLog).find("start " + utf8(dir)), std::string::npos) << readFile(rig.appLog);
    closeStandin();
}

TEST(Install, CustomFoldersLandAtTheNormalisedPath) {
    struct Case {
        const char* name;
        std::wstring sub; // under a fresh folder; '/' kept as typed
        bool powerShell;  // the links made by PowerShell (the shell-link class taken away), else in-process
    } cases[] = {
        {"blanks", L"My Apps\\Meter lyn", false},
        {"chinese", L"程序\\仪表", false},
        {"percent", L"100% %TEMP%\\M", false},
        {"apostrophe and quotes", L"o\u2019brien's \u2018x\u2019", false},
        {"forward slashes and trailing slash", L"Apps/Tool/", false},
        // The folders that PowerShell could misread reach it literally.
        {"chinese, through PowerShell", L"程序\\仪表", true},
        {"percent, through PowerShell", L"100% %TEMP%\\M", true},
        {"apostrophe and quotes, through PowerShell", L"o\u2019brien's \u2018x\u2019", true},
    };
    for (const Case& c : cases) {
        Rig rig;
        if (c.powerShell) rig.withoutShellLink();
        const std::wstring typed = rig.profile.root.path + L"\\" + c.sub, dir = normalised(typed);
        Proc p = rig.start();
        HWND w = waitWizard(p);
        ASSERT_TRUE(w) << c.name;
        startInstall(w, typed);
        ASSERT_EQ(waitDoneOrAlert(w, p), L"") << c.name;
        expectSameBytes(readFile(dir + L"\\Meterlyn.exe"), readFile(standinExe()), c.name);
        expectSameBytes(readFile(dir + L"\\卸载.exe"), readFile(setupExe()), c.name);
        if (c.powerShell) {
            // What PowerShell was given names the normalised target, once per shortcut.
            std::string scripts = readFile(rig.psLog);
            std::string want = "$s.TargetPath = '" + utf8(dir + L"\\Meterlyn.exe") + "'";
            for (const char* q : {"'", "\u2018", "\u2019"}) {
                std::string from = std::string(q), to = from + from;
                for (size_t i = want.find(from, 18); i != std::string::npos && i + from.size() < want.size();
                     i = want.find(from, i + to.size()))
                    want.replace(i, from.size(), to);
            }
            size_t first = scripts.find(want);
            EXPECT_NE(first, std::string::npos) << c.name << ": " << scripts;
            EXPECT_NE(scripts.find(want, first + 1), std::string::npos) << c.name << ": desktop shortcut";
        } else {
            EXPECT_FALSE(rig.powerShellRan()) << c.name << ": a normal install started PowerShell";
        }
        EXPECT_TRUE(fileExists(rig.profile.startMenuLnk())) << c.name;
        EXPECT_TRUE(fileExists(rig.profile.desktopLnk())) << c.name;
        expectRegistration(typed, dir, c.name);
        keepLinks(std::string("custom-") + std::to_string(&c - cases), {rig.profile.startMenuLnk()}, dir,
                  typed);
        closeWizard(w, p, c.name);
    }
}

TEST(Install, DesktopShortcutOffSkipsOnlyThatShortcut) {
    Rig rig;
    Proc p = rig.start();
    HWND w = waitWizard(p);
    ASSERT_TRUE(w);
    clickNext(w);
    ASSERT_TRUE(waitFor([&] { return fieldVisible(w); }));
    clickDesktopToggle(w);
    clickNext(w);
    ASSERT_EQ(waitDoneOrAlert(w, p), L"");
    EXPECT_TRUE(fileExists(rig.profile.startMenuLnk()));
    EXPECT_FALSE(fileExists(rig.profile.desktopLnk()));
    EXPECT_FALSE(rig.powerShellRan());
    expectRegistration(rig.profile.defaultInstallDir(), rig.profile.defaultInstallDir(), "desktop off");
    closeWizard(w, p);
}

TEST(Install, MovedDesktopGetsTheLinkWhereTheShellShowsIt) {
    // OneDrive's folder backup moves the desktop (here to a translated name) and the shell shows that
    // folder: the link goes there, no Desktop folder appears in the profile, and the uninstall removes
    // the link from there.
    Rig rig;
    const std::wstring moved = rig.profile.userProfile + L"\\OneDrive\\桌面",
                       stray = rig.profile.userProfile + L"\\Desktop", dir = rig.profile.defaultInstallDir();
    rig.profile.moveDesktop(moved);
    ASSERT_FALSE(folderExists(stray));
    Proc p = rig.start();
    HWND w = waitWizard(p);
    ASSERT_TRUE(w);
    startInstall(w, L"");
    ASSERT_EQ(waitDoneOrAlert(w, p), L"");
    EXPECT_TRUE(fileExists(moved + L"\\Meterlyn.lnk")) << "no link on the desktop the shell shows";
    EXPECT_FALSE(folderExists(stray)) << "a Desktop folder was made in the profile";
    EXPECT_FALSE(rig.powerShellRan());
    keepLinks("moved-desktop", {moved + L"\\Meterlyn.lnk"}, dir);
    closeWizard(w, p);

    Proc u = drv::start({dir + L"\\卸载.exe", {}, rig.env, L"", rig.pathFirst});
    uninstallByClicks(u);
    EXPECT_FALSE(fileExists(moved + L"\\Meterlyn.lnk")) << "the uninstall left the link on the moved desktop";
    EXPECT_FALSE(fileExists(rig.profile.startMenuLnk()));
    EXPECT_FALSE(folderExists(stray)) << "the uninstall made a Desktop folder in the profile";
    EXPECT_TRUE(folderExists(moved)) << "the desktop itself is the user's";
}

TEST(Install, RunOverAnExistingInstallationReplacesEverything) {
    Rig rig;
    const std::wstring dir = rig.profile.defaultInstallDir();
    makeDirs(dir);
    makeDirs(rig.profile.appData + L"\\Microsoft\\Windows\\Start Menu\\Programs");
    writeFile(dir + L"\\Meterlyn.exe", "old application, longer than nothing");
    writeFile(dir + L"\\卸载.exe", "old uninstaller");
    writeFile(rig.profile.startMenuLnk(), "not a link");
    writeFile(rig.profile.desktopLnk(), "not a link");
    setRegString(uninstallKey, L"InstallLocation", dir);
    setRegString(uninstallKey, L"DisplayIcon", L"C:\\elsewhere\\Meterlyn.exe,0");
    Proc p = rig.start();
    HWND w = waitWizard(p);
    ASSERT_TRUE(w);
    // The existing installation is found: Update writes into it.
    clickFooter(w, btnUpdate);
    ASSERT_EQ(waitDoneOrAlert(w, p), L"");
    expectSameBytes(readFile(dir + L"\\Meterlyn.exe"), readFile(standinExe()), "Meterlyn.exe");
    expectSameBytes(readFile(dir + L"\\卸载.exe"), readFile(setupExe()), "卸载.exe");
    for (const std::wstring& lnk : {rig.profile.startMenuLnk(), rig.profile.desktopLnk()})
        EXPECT_NE(readFile(lnk), "not a link") << utf8(lnk);
    expectRegistration(dir, dir, "over existing");
    closeWizard(w, p);
}

TEST(Install, FailuresShowTheirTextAndReturnToTheFolderPage) {
    const std::wstring hint = L"\n\n若目标是 Program Files 等受保护目录，请用管理员身份运行本安装程序。";
    struct Case {
        const char* name;
        std::wstring sub; // install folder under the profile root, as typed
        void (*prepare)(Rig&, const std::wstring& dir);
        std::wstring wantStart;    // the alert begins with this (folder and paths filled in below)
        std::wstring wantContains; // and contains this
        bool hint;                 // and ends with the hint about protected folders
        bool empty = false;        // the installer without payload
    } cases[] = {
        {"a file in place of the folder", L"Target",
         [](Rig&, const std::wstring& dir) { writeFile(dir, "I am a file"); },
         L"无法创建安装目录：\n%typed%\n\nmkdir %typed%: ", L"mkdir", true},
        {"application started after the first check", L"Target",
         [](Rig& r, const std::wstring&) { r.env[L"METERLYN_TL_SEQ"] = L"no yes"; },
         L"原程序仍在运行。请先点「停止」退出后再安装。", L"原程序", false},
        {"a folder named like the application", L"Target",
         [](Rig&, const std::wstring& dir) { makeDirs(dir + L"\\Meterlyn.exe"); },
         L"无法写入程序文件：\n%dir%\\Meterlyn.exe\n\nopen %dir%\\Meterlyn.exe: ", L"Meterlyn.exe", true},
        {"a folder named like the uninstaller", L"Target",
         [](Rig&, const std::wstring& dir) { makeDirs(dir + L"\\卸载.exe"); },
         L"无法写入卸载程序：\n%dir%\\卸载.exe\n\nopen %dir%\\卸载.exe: ", L"卸载.exe", true},
        {"a file in place of the desktop folder", L"Target",
         [](Rig& r, const std::wstring&) {
             RemoveDirectoryW((r.profile.userProfile + L"\\Desktop").c_str());
             writeFile(r.profile.userProfile + L"\\Desktop", "I am a file");
         },
         L"无法创建桌面快捷方式：\nmkdir %desktop%: ", L"Desktop", false},
        {"neither the shell-link object nor powershell", L"Target",
         // Wine's system32 holds a powershell stub that does nothing and succeeds: leave it out.
         [](Rig& r, const std::wstring&) {
             r.withoutShellLink();
             r.env[L"PATH"] = r.tlBin.path;
             r.pathFirst = {r.tlBin.path};
         },
         L"无法创建开始菜单快捷方式：\npowershell: " + systemText(ERROR_FILE_NOT_FOUND), L"powershell",
         false},
        {"empty payload", L"Target", [](Rig&, const std::wstring&) {}, L"安装程序损坏：缺少程序文件。",
         L"损坏", false, true},
    };
    for (const Case& c : cases) {
        Rig rig;
        const std::wstring typed = rig.profile.root.path + L"\\" + c.sub, dir = normalised(typed);
        c.prepare(rig, dir);
        Proc p =
            rig.start(c.empty ? winPath(env(L"METERLYN_BIN")) + L"\\MeterlynSetupEmpty.exe" : setupExe());
        HWND w = waitWizard(p);
        ASSERT_TRUE(w) << c.name;
        startInstall(w, typed);
        HWND box = waitMessageBox(p, 120000);
        ASSERT_TRUE(box) << c.name;
        std::wstring text = messageBoxText(box), want = c.wantStart;
        for (auto [key, value] : {std::pair<std::wstring, std::wstring>{L"%typed%", typed},
                                  {L"%dir%", dir},
                                  {L"%desktop%", rig.profile.userProfile + L"\\Desktop"}})
            for (size_t i; (i = want.find(key)) != std::wstring::npos;) want.replace(i, key.size(), value);
        EXPECT_EQ(text.compare(0, want.size(), want), 0) << c.name << ": " << utf8(text);
        EXPECT_NE(text.find(c.wantContains), std::wstring::npos) << c.name << ": " << utf8(text);
        bool hinted =
            text.size() > hint.size() && text.compare(text.size() - hint.size(), hint.size(), hint) == 0;
        EXPECT_EQ(hinted, c.hint) << c.name << ": " << utf8(text);
        EXPECT_EQ(text.find(hint) != std::wstring::npos, c.hint) << c.name << ": the hint only at the end";
        EXPECT_EQ(windowText(box), alertTitle) << c.name;
        // Owned by the wizard, which takes no clicks while the box is open.
        EXPECT_EQ(GetWindow(box, GW_OWNER), w) << c.name;
        EXPECT_FALSE(IsWindowEnabled(w)) << c.name << ": the wizard stays clickable behind the alert";
        dismiss(box);
        EXPECT_TRUE(waitFor([&] { return fieldVisible(w); })) << c.name << ": back on the folder page";
        EXPECT_TRUE(IsWindowEnabled(w)) << c.name;
        EXPECT_EQ(readField(w), typed) << c.name;
        EXPECT_FALSE(regString(uninstallKey, L"DisplayVersion").has_value()) << c.name << ": no registration";
        if (c.empty) {
            EXPECT_FALSE(folderExists(dir)) << c.name << ": nothing created";
            EXPECT_FALSE(fileExists(rig.profile.startMenuLnk())) << c.name;
        }
        if (c.empty || std::wstring(c.wantStart).find(L"原程序") == 0) {
            EXPECT_FALSE(fileExists(dir + L"\\Meterlyn.exe")) << c.name << ": no file written";
        }
        if (std::wstring(c.wantStart).find(L"无法创建开始菜单") == 0) {
            EXPECT_TRUE(fileExists(dir + L"\\卸载.exe")) << c.name << ": the step before it ran";
            EXPECT_FALSE(fileExists(rig.profile.startMenuLnk())) << c.name;
            EXPECT_FALSE(fileExists(rig.profile.desktopLnk())) << c.name << ": a step after it ran";
        }
        if (std::wstring(c.wantStart).find(L"无法创建桌面") == 0) {
            EXPECT_TRUE(fileExists(rig.profile.startMenuLnk())) << c.name << ": the step before it ran";
        }
        closeWizard(w, p, c.name);
    }
}

TEST(Install, FolderMustBeAFullPath) {
    struct Case {
        const char* name;
        std::wstring text;
        bool accepted;
    } cases[] = {
        {"relative", L"Meterlyn", false},
        {"drive-relative", L"C:Meterlyn", false},
        {"rooted without drive", L"\\Meterlyn", false},
        {"forward slashes", L"C:/Apps/Tool/", true},
        {"unc", L"\\\\server\\share\\Meterlyn", true},
        // Not a network path to a server named "C:", nor a server named "?".
        {"device prefix", L"\\\\.\\%root%\\Target", false},
        {"raw prefix", L"\\\\?\\%root%\\Target", false},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.env[L"METERLYN_TL_HOLD"] = L"1"; // an accepted folder stops at the check in beginInstall
        Proc p = rig.start();
        HWND w = waitWizard(p);
        ASSERT_TRUE(w) << c.name;
        clickNext(w);
        ASSERT_TRUE(waitFor([&] { return fieldVisible(w); })) << c.name;
        std::wstring text = c.text;
        if (size_t i = text.find(L"%root%"); i != std::wstring::npos)
            text.replace(i, 6, rig.profile.root.path);
        writeField(w, text);
        // Posted, not sent: an accepted folder keeps the window waiting for the held tasklist. On the page
        // as painted, or the click finds no regions yet.
        paintPending(w);
        const POINT next = footerPoint(w, btnNext);
        PostMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(next.x, next.y));
        if (c.accepted) {
            EXPECT_TRUE(waitFor([&] { return arrived(rig.tl, 1); })) << c.name << ": not taken as a folder";
            EXPECT_FALSE(waitMessageBox(p, 0)) << c.name;
        } else {
            HWND box = waitMessageBox(p);
            ASSERT_TRUE(box) << c.name;
            EXPECT_EQ(messageBoxText(box), L"请输入完整的安装路径（例如 D:\\Programs\\Meterlyn）。")
                << c.name;
            EXPECT_EQ(GetWindow(box, GW_OWNER), w) << c.name;
            EXPECT_FALSE(IsWindowEnabled(w)) << c.name << ": the wizard stays clickable behind the alert";
            dismiss(box);
            EXPECT_TRUE(fieldVisible(w)) << c.name;
            EXPECT_EQ(readField(w), text) << c.name;
            EXPECT_FALSE(arrived(rig.tl, 1)) << c.name << ": went on to the running check";
            EXPECT_FALSE(folderExists(rig.profile.root / L"Target")) << c.name << ": a folder was made";
        }
        // A held tasklist keeps inherited handles open: let it end before the wizard goes.
        for (int n = 1; n <= 2; ++n) release(rig.tl, n);
        TerminateProcess(p.handle, 0);
        p.waitExit(); // while its window lives, a new start would bring it forward instead of opening
    }
}

TEST(Install, FolderAtTheLengthLimitInstallsAndOneLongerIsRefused) {
    const size_t limit = installFolderLimit();
    const std::wstring refusal =
        L"安装路径过长：最多 " + std::to_wstring(limit) + L" 个字符。\n请选择较短的路径。";
    struct Case {
        const char* name;
        size_t length;  // of the folder, in UTF-16 units, beyond the limit
        wchar_t fill;   // the characters its elements are made of
        bool decorated; // typed with a "." element and a trailing separator, which normalising drops
        bool astral;    // ending in a character beyond the BMP: two units, as Windows counts, for one
    } cases[] = {
        {"at the limit, typed with a dot element and a trailing separator", 0, L'a', true, false},
        {"at the limit in Chinese, a unit each and not three bytes", 0, L'表', false, false},
        {"one over", 1, L'a', false, false},
        {"one over by a character beyond the BMP", 1, L'a', false, true},
    };
    for (const Case& c : cases) {
        Rig rig;
        const std::wstring& root = rig.profile.root.path;
        std::wstring dir = folderOfLength(root, limit + c.length, c.fill);
        if (c.astral) dir.replace(dir.size() - 2, 2, L"\U00020000");
        std::wstring typed = dir;
        if (c.decorated) typed = typed.insert(typed.rfind(L'\\'), L"\\.") + L"\\";
        const std::wstring top = dir.substr(0, dir.find(L'\\', root.size() + 1));
        Proc p = rig.start();
        HWND w = waitWizard(p);
        ASSERT_TRUE(w) << c.name;
        startInstall(w, typed);
        if (c.length == 0) {
            ASSERT_EQ(waitDoneOrAlert(w, p), L"") << c.name;
            expectSameBytes(readFile(dir + L"\\Meterlyn.exe"), readFile(standinExe()), c.name);
            expectSameBytes(readFile(dir + L"\\卸载.exe"), readFile(setupExe()), c.name);
            EXPECT_EQ(regString(uninstallKey, L"InstallLocation").value_or(L"-"), typed) << c.name;
        } else {
            HWND box = waitMessageBox(p);
            ASSERT_TRUE(box) << c.name;
            EXPECT_EQ(messageBoxText(box), refusal) << c.name;
            EXPECT_EQ(windowText(box), alertTitle) << c.name;
            EXPECT_EQ(GetWindow(box, GW_OWNER), w) << c.name;
            dismiss(box);
            EXPECT_TRUE(fieldVisible(w)) << c.name << ": left the folder page";
            EXPECT_EQ(readField(w), typed) << c.name;
            EXPECT_FALSE(folderExists(top)) << c.name << ": a folder was made";
            EXPECT_FALSE(regString(uninstallKey, L"InstallLocation").has_value()) << c.name << ": registered";
            EXPECT_FALSE(fileExists(rig.profile.startMenuLnk())) << c.name << ": a shortcut was made";
        }
        closeWizard(w, p, c.name);
    }
}
