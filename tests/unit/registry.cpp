// The uninstall registration, detection of an earlier installation and the clean-up of the registry,
// against the real registry of the test prefix. Every test removes the keys and values it made.
#include "driver/driver.h"
#include "setup/payload.h"
#include "setup/registry.h"
#include "sys/text.h"
#include "wizard/state.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

using namespace drv;

namespace {
// Spelled out here because the tests plant this value themselves; it must equal the name that
// clearAutoStart deletes.
const std::wstring runValue = L"MeterlynUsage";

// A value as stored, with no conversion, so that a wrong type or a missing terminator shows up in
// a comparison.
struct RawValue {
    DWORD type = 0;
    std::vector<BYTE> data;
};

// Asks twice: first without a buffer for type and size, then for the data. A missing key or value
// gives nullopt, whereas a value that exists but holds no data gives an empty vector. The status
// is kept in rc so that the key is closed before any return.
std::optional<RawValue> rawValue(const std::wstring& key, const std::wstring& name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
    RawValue v;
    DWORD size = 0;
    LSTATUS rc = RegQueryValueExW(k, name.c_str(), nullptr, &v.type, nullptr, &size);
    if (rc == ERROR_SUCCESS) {
        v.data.resize(size);
        rc = RegQueryValueExW(k, name.c_str(), nullptr, &v.type, v.data.data(), &size);
    }
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    return v;
}

// Gives 0 both for an empty key and for one that cannot be opened; use keyExists to tell the two
// apart.
DWORD valueCount(const std::wstring& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return 0;
    DWORD n = 0;
    RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(k);
    return n;
}

// Opens rather than creates, so that asking does not itself bring the key into being.
bool keyExists(const std::wstring& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// Creates the key if needed and stores exactly `size` bytes, with or without a terminator.
// ASSERT_EQ demands a void function and leaves only this helper: the calling test goes on after a
// failure.
void setRaw(const std::wstring& key, const std::wstring& name, DWORD type, const void* data, DWORD size) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(k, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(k);
}

// A key or value that is already missing is passed over silently, so it can serve as clean-up.
void deleteValue(const std::wstring& key, const std::wstring& name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_WRITE, &k) != ERROR_SUCCESS) return;
    RegDeleteValueW(k, name.c_str());
    RegCloseKey(k);
}

// The REG_SZ data that a correct writer leaves: UTF-16 with its terminating NUL, nothing more.
std::vector<BYTE> szBytes(const std::wstring& text) {
    // The added one takes in the NUL that c_str() guarantees: "ab" gives 3 units, 6 bytes.
    const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
    return std::vector<BYTE>(p, p + (text.size() + 1) * sizeof(wchar_t));
}

// Memory order is what REG_DWORD stores on Windows: 1 becomes 01 00 00 00.
std::vector<BYTE> dwordBytes(DWORD v) {
    const BYTE* p = reinterpret_cast<const BYTE*>(&v);
    return std::vector<BYTE>(p, p + 4);
}

// Rounded up to whole KiB, computed here independently of the product's helper.
DWORD kibOf(unsigned long long n) { return DWORD(n / 1024 + (n % 1024 ? 1 : 0)); }

// Gives 0 for a file that cannot be read, so a caller who relies on the size must rule out 0
// first.
unsigned long long sizeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &d)) return 0;
    // The cast comes before the shift; shifting the 32-bit high half by 32 would be undefined.
    return (unsigned long long)d.nFileSizeHigh << 32 | d.nFileSizeLow;
}

std::wstring ownExe() {
    wchar_t buf[MAX_PATH];
    GetModuleFileNameW(nullptr, buf, MAX_PATH);
    return buf;
}

// A file of exactly n bytes.
void writeSized(const std::wstring& path, size_t n) { writeFile(path, std::string(n, 'x')); }

// Keeps the uninstall key out of the other tests' way, before and after.
struct RegistryTest : ::testing::Test {
    void SetUp() override { deleteKeyTree(uninstallKey); }
    // Runs even when an ASSERT has ended the test early, so a half-written key does not reach the
    // next test.
    void TearDown() override { deleteKeyTree(uninstallKey); }
};
} // namespace

TEST(Kib, RoundsUpToWholeKibibytes) {
    struct Case {
        unsigned long long bytes;
        uint32_t want;
    };
    // The rows around 1024 pin the rounding: 1023 and 1024 bytes are both 1 KiB, 1025 is already
    // 2. The three large sizes each lie 512 bytes over a whole KiB; 6907392 is 6745.5 KiB and must
    // give 6746.
    const Case cases[] = {
        {0, 0}, {1, 1}, {1023, 1}, {1024, 1}, {1025, 2}, {6907392, 6746}, {8944128, 8735}, {6906368, 6745},
    };
    for (const Case& c : cases) EXPECT_EQ(kib(c.bytes), c.want) << c.bytes << " bytes";
}

TEST_F(RegistryTest, FirstRegistrationWritesNineValuesWithTheirTypes) {
    TempDir dir(L"reg one");
    const std::wstring folder = dir.path + L"\\Meterlyn";
    CreateDirectoryW(folder.c_str(), nullptr);
    // 8944128 bytes are 8734.5 KiB, the source of the 8735 added below.
    writeSized(folder + L"\\卸载.exe", 8944128);
    ASSERT_EQ(writeUninstallReg(utf8(folder)), "");

    // Payload and uninstaller are rounded up separately and then added. Rounding their sum instead
    // could give one KiB less: two parts of 512 bytes count as 2 here, not 1.
    const DWORD size = kibOf(installPayloadSize()) + 8735;
    struct Case {
        const wchar_t* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // Compared byte for byte, so a length that omits the NUL or counts it twice fails as well. The
    // uninstall command quotes the program because a folder may contain spaces and an argument
    // follows; the icon path carries its index after a comma and stays unquoted.
    const Case cases[] = {
        {L"DisplayName", REG_SZ, szBytes(L"Meterlyn")},
        {L"DisplayIcon", REG_SZ, szBytes(folder + L"\\Meterlyn.exe,0")},
        {L"Publisher", REG_SZ, szBytes(L"Ostrel-Team")},
        {L"InstallLocation", REG_SZ, szBytes(folder)},
        {L"UninstallString", REG_SZ, szBytes(L"\"" + folder + L"\\卸载.exe\" --uninstall")},
        {L"DisplayVersion", REG_SZ, szBytes(builtVersion())},
        {L"NoModify", REG_DWORD, dwordBytes(1)},
        {L"NoRepair", REG_DWORD, dwordBytes(1)},
        {L"EstimatedSize", REG_DWORD, dwordBytes(size)},
    };
    for (const Case& c : cases) {
        auto v = rawValue(uninstallKey, c.name);
        // Must be an ASSERT, as the next lines dereference the optional.
        ASSERT_TRUE(v.has_value()) << utf8(c.name);
        EXPECT_EQ(v->type, c.type) << utf8(c.name);
        EXPECT_EQ(v->data, c.data) << utf8(c.name);
    }
    // Catches an extra value, which the loop over the expected names cannot notice. Adding a value
    // to the registration means changing this count here and in the next test.
    EXPECT_EQ(valueCount(uninstallKey), 9u);
}

TEST_F(RegistryTest, SecondRegistrationIntoAnotherFolderOverwrites) {
    TempDir a(L"reg a"), b(L"reg b");
    ASSERT_EQ(writeUninstallReg(utf8(a.path)), "");
    ASSERT_EQ(writeUninstallReg(utf8(b.path)), "");
    // A missing value reads as "-", which equals no expected path, so the failure is reported as a
    // plain mismatch.
    EXPECT_EQ(regString(uninstallKey, L"InstallLocation").value_or(L"-"), b.path);
    EXPECT_EQ(regString(uninstallKey, L"DisplayIcon").value_or(L"-"), b.path + L"\\Meterlyn.exe,0");
    EXPECT_EQ(regString(uninstallKey, L"UninstallString").value_or(L"-"),
              L"\"" + b.path + L"\\卸载.exe\" --uninstall");
    // Still nine: the second registration replaces the values under the same names and leaves no
    // remnant of the first.
    EXPECT_EQ(valueCount(uninstallKey), 9u);
}

TEST_F(RegistryTest, TypedFolderKeptAsIsButPathsNormalised) {
    struct Case {
        const char* typed;
        const wchar_t *icon, *uninstall;
    };
    // InstallLocation keeps the user's spelling, while the icon and the command are built from the
    // normalised folder. "E:\" shows the root case, where joining must not produce a second
    // backslash.
    const Case cases[] = {
        {"C:/Apps/Tool/", L"C:\\Apps\\Tool\\Meterlyn.exe,0", L"\"C:\\Apps\\Tool\\卸载.exe\" --uninstall"},
        {"D:\\Apps\\\\x\\.\\Tool", L"D:\\Apps\\x\\Tool\\Meterlyn.exe,0",
         L"\"D:\\Apps\\x\\Tool\\卸载.exe\" --uninstall"},
        {"E:\\", L"E:\\Meterlyn.exe,0", L"\"E:\\卸载.exe\" --uninstall"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(writeUninstallReg(c.typed), "") << c.typed;
        EXPECT_EQ(regString(uninstallKey, L"InstallLocation").value_or(L"-"), wide(c.typed)) << c.typed;
        EXPECT_EQ(regString(uninstallKey, L"DisplayIcon").value_or(L"-"), c.icon) << c.typed;
        EXPECT_EQ(regString(uninstallKey, L"UninstallString").value_or(L"-"), c.uninstall) << c.typed;
    }
}

TEST_F(RegistryTest, EstimatedSizeFallsBackToTheRunningInstaller) {
    // No uninstaller at the target yet: the size of the running executable stands in for it.
    TempDir dir(L"reg size");
    ASSERT_EQ(writeUninstallReg(utf8(dir.path)), "");
    // Must be above 0, or a failed size query would go unnoticed in the sum below.
    unsigned long long own = sizeOf(ownExe());
    ASSERT_GT(own, 0u);
    EXPECT_EQ(regDword(uninstallKey, L"EstimatedSize").value_or(0), kibOf(installPayloadSize()) + kibOf(own));
    // An uninstaller one byte over a whole KiB counts as the next KiB.
    writeSized(dir / L"卸载.exe", 1025);
    ASSERT_EQ(writeUninstallReg(utf8(dir.path)), "");
    // 1025 bytes round up to 2 KiB. The second registration must also drop the installer's size
    // now that the uninstaller exists.
    EXPECT_EQ(regDword(uninstallKey, L"EstimatedSize").value_or(0), kibOf(installPayloadSize()) + 2);
}

TEST_F(RegistryTest, QueryTrimsAndReadsTheRawText) {
    struct Case {
        const char* name;
        DWORD type;
        std::wstring data; // written with its NUL unless noNul
        bool noNul;
        std::string want;
    };
    // As many units as the longest text this test expects back whole. The row with 1500 units
    // expects an empty result, not a shortened one.
    const std::wstring full(1024, L'a');
    const Case cases[] = {
        {"blanks", REG_SZ, L" \t C:\\Apps \r\n", false, "C:\\Apps"},
        {"expand kept", REG_EXPAND_SZ, L"%TEMP%\\x", false, "%TEMP%\\x"},
        {"cut at NUL", REG_SZ, std::wstring(L"ab\0cd", 5), false, "ab"},
        {"1024 units, no NUL", REG_SZ, full, true, std::string(1024, 'a')},
        {"too long", REG_SZ, std::wstring(1500, L'b'), false, ""},
        {"Chinese", REG_SZ, L"未知 ", false, "未知"},
    };
    for (const Case& c : cases) {
        // Size in bytes, not characters. The unterminated row stores 1024 * 2 = 2048 bytes, and
        // the z that follows in the buffer stays outside them. The row cut at NUL stores 5 units
        // and the terminator, 12 bytes; its explicit length of 5 is what carries the text past the
        // inner NUL.
        DWORD bytes = DWORD((c.data.size() + (c.noNul ? 0 : 1)) * sizeof(wchar_t));
        // The registry counts a NUL that follows the data as the forgotten terminator: follow it with
        // another character where the stored data must end without one.
        std::wstring buf = c.noNul ? c.data + L"z" : c.data;
        setRaw(uninstallKey, L"Probe", c.type, buf.c_str(), bytes);
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, uninstallKey, 0, KEY_READ, &k), ERROR_SUCCESS);
        EXPECT_EQ(queryRegSZ(k, "Probe"), c.want) << c.name;
        // An absent value reads as empty, just like an overlong one, so a caller cannot tell them
        // apart by the result.
        EXPECT_EQ(queryRegSZ(k, "Missing"), "") << c.name;
        RegCloseKey(k);
    }
}

TEST_F(RegistryTest, DetectInstall) {
    TempDir root(L"detect");
    const std::wstring local = root / L"Local";
    // Has to match what defaultInstallDir derives from LOCALAPPDATA, which is pointed at `local`
    // below. Detection then looks inside the temporary folder instead of the user's real one.
    const std::wstring defaultDir = local + L"\\Programs\\Meterlyn";
    const std::wstring other = root / L"Other Place";
    const std::wstring emptyDir = root / L"Empty";
    const std::wstring folderAsApp = root / L"FolderAsApp";
    CreateDirectoryW(local.c_str(), nullptr);
    CreateDirectoryW((local + L"\\Programs").c_str(), nullptr);
    for (const std::wstring& d : {defaultDir, other, emptyDir, folderAsApp})
        CreateDirectoryW(d.c_str(), nullptr);
    // A folder bearing the application's name: detection must ask for a file, not merely for
    // something at that path.
    CreateDirectoryW((folderAsApp + L"\\Meterlyn.exe").c_str(), nullptr);
    writeFile(defaultDir + L"\\Meterlyn.exe", "app");
    writeFile(other + L"\\Meterlyn.exe", "app");
    const std::wstring savedLocal = env(L"LOCALAPPDATA");
    SetEnvironmentVariableW(L"LOCALAPPDATA", local.c_str());

    struct Case {
        const char* name;
        bool key;
        // nullopt leaves the value unwritten, while an empty text writes it empty. Detection has
        // to treat both alike, though they reach it by different ways.
        std::optional<std::wstring> location, version;
        bool found;
        std::wstring dir;
        std::string ver;
    };
    // A registered full path decides alone: the row without the app expects nothing found,
    // although the default folder does hold one. Only an empty location or a missing key leads to
    // the default folder, and a registered version is kept even then, as 1.2.19 shows. A found
    // installation without a usable version reports 未知.
    const Case cases[] = {
        {"no key, app in the default folder", false, {}, {}, true, defaultDir, "未知"},
        {"registered folder with the app", true, other, L"1.2.20", true, other, "1.2.20"},
        {"registered folder without the app", true, emptyDir, L"1.2.20", false, L"", ""},
        {"blanks around the location", true, L"  " + other + L"\t ", L"1.2.21", true, other, "1.2.21"},
        {"location typed with slashes", true, L"  " + root.path + L"/Other Place/", L"1.0", true,
         root.path + L"/Other Place/", "1.0"},
        {"version missing", true, other, {}, true, other, "未知"},
        {"version empty", true, other, L"", true, other, "未知"},
        {"version blank", true, other, L"  ", true, other, "未知"},
        {"empty location falls back to default", true, L"", L"1.2.19", true, defaultDir, "1.2.19"},
        {"folder in place of the app", true, folderAsApp, L"1.2.19", false, L"", ""},
    };
    for (const Case& c : cases) {
        deleteKeyTree(uninstallKey);
        if (c.key) {
            // 18 bytes are the 8 letters and the NUL, 2 bytes each.
            setRaw(uninstallKey, L"DisplayName", REG_SZ, L"Meterlyn", 18);
            if (c.location) setRegString(uninstallKey, L"InstallLocation", *c.location);
            if (c.version) setRegString(uninstallKey, L"DisplayVersion", *c.version);
        }
        // Stale fields from an earlier call must not survive.
        wiz.existingFound = !c.found;
        wiz.existingDir = "stale";
        wiz.existingVersion = "stale";
        detectInstall();
        EXPECT_EQ(wiz.existingFound, c.found) << c.name;
        EXPECT_EQ(wiz.existingDir, utf8(c.dir)) << c.name;
        EXPECT_EQ(wiz.existingVersion, c.ver) << c.name;
    }
    // No key and nothing in the default folder either.
    deleteKeyTree(uninstallKey);
    DeleteFileW((defaultDir + L"\\Meterlyn.exe").c_str());
    detectInstall();
    EXPECT_FALSE(wiz.existingFound);
    EXPECT_EQ(wiz.existingDir, "");
    // An empty saved text is restored by removing the variable, not by setting it empty.
    SetEnvironmentVariableW(L"LOCALAPPDATA", savedLocal.empty() ? nullptr : savedLocal.c_str());
}

// The uninstaller of the folder `mine` leaves the registered installation alone only where that is another
// folder that still holds the application; everywhere else it is the registered installation's own.
TEST_F(RegistryTest, OtherInstallationIsAnotherRegisteredFolderWithTheApplication) {
    TempDir root(L"other");
    const std::wstring mine = root / L"A\\Meterlyn", other = root / L"B\\Meterlyn",
                       empty = root / L"C\\Meterlyn";
    for (const std::wstring& d : {mine, other, empty}) makeDirs(d);
    writeFile(mine + L"\\Meterlyn.exe", "app");
    writeFile(other + L"\\Meterlyn.exe", "app");
    SetCurrentDirectoryW(root.path.c_str());
    struct Case {
        const char* name;
        std::optional<std::wstring> location; // none: no registration at all
        std::wstring want;
    };
    const Case cases[] = {
        {"nothing registered", {}, L""},
        {"this folder", mine, L""},
        {"this folder, spelt otherwise", root / L"a\\x\\..\\METERLYN\\", L""},
        {"another folder with the application", other, other},
        {"another folder, blanks around it", L"  " + other + L" ", other},
        {"another folder without the application", empty, L""},
        {"a location that is not a full path", L"B\\Meterlyn", L""},
    };
    for (const Case& c : cases) {
        deleteKeyTree(uninstallKey);
        if (c.location) setRegString(uninstallKey, L"InstallLocation", *c.location);
        EXPECT_EQ(otherInstallation(utf8(mine)), utf8(c.want)) << c.name;
    }
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    SetCurrentDirectoryW(tmp);
}

// Any program of the user can write InstallLocation: a text that is not a full path is taken as no
// location at all, even where it would name a folder with the application from the current folder.
TEST_F(RegistryTest, LocationThatIsNotAFullPathCountsAsMissing) {
    TempDir root(L"detect");
    const std::wstring local = root / L"Local", defaultDir = local + L"\\Programs\\Meterlyn";
    const std::wstring place = root / L"Place";
    makeDirs(defaultDir);
    makeDirs(root / L"Meterlyn");
    makeDirs(place);
    writeFile(root / L"Meterlyn\\Meterlyn.exe", "app");
    writeFile(place + L"\\Meterlyn.exe", "app");
    const std::wstring savedLocal = env(L"LOCALAPPDATA");
    SetEnvironmentVariableW(L"LOCALAPPDATA", local.c_str());
    wchar_t savedCwd[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, savedCwd);
    // From here the relative and drive-relative locations really lead into `root`. Without the
    // change of folder they would name nothing, and the test would pass even if the rule were
    // gone.
    ASSERT_TRUE(SetCurrentDirectoryW(root.path.c_str()));
    // The locations below split the path after two characters, which works only with a drive
    // letter in front: C:\t\Place gives "C:" and "\t\Place".
    ASSERT_EQ(root.path[1], L':');

    const std::wstring locations[][2] = {
        {L"relative", L"Meterlyn"},
        {L"drive-relative", root.path.substr(0, 2) + L"Meterlyn"},
        {L"rooted without drive", place.substr(2)},
        {L"device prefix", L"\\\\.\\" + place},
        {L"raw prefix", L"\\\\?\\" + place},
    };
    // Both passes are needed. With the app in the default folder, the refused location must lead
    // to that folder with the registered version 1.2.20; without it, nothing may be found,
    // although the location does reach an application.
    for (bool appInDefault : {true, false}) {
        if (appInDefault)
            writeFile(defaultDir + L"\\Meterlyn.exe", "app");
        else
            DeleteFileW((defaultDir + L"\\Meterlyn.exe").c_str());
        for (const auto& [name, location] : locations) {
            const std::string what =
                utf8(name) + (appInDefault ? ", app in the default folder" : ", none there");
            // The location does name the application from here: only the rule keeps it out.
            ASSERT_TRUE(fileExists(location + L"\\Meterlyn.exe")) << what;
            deleteKeyTree(uninstallKey);
            setRegString(uninstallKey, L"InstallLocation", location);
            setRegString(uninstallKey, L"DisplayVersion", L"1.2.20");
            detectInstall();
            EXPECT_EQ(wiz.existingFound, appInDefault) << what;
            EXPECT_EQ(wiz.existingDir, appInDefault ? utf8(defaultDir) : "") << what;
            EXPECT_EQ(wiz.existingVersion, appInDefault ? "1.2.20" : "") << what;
        }
    }
    // Leaves the temporary folder before `root` goes out of scope, since Windows will not remove a
    // folder that is a process's current one.
    SetCurrentDirectoryW(savedCwd);
    SetEnvironmentVariableW(L"LOCALAPPDATA", savedLocal.empty() ? nullptr : savedLocal.c_str());
}

TEST_F(RegistryTest, DeleteUninstallRegRemovesTheKeyAndToleratesItsAbsence) {
    // The folder need not exist for the registration to succeed.
    ASSERT_EQ(writeUninstallReg("C:\\Apps\\Meterlyn"), "");
    ASSERT_TRUE(keyExists(uninstallKey));
    deleteUninstallReg();
    EXPECT_FALSE(keyExists(uninstallKey));
    deleteUninstallReg(); // nothing there: nothing happens, nothing is created
    EXPECT_FALSE(keyExists(uninstallKey));
}

TEST(AutoStart, ClearRemovesOnlyItsOwnValue) {
    // A neighbour's value as witness: deleting the whole key would also remove the program's own
    // value, but take this one with it.
    const std::wstring other = L"SomeOtherTool";
    setRegString(runKey, runValue, L"\"C:\\Apps\\Meterlyn\\Meterlyn.exe\"");
    setRegString(runKey, other, L"C:\\Other\\tool.exe");
    clearAutoStart();
    EXPECT_FALSE(regString(runKey, runValue).has_value());
    EXPECT_EQ(regString(runKey, other).value_or(L"-"), L"C:\\Other\\tool.exe");
    // Again, with the value already gone.
    clearAutoStart();
    EXPECT_FALSE(regString(runKey, runValue).has_value());
    EXPECT_EQ(regString(runKey, other).value_or(L"-"), L"C:\\Other\\tool.exe");
    // Empties the key again; the next test refuses to run while the Run key holds any value.
    deleteValue(runKey, other);
}

TEST(AutoStart, NoRunKeyIsLeftAlone) {
    // The prefix is the test run's own; the Run key is put back as it was (empty) afterwards.
    ASSERT_EQ(valueCount(runKey), 0u) << "Run key holds values; refusing to remove it";
    // RegDeleteKeyW takes the values along but fails if there are subkeys, hence the check that
    // the key is really gone.
    RegDeleteKeyW(HKEY_CURRENT_USER, runKey);
    ASSERT_FALSE(keyExists(runKey));
    clearAutoStart();
    EXPECT_FALSE(keyExists(runKey)) << "clearAutoStart must not create the Run key";
    HKEY k = nullptr;
    // Creating the key and closing it is enough to restore it, as it was empty before. On failure
    // k stays null and there is nothing to close.
    RegCreateKeyExW(HKEY_CURRENT_USER, runKey, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr);
    if (k) RegCloseKey(k);
}
