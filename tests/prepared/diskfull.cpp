// An installation onto a disk that fills up while the application file is written. The drive is a small
// Linux tmpfs that tests/checks/diskfull.sh mounts and maps to a drive letter of the prefix, named here
// by METERLYN_DISKFULL_DRIVE (e.g. "M:"); without it there is no such disk and the test skips.
// Each case fills the drive with a filler file up to the room it wants, installs by clicks, and checks
// the alert, the folder page, that nothing outside the target was made, and that the filler is intact;
// then it frees the disk and Next again completes the installation over what the failed run left. Over an
// earlier installation, a disk that cannot hold the new file beside the old one keeps the old one whole.
#include "attempt.h"

#include <gtest/gtest.h>

#include <set>

using namespace drv;

namespace {
const std::wstring alertTitle = L"Meterlyn 安装程序";

unsigned long long freeBytes(const std::wstring& root) {
    ULARGE_INTEGER avail{}, total{}, free{};
    return GetDiskFreeSpaceExW(root.c_str(), &avail, &total, &free) ? avail.QuadPart : ~0ull;
}

// Every file and folder under base (no trailing backslash), as paths relative to it.
void listTree(const std::wstring& base, const std::wstring& rel, std::set<std::wstring>& out) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((base + (rel.empty() ? L"" : L"\\" + rel) + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring n = fd.cFileName;
        if (n == L"." || n == L"..") continue;
        std::wstring r = rel.empty() ? n : rel + L"\\" + n;
        out.insert(r);
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) listTree(base, r, out);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

void removeTree(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return;
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(path.c_str());
        return;
    }
    std::set<std::wstring> inner;
    listTree(path, L"", inner);
    for (auto it = inner.rbegin(); it != inner.rend(); ++it) { // deepest first
        std::wstring p = path + L"\\" + *it;
        if (!DeleteFileW(p.c_str())) RemoveDirectoryW(p.c_str());
    }
    RemoveDirectoryW(path.c_str());
}

// A filler of recognisable bytes that leaves exactly `room` bytes free on the drive.
std::string fill(const std::wstring& file, unsigned long long room) {
    unsigned long long avail = freeBytes(file.substr(0, 3));
    if (avail == ~0ull || avail < room) return {};
    std::string bytes(size_t(avail - room), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7 + 13) % 251);
    writeFile(file, bytes);
    return bytes;
}
} // namespace

TEST(DiskFull, PayloadWriteFailsWithTheSystemTextAndTouchesNothingElse) {
    const std::wstring drive = env(L"METERLYN_DISKFULL_DRIVE");
    if (drive.empty())
        GTEST_SKIP() << "no small drive given (METERLYN_DISKFULL_DRIVE); run through check_diskfull";
    const std::wstring root = drive + L"\\", filler = root + L"filler.bin";
    const std::string payload = readFile(standinExe());
    ASSERT_GT(payload.size(), 16384u);

    // The installer asks the system for the text; it must be the full-disk text, under Windows or Wine.
    const std::wstring fullText = systemText(ERROR_DISK_FULL);
    ASSERT_TRUE(fullText == L"There is not enough space on the disk." || fullText == L"Disk full.")
        << "unexpected system text for ERROR_DISK_FULL: " << utf8(fullText);

    struct Case {
        const char* name;
        std::wstring typed;             // the folder as typed, on the drive
        std::wstring dir;               // its normalised form
        std::vector<std::wstring> made; // folders step 1 makes, relative to the drive's root
        unsigned long long room;        // bytes left free before the installation
        bool earlier = false;           // over an earlier installation, whose files take room already
    } cases[] = {
        // Part of the file fits: the first write is short, the next one meets the full disk.
        {"fills up midway",
         drive + L"\\Meterlyn",
         drive + L"\\Meterlyn",
         {L"Meterlyn"},
         (payload.size() / 2) & ~0xFFFull},
        {"no room at all, nested folder with a trailing slash",
         drive + L"\\Apps\\Meterlyn\\",
         drive + L"\\Apps\\Meterlyn",
         {L"Apps", L"Apps\\Meterlyn"},
         0},
        // Room to write the file in place, but not beside the old one: the old one stays, and runs.
        {"an update without room for the new file beside the old",
         drive + L"\\Meterlyn",
         drive + L"\\Meterlyn",
         {L"Meterlyn"},
         (payload.size() / 2) & ~0xFFFull,
         true},
    };
    // The earlier application: the stand-in with bytes appended (it still runs), told apart from the new.
    const std::string oldApp = payload + "an earlier version";
    for (const Case& c : cases) {
        std::set<std::wstring> before;
        listTree(drive, L"", before);
        ASSERT_TRUE(before.empty()) << c.name << ": the drive is not empty at the start";
        ASSERT_LT(c.room, payload.size()) << c.name;
        const std::wstring app = c.dir + L"\\Meterlyn.exe";
        if (c.earlier) {
            makeDirs(c.dir);
            writeFile(app, oldApp);
        }
        const std::string fillerBytes = fill(filler, c.room);
        ASSERT_EQ(freeBytes(root), c.room) << c.name << ": the filler did not leave the wanted room";

        prepared::Attempt a;
        ASSERT_NO_FATAL_FAILURE(prepared::begin(a, c.typed)) << c.name;
        const Proc& p = a.proc;
        HWND w = a.window;

        HWND box = waitMessageBox(p, 120000);
        ASSERT_TRUE(box) << c.name << ": no alert";
        EXPECT_EQ(messageBoxText(box), L"无法写入程序文件：\n" + app + L"\n\nwrite " + app + L": " +
                                           fullText + prepared::protectedHint)
            << c.name;
        EXPECT_EQ(windowText(box), alertTitle) << c.name;
        dismiss(box);
        EXPECT_TRUE(waitFor([&] { return fieldVisible(w); })) << c.name << ": not back on the folder page";
        EXPECT_EQ(readField(w), c.typed) << c.name;

        // On the drive: the folders of step 1, at most the file that was being written, the filler intact.
        std::set<std::wstring> after, allowed{L"filler.bin", c.dir.substr(root.size()) + L"\\Meterlyn.exe"};
        listTree(drive, L"", after);
        for (const std::wstring& f : c.made) {
            EXPECT_TRUE(after.count(f)) << c.name << ": folder missing: " << utf8(f);
            allowed.insert(f);
        }
        for (const std::wstring& f : after) EXPECT_TRUE(allowed.count(f)) << c.name << ": made " << utf8(f);
        EXPECT_TRUE(readFile(filler) == fillerBytes) << c.name << ": the filler changed";
        prepared::expectNothingElseMade(a, c.name);
        if (c.earlier) {
            EXPECT_TRUE(readFile(app) == oldApp) << c.name << ": the earlier application is not whole";
            Proc old = start({app, {}, {{L"STANDIN_MODE", L"close"}}});
            EXPECT_TRUE(waitFor([] { return FindWindowW(L"Glancebar", nullptr) != nullptr; }))
                << c.name << ": the earlier application does not run";
            PostMessageW(FindWindowW(L"Glancebar", nullptr), WM_CLOSE, 0, 0);
            EXPECT_TRUE(old.waitExit().has_value()) << c.name;
        }

        // With the disk freed, Next again installs over what the failed run left.
        DeleteFileW(filler.c_str());
        clickNext(w);
        EXPECT_EQ(utf8(waitDoneOrAlert(w, p)), "") << c.name << ": second run did not end on the done page";
        EXPECT_TRUE(readFile(app) == payload) << c.name << ": application file not replaced whole";
        EXPECT_TRUE(readFile(c.dir + L"\\卸载.exe") == readFile(setupExe())) << c.name;
        EXPECT_TRUE(fileExists(a.profile.startMenuLnk())) << c.name;

        // The close box is ignored until the done message has cleared busy.
        EXPECT_TRUE(waitFor([&] {
            PostMessageW(w, WM_CLOSE, 0, 0);
            return p.waitExit(300).has_value();
        })) << c.name;
        EXPECT_EQ(p.waitExit(0).value_or(99), 0u) << c.name;
        deleteKeyTree(uninstallKey);
        removeTree(root + c.made.front());
        DeleteFileW(filler.c_str());
    }
}
