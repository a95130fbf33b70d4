#include "sys/files.h"
#include "sys/access.h"
#include "sys/held.h"
#include "sys/holders.h"
#include "sys/paths.h"
#include "sys/text.h"

#include <algorithm>
#include <atomic>
#include <utility>

std::string makeFolders(const std::string& path) {
    std::string p = normalizePath(path);
    if (p.empty()) return describeFailure("mkdir", path, ERROR_PATH_NOT_FOUND);
    DWORD a = fileAttributes(p);
    if (a != INVALID_FILE_ATTRIBUTES) {
        if (a & FILE_ATTRIBUTE_DIRECTORY) return {};
        return describeFailure("mkdir", path, ERROR_ALREADY_EXISTS);
    }
    std::string parent = dirOf(p);
    if (!parent.empty() && parent != p) {
        std::string err = makeFolders(parent);
        if (!err.empty()) return err;
    }
    // Closed to other accounts whatever the folder above lets them do.
    ClosedSecurity closed;
    if (std::string err = closedSecurity(closed, path); !err.empty()) return err;
    if (!CreateDirectoryW(utf16Ptr(p), &closed.attributes)) {
        DWORD e = GetLastError();
        if (e == ERROR_ALREADY_EXISTS && isFolder(p)) return {};
        return describeFailure("mkdir", path, e);
    }
    return {};
}

namespace {
// A replacing move onto a file open elsewhere may fail as access denied (Wine's always does, whatever the
// holder's sharing), as onto a read-only file or a folder, which waiting does not change.
bool heldAtMove(DWORD error, const std::string& target) {
    if (heldElsewhere(error)) return true;
    if (error != ERROR_ACCESS_DENIED) return false;
    DWORD a = fileAttributes(target);
    return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
}

DWORD lastErrorUnless(BOOL ok) { return ok ? 0 : GetLastError(); }

bool allDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
} // namespace

std::string partialName(const std::string& target, DWORD pid, unsigned n) {
    return "~" + target + "." + std::to_string(pid) + "-" + std::to_string(n) + ".partial";
}

bool isPartialOf(const std::string& name, const std::string& target) {
    const std::string head = "~" + target + ".", tail = ".partial";
    if (name.size() <= head.size() + tail.size()) return false;
    if (!foldEqual(name.substr(0, head.size()), head) ||
        !foldEqual(name.substr(name.size() - tail.size()), tail))
        return false;
    const std::string middle = name.substr(head.size(), name.size() - head.size() - tail.size());
    const size_t dash = middle.find('-');
    return dash != std::string::npos && allDigits(middle.substr(0, dash)) &&
           allDigits(middle.substr(dash + 1));
}

namespace {
// The partial file goes at once on a failure: nothing of it is left for the clean-up to find.
std::string failPartial(PartialFile& f, const char* op, DWORD err) {
    f.file.reset();
    if (!f.partial.empty()) DeleteFileW(utf16Ptr(std::exchange(f.partial, std::string())));
    return describeFailure(op, f.path, err);
}
} // namespace

PartialFile::~PartialFile() {
    file.reset();
    if (!moved && !partial.empty()) DeleteFileW(utf16Ptr(partial));
}

std::string beginPartial(PartialFile& f, const std::string& path, unsigned long long size) {
    f.path = path;
    Utf16 target = utf16Ptr(path);
    // What kept the file from being written in place keeps it from being replaced (a folder of that name,
    // a read-only file, a file open elsewhere): asked first, before a byte is written.
    DWORD e = patiently(
        [&] {
            HandleHolder probe(CreateFileW(target, GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            DWORD err = probe.get() == INVALID_HANDLE_VALUE ? GetLastError() : 0;
            return err == ERROR_FILE_NOT_FOUND ? 0 : err;
        },
        heldElsewhere);
    if (e) return describeFailure("open", path, e);

    // A name of our own beside it, in the same folder, so that the move is a rename on one volume.
    static std::atomic<unsigned> written{0};
    const std::string folder = dirOf(path), name = baseOf(path);
    // Closed to other accounts whatever the folder lets them do; the move keeps it.
    ClosedSecurity closed;
    if (std::string err = closedSecurity(closed, path); !err.empty()) return err;
    for (int tries = 0;; ++tries) {
        const std::string partial = joinPath({folder, partialName(name, GetCurrentProcessId(), written++)});
        f.file.reset(CreateFileW(utf16Ptr(partial), GENERIC_WRITE, 0, &closed.attributes, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (f.file.get() != INVALID_HANDLE_VALUE) {
            f.partial = partial;
            break;
        }
        e = GetLastError();
        if ((e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) || tries == 100)
            return describeFailure("open", path, e);
    }
    LARGE_INTEGER end{}, start{};
    end.QuadPart = LONGLONG(size);
    if (!SetFilePointerEx(f.file.get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(f.file.get()) ||
        !SetFilePointerEx(f.file.get(), start, nullptr, FILE_BEGIN))
        return failPartial(f, "write", GetLastError());
    return {};
}

std::string appendPartial(PartialFile& f, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD chunk = size > 0x40000000 ? 0x40000000 : DWORD(size), done = 0;
        if (!WriteFile(f.file.get(), p, chunk, &done, nullptr))
            return failPartial(f, "write", GetLastError());
        p += done;
        size -= done;
    }
    return {};
}

std::string finishPartial(PartialFile& f) {
    if (!SetEndOfFile(f.file.get())) return failPartial(f, "write", GetLastError());
    // On the disk before it takes the old file's place: a power cut after the move finds it whole.
    if (!FlushFileBuffers(f.file.get())) return failPartial(f, "write", GetLastError());
    if (!CloseHandle(f.file.release())) return failPartial(f, "close", GetLastError());
    return {};
}

std::string movePartial(PartialFile& f) {
    Utf16 from = utf16Ptr(f.partial), target = utf16Ptr(f.path);
    DWORD e = patiently(
        [&] {
            return lastErrorUnless(
                MoveFileExW(from, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
        },
        [&](DWORD err) { return heldAtMove(err, f.path); });
    if (e) return failPartial(f, "rename", e);
    f.moved = true;
    return {};
}

std::string replaceWholeFile(const std::string& path, const void* data, size_t size) {
    PartialFile f;
    std::string err = beginPartial(f, path, size);
    if (err.empty()) err = appendPartial(f, data, size);
    if (err.empty()) err = finishPartial(f);
    if (err.empty()) err = movePartial(f);
    return err;
}

std::string openToRead(const std::string& path, HandleHolder& h) {
    DWORD e = patiently(
        [&] {
            h.reset(CreateFileW(utf16Ptr(path), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
            return h.get() == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        },
        heldElsewhere);
    return e ? describeFailure("open", path, e) : std::string();
}

std::string readWhole(HANDLE h, const std::string& path, std::string& out) {
    LARGE_INTEGER size{};
    if (!SetFilePointerEx(h, LARGE_INTEGER{}, nullptr, FILE_BEGIN) || !GetFileSizeEx(h, &size))
        return describeFailure("read", path, GetLastError());
    out.assign(size_t(size.QuadPart), '\0');
    size_t got = 0;
    while (got < out.size()) {
        DWORD chunk = DWORD(std::min<size_t>(out.size() - got, 0x40000000)), done = 0;
        if (!ReadFile(h, out.data() + got, chunk, &done, nullptr))
            return describeFailure("read", path, GetLastError());
        if (done == 0) break;
        got += done;
    }
    out.resize(got);
    return {};
}

std::string readWholeFile(const std::string& path, std::string& out) {
    HandleHolder h;
    if (std::string err = openToRead(path, h); !err.empty()) return err;
    return readWhole(h.get(), path, out);
}

DWORD fileAttributes(const std::string& path) { return GetFileAttributesW(utf16Ptr(path)); }

bool isFile(const std::string& path) {
    DWORD a = fileAttributes(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool isFolder(const std::string& path) {
    DWORD a = fileAttributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool fileSize(const std::string& path, unsigned long long& size) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    if (!GetFileAttributesExW(utf16Ptr(path), GetFileExInfoStandard, &d)) return false;
    size = (static_cast<unsigned long long>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
    return true;
}
