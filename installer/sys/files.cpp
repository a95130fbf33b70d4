#include "sys/files.h"
#include "sys/holders.h"
#include "sys/paths.h"
#include "sys/text.h"

#include <algorithm>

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
    if (!CreateDirectoryW(utf16Ptr(p), nullptr)) {
        DWORD e = GetLastError();
        if (e == ERROR_ALREADY_EXISTS && isFolder(p)) return {};
        return describeFailure("mkdir", path, e);
    }
    return {};
}

std::string writeWholeFile(const std::string& path, const void* data, size_t size) {
    HandleHolder h(CreateFileW(utf16Ptr(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) return describeFailure("open", path, GetLastError());
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD chunk = size > 0x40000000 ? 0x40000000 : DWORD(size), done = 0;
        if (!WriteFile(h.get(), p, chunk, &done, nullptr))
            return describeFailure("write", path, GetLastError());
        p += done;
        size -= done;
    }
    if (!CloseHandle(h.release())) return describeFailure("close", path, GetLastError());
    return {};
}

std::string readWholeFile(const std::string& path, std::string& out) {
    HandleHolder h(CreateFileW(utf16Ptr(path), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) return describeFailure("open", path, GetLastError());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h.get(), &size)) return describeFailure("read", path, GetLastError());
    out.assign(size_t(size.QuadPart), '\0');
    size_t got = 0;
    while (got < out.size()) {
        DWORD chunk = DWORD(std::min<size_t>(out.size() - got, 0x40000000)), done = 0;
        if (!ReadFile(h.get(), out.data() + got, chunk, &done, nullptr))
            return describeFailure("read", path, GetLastError());
        if (done == 0) break;
        got += done;
    }
    out.resize(got);
    return {};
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

namespace {
struct Entry {
    std::string name;
    DWORD attrs;
};

bool listEntries(const std::string& path, std::vector<Entry>& out) {
    WIN32_FIND_DATAW fd{};
    Holder<HANDLE, holders::findClose> h(FindFirstFileW(utf16Ptr(joinPath({path, "*"})), &fd));
    if (h.get() == INVALID_HANDLE_VALUE) return false;
    do {
        std::wstring n = fd.cFileName;
        if (n == L"." || n == L"..") continue;
        out.push_back({toUtf8(n), fd.dwFileAttributes});
    } while (FindNextFileW(h.get(), &fd));
    if (GetLastError() != ERROR_NO_MORE_FILES) return false;
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
}

void removeEntry(const std::string& path, DWORD attrs) {
    Utf16 w = utf16Ptr(path);
    if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(w, attrs & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(w);
        return;
    }
    if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        std::vector<Entry> entries;
        if (listEntries(path, entries))
            for (const Entry& e : entries) removeEntry(joinPath({path, e.name}), e.attrs);
    }
    // A directory link or junction: RemoveDirectory removes the link itself, not its target.
    RemoveDirectoryW(w);
}
} // namespace

bool listFolder(const std::string& path, std::vector<std::string>& names) {
    std::vector<Entry> entries;
    if (!listEntries(path, entries)) return false;
    for (const Entry& e : entries) names.push_back(e.name);
    return true;
}

void deleteFileQuietly(const std::string& path) {
    DWORD a = fileAttributes(path);
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return;
    removeEntry(path, a);
}

void removeTree(const std::string& path) {
    DWORD a = fileAttributes(path);
    if (a == INVALID_FILE_ATTRIBUTES) return;
    removeEntry(path, a);
}
