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
#include <vector>

const char damagedInstallerText[] =
    "安装程序文件已损坏，可能是下载不完整或文件被改动。\n请重新下载安装程序。";

namespace {
// Eight tables of the reflected polynomial: eight bytes a step (slicing-by-8), a few ms for the payload.
// Made at the first use, on the heap: a zero-filled global would be 8 KiB of the file (MinGW's
// -fdata-sections puts it in .data, not .bss).
using CrcTables = uint32_t[8][256];

const CrcTables& crcTables() {
    // Constant-initialised, so no guard: concurrent first calls may each make the tables, and the first
    // to publish them wins; the others' copies go.
    static std::atomic<const CrcTables*> made{nullptr};
    if (const CrcTables* t = made.load(std::memory_order_acquire)) return *t;
    auto* t = new CrcTables[1];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        (*t)[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k) (*t)[k][i] = ((*t)[k - 1][i] >> 8) ^ (*t)[0][(*t)[k - 1][i] & 0xFF];
    const CrcTables* first = nullptr;
    if (made.compare_exchange_strong(first, t, std::memory_order_acq_rel, std::memory_order_acquire))
        return *t;
    delete[] t;
    return *first;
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

namespace {
// Where a section is in the file, as the section table in a file's first bytes (or a mapped image's
// header) says; false when the table does not name it within headSize.
struct Section {
    size_t at = 0, virtualSize = 0, rawSize = 0;
};
bool findSection(const unsigned char* head, size_t headSize, const char (&name)[9], Section& s) {
    if (headSize < 0x40) return false;
    const size_t pe = readU32(head + 0x3C);
    if (pe > headSize || headSize - pe < 24) return false;
    const size_t count = readU16(head + pe + 6), table = pe + 24 + readU16(head + pe + 20);
    for (size_t h = table; h < table + 40 * count; h += 40) {
        if (h + 40 > headSize) return false;
        if (std::memcmp(head + h, name, 8) != 0) continue;
        s.virtualSize = readU32(head + h + 8);
        s.rawSize = readU32(head + h + 16);
        s.at = readU32(head + h + 20);
        return true;
    }
    return false;
}

// The header of the image this process runs: mapped at its base, headers first.
const unsigned char* runningImage() {
    return reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
}
const size_t mappedHeaderSize = 0x1000; // the loader maps the headers as one page at least
} // namespace

bool sealedAsOurs(const unsigned char* head, size_t headSize, const unsigned char* ours) {
    // An image without a record of its own (an unsealed build) has nothing to tell its file by.
    if (headSize < recordAt + recordSize || std::memcmp(ours + recordAt, recordMagic, 4) != 0 ||
        std::memcmp(head + recordAt, ours + recordAt, recordSize) != 0)
        return false;
    Section theirs, mine;
    return findSection(head, headSize, ".payload", theirs) &&
           findSection(ours, mappedHeaderSize, ".payload", mine) && theirs.virtualSize == mine.virtualSize &&
           theirs.rawSize == mine.rawSize;
}

namespace {
// One buffer's worth: a few reads and writes per megabyte, and about 3 % of the process's working set
// under Wine, whatever the file's size.
const size_t pieceSize = 1024 * 1024;

// What a pass over an installer file makes sure of besides its CRC, and where what it reads goes.
struct PassPlan {
    const unsigned char* ours = nullptr;                  // when set, the file must be sealedAsOurs(ours)
    const unsigned char* seal = nullptr;                  // when set, its record must be these 16 bytes
    unsigned char* sealRead = nullptr;                    // when set, receives its record
    unsigned long long* size = nullptr;                   // when set, receives its size
    PartialFile *whole = nullptr, *application = nullptr; // when set, receive every byte / the application's
    size_t applicationSize = 0;
    const PartialFile** failed = nullptr; // which of the two a write failure came from
};

std::string append(const PassPlan& want, PartialFile* to, const unsigned char* data, size_t size) {
    std::string e = appendPartial(*to, data, size);
    if (!e.empty() && want.failed) *want.failed = to;
    return e;
}

std::string readFailureText(const std::string& description) {
    return "无法读取安装程序自身：\n" + description;
}

// One pass over the file open as h, from its start, in pieces through one buffer. Empty when every byte
// read matches the record at its head (and what `want` asks of that head); damagedInstallerText; a
// sink's failure; or the failure to read, with `unreadable` set.
std::string passOver(HANDLE h, const std::string& path, const PassPlan& want, bool& unreadable) {
    unreadable = false;
    auto readFailure = [&](DWORD e) {
        unreadable = true;
        return readFailureText(describeFailure("read", path, e));
    };
    LARGE_INTEGER size{};
    if (!SetFilePointerEx(h, LARGE_INTEGER{}, nullptr, FILE_BEGIN) || !GetFileSizeEx(h, &size))
        return readFailure(GetLastError());
    const size_t total = size_t(size.QuadPart);
    if (want.size) *want.size = total;
    if (total < recordAt + recordSize) return damagedInstallerText;
    std::vector<unsigned char> buffer(std::min(pieceSize, total));
    Plan p;
    size_t appAt = 0;
    uint32_t crc = 0;
    for (size_t at = 0; at < total;) {
        const size_t n = std::min(buffer.size(), total - at);
        for (size_t got = 0; got < n;) {
            DWORD done = 0;
            if (!ReadFile(h, buffer.data() + got, DWORD(n - got), &done, nullptr))
                return readFailure(GetLastError());
            if (done == 0) return damagedInstallerText; // shorter than its size said: cut meanwhile
            got += done;
        }
        const unsigned char* data = buffer.data();
        if (at == 0) {
            if (!plan(data, n, total, p)) return damagedInstallerText;
            if (want.ours && !sealedAsOurs(data, n, want.ours)) return damagedInstallerText;
            if (want.seal && std::memcmp(data + recordAt, want.seal, recordSize) != 0)
                return damagedInstallerText;
            if (want.sealRead) std::memcpy(want.sealRead, data + recordAt, recordSize);
            Section s;
            if (want.application &&
                (!findSection(data, n, ".payload", s) || want.applicationSize > s.virtualSize ||
                 s.at > p.length || want.applicationSize > p.length - s.at))
                return damagedInstallerText;
            appAt = s.at;
        }
        crc = crcPiece(crc, p, at, data, n);
        if (want.application) {
            const size_t from = std::max(at, appAt), to = std::min(at + n, appAt + want.applicationSize);
            if (from < to)
                if (std::string e = append(want, want.application, data + (from - at), to - from); !e.empty())
                    return e;
        }
        if (want.whole)
            if (std::string e = append(want, want.whole, data, n); !e.empty()) return e;
        at += n;
    }
    return crc == p.crc ? std::string() : std::string(damagedInstallerText);
}

// checkFile, telling the record and the size it found.
std::string checkAs(HandleHolder& file, const std::string& path, unsigned char* sealRead,
                    unsigned long long& size) {
    PassPlan want;
    want.sealRead = sealRead;
    want.size = &size;
    if (!file || file.get() == INVALID_HANDLE_VALUE) {
        // By name: whatever is at our name now. Only our own file is ours, not another intact installer.
        if (std::string err = openToRead(path, file); !err.empty()) return readFailureText(err);
        want.ours = runningImage();
    }
    bool lost = false;
    std::string verdict = passOver(file.get(), path, want, lost);
    if (lost) file.reset();
    return verdict;
}
} // namespace

std::string checkFile(HandleHolder& file, const std::string& path) {
    unsigned char seal[recordSize];
    unsigned long long size = 0;
    return checkAs(file, path, seal, size);
}

namespace {
enum : int { pending, intact, damaged, unreadable };
std::atomic<int> verdict{pending};
// Our own file, the record the last check found in it and why its last read failed; written by one check
// (or the install's pass) at a time, before the verdict that says they may be read.
std::string selfPath, readFailure;
unsigned char selfSeal[recordSize];
unsigned long long selfSize = 0;
HandleHolder selfFile;
std::atomic<bool> claimed{false};
std::atomic<int> waiters{0};
// Set with the verdict, for a waiter to wake at once; where it could not be made, the waits poll.
HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);

void runCheck(bool tell) noexcept {
    int v = unreadable; // nothing is taken as whole on a guess: an unexpected failure refuses the install
    try {
        if (selfPath.empty()) selfPath = exePath();
        std::string r = checkAs(selfFile, selfPath, selfSeal, selfSize);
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

std::string copySelf(size_t applicationSize, PartialFile& whole, PartialFile& application,
                     const PartialFile*& failed) {
    failed = nullptr;
    if (verdict != intact) return damagedInstallerText; // never without an intact verdict
    PassPlan want;
    want.seal = selfSeal; // the bytes written are those the check found intact, sealed as it found them
    want.whole = &whole;
    want.application = &application;
    want.applicationSize = applicationSize;
    want.failed = &failed;
    bool lost = false;
    std::string r = passOver(selfFile.get(), selfPath, want, lost);
    if (lost) {
        // As after a failed check: the next Install opens the file by name and checks it.
        selfFile.reset();
        readFailure = r;
        verdict = unreadable;
    } else if (r == damagedInstallerText) {
        verdict = damaged;
    }
    return r;
}

unsigned long long selfFileSize() { return selfSize; }

bool selfDamaged() { return verdict == damaged; }

int selfCheckWaiters() { return waiters; }

void forgetSelfCheck() {
    if (ready) ResetEvent(ready);
    verdict = pending;
    selfPath.clear();
    readFailure.clear();
    std::memset(selfSeal, 0, sizeof selfSeal);
    selfSize = 0;
    selfFile.reset();
    claimed = false;
}
