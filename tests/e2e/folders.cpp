// Install folders that other accounts can change, by clicks. Wine shows a file's Unix mode as its
// permissions, with Everyone for every other account: a folder given Everyone full control (mode 0777)
// stands for one that every account may change (a folder made under a drive's root). An open folder that
// holds the user's files, a link and a folder of another owner are refused at Next with nothing made,
// written or registered; an open folder made beforehand and left empty is closed and used; a folder
// above that is open is the user's choice, asked Yes/No at Next and at Update; the earlier
// installation's own folder, left open, is closed by Update and by Overwrite into it; a folder the user
// may not make folders in (Program Files; mode 0550) gets what the install makes closed; the default
// folder installs as before, closed, and its uninstall removes it whole. The cases that need the Linux
// side (a link, another owner, a link above, a wineserver under umask 000) are run by
// tests/checks/folders.sh, which names what it prepared in METERLYN_FOLDERS_*.
#include "driver/driver.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <iostream>

using namespace drv;

namespace {
// Gives every account full control of the folder (Wine: mode 0777).
void openToEveryone(const std::wstring& dir) {
    makeDirs(dir);
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1,
                                                                     &sd, nullptr));
    EXPECT_TRUE(SetFileSecurityW(dir.c_str(), DACL_SECURITY_INFORMATION, sd));
    LocalFree(sd);
    ASSERT_NE(securityOf(dir).find(L"(A;OICI;0x1301ff;;;WD)"), std::wstring::npos)
        << "not open to everyone: " << utf8(securityOf(dir));
}

// Gives every account full control of the file (Wine: mode 0777).
void openFileToEveryone(const std::wstring& file, const std::string& data) {
    writeFile(file, data);
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;FA;;;WD)", SDDL_REVISION_1, &sd,
                                                                     nullptr));
    EXPECT_TRUE(SetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, sd));
    LocalFree(sd);
    ASSERT_FALSE(closedToOthers(file)) << "not open to everyone: " << utf8(securityOf(file));
}

// The folder and every entry in it, folders before what they hold.
void walk(const std::wstring& dir, std::vector<std::wstring>& out) {
    out.push_back(dir);
    for (const std::wstring& name : folderEntries(dir)) {
        const std::wstring p = dir + L"\\" + name;
        if (folderExists(p))
            walk(p, out);
        else
            out.push_back(p);
    }
}

std::wstring suggestion(const Profile& profile) {
    return L"\n\n请改用默认文件夹 " + profile.defaultInstallDir() +
           L"，或输入一个尚不存在的文件夹，安装程序会新建它，并且其他账户无法更改它。";
}

// The warning's question for the install folder dir, under the folder above named in why.
std::wstring question(const Profile& profile, const std::wstring& why, const std::wstring& dir) {
    return why + L"\n\n这样，其他账户可以换掉安装文件夹 " + dir +
           L"，把自己的程序放到 Meterlyn 的快捷方式和开机自动启动所指向的位置。\n\n仍要安装到这里吗？建议选「否」，"
           L"改用默认文件夹 " +
           profile.defaultInstallDir() + L"。";
}

std::wstring openAbove(const std::wstring& folder) {
    return L"其他账户可以重命名或删除文件夹 " + folder + L" 中的文件夹。";
}

// Answers the warning's question: it is a Yes/No box, No the default; expects its text.
void answer(const Proc& p, const std::wstring& want, int id, const std::string& what) {
    HWND box = waitMessageBox(p);
    ASSERT_TRUE(box) << what << ": no question";
    EXPECT_EQ(messageBoxText(box), want) << what;
    EXPECT_EQ(windowText(box), L"Meterlyn 安装程序") << what;
    std::vector<int> buttons = boxButtons(box);
    std::sort(buttons.begin(), buttons.end());
    EXPECT_EQ(buttons, (std::vector<int>{IDYES, IDNO})) << what << ": not a Yes/No question";
    EXPECT_EQ(defaultButton(box), IDNO) << what << ": No is not the default";
    press(box, id);
    ASSERT_FALSE(IsWindow(box)) << what << ": the question stays";
}

// Everything the install made reads back closed to other accounts.
void expectClosed(const std::wstring& dir, const std::string& what) {
    for (const std::wstring& f : {dir, dir + L"\\Meterlyn.exe", dir + L"\\卸载.exe"}) {
        EXPECT_TRUE(fileExists(f) || folderExists(f)) << what << ": " << utf8(f) << " missing";
        EXPECT_TRUE(closedToOthers(f)) << what << ": " << utf8(f) << ": " << utf8(securityOf(f));
    }
}

struct Rig {
    Profile profile;
    TempDir apps{L"apps"};
    Rig() { deleteKeyTree(uninstallKey); }
    ~Rig() { deleteKeyTree(uninstallKey); }
    Proc start(const std::wstring& exe = L"") {
        return drv::start({exe, {}, profile.env(), L"", {toolsDir()}});
    }
};

void startInstall(HWND w, const std::wstring& folder) {
    clickNext(w);
    ASSERT_TRUE(waitFor([&] { return fieldVisible(w); }));
    writeField(w, folder);
    clickNext(w);
}
} // namespace

TEST(Folders, OthersCanChangeItSoNextRefusesIt) {
    struct Case {
        const char* name;
        std::wstring env;          // a folder the Linux side prepared; the case is skipped without it
        std::wstring typed, named; // under Rig::apps unless env names it; the folder the alert names
        void (*prepare)(const Rig&);
        std::wstring why; // the alert's sentence, %named% for the folder it names
    } cases[] = {
        {"an existing open folder that holds the user's files", L"", L"Open\\Meterlyn", L"Open\\Meterlyn",
         [](const Rig& r) {
             openToEveryone(r.apps / L"Open\\Meterlyn");
             writeFile(r.apps / L"Open\\Meterlyn\\notes.txt", "the user's");
         },
         L"其他账户可以在文件夹 %named% 中添加、替换或删除文件。"},
        {"a link", L"METERLYN_FOLDERS_LINK", L"", L"", [](const Rig&) {},
         L"文件夹 %named% 是一个链接，指向别处。"},
        {"a folder of another owner", L"METERLYN_FOLDERS_OTHERS", L"", L"", [](const Rig&) {},
         L"文件夹 %named% 属于其他账户。"},
    };
    int ran = 0;
    for (const Case& c : cases) {
        std::wstring prepared = c.env.empty() ? L"" : env(c.env.c_str());
        if (!c.env.empty() && prepared.empty()) continue;
        ++ran;
        Rig rig;
        c.prepare(rig);
        const std::wstring typed = prepared.empty() ? rig.apps / c.typed : prepared;
        const std::wstring named = prepared.empty() ? rig.apps / c.named : prepared;
        const bool existed = folderExists(typed);
        const std::vector<std::wstring> before = folderEntries(typed);
        Proc p = rig.start();
        HWND w = waitWizard(p);
        ASSERT_TRUE(w) << c.name;
        startInstall(w, typed);
        HWND box = waitMessageBox(p);
        ASSERT_TRUE(box) << c.name << ": no alert";
        std::wstring want = c.why;
        want.replace(want.find(L"%named%"), 7, named);
        EXPECT_EQ(messageBoxText(box), want + suggestion(rig.profile)) << c.name;
        EXPECT_EQ(windowText(box), L"Meterlyn 安装程序") << c.name;
        EXPECT_EQ(GetWindow(box, GW_OWNER), w) << c.name;
        dismiss(box);
        EXPECT_TRUE(waitFor([&] { return !waitMessageBox(p, 0) && IsWindowEnabled(w); })) << c.name;
        EXPECT_EQ(footerPage(w), "folder") << c.name << ": the folder page stays";
        EXPECT_TRUE(fieldVisible(w)) << c.name;
        EXPECT_EQ(readField(w), typed) << c.name << ": with its text";
        EXPECT_EQ(folderEntries(typed), before) << c.name << ": something was written into the folder";
        EXPECT_TRUE(existed || !folderExists(typed)) << c.name << ": a folder was made";
        EXPECT_FALSE(regString(uninstallKey, L"InstallLocation").has_value()) << c.name << ": registered";
        EXPECT_FALSE(fileExists(rig.profile.startMenuLnk())) << c.name << ": a link was made";
        closeWizard(w, p, c.name);
    }
    EXPECT_GE(ran, 1);
}

TEST(Folders, AFolderMadeBeforehandAndLeftEmptyIsClosedAndUsed) {
    // Explorer's "新建文件夹" under a drive's root makes a folder every account may change (mode 0777):
    // empty, or holding only what an install of ours writes, it is closed and installed into.
    struct Case {
        const char* name;
        const char* inside; // a file already there, or nothing
    } cases[] = {
        {"empty", nullptr},
        {"holding a partial file an ended install left", "~Meterlyn.exe.4242-7.partial"},
    };
    for (const Case& c : cases) {
        Rig rig;
        const std::wstring dir = rig.apps / L"Meterlyn";
        openToEveryone(dir);
        if (c.inside) writeFile(dir + L"\\" + wide(c.inside), "left");
        Proc p = rig.start();
        HWND w = waitWizard(p);
        ASSERT_TRUE(w) << c.name;
        startInstall(w, dir);
        ASSERT_EQ(waitDoneOrAlert(w, p), L"") << c.name;
        expectClosed(dir, c.name);
        EXPECT_EQ(readFile(dir + L"\\Meterlyn.exe"), readFile(standinExe())) << c.name;
        EXPECT_EQ(regString(uninstallKey, L"InstallLocation").value_or(L"-"), dir) << c.name;
        closeWizard(w, p, c.name);
    }
}

TEST(Folders, AnOpenFolderAboveIsTheUsersChoice) {
    // The user's own program folder (D:\\软件), made open to every account, holding their other programs.
    struct Case {
        const char* name;
        std::wstring typed; // under the open folder
        int answer;
    } cases[] = {
        {"No", L"Meterlyn", IDNO},
        {"No, a new folder two levels under", L"Tools\\Meterlyn", IDNO},
        {"Yes", L"Meterlyn", IDYES},
    };
    for (const Case& c : cases) {
        Rig rig;
        const std::wstring open = rig.apps / L"软件", dir = open + L"\\" + c.typed;
        openToEveryone(open);
        writeFile(open + L"\\Other.exe", "the user's other program");
        Proc p = rig.start();
        HWND w = waitWizard(p);
        ASSERT_TRUE(w) << c.name;
        startInstall(w, dir);
        answer(p, question(rig.profile, openAbove(open), dir), c.answer, c.name);
        if (c.answer == IDNO) {
            EXPECT_TRUE(waitFor([&] { return !waitMessageBox(p, 0) && IsWindowEnabled(w); })) << c.name;
            EXPECT_EQ(footerPage(w), "folder") << c.name << ": the folder page stays";
            EXPECT_TRUE(fieldVisible(w)) << c.name;
            EXPECT_EQ(readField(w), dir) << c.name << ": with its text";
            EXPECT_EQ(folderEntries(open), (std::vector<std::wstring>{L"Other.exe"}))
                << c.name << ": written";
            EXPECT_FALSE(regString(uninstallKey, L"InstallLocation").has_value()) << c.name << ": registered";
            EXPECT_FALSE(fileExists(rig.profile.startMenuLnk())) << c.name << ": a link was made";
        } else {
            ASSERT_EQ(waitDoneOrAlert(w, p), L"") << c.name;
            expectClosed(dir, c.name);
            EXPECT_EQ(regString(uninstallKey, L"InstallLocation").value_or(L"-"), dir) << c.name;
        }
        closeWizard(w, p, c.name);
    }
}

TEST(Folders, AnEarlierInstallationUnderAnOpenFolderAsksAtUpdate) {
    struct Case {
        const char* name;
        int answer;
    } cases[] = {{"No", IDNO}, {"Yes", IDYES}};
    for (const Case& c : cases) {
        Rig rig;
        const std::wstring open = rig.apps / L"Program Files", dir = open + L"\\Meterlyn";
        openToEveryone(open);
        makeDirs(dir);
        writeFile(dir + L"\\Meterlyn.exe", "earlier application");
        setRegString(uninstallKey, L"InstallLocation", dir);
        Proc p = rig.start();
        HWND w = waitWizard(p);
        ASSERT_TRUE(w) << c.name;
        ASSERT_TRUE(waitFor([&] { return footerPage(w) == "existing"; })) << c.name;
        clickFooter(w, btnUpdate);
        answer(p, question(rig.profile, openAbove(open), dir), c.answer, c.name);
        if (c.answer == IDNO) {
            EXPECT_TRUE(waitFor([&] { return !waitMessageBox(p, 0) && IsWindowEnabled(w); })) << c.name;
            EXPECT_EQ(footerPage(w), "existing") << c.name << ": the page stays";
            EXPECT_EQ(readFile(dir + L"\\Meterlyn.exe"), "earlier application") << c.name;
            EXPECT_FALSE(regString(uninstallKey, L"DisplayVersion").has_value()) << c.name << ": registered";
        } else {
            ASSERT_EQ(waitDoneOrAlert(w, p), L"") << c.name;
            expectClosed(dir, c.name);
            EXPECT_EQ(readFile(dir + L"\\Meterlyn.exe"), readFile(standinExe())) << c.name;
            EXPECT_TRUE(regString(uninstallKey, L"DisplayVersion").has_value()) << c.name;
        }
        closeWizard(w, p, c.name);
    }
}

TEST(Folders, WhereTheUserMayNotMakeAFolderWhatTheInstallMakesStaysClosed) {
    // Program Files: the user reads and runs there, and only SYSTEM and the user are given anything (Wine:
    // mode 0550). The installer, root under Wine, still writes there.
    Rig rig;
    const std::wstring programFiles = rig.apps / L"Program Files", dir = programFiles + L"\\Meterlyn";
    makeDirs(programFiles);
    PSECURITY_DESCRIPTOR sd = nullptr;
    const std::wstring protectedSddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;" + tokenUserSid() + L")";
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(protectedSddl.c_str(), SDDL_REVISION_1,
                                                                     &sd, nullptr));
    ASSERT_TRUE(SetFileSecurityW(programFiles.c_str(), DACL_SECURITY_INFORMATION, sd));
    LocalFree(sd);
    ASSERT_EQ(securityOf(programFiles).find(L"FA;;;" + tokenUserSid()), std::wstring::npos)
        << "the user may still write there: " << utf8(securityOf(programFiles));
    Proc p = rig.start();
    HWND w = waitWizard(p);
    ASSERT_TRUE(w);
    startInstall(w, dir);
    ASSERT_EQ(waitDoneOrAlert(w, p), L"");
    expectClosed(dir, "Program Files");
    EXPECT_EQ(readFile(dir + L"\\Meterlyn.exe"), readFile(standinExe()));
    // Wine folds the Administrators' entry into the owner's mode bits, so the user's own rights read back
    // as full control whatever DACL was given: unit_access weighs the DACL the install gives instead.
    std::cout << "skipped: the user's own rights on what was made: Wine reads an Administrators entry "
                 "back as the owner's full control ("
              << utf8(securityOf(dir)) << ")\n";
    closeWizard(w, p);
}

TEST(Folders, ALinkAboveIsJudgedWhereItLeads) {
    // A moved folder's link (D:\\Stuff\\Programs) whose target lies in an open folder: the folders above
    // the target are asked about, though every folder the name passes through is closed.
    const std::wstring link = env(L"METERLYN_FOLDERS_LINKABOVE"), open = env(L"METERLYN_FOLDERS_OPENTARGET");
    if (link.empty()) GTEST_SKIP() << "needs the Unix link that check_folders makes";
    Rig rig;
    const std::wstring dir = link + L"\\Meterlyn";
    const std::vector<std::wstring> before = folderEntries(link);
    Proc p = rig.start();
    HWND w = waitWizard(p);
    ASSERT_TRUE(w);
    startInstall(w, dir);
    answer(p, question(rig.profile, openAbove(open), dir), IDNO, "a link above");
    EXPECT_TRUE(waitFor([&] { return !waitMessageBox(p, 0) && IsWindowEnabled(w); }));
    EXPECT_EQ(footerPage(w), "folder");
    EXPECT_EQ(folderEntries(link), before) << "written behind the link";
    EXPECT_FALSE(regString(uninstallKey, L"InstallLocation").has_value()) << "registered";
    closeWizard(w, p);
}

TEST(Folders, TheEarlierInstallationsOpenFolderIsClosedNotRefused) {
    struct Case {
        const char* name;
        std::wstring folder; // under Rig::apps; open to everyone, holding the earlier Meterlyn.exe
        bool overwrite;      // Overwrite into the same folder instead of Update
        bool installs;       // closed and installed; else refused at Update
    } cases[] = {
        {"Update", L"Old\\Meterlyn", false, true},
        {"Overwrite into the same folder", L"Old\\Meterlyn", true, true},
        {"Update of a folder not named like the product, holding the user's files", L"Old\\Tools", false,
         false},
    };
    for (const Case& c : cases) {
        Rig rig;
        const std::wstring dir = rig.apps / c.folder;
        openToEveryone(dir);
        writeFile(dir + L"\\Meterlyn.exe", "earlier application");
        if (!c.installs) writeFile(dir + L"\\notes.txt", "the user's");
        setRegString(uninstallKey, L"InstallLocation", dir);
        Proc p = rig.start();
        HWND w = waitWizard(p);
        ASSERT_TRUE(w) << c.name;
        ASSERT_TRUE(waitFor([&] { return footerPage(w) == "existing"; })) << c.name;
        if (c.overwrite) {
            clickFooter(w, btnOverwrite);
            ASSERT_TRUE(waitFor([&] { return fieldVisible(w); })) << c.name;
            ASSERT_EQ(readField(w), dir) << c.name;
            clickNext(w);
        } else {
            clickFooter(w, btnUpdate);
        }
        if (c.installs) {
            ASSERT_EQ(waitDoneOrAlert(w, p), L"") << c.name;
            EXPECT_TRUE(closedToOthers(dir)) << c.name << ": " << utf8(securityOf(dir));
            for (const wchar_t* f : {L"\\Meterlyn.exe", L"\\卸载.exe"}) {
                EXPECT_EQ(readFile(dir + f), readFile(f[1] == L'M' ? standinExe() : setupExe())) << c.name;
                EXPECT_TRUE(closedToOthers(dir + f)) << c.name << ": " << utf8(securityOf(dir + f));
            }
        } else {
            std::wstring text = takeMessageBox(p);
            EXPECT_EQ(text,
                      L"其他账户可以在文件夹 " + dir + L" 中添加、替换或删除文件。" + suggestion(rig.profile))
                << c.name;
            EXPECT_EQ(footerPage(w), "existing") << c.name;
            EXPECT_EQ(readFile(dir + L"\\Meterlyn.exe"), "earlier application") << c.name;
            EXPECT_FALSE(closedToOthers(dir)) << c.name << ": closed though refused";
            EXPECT_FALSE(regString(uninstallKey, L"DisplayVersion").has_value()) << c.name << ": registered";
        }
        closeWizard(w, p, c.name);
    }
}

// Update closes the earlier installation's folder whole: a DLL beside the application, a folder of files,
// each given the closed DACL on a handle of its own. An entry that stays open to another account (one it
// belongs to) or is a link (never closed through) stops the update before a file is written; check_folders
// prepares both from Linux.
TEST(Folders, TheEarlierInstallationsFolderIsClosedWhole) {
    struct Case {
        const char* name;
        std::wstring env;  // an earlier installation's folder the Linux side prepared; skipped without it
        std::wstring open; // the entry the alert names, under the folder; empty: Update closes everything
        std::wstring why;  // what the alert says of it
    } cases[] = {
        {"a DLL and a folder of files, all open", L"", L"", L""},
        {"a DLL of another account", L"METERLYN_FOLDERS_EARLIER", L"other.dll",
         L" 属于其他账户，该账户仍可以更改它。"},
        {"a link to a folder elsewhere", L"METERLYN_FOLDERS_EARLIER_LINK", L"plugins",
         L" 是一个链接，指向别处。"},
    };
    int ran = 0;
    for (const Case& c : cases) {
        const std::wstring prepared = c.env.empty() ? L"" : env(c.env.c_str());
        if (!c.env.empty() && prepared.empty()) continue;
        ++ran;
        Rig rig;
        const std::wstring dir = prepared.empty() ? rig.apps / L"Old\\Meterlyn" : prepared;
        if (prepared.empty()) {
            openToEveryone(dir);
            openFileToEveryone(dir + L"\\Meterlyn.exe", "earlier application");
            openFileToEveryone(dir + L"\\helper.dll", "a DLL beside the application");
            openToEveryone(dir + L"\\plugins\\deep");
            openToEveryone(dir + L"\\plugins");
            openFileToEveryone(dir + L"\\plugins\\a.txt", "a");
            openFileToEveryone(dir + L"\\plugins\\deep\\b.txt", "b");
        }
        const std::vector<std::wstring> before = folderEntries(dir);
        const std::string earlierApp = readFile(dir + L"\\Meterlyn.exe");
        setRegString(uninstallKey, L"InstallLocation", dir);
        Proc p = rig.start();
        HWND w = waitWizard(p);
        ASSERT_TRUE(w) << c.name;
        ASSERT_TRUE(waitFor([&] { return footerPage(w) == "existing"; })) << c.name;
        clickFooter(w, btnUpdate);
        const std::wstring alert = waitDoneOrAlert(w, p);
        if (c.open.empty()) {
            ASSERT_EQ(alert, L"") << c.name;
            std::vector<std::wstring> all;
            walk(dir, all);
            std::wstring names;
            for (const std::wstring& f : all) names += L"\n" + f;
            EXPECT_EQ(all.size(), 8u)
                << c.name << ": the folder, two folders in it and five files:" << utf8(names);
            for (const std::wstring& f : all)
                EXPECT_TRUE(closedToOthers(f)) << utf8(f) << ": " << utf8(securityOf(f));
            EXPECT_EQ(readFile(dir + L"\\helper.dll"), "a DLL beside the application") << c.name;
            EXPECT_EQ(readFile(dir + L"\\plugins\\deep\\b.txt"), "b") << c.name;
        } else {
            EXPECT_EQ(alert,
                      L"原安装目录中有一项无法设为其他账户不可更改，更新已停止，尚未写入任何文件。\n\n" +
                          dir + L"\\" + c.open + c.why + L"\n\n" +
                          L"请删除或移走该项后再更新，或安装到一个尚不存在的新文件夹。")
                << c.name;
            EXPECT_TRUE(waitFor([&] { return !waitMessageBox(p, 0) && IsWindowEnabled(w); })) << c.name;
            EXPECT_EQ(folderEntries(dir), before) << c.name << ": something was written into the folder";
            EXPECT_TRUE(readFile(dir + L"\\Meterlyn.exe") == earlierApp)
                << c.name << ": the application was replaced";
            EXPECT_FALSE(regString(uninstallKey, L"DisplayVersion").has_value()) << c.name << ": registered";
            EXPECT_FALSE(fileExists(rig.profile.startMenuLnk())) << c.name << ": a link was made";
        }
        closeWizard(w, p, c.name);
    }
    EXPECT_GE(ran, 1);
}

TEST(Folders, TheDefaultFolderInstallsClosedAndItsUninstallRemovesItWhole) {
    Rig rig;
    installByClicks(rig.profile); // no alert, the done page, everything in place
    const std::wstring dir = rig.profile.defaultInstallDir();
    for (const std::wstring& f : {dir, dir + L"\\Meterlyn.exe", dir + L"\\卸载.exe"})
        EXPECT_TRUE(closedToOthers(f)) << utf8(f) << ": " << utf8(securityOf(f));
    Proc u = drv::start({dir + L"\\卸载.exe", {}, rig.profile.env(), L"", {toolsDir()}});
    uninstallByClicks(u);
    EXPECT_TRUE(waitFor([&] { return !folderExists(dir); }, 20000)) << "left: " << folderEntries(dir).size();
}

TEST(Folders, ANewFolderUnderTheUsersOwnWithAnOpenUmask) {
    // tests/checks/folders.sh runs this under a wineserver started with umask 000, where what is made
    // without permissions of its own reads back as Everyone Modify (the rule a folder under a Windows
    // drive's root inherits), in a parent of the user's own (mode 0755) that it names.
    const std::wstring parent = env(L"METERLYN_FOLDERS_PARENT");
    if (parent.empty()) GTEST_SKIP() << "needs the wineserver under umask 000 that check_folders starts";
    const std::wstring probe = parent + L"\\probe";
    ASSERT_TRUE(CreateDirectoryW(probe.c_str(), nullptr));
    ASSERT_NE(securityOf(probe).find(L"(A;OICI;0x1301ff;;;WD)"), std::wstring::npos)
        << "the stand-in does not hold: " << utf8(securityOf(probe));
    RemoveDirectoryW(probe.c_str());
    ASSERT_EQ(securityOf(parent).find(L"0x1301ff;;;WD)"), std::wstring::npos)
        << "open: " << utf8(securityOf(parent));

    Rig rig;
    const std::wstring dir = parent + L"\\Apps\\Meterlyn";
    Proc p = rig.start();
    HWND w = waitWizard(p);
    ASSERT_TRUE(w);
    startInstall(w, dir);
    ASSERT_EQ(waitDoneOrAlert(w, p), L"");
    for (const std::wstring& f : {parent + L"\\Apps", dir, dir + L"\\Meterlyn.exe", dir + L"\\卸载.exe"})
        EXPECT_TRUE(closedToOthers(f)) << utf8(f) << ": " << utf8(securityOf(f));
    EXPECT_EQ(regString(uninstallKey, L"InstallLocation").value_or(L"-"), dir);
    closeWizard(w, p);
}
