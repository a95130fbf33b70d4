// Which entries of a folder's permissions let another account change it, where the folder stands (the
// install folder itself, a folder above it, the drive's root): a table over descriptors written in SDDL.
// And what the install makes, read back: folders and files closed to other accounts; and the install
// worker, which asks again right before its first write.
#include "driver/driver.h"
#include "setup/install.h"
#include "sys/access.h"
#include "sys/files.h"
#include "wizard/state.h"

#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>

#include <thread>

using namespace drv;

namespace {
std::wstring tokenUserSid() {
    HANDLE t = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &t);
    alignas(8) BYTE buf[256];
    DWORD n = 0;
    GetTokenInformation(t, TokenUser, buf, sizeof buf, &n);
    CloseHandle(t);
    LPWSTR s = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &s);
    std::wstring out = s ? s : L"";
    LocalFree(s);
    return out;
}

// The descriptor of sddl with %me% standing for our token's user.
struct Sddl {
    PSECURITY_DESCRIPTOR sd = nullptr;
    SECURITY_DESCRIPTOR nullDacl{};
    // "NULL DACL": a DACL present but NULL, which Wine's SDDL reader does not make of NO_ACCESS_CONTROL.
    explicit Sddl(std::wstring text) {
        if (text == L"NULL DACL") {
            InitializeSecurityDescriptor(&nullDacl, SECURITY_DESCRIPTOR_REVISION);
            SetSecurityDescriptorDacl(&nullDacl, TRUE, nullptr, FALSE);
            sd = &nullDacl;
            return;
        }
        static const std::wstring me = tokenUserSid();
        for (size_t i; (i = text.find(L"%me%")) != std::wstring::npos;) text.replace(i, 4, me);
        ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd, nullptr);
    }
    ~Sddl() {
        if (sd != &nullDacl) LocalFree(sd);
    }
};

// The descriptor of the file or folder at path as the system reports it, in SDDL.
} // namespace

TEST(Access, WhichEntriesLetOthersChangeAFolder) {
    const std::wstring ti = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
    struct Case {
        const char* name;
        std::wstring sddl;
        bool itself, above, root; // refused where it stands
    } cases[] = {
        {"closed: the user, SYSTEM, Administrators",
         L"O:%me%D:P(A;OICI;FA;;;%me%)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false, false, false},
        {"TrustedInstaller", L"O:%me%D:(A;OICI;FA;;;" + ti + L")", false, false, false},
        {"Wine's mode 0755: Everyone reads",
         L"O:%me%D:(A;OICI;FA;;;SY)(A;OICI;FA;;;%me%)(A;OICI;0x1200a9;;;WD)", false, false, false},
        {"Wine's mode 0777: Everyone modifies",
         L"O:%me%D:(A;OICI;FA;;;SY)(A;OICI;FA;;;%me%)(A;OICI;0x1301ff;;;WD)", true, true, true},
        {"a drive's root: Authenticated Users make folders",
         L"O:BAD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)"
         L"(A;OICIIO;SDGXGWGR;;;AU)(A;;0x4;;;AU)(A;OICI;0x1200a9;;;BU)",
         true, false, false},
        {"a folder made under a drive's root: Authenticated Users modify",
         L"O:%me%D:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1301bf;;;AU)(A;OICIID;0x1200a9;;;BU)",
         true, true, false},
        {"no DACL (FAT32, exFAT)", L"O:%me%", true, true, true},
        {"a NULL DACL", L"NULL DACL", true, true, true},
        {"inherit-only: for what it holds, not itself", L"O:%me%D:(A;OICIIO;FA;;;WD)", false, false, false},
        {"generic write", L"O:%me%D:(A;;GW;;;BU)", true, false, false},
        {"generic all", L"O:%me%D:(A;;GA;;;AU)", true, true, true},
        {"add a file", L"O:%me%D:(A;;0x2;;;WD)", true, false, false},
        {"add a subfolder", L"O:%me%D:(A;;0x4;;;WD)", true, false, false},
        {"delete what it holds", L"O:%me%D:(A;;0x40;;;WD)", true, true, true},
        {"delete or rename it", L"O:%me%D:(A;;SD;;;WD)", true, true, false},
        {"change its permissions", L"O:%me%D:(A;;WD;;;WD)", true, true, false},
        {"change its owner", L"O:%me%D:(A;;WO;;;WD)", true, true, false},
        {"attributes and extended attributes only", L"O:%me%D:(A;;0x110;;;WD)", false, false, false},
        {"read and list only", L"O:%me%D:(A;;FRFX;;;WD)", false, false, false},
        {"a denial does not take back what another entry gives", L"O:%me%D:(D;;FA;;;WD)(A;;FA;;;AU)", true,
         true, true},
        {"CREATOR OWNER stands for us, the owner", L"O:%me%D:(A;OICI;FA;;;CO)", false, false, false},
        {"OWNER RIGHTS stands for us, the owner", L"O:%me%D:(A;OICI;FA;;;OW)", false, false, false},
        {"owned by another account: it may change the permissions",
         L"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true, true, false},
        {"CREATOR OWNER of a folder another account owns", L"O:S-1-5-21-1-2-3-1001D:(A;OICI;0x40;;;CO)", true,
         true, true},
        {"another user by name", L"O:%me%D:(A;;FA;;;S-1-5-21-1-2-3-1001)", true, true, true},
    };
    const std::string folder = "D:\\Software";
    for (const Case& c : cases) {
        Sddl d(c.sddl);
        ASSERT_TRUE(d.sd) << c.name << ": bad SDDL";
        const std::pair<Standing, bool> where[] = {
            {Standing::itself, c.itself}, {Standing::above, c.above}, {Standing::root, c.root}};
        for (auto [standing, refused] : where) {
            std::string said = othersMay(d.sd, standing, folder);
            EXPECT_EQ(!said.empty(), refused) << c.name << " (standing " << int(standing) << "): " << said;
            EXPECT_TRUE(said.empty() || said.find(folder) != std::string::npos) << c.name << ": " << said;
        }
    }
}

TEST(Access, OwnerOfAnotherAccount) {
    struct Case {
        const char* name;
        std::wstring sddl;
        bool others, userOrAdmins;
    } cases[] = {
        {"ours", L"O:%me%D:", false, true},
        {"Administrators'", L"O:BAD:", false, true},
        {"SYSTEM's", L"O:SYD:", false, false},
        {"another user's", L"O:S-1-5-21-1-2-3-1001D:", true, false},
        {"anonymous (how Wine shows another Unix user's)", L"O:AND:", true, false},
    };
    for (const Case& c : cases) {
        Sddl d(c.sddl);
        ASSERT_TRUE(d.sd) << c.name;
        EXPECT_EQ(ownedByOthers(d.sd), c.others) << c.name;
        EXPECT_EQ(ownedByUserOrAdmins(d.sd), c.userOrAdmins) << c.name;
    }
}

TEST(Access, WhatTheInstallMakesIsClosed) {
    // Wine shows the Unix mode: a folder or file made without permissions of its own gets an Everyone
    // entry (reading at least); what is made closed has none.
    TempDir t(L"access");
    const std::string dir = utf8(t / L"new\\deeper\\Meterlyn");
    ASSERT_EQ(makeFolders(dir), "");
    for (const std::wstring& f : {t / L"new", t / L"new\\deeper", wide(dir)})
        EXPECT_TRUE(closedToOthers(f)) << utf8(f) << ": " << utf8(securityOf(f));
    const std::string file = dir + "\\Meterlyn.exe";
    ASSERT_EQ(replaceWholeFile(file, "MZ", 2), "");
    EXPECT_TRUE(closedToOthers(wide(file))) << utf8(securityOf(wide(file)));
    EXPECT_EQ(readFile(wide(file)), "MZ") << "the user keeps writing it";
    ASSERT_EQ(replaceWholeFile(file, "MZ again", 8), "") << "the user replaces it";
    EXPECT_TRUE(closedToOthers(wide(file))) << utf8(securityOf(wide(file)));

    // An existing folder open to everyone, closed in place.
    const std::wstring open = t / L"open";
    CreateDirectoryW(open.c_str(), nullptr);
    Sddl everyone(L"D:(A;OICI;FA;;;WD)");
    ASSERT_TRUE(SetFileSecurityW(open.c_str(), DACL_SECURITY_INFORMATION, everyone.sd));
    ASSERT_FALSE(closedToOthers(open)) << "no open folder to start from: " << utf8(securityOf(open));
    EXPECT_NE(othersCanChange(utf8(open)), "");
    EXPECT_EQ(othersCanChange(utf8(open), false), "") << "its own permissions left out";
    EXPECT_NE(othersCanChange(utf8(open + L"\\Meterlyn")), "") << "under an open folder";
    ASSERT_EQ(closeFolder(utf8(open)), "");
    EXPECT_TRUE(closedToOthers(open)) << utf8(securityOf(open));
    EXPECT_EQ(othersCanChange(utf8(open)), "");
    EXPECT_EQ(othersCanChange(utf8(open + L"\\Meterlyn")), "") << "under the folder now closed";
}

TEST(Access, TheWorkerRefusesAFolderOthersCanChangeBeforeItMakesAnything) {
    // The folder may have changed since Next: the worker asks again and makes nothing.
    HWND sink = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(sink);
    Profile profile;
    EnvOverride local(L"LOCALAPPDATA", profile.localAppData);
    TempDir t(L"worker");
    const std::wstring open = t / L"open", dir = open + L"\\Meterlyn";
    CreateDirectoryW(open.c_str(), nullptr);
    Sddl everyone(L"D:(A;OICI;FA;;;WD)");
    ASSERT_TRUE(SetFileSecurityW(open.c_str(), DACL_SECURITY_INFORMATION, everyone.sd));
    deleteKeyTree(uninstallKey);
    writeShared(wiz.installDir, utf8(dir));
    wiz.progress = 0;
    wiz.mainWindow = sink;
    std::thread([] { runInstall(); }).join();
    MSG m;
    bool failed = false;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) failed = failed || m.message == wmAppFail;
    EXPECT_TRUE(failed);
    EXPECT_EQ(readShared(wiz.errorText), "其他账户可以重命名或删除文件夹 " + utf8(open) +
                                             " 中的文件夹。\n\n请改用默认文件夹 " +
                                             utf8(profile.defaultInstallDir()) +
                                             "，或在驱动器下直接新建一个文件夹，例如 D:\\Meterlyn。");
    EXPECT_EQ(wiz.progress.load(), 0) << "a step was reported";
    EXPECT_FALSE(folderExists(dir)) << "the folder was made";
    EXPECT_FALSE(regString(uninstallKey, L"InstallLocation").has_value());
    wiz.mainWindow = nullptr;
    DestroyWindow(sink);
}
