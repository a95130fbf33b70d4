#include "setup/integrity.h"
#include "setup/locations.h"
#include "sys/api.h"
#include "sys/files.h"
#include "sys/text.h"
#include "sys/threads.h"
#include "wizard/state.h"

#include <algorithm>
#include <atomic>
#include <cstring>

const char damagedInstallerText[] =
    "安装程序文件已损坏，可能是下载不完整或文件被改动。\n请重新下载安装程序。";

namespace {
// Eight tables of the reflected polynomial: eight bytes a step (slicing-by-8), a few ms for the payload.
// Made at the first use, on the heap: a zero-filled global would be 8 KiB of the file (MinGW's
// -fdata-sections puts it in .data, not .bss).
using CrcTables = uint32_t[8][256];

const CrcTables& crcTables() {
    static const CrcTables* made = [] {
        auto* t = new CrcTables[1];
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
            (*t)[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int k = 1; k < 8; ++k) (*t)[k][i] = ((*t)[k - 1][i] >> 8) ^ (*t)[0][(*t)[k - 1][i] & 0xFF];
        return t;
    }(); // made once, also under concurrent first calls
    return *made;
}

// Little-endian fields, as x86-64 reads them.
uint32_t readU32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t readU16(const unsigned char* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Where the build's record sits (the DOS header's reserved words e_res2) and what it holds.
const size_t recordAt = 0x28, recordSize = 16;
const unsigned char recordMagic[4] = {'M', 'L', 'C', 'K'};
// In a PE32+ optional header: the CheckSum field and the certificate table's directory entry.
const size_t checkSumField = 64, certificateEntry = 112 + 4 * 8;
} // namespace

uint32_t crc32(uint32_t crc, const unsigned char* data, size_t size) {
    const CrcTables& crcTable = crcTables();
    crc = ~crc;
    for (; size >= 8; data += 8, size -= 8) {
        uint32_t lo = crc ^ readU32(data), hi = readU32(data + 4);
        crc = crcTable[7][lo & 0xFF] ^ crcTable[6][(lo >> 8) & 0xFF] ^ crcTable[5][(lo >> 16) & 0xFF] ^
              crcTable[4][lo >> 24] ^ crcTable[3][hi & 0xFF] ^ crcTable[2][(hi >> 8) & 0xFF] ^
              crcTable[1][(hi >> 16) & 0xFF] ^ crcTable[0][hi >> 24];
    }
    for (; size > 0; ++data, --size) crc = (crc >> 8) ^ crcTable[0][(crc ^ *data) & 0xFF];
    return ~crc;
}

namespace {
// What the record at the head of a file asks to be checked: its length, its CRC, and the places left out
// of the CRC, in ascending order.
struct Plan {
    size_t length = 0;
    uint32_t crc = 0;
    size_t skipped[3][2] = {};
};

// Reads the plan from the file's first bytes (at least up to the certificate entry); false when these
// and the file's size already show damage.
bool plan(const unsigned char* head, size_t headSize, size_t size, Plan& p) {
    if (headSize < recordAt + recordSize || std::memcmp(head + recordAt, recordMagic, 4) != 0) return false;
    const size_t pe = readU32(head + recordAt + 12), entry = pe + 24 + certificateEntry;
    p.length = readU32(head + recordAt + 4);
    p.crc = readU32(head + recordAt + 8);
    // Every place left out is found through e_lfanew, which the record holds a second time.
    if (pe != readU32(head + 0x3C) || pe < 0x40 || entry + 8 > headSize || p.length > size) return false;
    if (std::memcmp(head + pe, "PE\0\0", 4) != 0 || readU16(head + pe + 24) != 0x20B) return false;
    // Past the recorded length there is nothing, or exactly the certificate table its entry names.
    const uint32_t tableAt = readU32(head + entry), tableSize = readU32(head + entry + 4);
    if (size == p.length ? (tableAt != 0 || tableSize != 0)
                         : (tableAt != p.length || size - p.length != tableSize))
        return false;
    const size_t skipped[3][2] = {{recordAt, recordSize}, {pe + 24 + checkSumField, 4}, {entry, 8}};
    std::memcpy(p.skipped, skipped, sizeof skipped);
    return true;
}

// Continues the CRC over a piece of the file that starts at offset `at`, leaving out what the plan leaves
// out and everything past the recorded length.
uint32_t crcPiece(uint32_t crc, const Plan& p, size_t at, const unsigned char* data, size_t n) {
    const size_t start = at, end = std::min(at + n, p.length);
    for (const auto& s : p.skipped) {
        if (at >= end) return crc;
        if (s[0] > at) crc = crc32(crc, data + (at - start), std::min(s[0], end) - at);
        at = std::max(at, s[0] + s[1]);
    }
    return at < end ? crc32(crc, data + (at - start), end - at) : crc;
}

// The pieces the file is read in: one buffer, used again, costs a fifth of reading the file whole into
// memory under Wine (where 7 MB of fresh pages dominate), and a read error stays a read error.
const size_t pieceSize = 256 * 1024;
} // namespace

bool imageIntact(const unsigned char* data, size_t size) {
    Plan p;
    return plan(data, size, size, p) && crcPiece(0, p, 0, data, size) == p.crc;
}

std::string checkInstaller(const std::string& path) {
    HandleHolder file;
    LARGE_INTEGER size{};
    std::string err = openToRead(path, file);
    if (err.empty() && !GetFileSizeEx(file.get(), &size)) err = describeFailure("read", path, GetLastError());
    if (!err.empty()) return "无法读取安装程序自身：\n" + err;
    std::string piece(pieceSize, '\0');
    const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
    Plan p;
    uint32_t crc = 0;
    for (size_t at = 0; at < size_t(size.QuadPart);) {
        DWORD got = 0;
        if (!ReadFile(file.get(), piece.data(), DWORD(pieceSize), &got, nullptr))
            return "无法读取安装程序自身：\n" + describeFailure("read", path, GetLastError());
        if (got == 0) return "无法读取安装程序自身：\n" + describeFailure("read", path, ERROR_HANDLE_EOF);
        if (at == 0 && !plan(bytes, got, size_t(size.QuadPart), p)) return damagedInstallerText;
        crc = crcPiece(crc, p, at, bytes, got);
        at += got;
    }
    return size.QuadPart > 0 && crc == p.crc ? std::string() : std::string(damagedInstallerText);
}

namespace {
enum : int { pending, intact, damaged, unreadable };
std::atomic<int> verdict{pending};
std::string readFailure; // written before verdict says unreadable
std::atomic<bool> claimed{false};
// Set with the verdict, for a waiter to wake at once; where it could not be made, the waits poll.
HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);

void runCheck(const std::string& path) noexcept {
    int v = unreadable; // nothing is taken as whole on a guess: an unexpected failure refuses the install
    try {
        std::string r = checkInstaller(path);
        if (r.empty()) {
            v = intact;
        } else if (r == damagedInstallerText) {
            v = damaged;
        } else {
            readFailure = std::move(r);
        }
    } catch (...) {
    }
    verdict = v;
    if (ready) SetEvent(ready);
    // Seen here, or by createWindows after it sets mainWindow: both are sequentially consistent, so at
    // least one of the two posts, and the window procedure tells it once.
    if (v != damaged) return;
    try {
        if (HWND w = wiz.mainWindow) w32::PostMessageW(w, wmAppDamaged, 0, 0);
    } catch (...) {
    }
}
} // namespace

void startSelfCheck(const std::string& path) {
    if (claimed.exchange(true)) return;
    bool running = false;
    try {
        running = startThread([path] { runCheck(path); });
    } catch (...) {
    }
    if (!running) runCheck(path);
}

std::string awaitSelfCheck() {
    if (!claimed.exchange(true)) runCheck(exePath());
    // Rarely waited for at all: the check takes milliseconds, the user seconds.
    while (verdict == pending)
        if (!ready || WaitForSingleObject(ready, INFINITE) != WAIT_OBJECT_0) Sleep(10);
    switch (int(verdict)) {
    case intact: return {};
    case damaged: return damagedInstallerText;
    default: return readFailure.empty() ? "无法读取安装程序自身。" : readFailure;
    }
}

bool selfDamaged() { return verdict == damaged; }

void forgetSelfCheck() {
    if (ready) ResetEvent(ready);
    verdict = pending;
    readFailure.clear();
    claimed = false;
}
