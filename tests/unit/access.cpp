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
// The descriptor of sddl with %me% standing for our token's user.
struct Sddl {
    // Points either at memory that the SDDL reader allocated or at this object's own nullDacl, so
    // an Sddl must not be copied: a copy would free the same memory twice or point into another
    // object. It stays null when the text does not convert.
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Backs sd for the one text "NULL DACL" only; it is a member so that it lives as long as the
    // pointer to it.
    SECURITY_DESCRIPTOR nullDacl{};
    // "NULL DACL": a DACL present but NULL, which Wine's SDDL reader does not make of NO_ACCESS_CONTROL.
    explicit Sddl(std::wstring text) {
        if (text == L"NULL DACL") {
            InitializeSecurityDescriptor(&nullDacl, SECURITY_DESCRIPTOR_REVISION);
            // TRUE with a null list means present but NULL, which grants everybody full access. An
            // empty list would grant nobody anything, so the two must not be confused here.
            SetSecurityDescriptorDacl(&nullDacl, TRUE, nullptr, FALSE);
            sd = &nullDacl;
            return;
        }
        // Static, so the token is asked once and the answer is used for all later descriptors.
        static const std::wstring me = tokenUserSid();
        // Each round searches again from the start and replaces the four characters of %me%. It
        // ends because a SID never contains the mark; a text with two marks, such as the first
        // case of the table below, takes two rounds.
        for (size_t i; (i = text.find(L"%me%")) != std::wstring::npos;) text.replace(i, 4, me);
        // The result is not looked at here: a text that cannot be read leaves sd null, and the
        // tables assert on sd to report which case has the bad text.
        ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd, nullptr);
    }
    ~Sddl() {
        // The member is not heap memory and must not reach LocalFree; a null sd may, as LocalFree
        // ignores null.
        if (sd != &nullDacl) LocalFree(sd);
    }
};

// The descriptor of the file or folder at path as the system reports it, in SDDL.
} // namespace

// Every descriptor is judged three times, once for each place the folder can have, because the
// same entry can matter in one place and not in another.
TEST(Access, WhichEntriesLetOthersChangeAFolder) {
    // SDDL has no two-letter alias for this account, so its SID is written out in full.
    const std::wstring ti = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
    struct Case {
        const char* name;
        std::wstring sddl;
        // The rows follow a pattern. Adding a file (0x2) or subfolder (0x4) counts only for the
        // folder itself; deleting it or changing its permissions or owner counts there and above;
        // deleting what it holds (0x40) counts in all three. So 0x1301ff, which contains 0x40, is
        // refused at a root, while 0x1301bf, the same mask without 0x40, is not.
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
    // Only a name for the sentences: the permissions judged come from the descriptor in memory,
    // not from a folder at this path.
    const std::string folder = "D:\\Software";
    for (const Case& c : cases) {
        Sddl d(c.sddl);
        ASSERT_TRUE(d.sd) << c.name << ": bad SDDL";
        const std::pair<Standing, bool> where[] = {
            {Standing::itself, c.itself}, {Standing::above, c.above}, {Standing::root, c.root}};
        for (auto [standing, refused] : where) {
            // The answer is a sentence for the user, and an empty one means that others cannot
            // change the folder, so emptiness is the verdict compared with the table.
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
        // The two questions are not opposites. SYSTEM as owner answers false to both: it is no
        // foreign account, yet it is neither the user nor Administrators.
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
    // Each level made on the way is checked, not just the last: an open folder in the middle would
    // let others rename or replace everything below it.
    for (const std::wstring& f : {t / L"new", t / L"new\\deeper", wide(dir)})
        EXPECT_TRUE(closedToOthers(f)) << utf8(f) << ": " << utf8(securityOf(f));
    const std::string file = dir + "\\Meterlyn.exe";
    ASSERT_EQ(replaceWholeFile(file, "MZ", 2), "");
    EXPECT_TRUE(closedToOthers(wide(file))) << utf8(securityOf(wide(file)));
    EXPECT_EQ(readFile(wide(file)), "MZ") << "the user keeps writing it";
    // The second write goes over a file that already exists, so this shows both that the closed
    // permissions do not lock out their own user and, with the next check, that a replacement is
    // closed as well.
    ASSERT_EQ(replaceWholeFile(file, "MZ again", 8), "") << "the user replaces it";
    EXPECT_TRUE(closedToOthers(wide(file))) << utf8(securityOf(wide(file)));

    // An existing folder open to everyone, closed in place.
    const std::wstring open = t / L"open";
    CreateDirectoryW(open.c_str(), nullptr);
    Sddl everyone(L"D:(A;OICI;FA;;;WD)");
    // Only the DACL is set; the owner stays the user, so the refusals that follow come from the
    // Everyone entry alone.
    ASSERT_TRUE(SetFileSecurityW(open.c_str(), DACL_SECURITY_INFORMATION, everyone.sd));
    ASSERT_FALSE(closedToOthers(open)) << "no open folder to start from: " << utf8(securityOf(open));
    EXPECT_NE(othersCanChange(utf8(open)), "");
    // With false as second argument only the folders above count. This one is open itself but
    // stands in a closed place, so nothing is found.
    EXPECT_EQ(othersCanChange(utf8(open), false), "") << "its own permissions left out";
    // This subfolder was never made. The answer has to come from the open folder above it, and it
    // must change once that folder is closed, as the last check shows.
    EXPECT_NE(othersCanChange(utf8(open + L"\\Meterlyn")), "") << "under an open folder";
    ASSERT_EQ(closeFolder(utf8(open)), "");
    EXPECT_TRUE(closedToOthers(open)) << utf8(securityOf(open));
    EXPECT_EQ(othersCanChange(utf8(open)), "");
    EXPECT_EQ(othersCanChange(utf8(open + L"\\Meterlyn")), "") << "under the folder now closed";
}

TEST(Access, WhereTheUserMayNotMakeAFolderTheUserMayReadAndRunOnly) {
    // Program Files lets Users read and run; Wine: a folder of mode 0550, whose owner reads back without
    // FILE_ADD_SUBDIRECTORY. What is made in it, or under folders still to be made in it, gives SYSTEM and
    // Administrators full control and the user read and run; elsewhere the user keeps full control.
    TempDir t(L"where");
    const std::wstring programFiles = t / L"Program Files";
    CreateDirectoryW(programFiles.c_str(), nullptr);
    // P keeps entries of the parent from being inherited; without it the user could get full
    // control back from the temporary folder. The mask 0x1200a9 is read and execute.
    Sddl readAndRun(L"D:P(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;%me%)");
    ASSERT_TRUE(SetFileSecurityW(programFiles.c_str(), DACL_SECURITY_INFORMATION, readAndRun.sd));
    ASSERT_EQ(securityOf(programFiles).find(L"FA;;;" + tokenUserSid()), std::wstring::npos)
        << "the stand-in does not hold: " << utf8(securityOf(programFiles));
    struct Case {
        const char* name;
        std::wstring path;
        // Serves two checks: whether the user may make a folder in the parent, and whether the
        // user's entry then carries full control or read and run.
        bool userFull;
    } cases[] = {
        {"a folder in a folder of the user's", t / L"Meterlyn", true},
        {"a file in a folder of the user's", t / L"Meterlyn.exe", true},
        {"a folder in Program Files", programFiles + L"\\Meterlyn", false},
        {"a file in Program Files", programFiles + L"\\Meterlyn.exe", false},
        {"a folder under folders still to be made there", programFiles + L"\\Vendor\\Tools\\Meterlyn", false},
    };
    // Every right that changes content, attributes, permissions or owner, or deletes. The user's
    // entry in a protected place must share no bit with it.
    const ACCESS_MASK userMayNot = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                   FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                   WRITE_OWNER;
    for (const Case& c : cases) {
        // The parent is the path up to its last backslash. For the last case that is Vendor\Tools,
        // which does not exist, so the answer must come from Program Files, the nearest folder
        // that does.
        EXPECT_EQ(userMayMakeFolderIn(utf8(c.path.substr(0, c.path.rfind(L'\\')))), c.userFull) << c.name;
        ClosedSecurity s;
        ASSERT_EQ(closedSecurity(s, utf8(c.path)), "") << c.name;
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(&s.descriptor, &control, &revision);
        // Without the protected flag, inheritable entries of the parent would be added to the new
        // object and could open it to others, however strict the list itself is.
        EXPECT_TRUE(control & SE_DACL_PROTECTED) << c.name;
        BOOL present = FALSE, defaulted = FALSE;
        PACL acl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(&s.descriptor, &present, &acl, &defaulted) && present && acl);
        std::wstring entries;
        for (DWORD i = 0; i < acl->AceCount; ++i) {
            ACCESS_ALLOWED_ACE* ace = nullptr;
            ASSERT_TRUE(GetAce(acl, i, reinterpret_cast<void**>(&ace)));
            EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << c.name;
            // Compared for equality, so an entry that is inherit-only, and thus does not apply to
            // the folder itself, fails as well as one that is not passed on to files and
            // subfolders.
            EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) << c.name;
            LPWSTR sid = nullptr;
            // SidStart is the first part of a SID that lies inside the entry itself, so its
            // address is the SID's. The text is allocated by the call; it is copied to who before
            // it is freed, and a failed conversion shows as "?".
            ConvertSidToStringSidW(&ace->SidStart, &sid);
            const std::wstring who = sid ? sid : L"?";
            LocalFree(sid);
            if (who == tokenUserSid()) {
                if (c.userFull)
                    EXPECT_EQ(ace->Mask, ACCESS_MASK(FILE_ALL_ACCESS)) << c.name;
                else
                    EXPECT_EQ(ace->Mask & userMayNot, 0u)
                        << c.name << ": the user may change it: " << ace->Mask;
                // Asked in both kinds of place: a list that shut out the user's own reading would
                // pass the check on forbidden rights but leave an application that cannot start.
                EXPECT_EQ(ace->Mask & (FILE_GENERIC_READ | FILE_GENERIC_EXECUTE),
                          ACCESS_MASK(FILE_GENERIC_READ | FILE_GENERIC_EXECUTE))
                    << c.name << ": the user may not read and run it";
                entries += L"(user)";
            } else {
                EXPECT_EQ(ace->Mask, ACCESS_MASK(FILE_ALL_ACCESS)) << c.name << ": " << utf8(who);
                entries += L"(" + who + L")";
            }
        }
        // The string collects the entries in their order, so an extra, missing, repeated or
        // reordered one fails. S-1-5-18 is SYSTEM and S-1-5-32-544 is Administrators.
        EXPECT_EQ(entries, L"(user)(S-1-5-18)(S-1-5-32-544)")
            << c.name << ": nobody else, and no one left out";
    }
}

TEST(Access, WhatTheFolderCheckFindsAndWhere) {
    // The install folder itself open (one to close when it holds only ours), a folder above open (the
    // user's choice), or both; each sentence names the folder concerned.
    TempDir t(L"check");
    Sddl everyone(L"D:(A;OICI;FA;;;WD)");
    struct Case {
        const char* name;
        std::wstring open; // made open to everyone, under t
        std::wstring dir;  // the install folder, under t
        // Expected separately because checkFolder reports them separately: open for the install
        // folder's own permissions, above for those of the folders over it. Neither is a refusal,
        // so refused stays empty throughout.
        bool itself, above;
    } cases[] = {
        {"nothing open", L"", L"Closed\\Meterlyn", false, false},
        {"the folder itself", L"Made\\Meterlyn", L"Made\\Meterlyn", true, false},
        {"the folder above", L"Soft", L"Soft\\Meterlyn", false, true},
        {"two levels above, the folder still to make", L"Apps", L"Apps\\Tools\\Meterlyn", false, true},
    };
    for (const Case& c : cases) {
        // Only the folder to be opened is made. In the first and last cases the install folder
        // does not exist when it is checked.
        if (!c.open.empty()) {
            const std::wstring o = t / c.open;
            makeDirs(o);
            ASSERT_TRUE(SetFileSecurityW(o.c_str(), DACL_SECURITY_INFORMATION, everyone.sd)) << c.name;
        }
        const std::string dir = utf8(t / c.dir);
        FolderCheck found = checkFolder(dir);
        EXPECT_EQ(found.refused, "") << c.name;
        EXPECT_EQ(!found.open.empty(), c.itself) << c.name << ": " << found.open;
        EXPECT_EQ(!found.above.empty(), c.above) << c.name << ": " << found.above;
        EXPECT_TRUE(found.open.empty() || found.open.find(dir) != std::string::npos) << found.open;
        EXPECT_TRUE(found.above.empty() || found.above.find(utf8(t / c.open)) != std::string::npos)
            << found.above;
    }
}

TEST(Access, AFolderMadeBeforehandIsClosedOnAHandleHeldWhileInUse) {
    TempDir t(L"held");
    Sddl everyone(L"D:(A;OICI;FA;;;WD)");
    struct Case {
        const char* name;
        const char* file;   // put inside first
        DWORD othersAccess; // another program holds the folder open so, with every sharing; 0: none
        bool closes;
    } cases[] = {
        {"empty", nullptr, 0, true},
        {"holding our application", "Meterlyn.exe", 0, true},
        {"held open elsewhere to read", nullptr, FILE_LIST_DIRECTORY, true},
        {"held open elsewhere with delete access", nullptr, DELETE | FILE_READ_ATTRIBUTES, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A number per case gives each a fresh folder, such as Meterlyn0 and Meterlyn1, so
        // permissions and files of one case do not reach the next.
        const std::wstring dir = t / (L"Meterlyn" + std::to_wstring(n++));
        makeDirs(dir);
        ASSERT_TRUE(SetFileSecurityW(dir.c_str(), DACL_SECURITY_INFORMATION, everyone.sd)) << c.name;
        if (c.file) writeFile(dir + L"\\" + wide(c.file), "ours");
        HANDLE other = INVALID_HANDLE_VALUE;
        // Every sharing is granted, so only the access this handle holds can get in the way: an
        // open that does not share delete fails while another handle has delete access. Opening a
        // folder at all needs FILE_FLAG_BACKUP_SEMANTICS.
        if (c.othersAccess)
            other = CreateFileW(dir.c_str(), c.othersAccess,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_TRUE(!c.othersAccess || other != INVALID_HANDLE_VALUE) << c.name;
        // Declared outside the call because the hold must outlast it: the folder stays protected
        // from renaming until held is reset.
        HandleHolder held;
        std::vector<std::string> names;
        const std::string err = closeHeld(utf8(dir), held, names);
        // Closed before the renames below, so that a refused rename can be due to our own handle
        // only.
        if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
        if (!c.closes) {
            EXPECT_EQ(err, "文件夹 " + utf8(dir) + " 正被其他程序打开，它可以随时重命名或删除这个文件夹。")
                << c.name;
            // A failure must leave the permissions as they were, since closing a folder that
            // another program can still rename would promise too much.
            EXPECT_FALSE(closedToOthers(dir)) << c.name << ": closed though not held";
            continue;
        }
        ASSERT_EQ(err, "") << c.name;
        EXPECT_TRUE(closedToOthers(dir)) << c.name << ": " << utf8(securityOf(dir));
        EXPECT_EQ(names, c.file ? std::vector<std::string>{c.file} : std::vector<std::string>{}) << c.name;
        const std::wstring moved = dir + L"-moved";
        EXPECT_FALSE(MoveFileW(dir.c_str(), moved.c_str())) << c.name << ": renamed while held";
        held.reset();
        // The same move now succeeds, which shows that the handle stopped it before and not the
        // new permissions.
        EXPECT_TRUE(MoveFileW(dir.c_str(), moved.c_str())) << c.name << ": still held";
    }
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
    // Removes what an earlier run may have left, so that the check for InstallLocation at the end
    // speaks of this run alone.
    deleteKeyTree(uninstallKey);
    writeShared(wiz.installDir, utf8(dir));
    // Empty means that the user has accepted no open folder above, so the worker has to refuse the
    // one it finds.
    writeShared(wiz.acceptedAbove, std::string());
    wiz.progress = 0;
    wiz.mainWindow = sink;
    // Joined before anything is read, so the worker's results are final. This thread handles no
    // messages meanwhile: a message that the worker sent to the window, instead of posting it,
    // would block both for good.
    std::thread([] { runInstall(); }).join();
    MSG m;
    bool failed = false;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) failed = failed || m.message == wmAppFail;
    EXPECT_TRUE(failed);
    // The sentence names the open folder above, not the install folder, and offers the default
    // folder of the test's own profile.
    EXPECT_EQ(readShared(wiz.errorText),
              "其他账户可以重命名或删除文件夹 " + utf8(open) + " 中的文件夹。\n\n请改用默认文件夹 " +
                  utf8(profile.defaultInstallDir()) +
                  "，或输入一个尚不存在的文件夹，安装程序会新建它，并且其他账户无法更改它。")
        << "the folders above were not accepted at the question";
    EXPECT_EQ(wiz.progress.load(), 0) << "a step was reported";
    EXPECT_FALSE(folderExists(dir)) << "the folder was made";
    EXPECT_FALSE(regString(uninstallKey, L"InstallLocation").has_value());
    // The shared state outlives this test, so it must not keep the handle of a window about to be
    // destroyed.
    wiz.mainWindow = nullptr;
    DestroyWindow(sink);
}
