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

} // namespace

bool imageIntact(const unsigned char* data, size_t size) {
    Plan p;
    return plan(data, size, size, p) && crcPiece(0, p, 0, data, size) == p.crc;
}

std::string readChecked(HandleHolder& file, const std::string& path, std::string& bytes) {
    std::string err;
    if (!file || file.get() == INVALID_HANDLE_VALUE) err = openToRead(path, file);
    if (err.empty()) err = readWhole(file.get(), path, bytes);
    if (!err.empty()) {
        std::string().swap(bytes);
        return "无法读取安装程序自身：\n" + err;
    }
    if (imageIntact(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) return {};
    std::string().swap(bytes);
    return damagedInstallerText;
}

namespace {
enum : int { pending, intact, damaged, unreadable };
std::atomic<int> verdict{pending};
// Our own file, and what the last check read of it; written by one check at a time, before the verdict
// that says they may be read.
std::string selfPath, readFailure, selfBytes;
HandleHolder selfFile;
std::atomic<bool> claimed{false};
std::atomic<int> waiters{0};
// Set with the verdict, for a waiter to wake at once; where it could not be made, the waits poll.
HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);

void runCheck(bool tell) noexcept {
    int v = unreadable; // nothing is taken as whole on a guess: an unexpected failure refuses the install
    try {
        if (selfPath.empty()) selfPath = exePath();
        std::string r = readChecked(selfFile, selfPath, selfBytes);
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
    // The window is there: the check starts at its first paint. A waiting worker tells it with its failure.
    if (v != damaged || !tell) return;
    try {
        if (HWND w = wiz.mainWindow) w32::PostMessageW(w, wmAppDamaged, 0, 0);
    } catch (...) {
    }
}
} // namespace

void openSelf(const std::string& path) {
    selfPath = path;
    // One try, on the UI thread before the window: should it fail, the check opens the file by name.
    selfFile.reset(CreateFileW(utf16Ptr(path), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

void startSelfCheck() {
    if (claimed.exchange(true)) return;
    bool running = false;
    try {
        running = startThread([] { runCheck(true); });
    } catch (...) {
    }
    if (!running) runCheck(true);
}

std::string awaitSelfCheck() {
    // A read that failed before is tried again: the medium may be back. Damage is final.
    if (!claimed.exchange(true) || verdict == unreadable) runCheck(false);
    // Rarely waited for at all: the check takes milliseconds, the user seconds.
    ++waiters;
    while (verdict == pending)
        if (!ready || WaitForSingleObject(ready, INFINITE) != WAIT_OBJECT_0) Sleep(10);
    --waiters;
    switch (int(verdict)) {
    case intact: return {};
    case damaged: return damagedInstallerText;
    default: return readFailure.empty() ? "无法读取安装程序自身。" : readFailure;
    }
}

const std::string& selfImage() { return selfBytes; }

bool selfDamaged() { return verdict == damaged; }

int selfCheckWaiters() { return waiters; }

void forgetSelfCheck() {
    if (ready) ResetEvent(ready);
    verdict = pending;
    selfPath.clear();
    readFailure.clear();
    std::string().swap(selfBytes);
    selfFile.reset();
    claimed = false;
}
