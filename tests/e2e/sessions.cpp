// Another user signed in at the same time runs Meterlyn in a session of their own. tasklist and taskkill
// see every session, so the installer must ask only for its own session's copies and end them by their
// ids. Wine runs every process in one session: the test tools (tools/testtools/otherapp.h) add the other
// user's Meterlyn.exe, listed by tasklist in the next session and ended by a forced taskkill that names
// it, as an administrator's would.
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace drv;

namespace {
const std::string otherId = "70001"; // no real process's id: those are multiples of 4

// The installer and its tools, first on PATH, recording their runs, with the other user's copy running.
struct Rig {
    Profile profile;
    TempDir scratch{L"sessions"};
    std::wstring toolLog = scratch / L"tools.log", otherFile = scratch / L"other-session",
                 appLog = scratch / L"app.log";
    Rig() {
        DWORD own = 0;
        ProcessIdToSessionId(GetCurrentProcessId(), &own);
        writeFile(otherFile, otherId + " " + std::to_string(own + 1));
        deleteKeyTree(uninstallKey);
    }
    ~Rig() { deleteKeyTree(uninstallKey); }
    Proc start(const std::wstring& exe = L"", const std::vector<std::wstring>& args = {}) {
        auto env = profile.env();
        env[L"TOOL_LOG"] = toolLog;
        env[L"TOOL_OTHER_APP"] = otherFile;
        return drv::start({exe, args, env, L"", {toolsDir()}});
    }
    // An installation the wizard finds, in the default folder.
    void registerInstall() {
        const std::wstring dir = profile.defaultInstallDir();
        copyAs(standinExe(), dir, L"Meterlyn.exe");
        setRegString(uninstallKey, L"InstallLocation", dir);
        setRegString(uninstallKey, L"DisplayVersion", L"1.2.20");
    }
    // This user's application, started from the install folder.
    Proc runApp(const std::wstring& mode) {
        const std::wstring exe = copyAs(standinExe(), profile.defaultInstallDir(), L"Meterlyn.exe");
        Proc p = drv::start({exe, {}, {{L"STANDIN_MODE", mode}, {L"STANDIN_LOG", appLog}}});
        EXPECT_TRUE(waitFor([&] { return readFile(appLog).find("start ") != std::string::npos; }))
            << "the application did not come up";
        if (mode != L"windowless") {
            EXPECT_TRUE(waitFor([] { return FindWindowW(L"Glancebar", nullptr) != nullptr; })) << "no window";
        }
        return p;
    }
    // The runs of a tool, "tool|arg|arg", without how each was started.
    std::vector<std::string> runs(const std::string& tool) const {
        std::vector<std::string> out;
        for (const std::string& l : textLines(readFile(toolLog)))
            if (l.rfind(tool + "|", 0) == 0) out.push_back(l.substr(0, l.find("|flags=")));
        return out;
    }
    // Every tasklist run asked for the application in the session of process pid, as CSV; at least one ran.
    void expectSessionFilter(DWORD pid, const std::string& name) const {
        DWORD session = 99;
        ASSERT_TRUE(ProcessIdToSessionId(pid, &session)) << name;
        const std::string want = "tasklist|/FI|IMAGENAME eq Meterlyn.exe|/FI|SESSION eq " +
                                 std::to_string(session) + "|/FO|CSV|/NH";
        std::vector<std::string> lists = runs("tasklist");
        EXPECT_FALSE(lists.empty()) << name << ": no tasklist ran";
        for (const std::string& r : lists) EXPECT_EQ(r, want) << name;
    }
    void expectOtherLeft(const std::string& name) const {
        for (const std::string& r : runs("taskkill"))
            EXPECT_EQ(r.find(otherId), std::string::npos) << name << ": " << r;
        EXPECT_TRUE(fileExists(otherFile)) << name << ": the other user's copy was ended";
    }
};

std::string str(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += "[" + x + "]";
    return s;
}

// Waits for the install to end or to stop on the running page; the page, or the alert's text.
std::string outcome(HWND w, const Proc& p) {
    std::string page;
    if (!waitFor(
            [&] { return (page = footerPage(w)) == "done" || page == "running" || waitMessageBox(p, 0); },
            120000))
        return "neither done nor running: " + page;
    if (HWND box = waitMessageBox(p, 0)) {
        std::wstring text = messageBoxText(box);
        dismiss(box);
        return "alert: " + utf8(text);
    }
    return page;
}
} // namespace

TEST(Sessions, AnotherUsersCopyNeitherBlocksNorIsEnded) {
    struct Case {
        const char* name;
        bool existing; // Update of an installation, else a new install by Next, Next
    };
    const Case cases[] = {{"new install", false}, {"update", true}};
    for (const Case& c : cases) {
        Rig rig;
        if (c.existing) rig.registerInstall();
        Proc p = rig.start();
        HWND w = waitWizard(p);
        ASSERT_TRUE(w) << c.name;
        if (c.existing) {
            ASSERT_TRUE(waitFor([&] { return footerPage(w) == "existing"; })) << c.name;
            clickFooter(w, btnUpdate);
        } else {
            clickNext(w);
            ASSERT_TRUE(waitFor([&] { return fieldVisible(w); })) << c.name;
            clickNext(w);
        }
        EXPECT_EQ(outcome(w, p), "done") << c.name;
        EXPECT_TRUE(fileExists(rig.profile.defaultInstallDir() + L"\\卸载.exe")) << c.name;
        EXPECT_EQ(str(rig.runs("taskkill")), "") << c.name << ": nothing of this user's runs";
        rig.expectSessionFilter(p.pid, c.name);
        rig.expectOtherLeft(c.name);
        closeWizard(w, p, c.name);
    }
}

TEST(Sessions, ThisUsersCopyIsStoppedPolitelyThenByForce) {
    // The application ignores WM_CLOSE, from its windows and from the polite taskkill alike: the forced
    // one ends it. Both name it by its id, and only it.
    Rig rig;
    rig.registerInstall();
    Proc app = rig.runApp(L"ignore");
    Proc p = rig.start();
    HWND w = waitWizard(p);
    ASSERT_TRUE(w);
    ASSERT_TRUE(waitFor([&] { return footerPage(w) == "existing"; }));
    clickFooter(w, btnUpdate);
    ASSERT_EQ(outcome(w, p), "running");
    EXPECT_EQ(str(rig.runs("taskkill")), "") << "nothing is ended before Stop";
    clickNext(w); // Stop
    EXPECT_EQ(outcome(w, p), "done");
    EXPECT_TRUE(app.waitExit(10000).has_value()) << "Stop must end this user's application";
    const std::string id = std::to_string(app.pid);
    EXPECT_EQ(str(rig.runs("taskkill")), "[taskkill|/PID|" + id + "][taskkill|/F|/PID|" + id + "]");
    EXPECT_NE(readFile(rig.appLog).find("WM_CLOSE Glancebar"), std::string::npos)
        << "asked by its window first";
    rig.expectSessionFilter(p.pid, "stop");
    rig.expectOtherLeft("stop");
    closeWizard(w, p);
}

TEST(Sessions, UninstallerEndsThisUsersCopyOnly) {
    Rig rig;
    const std::wstring dir = rig.profile.defaultInstallDir();
    copyAs(setupExe(), dir, L"卸载.exe");
    Proc app = rig.runApp(L"windowless");
    Proc p = rig.start(dir + L"\\卸载.exe");
    uninstallByClicks(p);
    ASSERT_TRUE(p.waitExit(30000).has_value()) << "the uninstaller still runs";
    EXPECT_TRUE(app.waitExit(10000).has_value()) << "the uninstaller must end this user's application";
    EXPECT_EQ(str(rig.runs("taskkill")), "[taskkill|/F|/PID|" + std::to_string(app.pid) + "]");
    rig.expectSessionFilter(GetCurrentProcessId(), "uninstall");
    rig.expectOtherLeft("uninstall");
}

// Some download pages save the installer as Meterlyn.exe: tasklist then lists it by the application's
// name. In either mode it is never taken for the application: the installer goes from Install to the done
// page without the running page, the uninstaller to its last page, each still running there, and no
// taskkill ever names its id.
TEST(Sessions, AnInstallerNamedLikeTheApplicationIsNeverTheApplication) {
    struct Case {
        const char* name;
        std::vector<std::wstring> args;
    };
    const Case cases[] = {{"installer", {}}, {"uninstall argument", {L"--uninstall"}}};
    for (const Case& c : cases) {
        Rig rig;
        TempDir downloads(L"named-meterlyn");
        Proc p = rig.start(copyAs(setupExe(), downloads.path, L"Meterlyn.exe"), c.args);
        HWND w = waitWizard(p);
        ASSERT_TRUE(w) << c.name;
        if (c.args.empty()) {
            clickNext(w);
            ASSERT_TRUE(waitFor([&] { return fieldVisible(w); })) << c.name;
        }
        clickNext(w);
        EXPECT_EQ(outcome(w, p), "done") << c.name;
        EXPECT_TRUE(p.running()) << c.name << ": ended on the done page";
        const std::string id = std::to_string(p.pid);
        for (const std::string& r : rig.runs("taskkill"))
            EXPECT_EQ((r + "|").find("|" + id + "|"), std::string::npos) << c.name << ": " << r;
        rig.expectOtherLeft(c.name);
        if (p.running()) {
            EXPECT_TRUE(finishUntilExit(w, p)) << c.name;
        }
    }
}
