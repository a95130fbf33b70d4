// An existing installation, as real processes: the wizard opens on the existing-installation page;
// Update or Next while the installed application runs leads to the running page, whose Cancel returns
// to the page the install was started from and whose Stop ends the application and goes on installing.
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

using namespace drv;

namespace {
struct Existing : ::testing::Test {
    Profile profile;
    TempDir apps{L"existing"};
    std::wstring installDir = apps / L"Meter Apps\\Meterlyn";
    std::wstring appLog = apps / L"app.log";

    void SetUp() override {
        deleteKeyTree(uninstallKey);
        copyAs(standinExe(), installDir, L"Meterlyn.exe");
        setRegString(uninstallKey, L"InstallLocation", L" " + installDir + L" ");
        setRegString(uninstallKey, L"DisplayVersion", L"1.2.20");
    }
    void TearDown() override { deleteKeyTree(uninstallKey); }

    Proc setup() { return start({L"", {}, profile.env(), L"", {toolsDir()}}); }
    // The installed application, running with its windows; it closes on WM_CLOSE.
    Proc runApp() {
        Proc p = start(
            {installDir + L"\\Meterlyn.exe", {}, {{L"STANDIN_MODE", L"close"}, {L"STANDIN_LOG", appLog}}});
        EXPECT_TRUE(waitFor([] { return FindWindowW(L"Glancebar", nullptr) != nullptr; }))
            << "stand-in has no window";
        return p;
    }
    bool onPage(HWND w, const std::string& want, DWORD ms = 15000) {
        std::string last;
        bool ok = waitFor([&] { return (last = footerPage(w)) == want; }, ms);
        if (!ok) ADD_FAILURE() << "wanted page " << want << ", saw " << last;
        return ok;
    }
    // After Stop: the wizard reaches its done page (no alert), and the application ended, asked through
    // its window.
    void expectStoppedAndDone(const Proc& p, HWND w, Proc& app) {
        std::string seen;
        bool done = waitFor(
            [&] {
                seen = footerPage(w);
                return seen == "done" || FindWindowW(L"#32770", nullptr) != nullptr;
            },
            90000);
        ASSERT_TRUE(done) << "last page " << seen;
        ASSERT_EQ(seen, "done") << "alert: " << utf8(takeMessageBox(p, 2000));
        EXPECT_TRUE(app.waitExit(10000).has_value()) << "Stop must end the application";
        EXPECT_NE(readFile(appLog).find("WM_CLOSE Glancebar"), std::string::npos)
            << "closed through its window";
    }
};
} // namespace

TEST_F(Existing, StopClosesACopyWhoseWindowComesAfterStop) {
    // The application has only just started: its process runs, its window is not there yet when Stop is
    // clicked and comes while the installer waits for it to end. Only its window can end it here (the
    // taskkill stand-in does nothing), so the installer must ask that window to close when it comes.
    const std::wstring go = apps / L"windows.go";
    Proc app =
        start({installDir + L"\\Meterlyn.exe",
               {},
               {{L"STANDIN_MODE", L"close"}, {L"STANDIN_LOG", appLog}, {L"STANDIN_WINDOWS_AFTER", go}}});
    auto env = profile.env();
    env[L"TASKKILL_MODE"] = L"none";
    Proc p = start({L"", {}, env, L"", {toolsDir()}});
    HWND w = waitWizard(p);
    ASSERT_TRUE(w);
    ASSERT_TRUE(onPage(w, "existing"));
    clickFooter(w, btnUpdate);
    ASSERT_TRUE(onPage(w, "running"));
    ASSERT_FALSE(FindWindowW(L"Glancebar", nullptr)) << "the window came before Stop";
    clickFooter(w, btnNext);
    writeFile(go, "");
    ASSERT_NO_FATAL_FAILURE(expectStoppedAndDone(p, w, app));
}

TEST_F(Existing, UpdateWhileRunningThenStopInstalls) {
    Proc app = runApp();
    Proc p = setup();
    HWND w = waitWizard(p);
    ASSERT_TRUE(w);
    ASSERT_TRUE(onPage(w, "existing"));
    EXPECT_FALSE(fieldVisible(w));

    // Update while the application runs: the running page; Cancel goes back to the existing page.
    clickFooter(w, btnUpdate);
    ASSERT_TRUE(onPage(w, "running"));
    EXPECT_FALSE(fieldVisible(w));
    clickFooter(w, btnCancel);
    ASSERT_TRUE(onPage(w, "existing"));
    EXPECT_TRUE(app.running()) << "Cancel must leave the application alone";

    // Update again, then Stop: the application is closed and the update runs by itself to the end.
    clickFooter(w, btnUpdate);
    ASSERT_TRUE(onPage(w, "running"));
    clickFooter(w, btnNext);
    ASSERT_NO_FATAL_FAILURE(expectStoppedAndDone(p, w, app));
    // Installed into the existing folder, without the blanks the registry held around it.
    EXPECT_EQ(regString(uninstallKey, L"InstallLocation").value_or(L"-"), installDir);
    EXPECT_EQ(regString(uninstallKey, L"DisplayVersion").value_or(L"-"), builtVersion());
    EXPECT_TRUE(fileExists(installDir + L"\\卸载.exe"));
    closeWizard(w, p);
}

TEST_F(Existing, CancelOnRunningReturnsToTheFolderPageItCameFrom) {
    Proc app = runApp();
    Proc p = setup();
    HWND w = waitWizard(p);
    ASSERT_TRUE(w);
    ASSERT_TRUE(onPage(w, "existing"));
    // Until Overwrite, the hidden field keeps the default folder, not the existing one.
    EXPECT_EQ(readField(w), profile.defaultInstallDir());
    // Overwrite: the folder page, the field holding the existing folder.
    clickFooter(w, btnOverwrite);
    ASSERT_TRUE(onPage(w, "folder"));
    EXPECT_TRUE(fieldVisible(w));
    EXPECT_EQ(readField(w), installDir);
    clickFooter(w, btnNext);
    ASSERT_TRUE(onPage(w, "running"));
    EXPECT_FALSE(fieldVisible(w));
    clickFooter(w, btnCancel);
    ASSERT_TRUE(onPage(w, "folder"));
    EXPECT_TRUE(fieldVisible(w));
    EXPECT_EQ(readField(w), installDir);
    EXPECT_TRUE(app.running());
    closeWizard(w, p);
}

TEST_F(Existing, WindowlessProcessCountsAsRunning) {
    // The application's process runs without windows: found through tasklist all the same.
    Proc app = start(
        {installDir + L"\\Meterlyn.exe", {}, {{L"STANDIN_MODE", L"windowless"}, {L"STANDIN_LOG", appLog}}});
    ASSERT_TRUE(waitFor([&] { return readFile(appLog).find("start ") != std::string::npos; }));
    Proc p = setup();
    HWND w = waitWizard(p);
    ASSERT_TRUE(w);
    ASSERT_TRUE(onPage(w, "existing"));
    clickFooter(w, btnUpdate);
    ASSERT_TRUE(onPage(w, "running"));
    clickFooter(w, btnCancel);
    ASSERT_TRUE(onPage(w, "existing"));
    // Once it has gone, Update installs at once.
    TerminateProcess(app.handle, 1);
    ASSERT_TRUE(app.waitExit().has_value());
    clickFooter(w, btnUpdate);
    std::string seen;
    ASSERT_TRUE(waitFor([&] { return (seen = footerPage(w)) == "progress" || seen == "done"; }, 30000))
        << seen;
    ASSERT_TRUE(onPage(w, "done", 90000)) << utf8(takeMessageBox(p, 2000));
    closeWizard(w, p);
}

namespace {
// The smallest box holding every pixel in which two pictures of one size differ; empty when none does.
struct Box {
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1; // right and bottom inclusive
    bool empty() const { return right < 0; }
};
Box difference(const Capture& a, const Capture& b) {
    Box d;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (a.at(x, y) != b.at(x, y)) {
                d.left = std::min(d.left, x);
                d.right = std::max(d.right, x);
                d.top = std::min(d.top, y);
                d.bottom = std::max(d.bottom, y);
            }
    return d;
}
std::string str(const Box& b) {
    return b.empty() ? "none"
                     : "x " + std::to_string(b.left) + ".." + std::to_string(b.right) + ", y " +
                           std::to_string(b.top) + ".." + std::to_string(b.bottom);
}

// The body text of the existing-installation page is wrapped text at (24, 104) in the installer's body
// font (-15, GB2312 face 宋体), whose lines are one text height apart: made here the same way to know
// where each line lies and how wide a label is.
struct BodyFont {
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = wizardFont(-15, FW_NORMAL);
    HGDIOBJ old = SelectObject(dc, font);
    BodyFont() = default;
    BodyFont(const BodyFont&) = delete;
    BodyFont& operator=(const BodyFont&) = delete;
    ~BodyFont() {
        SelectObject(dc, old);
        DeleteObject(font);
        DeleteDC(dc);
    }
    int lineHeight() {
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        return tm.tmHeight;
    }
    int width(const std::wstring& text) {
        SIZE sz{};
        GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &sz);
        return sz.cx;
    }
};
} // namespace

// The page shows the registered version and folder: pictures of the page for registrations that differ
// only in the version (or only in the folder) differ only on the version line (or the folder line).
TEST_F(Existing, PageShowsTheRegisteredVersionAndFolder) {
    const std::wstring dirA = apps / L"MeterlynA", dirB = apps / L"MeterlynB";
    copyAs(standinExe(), dirA, L"Meterlyn.exe");
    copyAs(standinExe(), dirB, L"Meterlyn.exe");
    auto pageFor = [&](const std::wstring& dir, const wchar_t* version) {
        for (const std::wstring& lnk : {profile.startMenuLnk(), profile.desktopLnk()})
            DeleteFileW(lnk.c_str());
        deleteKeyTree(uninstallKey);
        setRegString(uninstallKey, L"InstallLocation", dir);
        if (version) setRegString(uninstallKey, L"DisplayVersion", version);
        Proc p = setup();
        HWND w = waitWizard(p);
        Capture c;
        if (w && onPage(w, "existing")) c = capture(w);
        if (w) PostMessageW(w, WM_CLOSE, 0, 0);
        EXPECT_EQ(p.waitExit().value_or(99), 0u);
        return c;
    };
    const Capture old = pageFor(dirA, L"1.2.20"), newer = pageFor(dirA, L"9.8.7"),
                  elsewhere = pageFor(dirB, L"1.2.20"), unnamed = pageFor(dirA, nullptr),
                  unknown = pageFor(dirA, L"未知");
    for (const Capture* c : {&newer, &elsewhere, &unnamed, &unknown}) {
        ASSERT_EQ(c->width, old.width);
        ASSERT_EQ(c->height, old.height);
        ASSERT_GT(c->width, 0);
    }

    // Lines of the body: 0 the greeting, 1 blank, 2 the version, 3 this installer's version, 4 the
    // location label, 5 the folder (one line, or two when it wraps), then a blank line. A pixel of slack
    // on each side for glyphs that reach past their line.
    BodyFont font;
    const int lh = font.lineHeight(), top = 104, slack = 2;
    ASSERT_GE(lh, 12);
    struct Case {
        const char* name;
        const Capture& other;
        int firstLine, lines, minLeft; // the band the differences must stay in
    };
    const Case cases[] = {
        {"version 1.2.20 against 9.8.7", newer, 2, 1, 24 + font.width(L"已安装版本：") - slack},
        {"folder A against B", elsewhere, 5, 2, 24},
    };
    for (const Case& c : cases) {
        Box d = difference(old, c.other);
        ASSERT_FALSE(d.empty()) << c.name << ": the page does not show it";
        EXPECT_GE(d.top, top + c.firstLine * lh - slack)
            << c.name << ": " << str(d) << ", line height " << lh;
        EXPECT_LE(d.bottom, top + (c.firstLine + c.lines) * lh + slack)
            << c.name << ": " << str(d) << ", line height " << lh;
        EXPECT_GE(d.left, c.minLeft) << c.name << ": " << str(d);
        EXPECT_LT(d.right, old.width - 24 + slack) << c.name << ": " << str(d);
    }
    // No version registered reads as the registered text 未知, which is not what 1.2.20 looks like.
    EXPECT_EQ(str(difference(unnamed, unknown)), "none");
    Box d = difference(unknown, old);
    EXPECT_FALSE(d.empty());
    EXPECT_GE(d.top, top + 2 * lh - slack) << str(d);
    EXPECT_LE(d.bottom, top + 3 * lh + slack) << str(d);
}

TEST_F(Existing, NoInstallationOpensOnWelcome) {
    // The registered folder without the application file: not an installation.
    DeleteFileW((installDir + L"\\Meterlyn.exe").c_str());
    Proc p = setup();
    HWND w = waitWizard(p);
    ASSERT_TRUE(w);
    // Welcome: Next and Cancel only (the footer that the running page has too), painted; Next leads to
    // the folder page with the default folder.
    ASSERT_TRUE(onPage(w, "running")) << "the first page is not the welcome page";
    clickFooter(w, btnNext);
    ASSERT_TRUE(onPage(w, "folder"));
    EXPECT_EQ(readField(w), profile.defaultInstallDir());
    closeWizard(w, p);
}

// Any program of the user can write InstallLocation. A text that is not a full path would name a
// folder from the installer's current folder; it counts as no location, so the installation found is
// the one in the default folder, and Update writes there and nowhere else.
TEST_F(Existing, UpdateNeverWritesRelativeToTheCurrentFolder) {
    const std::wstring cwd = apps / L"cwd", beside = cwd + L"\\Meterlyn";
    const std::wstring defaultDir = profile.defaultInstallDir();
    ASSERT_EQ(cwd[1], L':');
    const std::wstring locations[][2] = {
        {L"relative", L"Meterlyn"},
        {L"drive-relative", cwd.substr(0, 2) + L"Meterlyn"},
        {L"rooted without drive", beside.substr(2)},
    };
    for (const auto& [name, location] : locations) {
        const std::string what = utf8(name);
        makeDirs(beside);
        makeDirs(defaultDir);
        writeFile(beside + L"\\Meterlyn.exe", "the copy beside the current folder");
        writeFile(defaultDir + L"\\Meterlyn.exe", "the copy in the default folder");
        DeleteFileW((defaultDir + L"\\卸载.exe").c_str());
        deleteKeyTree(uninstallKey);
        setRegString(uninstallKey, L"InstallLocation", location);
        setRegString(uninstallKey, L"DisplayVersion", L"1.2.20");

        Proc p = start({L"", {}, profile.env(), cwd, {toolsDir()}});
        HWND w = waitWizard(p);
        ASSERT_TRUE(w) << what;
        ASSERT_TRUE(onPage(w, "existing")) << what;
        clickFooter(w, btnUpdate);
        EXPECT_TRUE(onPage(w, "done", 120000)) << what;
        EXPECT_TRUE(readFile(defaultDir + L"\\Meterlyn.exe") == readFile(standinExe()))
            << what << ": the default folder was not updated";
        EXPECT_TRUE(fileExists(defaultDir + L"\\卸载.exe")) << what;
        EXPECT_TRUE(readFile(beside + L"\\Meterlyn.exe") == "the copy beside the current folder")
            << what << ": written relative to the current folder";
        EXPECT_FALSE(fileExists(beside + L"\\卸载.exe")) << what;
        EXPECT_EQ(regString(uninstallKey, L"InstallLocation").value_or(L"-"), defaultDir) << what;
        closeWizard(w, p, what); // on the done page: ends without starting the application
    }
}

// An installation registered in a folder longer than Windows takes our files in without long paths (made
// where long paths are on, or by another tool): Update is refused on its page before anything is written;
// at the limit it goes ahead.
TEST_F(Existing, UpdateFromAFolderTooLongIsRefused) {
    const size_t limit = installFolderLimit();
    struct Case {
        const char* name;
        size_t length; // of the registered folder, in UTF-16 units
        bool accepted;
    } cases[] = {{"at the limit", limit, true}, {"one over", limit + 1, false}};
    for (const Case& c : cases) {
        TempDir root(L"long");
        const std::wstring dir = folderOfLength(root.path, c.length, L'm');
        makeDirs(dir);
        writeFile(dir + L"\\Meterlyn.exe", "the installed application");
        for (const std::wstring& lnk : {profile.startMenuLnk(), profile.desktopLnk()})
            DeleteFileW(lnk.c_str());
        deleteKeyTree(uninstallKey);
        setRegString(uninstallKey, L"InstallLocation", dir);
        setRegString(uninstallKey, L"DisplayVersion", L"1.2.20");

        Proc p = setup();
        HWND w = waitWizard(p);
        ASSERT_TRUE(w) << c.name;
        ASSERT_TRUE(onPage(w, "existing")) << c.name;
        clickFooter(w, btnUpdate);
        if (c.accepted) {
            EXPECT_TRUE(onPage(w, "done", 120000)) << c.name;
            EXPECT_TRUE(readFile(dir + L"\\Meterlyn.exe") == readFile(standinExe())) << c.name;
            EXPECT_EQ(regString(uninstallKey, L"DisplayVersion").value_or(L"-"), builtVersion()) << c.name;
        } else {
            HWND box = waitMessageBox(p);
            ASSERT_TRUE(box) << c.name;
            EXPECT_EQ(messageBoxText(box),
                      L"安装路径过长：最多 " + std::to_wstring(limit) + L" 个字符。\n请选择较短的路径。")
                << c.name;
            EXPECT_EQ(GetWindow(box, GW_OWNER), w) << c.name;
            dismiss(box);
            EXPECT_TRUE(onPage(w, "existing")) << c.name << ": left the existing-installation page";
            EXPECT_EQ(readFile(dir + L"\\Meterlyn.exe"), "the installed application") << c.name;
            EXPECT_EQ(folderEntries(dir).size(), 1u) << c.name << ": a file was written";
            EXPECT_EQ(regString(uninstallKey, L"DisplayVersion").value_or(L"-"), L"1.2.20") << c.name;
            EXPECT_FALSE(fileExists(profile.startMenuLnk())) << c.name << ": a shortcut was made";
        }
        closeWizard(w, p, c.name);
    }
}
