// The wizard's page machine, driven in-process through the real window class and window procedure with
// real window messages: clicks on the painted click regions, the workers' private messages, WM_CLOSE.
#include "driver/driver.h"
#include "reports.h"
#include "main/startup.h"
#include "paint/draw.h"
#include "wizard/state.h"
#include "wizard/wizard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

const wchar_t wizardClass[] = L"MeterlynSetupWizard";

// Every message box of this process is read and dismissed from a thread of its own, since the box runs
// a modal loop on the thread that drives the wizard.
struct BoxWatcher {
    struct Box {
        std::wstring title, text;
        HWND owner;        // the box's owner window
        bool ownerEnabled; // whether the owner took input while the box was open
    };
    std::mutex m;
    std::vector<Box> seen;
    std::atomic<bool> stop{false};
    std::thread t;
    BoxWatcher() : t([this] { watch(); }) {}
    ~BoxWatcher() {
        stop = true;
        t.join();
    }
    void watch() {
        while (!stop) {
            HWND box = nullptr;
            while ((box = FindWindowExW(nullptr, box, L"#32770", nullptr))) {
                DWORD pid = 0;
                GetWindowThreadProcessId(box, &pid);
                if (pid != GetCurrentProcessId() || !IsWindowVisible(box)) continue;
                {
                    // Recorded before the box goes, so the driving thread finds it once MessageBoxW returns.
                    std::lock_guard<std::mutex> g(m);
                    HWND owner = GetWindow(box, GW_OWNER);
                    seen.push_back({drv::windowText(box), drv::messageBoxText(box), owner,
                                    owner && IsWindowEnabled(owner)});
                }
                drv::dismiss(box);
                break;
            }
            Sleep(20);
        }
    }
    std::vector<Box> take() {
        std::lock_guard<std::mutex> g(m);
        return std::exchange(seen, {});
    }
};

BoxWatcher* boxes;
drv::Profile* profile;

// Set when the quit message came through pump.
bool quitSeen = false;

// Handles everything queued for this thread.
void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            quitSeen = true;
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// A wizard window in install mode, made by start-up's own step; a destroyed one is replaced.
HWND window() {
    if (!wiz.mainWindow) {
        UnregisterClassW(wizardClass, wiz.moduleHandle);
        wiz.uninstallMode = false;
        wiz.pathEdit = nullptr;
        EXPECT_TRUE(createWindows());
        pump();
    }
    return wiz.mainWindow;
}

// Paints now, so that hits describe what is on screen.
void paint() {
    InvalidateRect(window(), nullptr, TRUE);
    UpdateWindow(window());
}

const hit* findHit(int64_t id) {
    for (const hit& h : wiz.hits)
        if (h.id == id) return &h;
    return nullptr;
}

void release(int x, int y) {
    PostMessageW(window(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    pump();
}

bool fieldShown() { return wiz.pathEdit && IsWindowVisible(wiz.pathEdit); }

std::wstring fieldText() {
    wchar_t buf[1024] = {};
    GetWindowTextW(wiz.pathEdit, buf, 1024);
    return buf;
}

enum Kind { clickOn, idArrives, post, send };
struct Step {
    Kind kind;
    int64_t value; // click id or message
};

struct Start {
    int64_t page = pageWelcome;
    bool uninstall = false, busy = false, stopping = false, existingFound = false;
    const char* existingDir = "";
    int64_t resume = pageWelcome;
    const wchar_t* field = nullptr; // folder field text; left as it is when null
    bool fieldShown = false;
    // A worker's report written after the window last painted: not on screen until a repaint.
    int64_t progress = 0;
    const char* status = "";
};

// Puts the wizard in a given situation without going through the pages.
void enter(const Start& s) {
    window();
    pump();
    boxes->take();
    wiz.uninstallMode = s.uninstall;
    wiz.state = s.page;
    wiz.busy = s.busy;
    wiz.stopping = s.stopping;
    wiz.existingFound = s.existingFound;
    wiz.existingDir = s.existingDir;
    wiz.resumeState = s.resume;
    wiz.createDesktopShortcut = true;
    writeShared(wiz.errorText, "磁盘已满\nC:\\Apps");
    if (s.field) SetWindowTextW(wiz.pathEdit, s.field);
    ShowWindow(wiz.pathEdit, s.fieldShown ? SW_SHOW : SW_HIDE);
    wiz.progress = 0;
    writeShared(wiz.statusText, "");
    paint();
    pump();
    wiz.progress = s.progress;
    writeShared(wiz.statusText, s.status);
}

// The progress block as the window shows it now, read from the window without painting it again.
struct ShownReport {
    bool barFilled; // the bar's left quarter is in the accent colour
    bool statusInk; // the status line holds any text
};
ShownReport shownReport() {
    RECT client{};
    GetClientRect(window(), &client);
    HDC dc = GetDC(window());
    const int left = 24, width = client.right - 48;
    ShownReport r{GetPixel(dc, left + width / 4, 118 + 7) == colAccent, false};
    for (int y = 144; y < 144 + 22 && !r.statusInk; ++y)
        for (int x = left; x < left + 200 && !r.statusInk; ++x)
            r.statusInk = GetPixel(dc, x, y) != colBackground;
    ReleaseDC(window(), dc);
    return r;
}

// Performs a step; false when the click region it needs is not painted.
bool perform(const Step& st) {
    switch (st.kind) {
    case clickOn: {
        paint();
        const hit* h = findHit(st.value);
        if (!h) return false;
        release((h->r.left + h->r.right) / 2, (h->r.top + h->r.bottom) / 2);
        return true;
    }
    case idArrives: onClick(st.value); break;
    case post: PostMessageW(window(), UINT(st.value), 0, 0); break;
    case send: SendMessageW(window(), UINT(st.value), 0, 0); break;
    }
    return true;
}

// Runs steps; true when the window was destroyed and the quit message posted.
bool run(const std::vector<Step>& steps, const std::string& name) {
    HWND w = window();
    quitSeen = false;
    for (const Step& st : steps) {
        EXPECT_TRUE(perform(st)) << name << ": no click region for id " << st.value;
        pump();
        if (!IsWindow(w)) break;
    }
    return quitSeen && !IsWindow(w) && !wiz.mainWindow;
}

class Wizard : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        profile = new drv::Profile;
        for (const auto& [k, v] : profile->env()) SetEnvironmentVariableW(k.c_str(), v.c_str());
        wiz.moduleHandle = GetModuleHandleW(nullptr);
        boxes = new BoxWatcher;
    }
    static void TearDownTestSuite() {
        delete boxes;
        delete profile;
    }
    void TearDown() override {
        EXPECT_FALSE(pendingFailure) << "a failure escaped a handler";
        pendingFailure = nullptr;
    }
};

const std::string title = "Meterlyn 安装程序";
std::string utf8(const std::wstring& w) { return drv::utf8(w); }

} // namespace

TEST(WindowOrigin, CentresTheWindowOnTheScreen) {
    struct Case {
        int32_t width, height, x, y;
    };
    const Case cases[] = {
        {1365, 768, 382, 124}, {1920, 1080, 660, 280}, {600, 520, 0, 0},
        {500, 400, -50, -60},  {601, 521, 0, 0},       {499, 519, -50, 0},
    };
    for (const Case& c : cases) {
        POINT p = windowOrigin(c.width, c.height);
        EXPECT_EQ(p.x, c.x) << c.width << " x " << c.height;
        EXPECT_EQ(p.y, c.y) << c.width << " x " << c.height;
    }
}

TEST_F(Wizard, TransitionsByClicksAndMessages) {
    struct Expect {
        int64_t page;
        bool busy, fieldShown;
        const char* alert = nullptr; // the one message box expected, titled installerTitle
        bool stopping = false;
        bool showsReport = false; // the start's progress and status are on screen afterwards
    };
    struct Case {
        const char* name;
        Start start;
        std::vector<Step> steps;
        Expect expect;
        bool ends = false;
    };
    const Start welcome{}, folder{.page = pageFolder, .fieldShown = true};
    const Start existing{.page = pageExisting, .existingFound = true, .existingDir = "C:\\Apps\\Old"};
    const Case cases[] = {
        {"welcome, Next", welcome, {{clickOn, idNext}}, {pageFolder, false, true}},
        {"welcome, Cancel", welcome, {{clickOn, idCancel}}, {}, true},
        {"welcome, close box", welcome, {{send, WM_CLOSE}}, {}, true},
        {"folder, Back without installation", folder, {{clickOn, idBack}}, {pageWelcome, false, false}},
        {"folder, Back with installation",
         {.page = pageFolder, .existingFound = true, .fieldShown = true},
         {{clickOn, idBack}},
         {pageExisting, false, false}},
        {"folder, Next on blank field",
         {.page = pageFolder, .field = L" \t\u3000 ", .fieldShown = true},
         {{clickOn, idNext}},
         {pageFolder, false, true, "请选择安装文件夹。"}},
        {"folder, Cancel", folder, {{clickOn, idCancel}}, {}, true},
        {"existing, Overwrite then Back",
         existing,
         {{clickOn, idOverwrite}, {clickOn, idBack}},
         {pageExisting, false, false}},
        {"existing, Cancel", existing, {{clickOn, idCancel}}, {}, true},
        {"existing, close box", existing, {{send, WM_CLOSE}}, {}, true},
        {"existing, Update with no folder",
         {.page = pageExisting, .existingFound = true},
         {{idArrives, idUpdate}},
         {pageExisting, false, false}},
        {"running from folder, Cancel",
         {.page = pageRunning, .resume = pageFolder},
         {{clickOn, idCancel}},
         {pageFolder, false, true}},
        {"running from existing, Cancel",
         {.page = pageRunning, .resume = pageExisting},
         {{clickOn, idCancel}},
         {pageExisting, false, false}},
        {"running, close box", {.page = pageRunning, .resume = pageFolder}, {{send, WM_CLOSE}}, {}, true},
        {"running, Stop while stopping",
         {.page = pageRunning, .stopping = true, .resume = pageFolder},
         {{idArrives, idStop}},
         {pageRunning, false, false, nullptr, true}},
        // While busy every guarded action is ignored, even when its id arrives.
        {"busy folder, Next/Back/Cancel",
         {.page = pageFolder, .busy = true, .fieldShown = true},
         {{idArrives, idNext}, {idArrives, idBack}, {idArrives, idCancel}},
         {pageFolder, true, true}},
        {"busy existing, Update/Overwrite",
         {.page = pageExisting, .busy = true, .existingFound = true, .existingDir = "C:\\Apps\\Old"},
         {{idArrives, idUpdate}, {idArrives, idOverwrite}},
         {pageExisting, true, false}},
        {"busy running, Stop",
         {.page = pageRunning, .busy = true},
         {{idArrives, idStop}},
         {pageRunning, true, false}},
        {"busy confirm, Uninstall",
         {.page = pageConfirm, .uninstall = true, .busy = true},
         {{idArrives, idUninstall}},
         {pageConfirm, true, false}},
        {"busy progress, close box",
         {.page = pageProgress, .busy = true},
         {{send, WM_CLOSE}},
         {pageProgress, true, false}},
        {"busy running while stopping, close box",
         {.page = pageRunning, .busy = true, .stopping = true, .resume = pageFolder},
         {{send, WM_CLOSE}},
         {pageRunning, true, false, nullptr, true}},
        {"busy removing, close box",
         {.page = pageRemoving, .uninstall = true, .busy = true},
         {{send, WM_CLOSE}},
         {pageRemoving, true, false}},
        {"done, close box", {.page = pageDone}, {{send, WM_CLOSE}}, {}, true},
        // Uninstall mode never moves by Next or Back.
        {"uninstall confirm, Next",
         {.page = pageConfirm, .uninstall = true},
         {{idArrives, idNext}},
         {pageConfirm, false, false}},
        {"uninstall page 1, Back",
         {.page = pageRemoving, .uninstall = true},
         {{idArrives, idBack}},
         {pageRemoving, false, false}},
        {"uninstall confirm, Cancel",
         {.page = pageConfirm, .uninstall = true},
         {{clickOn, idCancel}},
         {},
         true},
        {"removed, Finish", {.page = pageRemoved, .uninstall = true}, {{clickOn, idFinish}}, {}, true},
        {"removed, close box", {.page = pageRemoved, .uninstall = true}, {{send, WM_CLOSE}}, {}, true},
        // The workers' messages.
        {"progress, progress message",
         {.page = pageProgress, .busy = true, .progress = 60, .status = "正在写入程序文件…"},
         {{post, wmAppProgress}},
         {pageProgress, true, false, nullptr, false, true}},
        {"removing, progress message",
         {.page = pageRemoving,
          .uninstall = true,
          .busy = true,
          .progress = 60,
          .status = "正在删除快捷方式…"},
         {{post, wmAppProgress}},
         {pageRemoving, true, false, nullptr, false, true}},
        {"progress, done",
         {.page = pageProgress, .busy = true},
         {{post, wmAppDone}},
         {pageDone, false, false}},
        {"welcome, done anyway", welcome, {{post, wmAppDone}}, {pageDone, false, false}},
        {"removing, done",
         {.page = pageRemoving, .uninstall = true, .busy = true},
         {{post, wmAppDone}},
         {pageRemoved, false, false}},
        {"progress, failure",
         {.page = pageProgress, .busy = true, .stopping = true},
         {{post, wmAppFail}},
         {pageFolder, false, true, "磁盘已满\nC:\\Apps"}},
        {"running, stop failure",
         {.page = pageRunning, .busy = true, .stopping = true},
         {{post, wmAppFail}},
         {pageRunning, false, false, "磁盘已满\nC:\\Apps"}},
    };
    for (const Case& c : cases) {
        enter(c.start);
        if (c.expect.showsReport) {
            ShownReport before = shownReport();
            EXPECT_FALSE(before.barFilled || before.statusInk)
                << c.name << ": the report is on screen already";
        }
        bool ended = run(c.steps, c.name);
        std::vector<BoxWatcher::Box> seen = boxes->take();
        EXPECT_EQ(ended, c.ends) << c.name;
        if (c.expect.alert) {
            ASSERT_EQ(seen.size(), 1u) << c.name;
            EXPECT_EQ(utf8(seen[0].title), title) << c.name;
            EXPECT_EQ(utf8(seen[0].text), c.expect.alert) << c.name;
            // Owned by the wizard, which takes no clicks while the box is open.
            if (!c.ends) {
                EXPECT_EQ(seen[0].owner, wiz.mainWindow.load()) << c.name;
            }
            EXPECT_TRUE(seen[0].owner) << c.name;
            EXPECT_FALSE(seen[0].ownerEnabled) << c.name << ": the wizard stays clickable behind the alert";
        } else {
            EXPECT_EQ(seen.size(), 0u) << c.name;
        }
        if (c.ends) continue;
        EXPECT_EQ(wiz.state, c.expect.page) << c.name;
        EXPECT_EQ(wiz.busy, c.expect.busy) << c.name;
        EXPECT_EQ(wiz.stopping.load(), c.expect.stopping) << c.name;
        EXPECT_EQ(fieldShown(), c.expect.fieldShown) << c.name;
        if (c.expect.showsReport) {
            ShownReport after = shownReport();
            EXPECT_TRUE(after.barFilled) << c.name << ": progress not shown";
            EXPECT_TRUE(after.statusInk) << c.name << ": status not shown";
        }
    }
}

TEST_F(Wizard, OverwriteFillsTheFieldWithTheExistingFolder) {
    enter(
        {.page = pageExisting, .existingFound = true, .existingDir = "D:\\旧\\Meterlyn", .field = L"C:\\x"});
    ASSERT_TRUE(perform({clickOn, idOverwrite}));
    EXPECT_EQ(wiz.state, pageFolder);
    EXPECT_TRUE(fieldShown());
    EXPECT_EQ(utf8(fieldText()), "D:\\旧\\Meterlyn");
}

TEST_F(Wizard, ClickRegionExcludesItsRightAndBottomEdge) {
    struct Case {
        const char* name;
        int dx, dy; // from the region's left/top; INT_MAX means its right/bottom
        bool hits;
    };
    const int edge = INT_MAX, last = INT_MAX - 1;
    const Case cases[] = {
        {"top-left corner", 0, 0, true},       {"last pixel inside", last, last, true},
        {"on the right edge", edge, 0, false}, {"on the bottom edge", 0, edge, false},
        {"left of it", -1, 0, false},          {"above it", 0, -1, false},
    };
    for (const Case& c : cases) {
        enter({});
        paint();
        const hit* h = findHit(idNext);
        ASSERT_TRUE(h) << c.name;
        RECT r = h->r;
        auto at = [](int d, LONG lo, LONG hi) {
            return d == INT_MAX ? hi : d == INT_MAX - 1 ? hi - 1 : lo + d;
        };
        release(at(c.dx, r.left, r.right), at(c.dy, r.top, r.bottom));
        EXPECT_EQ(wiz.state, c.hits ? pageFolder : pageWelcome) << c.name;
    }
}

TEST_F(Wizard, DesktopRowFlipsPerClickSoADoubleClickLeavesIt) {
    struct Case {
        int clicks;
        bool result;
    };
    for (const Case c : {Case{1, false}, Case{2, true}, Case{3, false}}) {
        enter({.page = pageFolder, .fieldShown = true});
        for (int i = 0; i < c.clicks; ++i) ASSERT_TRUE(perform({clickOn, idDesktopToggle}));
        EXPECT_EQ(wiz.createDesktopShortcut, c.result) << c.clicks << " clicks";
        EXPECT_EQ(wiz.state, pageFolder);
    }
}

namespace {
// A top-level window of the installed application's class, so that the wizard finds it running; it
// closes on WM_CLOSE, as the application does when asked.
struct FakeApp {
    HWND w = nullptr;
    FakeApp() {
        WNDCLASSEXW wc{sizeof wc};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"Glancebar";
        RegisterClassExW(&wc);
        w = CreateWindowExW(0, L"Glancebar", L"Meterlyn", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                            wc.hInstance, nullptr);
    }
    ~FakeApp() {
        if (IsWindow(w)) DestroyWindow(w);
    }
};

// Pumps until the background task's final message has been handled.
bool settle() {
    return drv::waitFor(
        [] {
            pump();
            return !wiz.busy;
        },
        120000);
}
} // namespace

TEST_F(Wizard, NextOnFolderStartsTheInstallWorker) {
    drv::TempDir dir(L"sm");
    std::wstring target = dir / L"Meterlyn";
    enter({.page = pageFolder, .field = (L"  " + target + L" ").c_str(), .fieldShown = true});
    ASSERT_TRUE(perform({clickOn, idNext}));
    EXPECT_EQ(wiz.state, pageProgress);
    EXPECT_TRUE(wiz.busy);
    EXPECT_FALSE(fieldShown());
    EXPECT_EQ(readShared(wiz.installDir), utf8(target));
    ASSERT_TRUE(settle());
    // The worker ran on that folder to its end: the done page, and no alert on the way.
    std::vector<BoxWatcher::Box> alerts = boxes->take();
    EXPECT_TRUE(alerts.empty()) << drv::utf8(alerts.empty() ? L"" : alerts[0].text);
    EXPECT_EQ(wiz.state, pageDone);
    EXPECT_TRUE(drv::fileExists(target + L"\\Meterlyn.exe"));
    drv::deleteKeyTree(drv::uninstallKey);
}

// Every (progress, status) pair of a whole installation, as the wizard announces it: beginInstall's
// repaint of the progress page, then each post of the worker. Read at the moment of the announcement,
// so a pair posted but overwritten before the message arrives is still seen as it was.
TEST_F(Wizard, InstallAnnouncesEveryPairOfTheRun) {
    constexpr UINT step = wmAppProgress;
    auto run = [](const char* preparing, const char* desktop) {
        return std::vector<reports::Pair>{{0, 0, preparing},
                                          {step, 8, "正在创建安装目录…"},
                                          {step, 28, "正在写入程序文件…"},
                                          {step, 50, "正在写入卸载程序…"},
                                          {step, 68, "正在创建开始菜单快捷方式…"},
                                          {step, 82, desktop},
                                          {step, 92, "正在写入卸载信息…"},
                                          {step, 100, "安装完成"},
                                          {wmAppDone, 100, "安装完成"}};
    };
    drv::TempDir dir(L"sm");
    const std::string target = utf8(dir / L"Meterlyn");
    const std::wstring field = dir / L"Meterlyn";
    struct Case {
        const char* name;
        Start start;
        int64_t click;
        bool desktop;
        std::vector<reports::Pair> want;
    };
    const Case cases[] = {
        {"Next on the folder page",
         {.page = pageFolder, .field = field.c_str(), .fieldShown = true},
         idNext,
         true,
         run("准备安装…", "正在创建桌面快捷方式…")},
        {"desktop shortcut off",
         {.page = pageFolder, .field = field.c_str(), .fieldShown = true},
         idNext,
         false,
         run("准备安装…", "已跳过桌面快捷方式")},
        {"Update on the existing page",
         {.page = pageExisting, .existingFound = true, .existingDir = target.c_str()},
         idUpdate,
         true,
         run("准备更新…", "正在创建桌面快捷方式…")},
    };
    for (const Case& c : cases) {
        enter(c.start);
        wiz.createDesktopShortcut = c.desktop;
        paint();
        const hit* h = findHit(c.click);
        ASSERT_TRUE(h) << c.name;
        const RECT r = h->r;
        std::vector<reports::Pair> seen;
        {
            reports::Tap tap;
            release((r.left + r.right) / 2, (r.top + r.bottom) / 2);
            ASSERT_TRUE(settle()) << c.name;
            seen = tap.taken();
        }
        std::vector<BoxWatcher::Box> alerts = boxes->take();
        EXPECT_TRUE(alerts.empty()) << c.name << ": " << utf8(alerts.empty() ? L"" : alerts[0].text);
        EXPECT_EQ(wiz.state, pageDone) << c.name;
        EXPECT_TRUE(seen == c.want) << c.name << "\n got:  " << reports::str(seen)
                                    << "\n want: " << reports::str(c.want);
        drv::deleteKeyTree(drv::uninstallKey);
    }
}

TEST_F(Wizard, UpdateWhileRunningThenStopResumesTheUpdate) {
    drv::TempDir dir(L"sm");
    std::string existingDir = utf8(dir / L"Meterlyn");
    enter({.page = pageExisting, .existingFound = true, .existingDir = existingDir.c_str()});
    auto app = std::make_unique<FakeApp>();
    ASSERT_TRUE(app->w);

    ASSERT_TRUE(perform({clickOn, idUpdate}));
    EXPECT_EQ(wiz.state, pageRunning);
    EXPECT_EQ(wiz.resumeState, pageExisting);
    EXPECT_FALSE(wiz.busy) << "no task while the application runs";
    ASSERT_TRUE(perform({clickOn, idCancel}));
    EXPECT_EQ(wiz.state, pageExisting);

    // The stop task reports success while the application is back again: still running, resume kept.
    ASSERT_TRUE(perform({clickOn, idUpdate}));
    wiz.busy = true;
    wiz.stopping = true;
    ASSERT_TRUE(perform({post, wmAppStopped}));
    pump();
    EXPECT_EQ(wiz.state, pageRunning);
    EXPECT_FALSE(wiz.busy);
    EXPECT_FALSE(wiz.stopping.load());
    EXPECT_EQ(wiz.resumeState, pageExisting);

    // A real Stop closes the application and the update starts without another click.
    ASSERT_TRUE(perform({clickOn, idStop}));
    EXPECT_TRUE(wiz.busy);
    bool progressSeen = drv::waitFor(
        [] {
            pump();
            return wiz.state == pageProgress;
        },
        60000);
    EXPECT_TRUE(progressSeen) << "state " << wiz.state;
    EXPECT_FALSE(IsWindow(app->w));
    EXPECT_EQ(readShared(wiz.installDir), existingDir);
    ASSERT_TRUE(settle());
    boxes->take();
    EXPECT_TRUE(drv::fileExists(dir / L"Meterlyn\\Meterlyn.exe"));
    drv::deleteKeyTree(drv::uninstallKey);
}

namespace {
// An environment variable of this process (and so of the tools it starts), restored when the holder goes.
struct EnvSet {
    std::wstring name, old;
    bool had;
    EnvSet(const std::wstring& n, const std::wstring& v) : name(n), old(drv::env(n.c_str())) {
        had = GetEnvironmentVariableW(n.c_str(), nullptr, 0) > 0;
        SetEnvironmentVariableW(name.c_str(), v.c_str());
    }
    ~EnvSet() { SetEnvironmentVariableW(name.c_str(), had ? old.c_str() : nullptr); }
    EnvSet(const EnvSet&) = delete;
    EnvSet& operator=(const EnvSet&) = delete;
};

POINT centre(const hit& h) { return {(h.r.left + h.r.right) / 2, (h.r.top + h.r.bottom) / 2}; }

int arrivals(const drv::TempDir& gate) {
    int n = 0;
    while (drv::fileExists(gate / (L"arrived-" + std::to_wstring(n + 1)))) ++n;
    return n;
}
} // namespace

// beginInstall waits on the UI thread for the task list; clicks made meanwhile are queued and handled
// right after it, before the next paint. None may act on the folder page that was left: the desktop
// choice the worker reads stays as the user set it before Next, Browse opens no picker, and a second
// Next starts nothing. With the application found running, the same clicks land on the running page.
TEST_F(Wizard, ClicksQueuedWhileNextWaitsActOnNothing) {
    struct Case {
        const char* name;
        const wchar_t* running; // the task list's answers, call by call
        int64_t page;           // after the queued clicks (and the worker, when one runs)
        int tasklistRuns;       // beginInstall's check, and the worker's when it runs
    };
    const Case cases[] = {
        {"installs", L"no", pageDone, 2},
        {"application running", L"yes", pageRunning, 1},
    };
    for (const Case& c : cases) {
        drv::TempDir dir(L"queued"), bin(L"bin"), tl(L"tl");
        drv::copyAs(drv::toolsDir() + L"\\seqtasklist.exe", bin.path, L"tasklist.exe");
        drv::copyAs(drv::toolsDir() + L"\\powershell.exe", bin.path, L"powershell.exe");
        EnvSet path(L"PATH", bin.path + L";" + drv::env(L"SystemRoot") + L"\\system32"),
            tlDir(L"METERLYN_TL_DIR", tl.path), tlHold(L"METERLYN_TL_HOLD", L"1"),
            tlSeq(L"METERLYN_TL_SEQ", c.running);
        // Only the first run (beginInstall's) is held.
        for (int n = 2; n <= 6; ++n) drv::writeFile(tl / (L"release-" + std::to_wstring(n)), "");
        DeleteFileW(profile->desktopLnk().c_str());
        DeleteFileW(profile->startMenuLnk().c_str());
        const std::wstring target = dir / L"Meterlyn";

        enter({.page = pageFolder, .field = target.c_str(), .fieldShown = true});
        ASSERT_TRUE(perform({clickOn, idDesktopToggle})) << c.name;
        ASSERT_FALSE(wiz.createDesktopShortcut) << c.name << ": the user's choice before Next";
        paint();
        const hit *row = findHit(idDesktopToggle), *browse = findHit(idBrowse), *next = findHit(idNext);
        ASSERT_TRUE(row && browse && next) << c.name;
        const POINT clicks[] = {centre(*row), centre(*browse), centre(*next)};

        HWND w = window();
        std::thread user([&] {
            if (drv::waitFor([&] { return arrivals(tl) >= 1; }, 60000))
                for (POINT p : clicks) PostMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
            drv::writeFile(tl / L"release-1", "");
        });
        ASSERT_TRUE(perform({clickOn, idNext})) << c.name; // handles the queued clicks after beginInstall
        user.join();
        if (c.page == pageDone) {
            EXPECT_TRUE(settle()) << c.name;
        }
        pump();

        EXPECT_EQ(boxes->take().size(), 0u) << c.name << ": a picker or an alert opened";
        EXPECT_EQ(wiz.state, c.page) << c.name;
        EXPECT_FALSE(wiz.busy) << c.name;
        EXPECT_FALSE(wiz.createDesktopShortcut) << c.name << ": the desktop choice changed";
        EXPECT_FALSE(fieldShown()) << c.name;
        EXPECT_EQ(utf8(fieldText()), utf8(target)) << c.name;
        EXPECT_EQ(arrivals(tl), c.tasklistRuns) << c.name << ": installations started";
        EXPECT_FALSE(drv::fileExists(profile->desktopLnk()))
            << c.name << ": the worker made a desktop shortcut";
        EXPECT_EQ(drv::fileExists(profile->startMenuLnk()), c.page == pageDone) << c.name;
        drv::deleteKeyTree(drv::uninstallKey);
    }
}

namespace {
// Pumps like pump(), counting the tasks' final messages as they are handled.
struct FinalCount {
    int done = 0, fail = 0, stopped = 0;
};
void pumpCounting(FinalCount& n) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) continue;
        n.done += msg.message == wmAppDone;
        n.fail += msg.message == wmAppFail;
        n.stopped += msg.message == wmAppStopped;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}
} // namespace

// A full queue refuses a post; the task tries its final message again until it is taken, so the wizard
// leaves the busy state on the right page, and the message arrives once.
TEST_F(Wizard, RefusedFinalPostIsRetriedUntilTaken) {
    struct Case {
        const char* name;
        Start start;
        bool blockFolder; // a file where the install folder should be made
        bool app;         // the application's window, which closes on Stop
        int64_t click;
        int64_t page;
        FinalCount want;
        const char* alertStart;
    };
    const Case cases[] = {
        {"install done",
         {.page = pageFolder, .fieldShown = true},
         false,
         false,
         idNext,
         pageDone,
         {1, 0, 0},
         nullptr},
        {"install failed",
         {.page = pageFolder, .fieldShown = true},
         true,
         false,
         idNext,
         pageFolder,
         {0, 1, 0},
         "无法创建安装目录："},
        {"stopped, then installed",
         {.page = pageRunning, .resume = pageFolder},
         false,
         true,
         idStop,
         pageDone,
         {1, 0, 1},
         nullptr},
    };
    for (const Case& c : cases) {
        drv::TempDir dir(L"refused");
        const std::wstring target = dir / L"Meterlyn";
        if (c.blockFolder) drv::writeFile(target, "a file");
        Start start = c.start;
        start.field = target.c_str();
        enter(start);
        writeShared(wiz.installDir, utf8(target));
        std::unique_ptr<FakeApp> app;
        if (c.app) app = std::make_unique<FakeApp>();

        wiz.refusedPosts = 3;
        ASSERT_TRUE(perform({clickOn, c.click})) << c.name;
        FinalCount got;
        bool left = drv::waitFor(
            [&] {
                pumpCounting(got);
                return !wiz.busy && wiz.state == c.page;
            },
            60000);
        EXPECT_TRUE(left) << c.name << ": still busy on page " << wiz.state;
        // Nothing more may follow.
        drv::waitFor(
            [&] {
                pumpCounting(got);
                return false;
            },
            1000);
        EXPECT_EQ(wiz.refusedPosts.load(), 0) << c.name << ": the refusals were not all met";
        EXPECT_EQ(got.done, c.want.done) << c.name;
        EXPECT_EQ(got.fail, c.want.fail) << c.name;
        EXPECT_EQ(got.stopped, c.want.stopped) << c.name;
        EXPECT_EQ(wiz.state, c.page) << c.name;
        EXPECT_FALSE(wiz.busy) << c.name;
        std::vector<BoxWatcher::Box> seen = boxes->take();
        if (c.alertStart) {
            ASSERT_EQ(seen.size(), 1u) << c.name;
            EXPECT_EQ(utf8(seen[0].text).rfind(c.alertStart, 0), 0u) << c.name << ": " << utf8(seen[0].text);
        } else {
            EXPECT_EQ(seen.size(), 0u) << c.name;
        }
        wiz.refusedPosts = 0;
        drv::deleteKeyTree(drv::uninstallKey);
    }
}

TEST_F(Wizard, GuardEndsWithTheProcessNotTheWindow) {
    ASSERT_TRUE(takeGuard()) << "another wizard is open";
    // This process is the holder; its end comes when the test ends, whichever way (runWizard lets the guard
    // go as its last act), so no later start of this run is kept waiting.
    struct ReleaseAtEnd {
        ~ReleaseAtEnd() { releaseGuard(); }
    } releaseAtEnd;
    // The holder still opening its wizard: a start waits, without a window of its own, and brings that
    // wizard forward once it shows.
    if (wiz.mainWindow) DestroyWindow(wiz.mainWindow);
    pump();
    drv::Proc early = drv::start({drv::setupExe(), {}, profile->env()});
    ASSERT_EQ(WaitForInputIdle(early.handle, 20000), 0u) << "the early start never came to wait";
    EXPECT_TRUE(early.running()) << "the early start gave up while the guard was held";
    EXPECT_FALSE(FindWindowW(wizardClass, nullptr)) << "a wizard opened while the guard was held";
    HWND w = window();
    bool broughtForward = drv::waitFor([&] {
        pump();
        return !early.running();
    });
    ASSERT_TRUE(broughtForward) << "the early start still runs beside the wizard";
    EXPECT_EQ(early.waitExit(0).value_or(99), 0u);
    ShowWindow(w, SW_MINIMIZE);
    pump();
    // While this wizard is open, the real installer opens none: it restores this one and ends.
    drv::Proc second = drv::start({drv::setupExe(), {}, profile->env()});
    bool ended = drv::waitFor([&] {
        pump();
        return !second.running();
    });
    ASSERT_TRUE(ended) << "the second start is still running";
    EXPECT_EQ(second.waitExit(0).value_or(99), 0u);
    pump();
    EXPECT_FALSE(IsIconic(w)) << "left minimised";
    // The window gone and this process at its last act (where the uninstaller sweeps its folder a last
    // time): new starts, in either mode, wait for it without a window of their own. Each has found the guard
    // held and no wizard once it waits for input (WaitForInputIdle); the second one's start-up is time the
    // first one had to open a wizard wrongly.
    DestroyWindow(w);
    pump();
    std::vector<drv::Proc> waiting;
    for (const std::vector<std::wstring>& args : {std::vector<std::wstring>{}, {L"--uninstall"}}) {
        waiting.push_back(drv::start({drv::setupExe(), args, profile->env()}));
        DWORD idle = WaitForInputIdle(waiting.back().handle, 20000);
        ASSERT_EQ(idle, 0u) << "start " << waiting.size() << " never came to wait";
        for (const drv::Proc& p : waiting)
            EXPECT_TRUE(p.running()) << "a start gave up while the guard was held";
        EXPECT_FALSE(FindWindowW(wizardClass, nullptr)) << "a wizard opened while the last act runs";
    }
    // The last act done: one of them opens its wizard, the other brings that one forward and ends.
    releaseGuard();
    const drv::Proc* gone = nullptr;
    ASSERT_TRUE(drv::waitFor(
        [&] {
            for (const drv::Proc& p : waiting)
                if (!p.running()) gone = &p;
            return gone != nullptr;
        },
        30000))
        << "both still run: two wizards, or none brought forward";
    EXPECT_EQ(gone->waitExit(0).value_or(99), 0u);
    const drv::Proc& open = gone == &waiting[0] ? waiting[1] : waiting[0];
    HWND other = drv::waitWizard(open);
    ASSERT_TRUE(other) << "no wizard once the last act was done";
    int wizards = 0;
    for (HWND x = FindWindowExW(nullptr, nullptr, wizardClass, nullptr); x;
         x = FindWindowExW(nullptr, x, wizardClass, nullptr))
        ++wizards;
    EXPECT_EQ(wizards, 1) << "wizards open";
    drv::closeWizard(other, open);
}
