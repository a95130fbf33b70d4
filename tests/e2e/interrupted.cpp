// Updates that the machine interrupts, as real processes: the installer ended at each moment a file of the
// install folder changes, the session ending while it writes, the old application file held open by
// another program for a moment or for good, and an uninstall after an ended update, also with a partial
// file of it held open. Whatever happens, each file of the installation is whole, the old one or the new
// one. The updating installer carries a payload of the real application's size, so that its writes take
// long enough to be hit.
#include "driver/driver.h"
#include "sys/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>

using namespace drv;

namespace {
const std::wstring hint = L"\n\n若目标是 Program Files 等受保护目录，请用管理员身份运行本安装程序。";

std::wstring largeSetupExe() { return winPath(env(L"METERLYN_BIN")) + L"\\MeterlynSetupLarge.exe"; }

// The folder as names, sizes and write times: any file that appears, goes, grows or is written changes it.
struct Look {
    ULONGLONG size, written;
    bool operator==(const Look&) const = default;
};
std::map<std::wstring, Look> look(const std::wstring& dir) {
    std::map<std::wstring, Look> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        // The folder's own entries change with its names, which are seen anyway.
        if (!wcscmp(fd.cFileName, L".") || !wcscmp(fd.cFileName, L"..")) continue;
        out[fd.cFileName] = {ULONGLONG(fd.nFileSizeHigh) << 32 | fd.nFileSizeLow,
                             ULONGLONG(fd.ftLastWriteTime.dwHighDateTime) << 32 |
                                 fd.ftLastWriteTime.dwLowDateTime};
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return out;
}

// What a run changed in the folder, for the report: files that came (with their sizes), went or changed.
std::string difference(const std::map<std::wstring, Look>& before,
                       const std::map<std::wstring, Look>& after) {
    std::string out;
    for (const auto& [name, now] : after) {
        auto was = before.find(name);
        if (was == before.end())
            out += " +" + utf8(name) + " (" + std::to_string(now.size) + " bytes)";
        else if (!(was->second == now))
            out += " " + utf8(name) + " (" + std::to_string(was->second.size) + " -> " +
                   std::to_string(now.size) + " bytes)";
    }
    for (const auto& [name, was] : before)
        if (!after.count(name)) out += " -" + utf8(name);
    return out.empty() ? " nothing" : out;
}

// An earlier installation in a folder of the profile, updated by an installer started from outside it.
struct Installation {
    Profile profile;
    std::wstring dir;
    std::wstring setup;
    std::string oldApp = readFile(standinExe()), oldUninstaller = readFile(setupExe());
    std::string newApp, newUninstaller;

    explicit Installation(const std::wstring& folder = L"Meterlyn",
                          const std::wstring& setupExe = largeSetupExe())
        : dir(profile.localAppData + L"\\Programs\\" + folder), setup(setupExe),
          newUninstaller(readFile(setupExe)) {
        newApp =
            readFile(setupExe == largeSetupExe() ? winPath(env(L"METERLYN_LARGE_PAYLOAD")) : standinExe());
        deleteKeyTree(uninstallKey);
    }
    ~Installation() { deleteKeyTree(uninstallKey); }

    // The two files of the earlier installation, whatever else the folder holds, and its registration.
    void layOut() const {
        makeDirs(dir);
        writeFile(dir + L"\\Meterlyn.exe", oldApp);
        writeFile(dir + L"\\卸载.exe", oldUninstaller);
        setRegString(uninstallKey, L"InstallLocation", dir);
        setRegString(uninstallKey, L"DisplayVersion", L"1.0.0");
    }
    Proc start(const std::wstring& exe) const {
        return drv::start({exe, {}, profile.env(), L"", {toolsDir()}});
    }
    // The installer on the existing-installation page.
    HWND open(const Proc& p) const {
        HWND w = waitWizard(p);
        if (w && !waitFor([&] { return footerPage(w) == "existing"; })) return nullptr;
        return w;
    }
    // "old", "new", or what else the file is.
    std::string state(const std::wstring& name, const std::string& before, const std::string& after) const {
        const std::wstring path = dir + L"\\" + name;
        if (!fileExists(path)) return "missing";
        std::string got = readFile(path);
        if (got == before) return "old";
        if (got == after) return "new";
        return std::to_string(got.size()) + " bytes of neither";
    }
    std::string app() const { return state(L"Meterlyn.exe", oldApp, newApp); }
    std::string uninstaller() const { return state(L"卸载.exe", oldUninstaller, newUninstaller); }
};

bool whole(const std::string& state) { return state == "old" || state == "new"; }

// Waits for the folder to change `count` times after the click on Update, or the done page; ends the
// installer at that change (sending it `before` first, when given). True when it was ended there.
bool endAtChange(const Installation& in, const Proc& p, HWND w, int count, void (*before)(HWND) = nullptr) {
    // The page is read on a thread of its own: reading it takes long enough to miss a change.
    std::atomic<bool> over{false}, stop{false};
    std::thread watch([&] {
        while (!stop && !over) {
            if (footerPage(w) == "done" || !p.running()) over = true;
            Sleep(50);
        }
    });
    auto last = look(in.dir);
    clickFooter(w, btnUpdate);
    bool ended = false;
    ULONGLONG start = GetTickCount64();
    for (int changes = 0; !over && GetTickCount64() - start < 120000;) {
        auto now = look(in.dir);
        if (now != last && ++changes == count) {
            if (before) before(w);
            TerminateProcess(p.handle, 1);
            p.waitExit();
            ended = true;
            break;
        }
        last = now;
        // The core goes back to whatever else wants it (the installer above all) between looks: a
        // watcher that spins slows the very writes it waits for. Unlike a sleep, a yield returns at once
        // when nothing else wants the core, so moments between two close changes are still hit (a wait
        // of 1 ms, or for the folder's change notification, missed most of them).
        SwitchToThread();
    }
    stop = true;
    watch.join();
    if (!ended && !over)
        ADD_FAILURE() << "the update neither changed the folder " << count << " times nor finished";
    return ended;
}

LRESULT queryEndSession(HWND w) {
    DWORD_PTR result = 99;
    SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &result);
    return LRESULT(result);
}
} // namespace

TEST(Interrupted, AnUpdateEndedAtEachChangeLeavesEveryFileOldOrNew) {
    Installation in;
    ASSERT_GT(in.newApp.size(), 6000000u) << "the updating installer does not carry a large payload";
    // Ended at the first change of the folder, the second, and so on, until an update gets to its end
    // twice in a row (once may be a run whose changes came too fast to be seen apart). What ended runs
    // leave beside the files stays there for the runs after them.
    // Also left for certain: partial files of an ended run, and a file of the user's named much like one.
    in.layOut();
    writeFile(in.dir + L"\\~Meterlyn.exe.4242-0.partial", "MZ half an application");
    writeFile(in.dir + L"\\~卸载.exe.4242-1.partial", "MZ half an uninstaller");
    writeFile(in.dir + L"\\~Meterlyn.exe.partial", "the user's");
    int ended = 0, finished = 0;
    std::string stages; // what each ended run had changed, for the log
    // The pass over the installer's file writes both files a piece at a time: about 25 moments.
    for (int count = 1; count <= 40 && finished < 2; ++count) {
        in.layOut();
        Proc p = in.start(in.setup);
        HWND w = in.open(p);
        ASSERT_TRUE(w) << "change " << count << ": not on the existing-installation page";
        const auto before = look(in.dir);
        if (endAtChange(in, p, w, count)) {
            ++ended;
            finished = 0;
            stages += "  at change " + std::to_string(count) + ":" + difference(before, look(in.dir)) + "\n";
            EXPECT_TRUE(whole(in.app())) << "ended at change " << count << ": Meterlyn.exe is " << in.app();
            EXPECT_TRUE(whole(in.uninstaller()))
                << "ended at change " << count << ": 卸载.exe is " << in.uninstaller();
            continue;
        }
        ++finished;
        --count; // the same moment once more
        ASSERT_EQ(footerPage(w), "done") << "after " << count << " changes";
        EXPECT_EQ(in.app(), "new");
        EXPECT_EQ(in.uninstaller(), "new");
        // A whole update leaves its two files and nothing of the runs that were ended.
        EXPECT_EQ(folderEntries(in.dir),
                  (std::vector<std::wstring>{L"Meterlyn.exe", L"~Meterlyn.exe.partial", L"卸载.exe"}));
        closeWizard(w, p);
    }
    std::printf("%d updates ended, each having changed:\n%s", ended, stages.c_str());
    EXPECT_EQ(finished, 2) << "no update got to its end";
    EXPECT_GE(ended, 3) << "too few moments were hit";

    // The session ends while the application file is being written: Windows was told no, the user ended
    // it all the same, and the process is gone right after the end message.
    in.layOut();
    Proc p = in.start(in.setup);
    HWND w = in.open(p);
    ASSERT_TRUE(w);
    ASSERT_TRUE(endAtChange(in, p, w, 1, [](HWND wizard) {
        EXPECT_EQ(queryEndSession(wizard), FALSE) << "a log-off was allowed in the middle of the update";
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(wizard, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000,
                            &ignored);
    })) << "the update finished before the session could end";
    EXPECT_TRUE(whole(in.app())) << "Meterlyn.exe is " << in.app();
    EXPECT_TRUE(whole(in.uninstaller())) << "卸载.exe is " << in.uninstaller();
}

TEST(Interrupted, AnUninstallAfterAnEndedUpdateLeavesNothingOfOurs) {
    struct Case {
        const char* name;
        const wchar_t* folder;
        std::vector<std::wstring> kept; // the user's files, which stay
    } cases[] = {
        {"the product's own folder", L"Meterlyn", {}},
        {"a folder of the user's",
         L"Tools",
         {L"Meterlyn.exe.1-2.partial", L"notes.txt", L"~Meterlyn.exe.partial", L"~卸载.exe.7-x.partial"}},
    };
    for (const Case& c : cases) {
        Installation in(c.folder);
        in.layOut();
        for (const std::wstring& name : c.kept) writeFile(in.dir + L"\\" + name, "the user's");
        // What an ended run leaves, for certain, beside what the run ended here leaves.
        writeFile(in.dir + L"\\~Meterlyn.exe.4242-0.partial", "MZ half an application");
        writeFile(in.dir + L"\\~卸载.exe.4242-1.partial", "MZ half an uninstaller");
        {
            Proc p = in.start(in.setup);
            HWND w = in.open(p);
            ASSERT_TRUE(w) << c.name;
            // What follows is about an ended update: one that got to its end first would prove nothing.
            ASSERT_TRUE(endAtChange(in, p, w, 1)) << c.name << ": the update finished before it was ended";
        }
        Proc un = in.start(in.dir + L"\\卸载.exe");
        HWND w = waitWizard(un);
        ASSERT_TRUE(w) << c.name << ": the uninstaller does not open";
        clickNext(w);
        ASSERT_TRUE(waitFor([&] { return footerPage(w) == "done"; }, 60000)) << c.name << ": no last page";
        ASSERT_TRUE(waitFor([&] {
            clickFinish(w);
            return !un.running();
        })) << c.name;
        if (c.kept.empty()) {
            EXPECT_FALSE(folderExists(in.dir)) << c.name << ": " << utf8(in.dir) << " is left";
        } else {
            EXPECT_EQ(folderEntries(in.dir), c.kept) << c.name;
        }
    }
}

TEST(Interrupted, AnApplicationFileHeldOpenIsWaitedFor) {
    struct Case {
        const char* name;
        DWORD share;          // the other program's sharing
        DWORD heldMs;         // how long it holds the file after the click on Update; 0 for good
        std::wstring failure; // the operation that fails for good, and the system's text
    } cases[] = {
        {"read for a moment", FILE_SHARE_READ, 1500, L""},
        {"kept open without delete sharing for a moment", FILE_SHARE_READ | FILE_SHARE_WRITE, 1500, L""},
        {"read for good", FILE_SHARE_READ, 0, L"open %app%: " + systemText(ERROR_SHARING_VIOLATION)},
    };
    for (const Case& c : cases) {
        Installation in(L"Meterlyn", setupExe());
        in.oldApp = "MZ the application of an earlier installation";
        in.layOut();
        const std::wstring app = in.dir + L"\\Meterlyn.exe";
        HeldOpen held(app, c.share);
        ASSERT_TRUE(held.held()) << c.name;
        Proc p = in.start(in.setup);
        HWND w = in.open(p);
        ASSERT_TRUE(w) << c.name;
        clickFooter(w, btnUpdate);
        if (c.heldMs) held.letGoAfter(c.heldMs);
        const std::wstring outcome = waitDoneOrAlert(w, p);
        held.letGo();
        if (c.failure.empty()) {
            EXPECT_EQ(utf8(outcome), "") << c.name << ": the update did not end on the done page";
            EXPECT_EQ(in.app(), "new") << c.name;
        } else {
            std::wstring detail = c.failure;
            detail.replace(detail.find(L"%app%"), 5, app);
            EXPECT_EQ(utf8(outcome), utf8(L"无法写入程序文件：\n" + app + L"\n\n" + detail + hint)) << c.name;
            EXPECT_EQ(in.app(), "old") << c.name;
            EXPECT_EQ(folderEntries(in.dir), (std::vector<std::wstring>{L"Meterlyn.exe", L"卸载.exe"}))
                << c.name;
        }
        closeWizard(w, p);
    }
}

TEST(Interrupted, APartialFileHeldOpenIsWaitedForByTheSweepButNotAsTheUninstallerEnds) {
    // What an ended update left, held open for good by another program (a virus scanner reading it), in a
    // folder of the user's, where the uninstall takes only what is ours. Its sweep waits for the file; the
    // last sweep, as the uninstaller ends, tries once more without waiting.
    Installation in(L"Tools", setupExe());
    in.layOut();
    const std::wstring partial = L"~Meterlyn.exe.4242-0.partial";
    writeFile(in.dir + L"\\" + partial, "MZ half an application");
    HeldOpen held(in.dir + L"\\" + partial, FILE_SHARE_READ);
    ASSERT_TRUE(held.held());
    Proc un = in.start(in.dir + L"\\卸载.exe");
    HWND w = waitWizard(un);
    ASSERT_TRUE(w) << "the uninstaller does not open";
    ULONGLONG start = GetTickCount64();
    clickNext(w);
    ASSERT_TRUE(waitFor([&] { return footerPage(w) == "done"; }, 60000)) << "no last page";
    EXPECT_GE(GetTickCount64() - start, heldPatienceMs) << "the sweep did not wait for the held file";
    // Finish closes the window; what follows until the process has ended is its last act.
    ASSERT_TRUE(waitFor([&] {
        clickFinish(w);
        return !IsWindow(w);
    })) << "Finish does not close the window";
    const ULONGLONG closed = GetTickCount64();
    ASSERT_TRUE(un.waitExit(60000)) << "the uninstaller does not end";
    EXPECT_EQ(un.waitExit(0).value_or(99), 0u);
    EXPECT_LT(GetTickCount64() - closed, heldPatienceMs)
        << "the uninstaller waited for the held file as it ended";
    EXPECT_TRUE(held.holding());
    // Our two files went (the uninstaller's own out of the folder, for the removal shell); the held one
    // stays.
    EXPECT_EQ(folderEntries(in.dir), std::vector<std::wstring>{partial});
}

TEST(Interrupted, NoLogOffWhileATaskRuns) {
    // The worker held at its running check, through the scripted tasklist.
    Profile profile;
    TempDir bin(L"tlbin"), tl(L"tl");
    copyAs(toolsDir() + L"\\seqtasklist.exe", bin.path, L"tasklist.exe");
    auto vars = profile.env();
    vars[L"METERLYN_TL_DIR"] = tl.path;
    vars[L"METERLYN_TL_HOLD"] = L"1";
    writeFile(tl / L"release-1", ""); // the check on Next, on the UI thread, answers at once
    deleteKeyTree(uninstallKey);
    Proc p = start({setupExe(), {}, vars, L"", {bin.path, toolsDir()}});
    HWND w = waitWizard(p);
    ASSERT_TRUE(w);
    EXPECT_EQ(queryEndSession(w), TRUE) << "on the welcome page";
    clickNext(w);
    ASSERT_TRUE(waitFor([&] { return fieldVisible(w); }));
    clickNext(w);
    ASSERT_TRUE(waitFor([&] { return fileExists(tl / L"arrived-2"); }, 60000)) << "the worker did not start";
    EXPECT_EQ(queryEndSession(w), FALSE) << "while the installation runs";
    writeFile(tl / L"release-2", "");
    ASSERT_EQ(utf8(waitDoneOrAlert(w, p)), "");
    EXPECT_EQ(queryEndSession(w), TRUE) << "on the done page";
    closeWizard(w, p);
    deleteKeyTree(uninstallKey);
}
