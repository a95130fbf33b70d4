// The installer's check of its own file: the CRC-32 it uses, which damage the built installer's recorded
// length and CRC catch (every single-bit flip of the headers, flips across the file, a zeroed block, bursts,
// a cut or a longer file), what signing may change without it, and the install worker that waits for the
// verdict before anything is made.
#include "driver/driver.h"
#include "setup/install.h"
#include "setup/integrity.h"
#include "wizard/state.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <thread>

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

TEST(Integrity, CheckInstallerReadsTheFile) {
    TempDir dir(L"check");
    const std::wstring whole = copyAs(setupExe(), dir.path, L"whole.exe");
    const std::string b = readFile(whole);
    ASSERT_GT(b.size(), 300000u) << "a file of more than one piece";
    writeFile(dir / L"damaged.exe", flipBit(b, (b.size() - 100) * 8)); // in the last of its pieces
    EXPECT_EQ(checkInstaller(utf8(whole)), "");
    EXPECT_EQ(checkInstaller(utf8(dir / L"damaged.exe")), damagedInstallerText);
    const std::string missing = utf8(dir / L"missing.exe");
    EXPECT_EQ(checkInstaller(missing),
              "无法读取安装程序自身：\nopen " + missing + ": " + utf8(systemText(ERROR_FILE_NOT_FOUND)));
}

// The check made slow: its file is held open without sharing, as another program may hold it, so that
// the check waits to read it. The worker, started meanwhile, makes nothing until the verdict; a damaged
// file then fails the run with nothing written, an intact one installs.
TEST(Integrity, TheWorkerMakesNothingBeforeTheVerdict) {
    struct Case {
        const char* name;
        bool damaged;
    } cases[] = {{"damaged", true}, {"intact", false}};
    HWND sink = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(sink);
    for (const Case& c : cases) {
        Profile profile;
        TempDir bin(L"bin"), dir(L"installer");
        copyAs(toolsDir() + L"\\tasklist.exe", bin.path, L"tasklist.exe");
        copyAs(toolsDir() + L"\\powershell.exe", bin.path, L"powershell.exe");
        EnvOverride path(L"PATH", bin.path + L";" + env(L"SystemRoot") + L"\\system32"),
            appData(L"APPDATA", profile.appData), user(L"USERPROFILE", profile.userProfile),
            local(L"LOCALAPPDATA", profile.localAppData);
        deleteKeyTree(uninstallKey);
        const std::string b = readFile(setupExe());
        const std::wstring installer = dir / L"MeterlynSetup.exe";
        writeFile(installer, c.damaged ? flipBit(b, b.size() * 4 + 1) : b);

        HeldOpen held(installer, 0);
        ASSERT_TRUE(held.held()) << c.name;
        forgetSelfCheck();
        startSelfCheck(utf8(installer));
        writeShared(wiz.installDir, utf8(profile.defaultInstallDir()));
        wiz.createDesktopShortcut = true;
        wiz.progress = 0;
        wiz.mainWindow = sink;
        std::thread worker(runInstall);
        // The check's slowness; anything the worker did not wait for it has done by now.
        Sleep(1500);
        const bool madeEarly = folderExists(profile.defaultInstallDir());
        // The hold worked: a damaged file not yet told so (the check takes milliseconds unheld).
        if (c.damaged) {
            EXPECT_FALSE(selfDamaged()) << c.name << ": the check was not held";
        }
        held.letGo();
        const std::string verdict = awaitSelfCheck();
        EXPECT_FALSE(madeEarly) << c.name << ": the folder was made before the verdict";
        EXPECT_EQ(verdict, c.damaged ? std::string(damagedInstallerText) : std::string()) << c.name;
        worker.join();

        int progressPosts = 0;
        bool done = false, failed = false;
        MSG m;
        while (PeekMessageW(&m, sink, 0, 0, PM_REMOVE)) {
            progressPosts += m.message == wmAppProgress;
            done |= m.message == wmAppDone;
            failed |= m.message == wmAppFail;
        }
        if (c.damaged) {
            EXPECT_TRUE(failed && !done) << c.name;
            EXPECT_EQ(readShared(wiz.errorText), damagedInstallerText) << c.name;
            EXPECT_EQ(progressPosts, 0) << c.name;
            EXPECT_EQ(wiz.progress.load(), 0) << c.name;
            EXPECT_FALSE(folderExists(profile.defaultInstallDir())) << c.name;
            EXPECT_FALSE(fileExists(profile.startMenuLnk())) << c.name;
            EXPECT_FALSE(fileExists(profile.desktopLnk())) << c.name;
            EXPECT_FALSE(regString(uninstallKey, L"DisplayName").has_value()) << c.name;
        } else {
            EXPECT_TRUE(done && !failed) << c.name << ": " << readShared(wiz.errorText);
            EXPECT_TRUE(fileExists(profile.defaultInstallDir() + L"\\Meterlyn.exe")) << c.name;
            EXPECT_TRUE(regString(uninstallKey, L"DisplayName").has_value()) << c.name;
        }
        deleteKeyTree(uninstallKey);
    }
    wiz.mainWindow = nullptr;
    DestroyWindow(sink);
    forgetSelfCheck();
}
