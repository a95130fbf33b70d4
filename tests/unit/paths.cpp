// Path joining and the well-known locations, computed from the environment.
#include "setup/locations.h"
#include "sys/paths.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {
void setEnv(const char* name, const char* value) {
    SetEnvironmentVariableA(name, value && *value ? value : nullptr);
}
} // namespace

TEST(Paths, JoinNormalises) {
    struct Case {
        std::initializer_list<std::string> parts;
        std::string want;
    };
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
    EXPECT_EQ(lastElement("D:\\"), "\\");
    EXPECT_EQ(lastElement("D:\\Tools\\meterlyn\\"), "meterlyn");
}

TEST(Locations, DefaultInstallDirFromTheEnvironment) {
    struct Case {
        const char *local, *profile, *want;
    };
    const Case cases[] = {
        {"C:\\Users\\demo\\AppData\\Local", "", "C:\\Users\\demo\\AppData\\Local\\Programs\\Meterlyn"},
        {"C:\\Users\\demo\\AppData\\Local\\", "", "C:\\Users\\demo\\AppData\\Local\\Programs\\Meterlyn"},
        {"", "C:\\Users\\demo", "C:\\Users\\demo\\AppData\\Local\\Programs\\Meterlyn"},
        {"", "", "C:\\Users\\Public\\Programs\\Meterlyn"},
    };
    for (const Case& c : cases) {
        setEnv("LOCALAPPDATA", c.local);
        setEnv("USERPROFILE", c.profile);
        EXPECT_EQ(defaultInstallDir(), c.want);
    }
}

TEST(Locations, ShortcutsAndSettingsFolder) {
    setEnv("APPDATA", "C:\\Users\\demo\\AppData\\Roaming");
    setEnv("USERPROFILE", "C:\\Users\\demo");
    EXPECT_EQ(startMenuLnk(),
              "C:\\Users\\demo\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Meterlyn.lnk");
    EXPECT_EQ(appDataDir(), "C:\\Users\\demo\\AppData\\Roaming\\Glancebar");
    EXPECT_EQ(desktopLnk(), "C:\\Users\\demo\\Desktop\\Meterlyn.lnk");
    setEnv("APPDATA", "");
    setEnv("USERPROFILE", "");
    EXPECT_EQ(appDataDir(), "");
    EXPECT_EQ(startMenuLnk(), "Microsoft\\Windows\\Start Menu\\Programs\\Meterlyn.lnk");
    EXPECT_EQ(desktopLnk(), "Desktop\\Meterlyn.lnk");
}

TEST(Locations, SamePath) {
    EXPECT_TRUE(samePath("C:\\Apps\\Meterlyn\\卸载.exe", "c:\\apps\\METERLYN\\卸载.EXE"));
    EXPECT_TRUE(samePath("C:\\Apps\\X\\..\\Meterlyn\\卸载.exe", "C:\\Apps\\Meterlyn\\卸载.exe"));
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    char cwd8[MAX_PATH * 3];
    WideCharToMultiByte(CP_UTF8, 0, cwd, -1, cwd8, sizeof cwd8, nullptr, nullptr);
    EXPECT_TRUE(samePath("a.txt", std::string(cwd8) + "\\a.txt"));
    EXPECT_FALSE(samePath("C:\\Apps\\a.exe", "C:\\Apps\\b.exe"));
}
