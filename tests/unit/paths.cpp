// Path joining and the well-known locations, computed from the environment.
#include "driver/driver.h"
#include "setup/locations.h"
#include "sys/files.h"
#include "sys/paths.h"
#include "sys/text.h"
#include "sys/tree.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <optional>
#include <vector>

namespace {
// An empty or null value removes the variable, because SetEnvironmentVariableA deletes on a null
// pointer. So "" in the case tables below means "not set", not "set to an empty text".
void setEnv(const char* name, const char* value) {
    SetEnvironmentVariableA(name, value && *value ? value : nullptr);
}
} // namespace

TEST(Paths, JoinNormalises) {
    struct Case {
        // The list only refers to its strings. They live as long as `cases` because brace
        // initialisation ties the backing array to the aggregate; a Case copied out of the array
        // would not keep them alive.
        std::initializer_list<std::string> parts;
        std::string want;
    };
    // In the third case the doubled separator collapses, "." drops out and "C\.." cancels, leaving
    // C:\A\B before x is added. Empty parts add no separator, so the result does not become rooted
    // by accident, while the two leading backslashes of a share must survive the collapsing.
    const Case cases[] = {
        {{"C:\\A", "B"}, "C:\\A\\B"},
        {{"C:/Apps/Tool/", "Meterlyn.exe"}, "C:\\Apps\\Tool\\Meterlyn.exe"},
        {{"C:\\A\\\\B\\.\\C\\..", "x"}, "C:\\A\\B\\x"},
        {{"D:\\", "Meterlyn"}, "D:\\Meterlyn"},
        {{"", "Desktop", "Meterlyn.lnk"}, "Desktop\\Meterlyn.lnk"},
        {{"", ""}, ""},
        {{"\\\\srv\\share\\", "x"}, "\\\\srv\\share\\x"},
    };
    for (const Case& c : cases) EXPECT_EQ(joinPath(c.parts), c.want) << c.want;
    EXPECT_EQ(dirOf("C:\\A\\B\\卸载.exe"), "C:\\A\\B");
    // A root has no name after its separator, so the separator itself comes back. For other
    // folders a trailing backslash is skipped first, as the next line shows.
    EXPECT_EQ(lastElement("D:\\"), "\\");
    EXPECT_EQ(lastElement("D:\\Tools\\meterlyn\\"), "meterlyn");
}

TEST(Locations, DefaultInstallDirFromTheEnvironment) {
    struct Case {
        const char *local, *profile, *want;
    };
    // The order of fallbacks: LOCALAPPDATA, then the profile with AppData\Local added, then the
    // public folder, which gets no AppData\Local. The second row guards against a doubled
    // backslash when the variable already ends in one.
    const Case cases[] = {
        {"C:\\Users\\demo\\AppData\\Local", "", "C:\\Users\\demo\\AppData\\Local\\Programs\\Meterlyn"},
        {"C:\\Users\\demo\\AppData\\Local\\", "", "C:\\Users\\demo\\AppData\\Local\\Programs\\Meterlyn"},
        {"", "C:\\Users\\demo", "C:\\Users\\demo\\AppData\\Local\\Programs\\Meterlyn"},
        {"", "", "C:\\Users\\Public\\Programs\\Meterlyn"},
    };
    for (const Case& c : cases) {
        // Both variables are set on each pass, so neither the real user's values nor the previous
        // row's can decide the result. The third row, for example, reaches the profile only if
        // LOCALAPPDATA is really gone.
        setEnv("LOCALAPPDATA", c.local);
        setEnv("USERPROFILE", c.profile);
        EXPECT_EQ(defaultInstallDir(), c.want);
    }
}

TEST(Locations, ShortcutsFollowTheShellAndTheEnvironmentOnlyWhereTheShellWillNotSay) {
    // The shell's folders come from the registry (User Shell Folders), whatever the environment says; a
    // value the shell cannot make a full path of sends each link back to the profile folders.
    struct Case {
        const char* name;
        const wchar_t *desktop, *programs; // the shell's values
        const char *appData, *profile;     // the environment
        const char *startMenu, *desktopLink;
    };
    const Case cases[] = {
        {"the shell's folders", L"D:\\OneDrive\\桌面", L"E:\\Menu\\Programs",
         "C:\\Users\\demo\\AppData\\Roaming", "C:\\Users\\demo", "E:\\Menu\\Programs\\Meterlyn.lnk",
         "D:\\OneDrive\\桌面\\Meterlyn.lnk"},
        {"expanded from the shell's own variables", L"%SystemDrive%\\Desk", L"%SystemDrive%\\Progs", "", "",
         "C:\\Progs\\Meterlyn.lnk", "C:\\Desk\\Meterlyn.lnk"},
        {"no answer: the environment", L"", L"relative", "C:\\Users\\demo\\AppData\\Roaming",
         "C:\\Users\\demo",
         "C:\\Users\\demo\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Meterlyn.lnk",
         "C:\\Users\\demo\\Desktop\\Meterlyn.lnk"},
        {"no answer, nothing set", L"", L"", "", "", "Microsoft\\Windows\\Start Menu\\Programs\\Meterlyn.lnk",
         "Desktop\\Meterlyn.lnk"},
    };
    for (const Case& c : cases) {
        drv::ShellFolder desktop(L"Desktop", c.desktop), programs(L"Programs", c.programs);
        setEnv("APPDATA", c.appData);
        setEnv("USERPROFILE", c.profile);
        EXPECT_EQ(startMenuLnk(), c.startMenu) << c.name;
        EXPECT_EQ(desktopLnk(), c.desktopLink) << c.name;
        EXPECT_EQ(profileDesktopLnk(), joinPath({c.profile, "Desktop", "Meterlyn.lnk"})) << c.name;
    }
}

TEST(Locations, SettingsFolder) {
    setEnv("APPDATA", "C:\\Users\\demo\\AppData\\Roaming");
    EXPECT_EQ(appDataDir(), "C:\\Users\\demo\\AppData\\Roaming\\Glancebar");
    setEnv("APPDATA", "");
    EXPECT_EQ(appDataDir(), "");
}

TEST(Locations, SamePath) {
    wchar_t cwd[MAX_PATH];
    // The "relative" case needs the real current folder, since samePath must complete a.txt with
    // it before comparing.
    GetCurrentDirectoryW(MAX_PATH, cwd);
    const std::string here = drv::utf8(cwd);
    struct Case {
        const char* name;
        std::string a, b;
        bool same;
    };
    // Case is compared by Unicode simple case folding, one character against one character.
    const Case cases[] = {
        {"case of ASCII and CJK", "C:\\Apps\\Meterlyn\\卸载.exe", "c:\\apps\\METERLYN\\卸载.EXE", true},
        {"dot-dot", "C:\\Apps\\X\\..\\Meterlyn\\卸载.exe", "C:\\Apps\\Meterlyn\\卸载.exe", true},
        {"relative", "a.txt", here + "\\a.txt", true},
        {"different files", "C:\\Apps\\a.exe", "C:\\Apps\\b.exe", false},
        {"Kelvin sign", "C:\\\u212A.txt", "C:\\k.txt", true},
        {"final sigma", "C:\\\u03C2.txt", "C:\\\u03A3.txt", true},
        {"final and medial sigma", "C:\\\u03C2.txt", "C:\\\u03C3.txt", true},
        {"micro sign", "C:\\\u00B5.txt", "C:\\\u039C.txt", true},
        {"capital sharp s", "C:\\\u1E9E.txt", "C:\\\u00DF.txt", true},
        {"Deseret, above U+FFFF", "C:\\\U00010400.txt", "C:\\\U00010428.txt", true},
        {"Adlam, above U+FFFF", "C:\\\U0001E900.txt", "C:\\\U0001E922.txt", true},
        {"Cherokee", "C:\\\u13A0.txt", "C:\\\uAB70.txt", true},
        {"Georgian Mtavruli", "C:\\\u1C90.txt", "C:\\\u10D0.txt", true},
        {"Latin pair", "C:\\\u0100.txt", "C:\\\u0101.txt", true},
        {"neighbouring Latin pairs", "C:\\\u0101.txt", "C:\\\u0102.txt", false},
        {"multiplication sign amid capitals", "C:\\\u00D7.txt", "C:\\\u00F7.txt", false},
        {"dotless i", "C:\\\u0131.txt", "C:\\i.txt", false},
        {"dotless i against I", "C:\\\u0131.txt", "C:\\I.txt", false},
        {"capital I with dot", "C:\\\u0130.txt", "C:\\i.txt", false},
        {"sharp s against two letters", "C:\\\u00DF.txt", "C:\\ss.txt", false},
        {"ligature against two letters", "C:\\\uFB00.txt", "C:\\ff.txt", false},
    };
    // The false rows catch shortcuts in the folding. U+00D7 and U+00F7 lie 0x20 apart like true
    // Latin-1 pairs, yet are no pair; U+0101 and U+0102 are neighbours like U+0100 and U+0101, but
    // belong to different letters. Sharp s against "ss" would need one character to become two.
    for (const Case& c : cases) EXPECT_EQ(samePath(c.a, c.b), c.same) << c.name;
    // Capital sigma becomes the medial form, not the final one. U+10400 is the surrogate pair D801
    // DC00 in UTF-16 and must become D801 DC28, which a mapping of single 16-bit units would miss.
    EXPECT_EQ(lowerText("Meterlyn.EXE \u212A\u03A3\U00010400"), "meterlyn.exe k\u03C3\U00010428");
}

// A folder link and its target are two paths to one file, and still two paths: the comparison is
// lexical and never resolves links. Inside Wine no link can be made, so check_paths_links makes
// METERLYN_PATH_LINKS\link pointing to METERLYN_PATH_LINKS\target from Linux; on Windows the test
// makes a symbolic link or, without the privilege, a junction.
namespace {
bool makeJunction(const std::wstring& link, const std::wstring& target) {
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    // A folder can be opened as a handle only with FILE_FLAG_BACKUP_SEMANTICS; the other flag
    // addresses the folder itself rather than anything it leads to.
    HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // REPARSE_DATA_BUFFER's mount point form: header, then substitute and print names, NUL-terminated.
    const std::wstring sub = L"\\??\\" + target;
    // Counted in 16-bit units: 8 for the 16 bytes of header, offsets and lengths, then both names
    // with their NULs. For the target C:\t that is 8 + 9 + 5 = 22 units, or 44 bytes.
    std::vector<WORD> buf(8 + sub.size() + 1 + target.size() + 1);
    const WORD subBytes = WORD(sub.size() * 2), printBytes = WORD(target.size() * 2);
    DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    memcpy(buf.data(), &tag, 4);
    // The data length leaves out the first 8 bytes (tag, length, reserved): (22 - 4) * 2 = 36 in
    // the example above.
    buf[2] = WORD((buf.size() - 4) * 2);
    // Offsets and lengths are in bytes, counted from the start of the names, and lengths exclude
    // the NUL. The print name therefore starts at subBytes + 2: with 16 bytes of substitute name,
    // at 18.
    buf[4] = 0, buf[5] = subBytes, buf[6] = WORD(subBytes + 2), buf[7] = printBytes;
    memcpy(&buf[8], sub.c_str(), subBytes + 2);
    memcpy(&buf[8 + sub.size() + 1], target.c_str(), printBytes + 2);
    DWORD got = 0;
    BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), DWORD(buf.size() * 2), nullptr, 0, &got,
                              nullptr);
    CloseHandle(h);
    // Without this a plain folder would stay behind under the link's name.
    if (!ok) RemoveDirectoryW(link.c_str());
    return ok;
}
} // namespace

TEST(Locations, SamePathNotThroughAFolderLink) {
    std::wstring root = drv::env(L"METERLYN_PATH_LINKS");
    std::optional<drv::TempDir> own;
    if (root.empty()) {
        own.emplace(L"links");
        root = own->path;
        CreateDirectoryW((root + L"\\target").c_str(), nullptr);
        if (!CreateSymbolicLinkW((root + L"\\link").c_str(), (root + L"\\target").c_str(),
                                 SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
            makeJunction(root + L"\\link", root + L"\\target");
    }
    drv::writeFile(root + L"\\target\\卸载.exe", "x");
    const DWORD attrs = GetFileAttributesW((root + L"\\link").c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !drv::fileExists(root + L"\\link\\卸载.exe"))
        GTEST_SKIP() << "no folder link could be made here (Wine: check_paths_links makes one)";
    const std::string viaLink = drv::utf8(root + L"\\link\\卸载.exe");
    const std::string direct = drv::utf8(root + L"\\target\\卸载.exe");
    EXPECT_FALSE(samePath(viaLink, direct));
    EXPECT_FALSE(samePath(drv::utf8(root + L"\\link"), drv::utf8(root + L"\\target")));
    EXPECT_TRUE(samePath(viaLink, drv::utf8(root + L"\\LINK\\.\\卸载.EXE")));
    DeleteFileW((root + L"\\target\\卸载.exe").c_str());

    // A folder link is one; a plain folder reached through one is not (a handle on either lands in the
    // target, and only the first lands away from where its own folder says).
    CreateDirectoryW((root + L"\\target\\sub").c_str(), nullptr);
    EXPECT_TRUE(isFolderLink(drv::utf8(root + L"\\link")));
    EXPECT_FALSE(isFolderLink(drv::utf8(root + L"\\link\\sub")));
    EXPECT_FALSE(isFolderLink(drv::utf8(root + L"\\target")));
    EXPECT_FALSE(isFolderLink(drv::utf8(root + L"\\TARGET\\sub\\")));
    EXPECT_FALSE(isFolderLink(drv::utf8(root + L"\\missing")));
    RemoveDirectoryW((root + L"\\target\\sub").c_str());
}

// Only a reparse point that names another place is a link: the install's folder check and the sweep both
// ask isLinkEntry. Wine makes no reparse points, so the tags are handed to it as Windows reports them.
TEST(Locations, OnlyNameSurrogatesAreLinks) {
    const DWORD folder = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    const DWORD file = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT;
    struct Case {
        const char* name;
        DWORD attrs, tag;
        bool link;
    };
    const Case cases[] = {
        {"junction (mount point)", folder, IO_REPARSE_TAG_MOUNT_POINT, true},
        {"folder symbolic link", folder, IO_REPARSE_TAG_SYMLINK, true},
        {"file symbolic link", file, IO_REPARSE_TAG_SYMLINK, true},
        {"OneDrive folder (cloud, 0x9000701a)", folder, 0x9000701a, false},
        {"OneDrive file (cloud)", file, IO_REPARSE_TAG_CLOUD_6, false},
        {"deduplicated file", file, IO_REPARSE_TAG_DEDUP, false},
        {"plain folder", FILE_ATTRIBUTE_DIRECTORY, 0, false},
        {"a surrogate's tag without the reparse attribute", FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_SYMLINK,
         false},
    };
    for (const Case& c : cases) EXPECT_EQ(isLinkEntry(c.attrs, c.tag), c.link) << c.name;
}

// exePath is the running program's own file and its folder the program's folder; a copy named as the
// uninstaller, in a folder named as the product, runs this test again and must see its own path.
TEST(Locations, ExePathIsTheRunningFile) {
    // Room for the longest path Windows allows, 32767 units and a NUL, so the result is not cut.
    wchar_t own[32768];
    DWORD n = GetModuleFileNameW(nullptr, own, 32768);
    ASSERT_GT(n, 0u);
    const std::wstring self(own, n);
    const std::wstring want = drv::env(L"METERLYN_WANT_EXE");
    EXPECT_EQ(exePath(), drv::utf8(want.empty() ? self : want));
    EXPECT_EQ(dirOf(exePath()), drv::utf8(self.substr(0, self.rfind(L'\\'))));
    // The copy stops here; otherwise it would make and start a further copy in its turn.
    if (!want.empty()) return;

    drv::TempDir dir(L"exepath");
    const std::wstring copy = drv::copyAs(self, dir / L"Meterlyn", L"卸载.exe");
    // The filter must follow any renaming of this test: gtest also ends with 0 when no test
    // matches, and the check below would then pass without running anything.
    drv::Proc p = drv::start(
        {copy, {L"--gtest_filter=Locations.ExePathIsTheRunningFile"}, {{L"METERLYN_WANT_EXE", copy}}});
    EXPECT_EQ(p.waitExit(60000), std::optional<DWORD>(0)) << "exePath in " << drv::utf8(copy);
}

// The one check that the folder page and the detection of an earlier installation share.
TEST(Paths, FullPathRule) {
    struct Case {
        const char* name;
        std::string path;
        bool full;
    };
    // A prefix is refused by its whole first element: `\\.\` is a device, but `\\.srv\` is a
    // server whose name starts with a dot. Slashes count as backslashes, so //?/ is refused too.
    // "C:" lacks the separator that makes it a root, and three separators leave the server name
    // empty.
    const Case cases[] = {
        {"drive root", "C:\\", true},
        {"folder", "C:\\Apps\\Meterlyn", true},
        {"forward slashes", "C:/Apps/Tool/", true},
        {"network share", "\\\\server\\share\\Meterlyn", true},
        {"server named with a dot", "\\\\.srv\\share", true},
        {"relative", "Meterlyn", false},
        {"drive-relative", "C:Meterlyn", false},
        {"drive alone", "C:", false},
        {"rooted without drive", "\\Meterlyn", false},
        {"empty", "", false},
        {"device prefix", "\\\\.\\C:\\x", false},
        {"raw prefix", "\\\\?\\C:\\x", false},
        {"device prefix with slashes", "//./C:/x", false},
        {"raw prefix with slashes", "//?/C:/x", false},
        {"raw network prefix", "\\\\?\\UNC\\server\\share", false},
        {"prefix alone", "\\\\?", false},
        {"three separators", "\\\\\\server\\share", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isFullPath(c.path), c.full) << c.name << ": " << c.path;
}
