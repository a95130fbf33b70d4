// The installer's check of its own file: the CRC-32 it uses, which damage the built installer's recorded
// length and CRC catch (every single-bit flip of the headers, flips across the file, a zeroed block, bursts,
// a cut or a longer file), what signing may change without it; the file read through the handle it was
// opened on; the install worker that waits for the verdict before anything is made, writes the bytes that
// were checked, and reads again after a failed read; and the damage told only after an open dialog.
#include "driver/driver.h"
#include "main/startup.h"
#include "setup/install.h"
#include "setup/integrity.h"
#include "setup/payload.h"
#include "setup/product.h"
#include "wizard/field.h"
#include "wizard/state.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace drv;

namespace {
bool intact(const std::string& b) {
    return imageIntact(reinterpret_cast<const unsigned char*>(b.data()), b.size());
}

uint32_t u32(const std::string& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void putU32(std::string& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// This test program's own file: the running image, sealed by the build as the installer is.
std::wstring ownExe() {
    wchar_t path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    return std::wstring(path, n);
}

// The record sealed anew over the bytes as they are now, as tools/seal-installer.py writes it: "MLCK",
// the length, the CRC of the file less the record, the header checksum and the certificate entry, and
// e_lfanew. (The header checksum, which the check leaves out, is not made anew.)
std::string resealed(std::string b) {
    const size_t pe = u32(b, 0x3C);
    const size_t skipped[3][2] = {{0x28, 16}, {peCheckSumField(b), 4}, {peCertificateEntry(b), 8}};
    uint32_t crc = 0;
    size_t at = 0;
    for (const auto& s : skipped) {
        crc = crc32(crc, reinterpret_cast<const unsigned char*>(b.data()) + at, s[0] - at);
        at = s[0] + s[1];
    }
    crc = crc32(crc, reinterpret_cast<const unsigned char*>(b.data()) + at, b.size() - at);
    b.replace(0x28, 4, "MLCK");
    putU32(b, 0x2C, uint32_t(b.size()));
    putU32(b, 0x30, crc);
    putU32(b, 0x34, uint32_t(pe));
    return b;
}

// The application inside an installer file's bytes: its .payload section, as many bytes as this build
// carries.
std::string applicationIn(const std::string& installer) {
    const FileSpan p = peSection(installer, ".payload");
    return p.size ? installer.substr(p.at, installPayloadSize()) : std::string();
}

// As osslsigncode and signtool sign: a new header checksum, the certificate table appended on an 8-byte
// boundary, its directory entry pointing at it.
std::string signLike(std::string b) {
    putU32(b, peCheckSumField(b), 0x12345678);
    const uint32_t at = uint32_t(b.size()), size = 24;
    std::string table(size, char(0xA5));
    putU32(table, 0, size); // WIN_CERTIFICATE: length, revision 2, type PKCS#7
    table.replace(4, 4, std::string("\0\2\2\0", 4));
    b += table;
    putU32(b, peCertificateEntry(b), at);
    putU32(b, peCertificateEntry(b) + 4, size);
    return b;
}
} // namespace

TEST(Integrity, Crc32IsZlibs) {
    const unsigned char digits[] = "123456789";
    EXPECT_EQ(crc32(0, digits, 9), 0xCBF43926u);
    EXPECT_EQ(crc32(0, digits, 0), 0u);
    // In pieces of every split, as the check runs it around the places it leaves out.
    for (size_t cut = 0; cut <= 9; ++cut)
        EXPECT_EQ(crc32(crc32(0, digits, cut), digits + cut, 9 - cut), 0xCBF43926u) << cut;
    std::vector<unsigned char> zeros(100000, 0);
    EXPECT_EQ(crc32(0, zeros.data(), zeros.size()), 0xD411957Du); // zlib.crc32(bytes(100000))
}

TEST(Integrity, TheBuiltInstallerIsIntactAndEveryDamageIsCaught) {
    const std::string plain = readFile(setupExe());
    ASSERT_GT(plain.size(), 0x10000u);
    const FileSpan payload = peSection(plain, ".payload"), resources = peSection(plain, ".rsrc");
    const size_t checkSum = peCheckSumField(plain), entry = peCertificateEntry(plain);
    ASSERT_NE(payload.size, 0u) << "no .payload section";
    ASSERT_NE(resources.size, 0u) << "no .rsrc section";
    EXPECT_TRUE(intact(plain));

    // Every single bit of the headers (DOS header, the record, PE and section headers): only the header
    // checksum's 32 bits are left out of the check.
    int missed = 0, checkSumBits = 0;
    std::string b = plain;
    for (size_t bit = 0; bit < 0x400 * 8; ++bit) {
        b[bit / 8] =
            char(b[bit / 8] ^ (1 << (bit % 8))); // in place, and back below: 8,192 copies cost seconds
        if (bit / 8 >= checkSum && bit / 8 < checkSum + 4) {
            ++checkSumBits;
            EXPECT_TRUE(intact(b)) << "header checksum bit " << bit;
        } else if (intact(b) && ++missed <= 5) {
            ADD_FAILURE() << "a flip of bit " << bit << " (byte " << std::hex << bit / 8 << ") passed";
        }
        b[bit / 8] = plain[bit / 8];
    }
    EXPECT_EQ(checkSumBits, 32);
    EXPECT_EQ(missed, 0);

    for (size_t at = 0x400; at < plain.size(); at += 4099)
        if (intact(flipBit(plain, at * 8 + at % 8))) ADD_FAILURE() << "a flip at byte " << at << " passed";

    // Signed: what signing changes is left out, nothing else is.
    const std::string sig = signLike(plain);
    EXPECT_TRUE(intact(sig)) << "a signed copy";
    EXPECT_TRUE(intact(flipBit(sig, sig.size() * 8 - 1)))
        << "the signature's own bytes are the signature's to check";

    auto with = [](std::string b, auto change) {
        change(b);
        return b;
    };
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"one bit in the payload", flipBit(plain, (payload.at + payload.size / 2) * 8 + 3)},
        {"one bit in the resources", flipBit(plain, (resources.at + 100) * 8)},
        {"one bit in the last byte", flipBit(plain, plain.size() * 8 - 1)},
        {"4 KiB of the payload zeroed",
         with(plain, [&](std::string& b) { b.replace(payload.at + 0x1000, 0x1000, 0x1000, '\0'); })},
        {"a 32-bit burst in the code",
         with(plain, [](std::string& b) { putU32(b, 0x1003, ~u32(b, 0x1003)); })},
        {"the last byte cut off", plain.substr(0, plain.size() - 1)},
        {"the last 4 KiB cut off", plain.substr(0, plain.size() - 0x1000)},
        {"one byte appended", plain + '\0'},
        {"eight zero bytes appended", plain + std::string(8, '\0')},
        {"no record (an unsealed build)", with(plain, [](std::string& b) { b.replace(0x28, 16, 16, '\0'); })},
        {"signed, one bit in the payload", flipBit(sig, (payload.at + 77) * 8 + 6)},
        {"signed, the table's entry 8 bytes off",
         with(sig, [&](std::string& b) { putU32(b, entry, u32(b, entry) - 8); })},
        {"signed, the table's size one off",
         with(sig, [&](std::string& b) { putU32(b, entry + 4, u32(b, entry + 4) + 1); })},
        {"signed, one byte appended", sig + '\0'},
        {"signed, cut", sig.substr(0, sig.size() - 8)},
        {"signature removed but its entry kept", sig.substr(0, plain.size())},
    };
    for (const Case& c : cases) EXPECT_FALSE(intact(c.bytes)) << c.name;
}

// Opened by name, the file is ours only when it is sealed as the running image is: another build's
// installer, intact in itself, is damage to us. Through a handle opened before, it is the file that
// handle was opened on.
TEST(Integrity, CheckFileTakesOnlyOurOwnFileByName) {
    TempDir dir(L"check");
    const std::wstring own = copyAs(ownExe(), dir.path, L"own.exe");
    const std::wstring other = copyAs(setupExe(), dir.path, L"other.exe");
    const std::string b = readFile(own);
    writeFile(dir / L"damaged.exe", flipBit(b, (b.size() - 100) * 8)); // near its end
    ASSERT_TRUE(intact(readFile(other))) << "the other build's installer must be intact in itself";
    struct Case {
        const char* name;
        std::wstring file;
        std::string verdict;
    } cases[] = {
        {"our own file", own, ""},
        {"our own file, damaged", dir / L"damaged.exe", damagedInstallerText},
        {"another build's installer, intact", other, damagedInstallerText},
        {"missing", dir / L"missing.exe",
         "无法读取安装程序自身：\nopen " + utf8(dir / L"missing.exe") + ": " +
             utf8(systemText(ERROR_FILE_NOT_FOUND))},
    };
    for (const Case& c : cases) {
        HandleHolder file;
        EXPECT_EQ(checkFile(file, utf8(c.file)), c.verdict) << c.name;
    }

    // Through a handle opened before: the file it was opened on (here another build's: the handle is
    // what was started), though it was renamed and a damaged one put at its name since; read again
    // from its start.
    HandleHolder file(CreateFileW(other.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    ASSERT_NE(file.get(), INVALID_HANDLE_VALUE);
    ASSERT_EQ(checkFile(file, utf8(other)), "");
    ASSERT_TRUE(MoveFileExW(other.c_str(), (dir / L"aside.exe").c_str(), 0));
    ASSERT_TRUE(CopyFileW((dir / L"damaged.exe").c_str(), other.c_str(), FALSE));
    EXPECT_EQ(checkFile(file, utf8(other)), "") << "not the file the handle was opened on";
}

// What makes a file read by name ours: the record in the running image's own header, byte for byte, and
// a .payload section of exactly our size.
TEST(Integrity, OurFileIsSealedAsTheRunningImage) {
    const unsigned char* ours = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    const std::string own = readFile(ownExe());
    const size_t pe = u32(own, 0x3C), table = pe + 24 + (u32(own, pe + 20) & 0xFFFF);
    size_t payloadHeader = 0;
    for (size_t h = table; h < table + 40 * (u32(own, pe + 6) & 0xFFFF); h += 40)
        if (own.compare(h, 8, ".payload") == 0) payloadHeader = h;
    ASSERT_NE(payloadHeader, 0u) << "this program carries no .payload section";
    auto with = [&](auto change) {
        std::string b = own;
        change(b);
        return b;
    };
    struct Case {
        const char* name;
        std::string head;
        bool ours;
    } cases[] = {
        {"this program's file", own, true},
        {"one bit of the recorded CRC", flipBit(own, 0x30 * 8 + 2), false},
        {"one bit of the recorded length", flipBit(own, 0x2C * 8), false},
        {"the record's magic", flipBit(own, 0x28 * 8), false},
        {"no record (an unsealed build)", with([](std::string& b) { b.replace(0x28, 16, 16, '\0'); }), false},
        {"the .payload section one byte longer",
         with([&](std::string& b) { putU32(b, payloadHeader + 8, u32(b, payloadHeader + 8) + 1); }), false},
        {"the .payload section's raw size a page longer",
         with([&](std::string& b) { putU32(b, payloadHeader + 16, u32(b, payloadHeader + 16) + 0x1000); }),
         false},
        {"no .payload section", with([&](std::string& b) { b[payloadHeader + 1] = 'q'; }), false},
        {"another build's installer", readFile(setupExe()), false},
        {"the first bytes only", own.substr(0, 0x30), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sealedAsOurs(reinterpret_cast<const unsigned char*>(c.head.data()), c.head.size(), ours),
                  c.ours)
            << c.name;
}

namespace {
// A message-only window that collects what the worker posts to the wizard.
struct Sink {
    HWND w = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    int progressPosts = 0;
    bool done = false, failed = false;
    Sink() { wiz.mainWindow = w; }
    ~Sink() {
        wiz.mainWindow = nullptr;
        DestroyWindow(w);
    }
    void take() {
        progressPosts = 0;
        done = failed = false;
        MSG m;
        while (PeekMessageW(&m, w, 0, 0, PM_REMOVE)) {
            progressPosts += m.message == wmAppProgress;
            done |= m.message == wmAppDone;
            failed |= m.message == wmAppFail;
        }
    }
};

// What a user's installation needs around the worker: the test-only tools first on PATH, a profile of its
// own, no uninstall entry; the worker's target is the profile's default folder.
struct InstallSetting {
    Profile profile;
    TempDir bin{L"bin"};
    EnvOverride path{L"PATH", bin.path + L";" + env(L"SystemRoot") + L"\\system32"},
        appData{L"APPDATA", profile.appData}, user{L"USERPROFILE", profile.userProfile},
        local{L"LOCALAPPDATA", profile.localAppData};
    InstallSetting() {
        copyAs(toolsDir() + L"\\tasklist.exe", bin.path, L"tasklist.exe");
        copyAs(toolsDir() + L"\\powershell.exe", bin.path, L"powershell.exe");
        deleteKeyTree(uninstallKey);
        writeShared(wiz.installDir, utf8(profile.defaultInstallDir()));
        wiz.createDesktopShortcut = true;
        wiz.progress = 0;
    }
    ~InstallSetting() { deleteKeyTree(uninstallKey); }
    bool nothingMade() const {
        return !folderExists(profile.defaultInstallDir()) && !fileExists(profile.startMenuLnk()) &&
               !fileExists(profile.desktopLnk()) && !regString(uninstallKey, L"DisplayName").has_value();
    }
    // Installed, both files from the bytes of `installer`: the application it carries, and its copy.
    void expectInstalledFrom(const std::string& installer, const char* name) const {
        const std::wstring dir = profile.defaultInstallDir();
        EXPECT_TRUE(readFile(dir + L"\\卸载.exe") == installer) << name << ": 卸载.exe is not the installer";
        const std::string application = readFile(dir + L"\\Meterlyn.exe");
        EXPECT_TRUE(application == applicationIn(installer))
            << name << ": Meterlyn.exe is not the application in the installer's file"
            << (application ==
                        std::string(reinterpret_cast<const char*>(installPayload), installPayloadSize())
                    ? " but the one in the running image"
                    : "");
        EXPECT_TRUE(regString(uninstallKey, L"DisplayName").has_value()) << name;
    }
};
} // namespace

// The check made slow: its file is held open without sharing, as another program may hold it, so that
// the check waits to open it by name. The worker, started meanwhile, makes nothing until the verdict: at the
// moment it waits for it, nothing is made yet. A damaged file then fails the run with nothing written, an
// intact one installs.
TEST(Integrity, TheWorkerMakesNothingBeforeTheVerdict) {
    // Copies of this program, sealed as the running image: read by name, only our own file is ours.
    // Another build's installer put at our name, intact in itself, is damage.
    const std::string own = readFile(ownExe());
    struct Case {
        const char* name;
        std::string bytes;
        bool damaged;
    } cases[] = {
        {"damaged", flipBit(own, own.size() * 4 + 1), true},
        {"another build's installer, intact", readFile(setupExe()), true},
        {"intact", own, false},
    };
    for (const Case& c : cases) {
        InstallSetting setting;
        Sink sink;
        TempDir dir(L"installer");
        const std::string& bytes = c.bytes;
        const std::wstring installer = dir / L"MeterlynSetup.exe";
        writeFile(installer, bytes);

        HeldOpen held(installer, 0);
        ASSERT_TRUE(held.held()) << c.name;
        forgetSelfCheck();
        openSelf(utf8(installer)); // fails while held: the check opens it when it may
        startSelfCheck();
        std::thread worker(runInstall);
        const bool waits = waitFor([] { return selfCheckWaiters() == 1; });
        const bool madeEarly = !setting.nothingMade(), toldEarly = selfDamaged();
        held.letGo();
        worker.join();
        EXPECT_TRUE(waits) << c.name << ": the worker never waited for the verdict";
        EXPECT_FALSE(madeEarly) << c.name << ": something was made before the verdict";
        EXPECT_FALSE(toldEarly) << c.name << ": the check was not held";
        EXPECT_EQ(awaitSelfCheck(), c.damaged ? std::string(damagedInstallerText) : std::string()) << c.name;

        sink.take();
        if (c.damaged) {
            EXPECT_TRUE(sink.failed && !sink.done) << c.name;
            EXPECT_EQ(readShared(wiz.errorText), damagedInstallerText) << c.name;
            EXPECT_EQ(sink.progressPosts, 0) << c.name;
            EXPECT_EQ(wiz.progress.load(), 0) << c.name;
            EXPECT_TRUE(setting.nothingMade()) << c.name;
        } else {
            EXPECT_TRUE(sink.done && !sink.failed) << c.name << ": " << readShared(wiz.errorText);
            setting.expectInstalledFrom(bytes, c.name);
        }
    }
    forgetSelfCheck();
}

// Our file could not be read (held open without sharing for longer than the check waits): that Install
// fails with the reason and makes nothing, and the next one reads the file again and installs.
TEST(Integrity, AFailedReadIsTriedAgainAtTheNextInstall) {
    InstallSetting setting;
    Sink sink;
    TempDir dir(L"installer");
    const std::wstring installer = copyAs(ownExe(), dir.path, L"MeterlynSetup.exe"); // ours by name
    const std::string bytes = readFile(installer);
    HeldOpen held(installer, 0);
    ASSERT_TRUE(held.held());
    forgetSelfCheck();
    openSelf(utf8(installer));
    startSelfCheck();

    runInstall();
    sink.take();
    EXPECT_TRUE(sink.failed && !sink.done);
    EXPECT_EQ(readShared(wiz.errorText), "无法读取安装程序自身：\nopen " + utf8(installer) + ": " +
                                             utf8(systemText(ERROR_SHARING_VIOLATION)));
    EXPECT_TRUE(setting.nothingMade());
    EXPECT_FALSE(selfDamaged()) << "a failed read is no damage";

    held.letGo();
    wiz.progress = 0;
    runInstall();
    sink.take();
    EXPECT_TRUE(sink.done && !sink.failed) << readShared(wiz.errorText);
    setting.expectInstalledFrom(bytes, "the second Install");
    forgetSelfCheck();
}

// A read that fails through the handle opened at start-up (a stick pulled, a share gone: what it was
// opened on does not come back) closes that handle, and the next Install opens the file by name, to be
// checked as any file read by name. Wine fails no read of a disk file through an open handle (it ignores
// byte-range locks), so "our file" here is a named pipe whose server is gone: every read through the
// handle fails, and so does an open by name, each with its own text.
TEST(Integrity, AFailedReadThroughTheHandleOpensByNameNextTime) {
    InstallSetting setting;
    Sink sink;
    const std::wstring name = L"\\\\.\\pipe\\meterlyn-self-" + std::to_wstring(GetCurrentProcessId());
    HandleHolder server(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                         4096, 4096, 0, nullptr));
    ASSERT_NE(server.get(), INVALID_HANDLE_VALUE);
    forgetSelfCheck();
    openSelf(utf8(name));
    server.reset();
    const std::string readFailure = "无法读取安装程序自身：\nread " + utf8(name) + ": ",
                      openFailure = "无法读取安装程序自身：\nopen " + utf8(name) + ": ";
    struct Attempt {
        const char* name;
        std::string begins;
    } attempts[] = {{"the first Install, through the handle", readFailure},
                    {"the next Install, by name", openFailure},
                    {"the one after", openFailure}};
    for (const Attempt& a : attempts) {
        runInstall();
        sink.take();
        EXPECT_TRUE(sink.failed && !sink.done) << a.name;
        const std::string told = readShared(wiz.errorText);
        EXPECT_EQ(told.substr(0, a.begins.size()), a.begins) << a.name << ": " << told;
        EXPECT_FALSE(selfDamaged()) << a.name << ": a failed read is no damage";
        EXPECT_TRUE(setting.nothingMade()) << a.name;
    }
    forgetSelfCheck();
}

// The install writes the bytes it checked, not our mapped image: here the file that was started (opened
// as start-up opens it) is a copy whose application differs from the running image's by one byte, sealed
// anew as the build seals. Meterlyn.exe is that copy's application, 卸载.exe the copy.
TEST(Integrity, TheInstallWritesTheApplicationFromTheCheckedFile) {
    const std::string built = readFile(setupExe());
    const FileSpan payload = peSection(built, ".payload");
    ASSERT_GT(payload.size, 0u);
    ASSERT_TRUE(resealed(built) == built) << "the test's seal is not the build's";
    std::string changed = built;
    changed[payload.at + installPayloadSize() / 2] ^= 0x5A;
    changed = resealed(changed);
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"the built installer", built},
        {"one byte of its application changed, sealed anew", changed},
    };
    ASSERT_TRUE(intact(changed));
    ASSERT_FALSE(applicationIn(changed) == applicationIn(built));
    for (const Case& c : cases) {
        InstallSetting setting;
        Sink sink;
        TempDir dir(L"installer");
        const std::wstring installer = dir / L"MeterlynSetup.exe";
        writeFile(installer, c.bytes);
        forgetSelfCheck();
        openSelf(utf8(installer));
        startSelfCheck();
        runInstall();
        sink.take();
        EXPECT_TRUE(sink.done && !sink.failed) << c.name << ": " << readShared(wiz.errorText);
        setting.expectInstalledFrom(c.bytes, c.name);
    }
    forgetSelfCheck();
}

// The file changes after the check said intact (it is open to other writers): the install's pass finds
// the bytes it reads are not those, says so as damage, and moves nothing into place: a first install
// leaves no file, an update leaves the earlier files as they were, and no partial file stays.
TEST(Integrity, BytesChangedAfterTheCheckAreNeverMovedIntoPlace) {
    const std::string built = readFile(setupExe());
    const FileSpan payload = peSection(built, ".payload");
    ASSERT_GT(payload.size, 0u);
    struct Case {
        const char* name;
        size_t at;        // the byte changed in place, or
        bool cut, update; // the file cut short by 4 KiB; over an earlier installation
    } cases[] = {
        {"a byte of the application", payload.at + 1000, false, false},
        {"the last byte, after the application was read whole", built.size() - 1, false, false},
        {"the last byte, over an earlier installation", built.size() - 1, false, true},
        {"cut short", 0, true, false},
    };
    for (const Case& c : cases) {
        InstallSetting setting;
        Sink sink;
        TempDir dir(L"installer");
        const std::wstring installer = dir / L"MeterlynSetup.exe",
                           target = setting.profile.defaultInstallDir();
        writeFile(installer, built);
        if (c.update) {
            makeDirs(target);
            writeFile(target + L"\\Meterlyn.exe", "an earlier application");
            writeFile(target + L"\\卸载.exe", "an earlier uninstaller");
        }
        forgetSelfCheck();
        openSelf(utf8(installer));
        ASSERT_EQ(awaitSelfCheck(), "") << c.name;
        {
            HandleHolder w(CreateFileW(installer.c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
            ASSERT_NE(w.get(), INVALID_HANDLE_VALUE) << c.name;
            LARGE_INTEGER to{};
            to.QuadPart = LONGLONG(c.cut ? built.size() - 0x1000 : c.at);
            ASSERT_TRUE(SetFilePointerEx(w.get(), to, nullptr, FILE_BEGIN)) << c.name;
            const char other = char(built[c.at] ^ 0x01);
            DWORD done = 0;
            ASSERT_TRUE(c.cut ? SetEndOfFile(w.get()) : WriteFile(w.get(), &other, 1, &done, nullptr))
                << c.name;
        }
        runInstall();
        sink.take();
        EXPECT_TRUE(sink.failed && !sink.done) << c.name;
        EXPECT_EQ(readShared(wiz.errorText), damagedInstallerText) << c.name;
        EXPECT_TRUE(selfDamaged()) << c.name << ": damage is final";
        std::vector<std::wstring> left = folderEntries(target);
        const std::vector<std::wstring> expected =
            c.update ? std::vector<std::wstring>{L"Meterlyn.exe", L"卸载.exe"} : std::vector<std::wstring>{};
        EXPECT_EQ(left, expected) << c.name << ": moved into place, or a partial file left";
        if (c.update) {
            EXPECT_EQ(readFile(target + L"\\Meterlyn.exe"), "an earlier application") << c.name;
            EXPECT_EQ(readFile(target + L"\\卸载.exe"), "an earlier uninstaller") << c.name;
        }
        EXPECT_FALSE(regString(uninstallKey, L"DisplayName").has_value()) << c.name;
    }
    forgetSelfCheck();
}

namespace {
// What reached the wizard's window procedure: wmAppDamaged handed to it, and its handler returned.
std::atomic<int> damagedIn{0}, damagedOut{0};
WNDPROC wizardProc = nullptr;
LRESULT CALLBACK watchedProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m != wmAppDamaged) return CallWindowProcW(wizardProc, w, m, wp, lp);
    ++damagedIn;
    LRESULT r = CallWindowProcW(wizardProc, w, m, wp, lp);
    ++damagedOut;
    return r;
}

// The visible dialogs (class #32770) of this process.
std::vector<HWND> dialogs() {
    std::vector<HWND> out;
    for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); w;
         w = FindWindowExW(nullptr, w, L"#32770", nullptr)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId() && IsWindowVisible(w)) out.push_back(w);
    }
    return out;
}
} // namespace

// A damaged file's verdict that comes while an alert or the folder picker is open (a slow medium: here
// the check starts when the window first paints, which the dialog's own loop does) is told after that
// dialog has closed: the dialog stays the only one, the wizard lives on under it, and then the damage
// alert comes and the wizard closes.
TEST(Integrity, ADamageVerdictWaitsUntilTheOpenDialogHasClosed) {
    struct Case {
        const char* name;
        void (*open)();
        void (*close)(HWND dialog);
    } cases[] = {
        {"an alert", [] { alert(installerTitle, "请选择安装文件夹。"); }, [](HWND d) { dismiss(d); }},
        {"the folder picker", [] { browseFolder(); },
         [](HWND d) { PostMessageW(d, WM_COMMAND, IDCANCEL, 0); }},
    };
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); // the picker needs it, as start-up does
    TempDir dir(L"installer");
    const std::string b = readFile(setupExe());
    const std::wstring damaged = dir / L"MeterlynSetup.exe";
    writeFile(damaged, flipBit(b, b.size() * 4 + 1));
    wiz.moduleHandle = GetModuleHandleW(nullptr);
    for (const Case& c : cases) {
        forgetSelfCheck();
        openSelf(utf8(damaged));
        wiz.damageTold = false;
        wiz.uninstallMode = false;
        wiz.pathEdit = nullptr;
        UnregisterClassW(L"MeterlynSetupWizard", wiz.moduleHandle);
        ASSERT_TRUE(createWindows()) << c.name;
        const HWND w = wiz.mainWindow;
        wizardProc = WNDPROC(SetWindowLongPtrW(w, GWLP_WNDPROC, LONG_PTR(watchedProc)));
        damagedIn = damagedOut = 0;

        // Works the dialogs from a thread of its own: the dialog runs its loop on this one.
        bool inDialog = false, alone = false, lives = false;
        std::wstring told;
        std::thread user([&] {
            HWND d = nullptr;
            if (!waitFor([&] { return !dialogs().empty(); })) return;
            d = dialogs()[0];
            inDialog = waitFor([&] { return damagedIn > 0; });
            // Handled, or stuck in a second dialog of its own.
            waitFor([&] { return damagedOut > 0 || dialogs().size() > 1; });
            alone = dialogs().size() == 1 && damagedOut > 0;
            lives = IsWindow(w) && IsWindowVisible(w);
            for (HWND other : dialogs())
                if (other != d) dismiss(other);
            if (IsWindow(d)) c.close(d);
            waitFor([&] { return !IsWindow(d); });
            HWND box = nullptr;
            if (waitFor([&] { return (box = dialogs().empty() ? nullptr : dialogs()[0]) != nullptr; })) {
                told = messageBoxText(box);
                dismiss(box);
            }
        });
        c.open();
        // The wizard goes on until it is destroyed, as the message loop runs it.
        MSG m;
        const ULONGLONG until = GetTickCount64() + 20000;
        while (IsWindow(w) && GetTickCount64() < until) {
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            Sleep(10);
        }
        user.join();
        EXPECT_TRUE(inDialog) << c.name << ": the verdict did not come while the dialog was open";
        EXPECT_TRUE(alone) << c.name << ": the damage was told inside the open dialog";
        EXPECT_TRUE(lives) << c.name << ": the wizard was closed inside the open dialog";
        EXPECT_EQ(utf8(told), damagedInstallerText) << c.name << ": not told after the dialog closed";
        EXPECT_FALSE(IsWindow(w)) << c.name << ": the wizard did not close after the damage alert";
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        } // the quit message
    }
    wiz.mainWindow = nullptr;
    wiz.damageTold = false;
    forgetSelfCheck();
    CoUninitialize();
}
