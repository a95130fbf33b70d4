#include "sys/tree.h"
#include "sys/held.h"
#include "sys/holders.h"
#include "sys/paths.h"
#include "sys/text.h"

#include <algorithm>
#include <utility>

std::string finalPath(HANDLE h) {
    std::wstring buf(MAX_PATH + 1, L'\0');
    for (int tries = 0; tries < 2; ++tries) {
        DWORD n = GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED);
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0)
                buf = L"\\\\" + buf.substr(8);
            else if (buf.rfind(L"\\\\?\\", 0) == 0)
                buf = buf.substr(4);
            return toUtf8(buf);
        }
        buf.assign(n + 1, L'\0');
    }
    return {};
}

bool handleIsAt(HANDLE h, const std::string& path) {
    const std::string real = finalPath(h);
    if (real.empty()) return false;
    // C:\PROGRA~1 and C:\Program Files are one folder: the long form is what the final path spells.
    std::string asked = fullPath(path);
    if (asked.empty()) return false;
    std::wstring longForm(MAX_PATH + 1, L'\0');
    DWORD n = GetLongPathNameW(utf16Ptr(asked), longForm.data(), DWORD(longForm.size()));
    if (n > longForm.size()) {
        longForm.assign(n, L'\0');
        n = GetLongPathNameW(utf16Ptr(asked), longForm.data(), DWORD(longForm.size()));
    }
    if (n > 0 && n < longForm.size()) asked = normalizePath(toUtf8(std::wstring(longForm.data(), n)));
    return foldEqual(normalizePath(real), asked);
}

std::string placeOf(const std::string& path) {
    const std::string p = normalizePath(path), parent = dirOf(p);
    if (parent.empty() || parent == p) return p;
    HandleHolder h(CreateFileW(utf16Ptr(parent), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    const std::string real = h.get() == INVALID_HANDLE_VALUE ? std::string() : finalPath(h.get());
    return real.empty() ? std::string() : joinPath({real, baseOf(p)});
}

namespace {
DWORD attributesOf(const std::string& path) { return GetFileAttributesW(utf16Ptr(path)); }
} // namespace

bool isLinkEntry(DWORD attrs, DWORD reparseTag) {
    return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(reparseTag);
}

bool isFolderLink(const std::string& path) {
    DWORD a = attributesOf(path);
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
        // Which kind, read on the reparse point itself. One whose tag cannot be read is taken for a link.
        HandleHolder point(CreateFileW(
            utf16Ptr(path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (point.get() == INVALID_HANDLE_VALUE ||
            !GetFileInformationByHandleEx(point.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
            isLinkEntry(tag.FileAttributes, tag.ReparseTag))
            return true;
    }
    // Without FILE_FLAG_OPEN_REPARSE_POINT: the handle lands where the name leads, which is what is asked.
    HandleHolder h(CreateFileW(utf16Ptr(path), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) return false;
    return !handleIsAt(h.get(), placeOf(path));
}

namespace {
bool byName(const Entry& a, const Entry& b) { return a.name < b.name; }
// In name order, by heap sort: a folder's names are unique, so the order is the one any sort gives, and
// the heap's code is a third of std::sort's (which holds it too, as its fallback).
void sortByName(std::vector<Entry>& out) {
    std::make_heap(out.begin(), out.end(), byName);
    std::sort_heap(out.begin(), out.end(), byName);
}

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
    sortByName(out);
    return true;
}

} // namespace

bool listHandle(HANDLE h, std::vector<Entry>& out) {
    alignas(8) char buf[16384];
    for (FILE_INFO_BY_HANDLE_CLASS c = FileFullDirectoryRestartInfo;; c = FileFullDirectoryInfo) {
        if (!GetFileInformationByHandleEx(h, c, buf, sizeof buf)) {
            if (GetLastError() != ERROR_NO_MORE_FILES) return false;
            break;
        }
        for (size_t at = 0;;) {
            const auto* e = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buf + at);
            std::wstring n(e->FileName, e->FileNameLength / sizeof(wchar_t));
            if (n != L"." && n != L"..") out.push_back({toUtf8(n), e->FileAttributes});
            if (!e->NextEntryOffset) break;
            at += e->NextEntryOffset;
        }
    }
    sortByName(out);
    return true;
}

DWORD openEntry(const std::string& path, const std::string& at, bool folder, Opened& e, DWORD rights,
                bool deleting) {
    Utf16 w = utf16Ptr(path);
    for (int tries = 0; tries < 2; ++tries) {
        const DWORD base = rights | (folder ? FILE_LIST_DIRECTORY : 0);
        e.deletable = deleting;
        for (DWORD access : {deleting ? base | DELETE : base, base}) {
            e.h.reset(CreateFileW(w, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
            if (e.h.get() != INVALID_HANDLE_VALUE) break;
            if (!folder || GetLastError() != ERROR_SHARING_VIOLATION || !e.deletable) return GetLastError();
            e.deletable = false;
        }
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!GetFileInformationByHandleEx(e.h.get(), FileAttributeTagInfo, &tag, sizeof tag))
            return GetLastError();
        e.attrs = tag.FileAttributes;
        e.reparse = isLinkEntry(e.attrs, tag.ReparseTag);
        e.elsewhere = !e.reparse && !handleIsAt(e.h.get(), at);
        const bool isFolder = (e.attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (e.reparse || e.elsewhere || isFolder == folder) return 0;
        folder = isFolder;
    }
    return ERROR_SHARING_VIOLATION; // it keeps changing under us: held by whoever changes it
}

namespace {

// Removes the entry e holds through its own handle: a file, a link or junction as itself, an empty
// folder. Read-only is taken off first. Where the system has them (Windows 10 and later), POSIX
// semantics take the name away at once, even while a scanner still reads the file, so that the folder
// above can go too. A running or just-ended program's image refuses with access denied: `mapped`.
DWORD deleteOpened(Opened& e, bool& mapped) {
    HANDLE h = e.h.get();
    if (e.attrs & FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic{};
        if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) {
            basic.FileAttributes &= ~DWORD(FILE_ATTRIBUTE_READONLY);
            if (!basic.FileAttributes) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            if (SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic))
                e.attrs &= ~DWORD(FILE_ATTRIBUTE_READONLY);
        }
    }
    // FileDispositionInfoEx, with FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS.
    const auto dispositionEx = FILE_INFO_BY_HANDLE_CLASS(21);
    DWORD flags = 0x1 | 0x2;
    if (SetFileInformationByHandle(h, dispositionEx, &flags, sizeof flags)) return 0;
    DWORD err = GetLastError();
    if (err == ERROR_INVALID_PARAMETER || err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION) {
        FILE_DISPOSITION_INFO gone{TRUE};
        if (SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone)) return 0;
        err = GetLastError();
    }
    mapped = err == ERROR_ACCESS_DENIED && !(e.attrs & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
    return err;
}

void removeAt(const std::string& path, const std::string& at, bool folder, bool wait);

// Empties the folder that e holds (listed through its handle, each entry judged on a handle of its own
// when it is reached), then removes it through the same handle.
void removeHeldFolder(Opened& e, const std::string& path, bool wait) {
    const std::string real = finalPath(e.h.get());
    std::vector<Entry> entries;
    if (real.empty() || !listHandle(e.h.get(), entries)) return;
    for (const Entry& x : entries)
        removeAt(joinPath({path, x.name}), joinPath({real, x.name}), x.attrs & FILE_ATTRIBUTE_DIRECTORY,
                 wait);
    bool mapped = false;
    if (e.deletable) deleteOpened(e, mapped);
}

// Opens the entry at path, which must lie at `at` (openEntry), and deletes it through that handle,
// waiting as asked for a file that another program holds or runs from. Left alone: what the handle shows
// to lie elsewhere (Wine's landing on a link's target), a folder of its own (held in e, for the caller
// to empty) and, with fileOnly, any folder or folder link.
void deleteEntry(const std::string& path, const std::string& at, bool folder, bool fileOnly, bool wait,
                 Opened& e) {
    bool mapped = false;
    patiently(
        [&] {
            mapped = false;
            if (DWORD err = openEntry(path, at, folder, e)) return err;
            const bool isFolder = (e.attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (e.elsewhere || (isFolder && (fileOnly || !e.reparse))) return DWORD(0);
            return e.deletable ? deleteOpened(e, mapped) : DWORD(ERROR_ACCESS_DENIED);
        },
        [&](DWORD err) { return mapped || heldElsewhere(err); }, wait);
}

// Removes the entry at path (which must lie at `at`), with everything in it when it is a folder of its
// own. `folder` is what a listing said it was: a hint for how to open it, never what decides. A link or
// junction goes as itself (Windows); one that Wine lands a handle beyond stays, and nothing behind it is
// touched.
void removeAt(const std::string& path, const std::string& at, bool folder, bool wait) {
    Opened e;
    deleteEntry(path, at, folder, false, wait, e);
    if (e.h && e.h.get() != INVALID_HANDLE_VALUE && !e.elsewhere && !e.reparse &&
        (e.attrs & FILE_ATTRIBUTE_DIRECTORY))
        removeHeldFolder(e, path, wait);
}

} // namespace

bool listFolder(const std::string& path, std::vector<std::string>& names) {
    std::vector<Entry> entries;
    if (!listEntries(path, entries)) return false;
    for (const Entry& e : entries) names.push_back(e.name);
    return true;
}

void deleteFileQuietly(const std::string& path, bool wait) {
    const std::string at = placeOf(path);
    Opened e;
    if (!at.empty()) deleteEntry(path, at, false, true, wait, e);
}

void removeTree(const std::string& path, bool wait) {
    DWORD a = attributesOf(path);
    const std::string at = a == INVALID_FILE_ATTRIBUTES ? std::string() : placeOf(path);
    if (!at.empty()) removeAt(path, at, a & FILE_ATTRIBUTE_DIRECTORY, wait);
}

std::string holdFolder(const std::string& path, FolderHold& f) {
    f.path = normalizePath(path);
    const std::string at = placeOf(f.path);
    if (at.empty()) return describeFailure("open", path, ERROR_PATH_NOT_FOUND);
    Opened e;
    if (DWORD err = openEntry(f.path, at, true, e)) return describeFailure("open", path, err);
    if (!(e.attrs & FILE_ATTRIBUTE_DIRECTORY)) return describeFailure("open", path, ERROR_DIRECTORY);
    f.link = e.reparse || e.elsewhere;
    if (e.reparse) {
        // Windows opened the link itself: what it leads to is held instead, and its entries judged there.
        e.h.reset(CreateFileW(utf16Ptr(f.path), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (e.h.get() == INVALID_HANDLE_VALUE) return describeFailure("open", path, GetLastError());
    }
    f.real = finalPath(e.h.get());
    if (f.real.empty()) return describeFailure("open", path, GetLastError());
    f.h = std::move(e.h);
    return {};
}

bool listHeld(const FolderHold& f, std::vector<std::string>& names) {
    std::vector<Entry> entries;
    if (!listHandle(f.h.get(), entries)) return false;
    for (const Entry& e : entries) names.push_back(e.name);
    return true;
}

void removeFrom(const FolderHold& f, const std::string& name, bool wait) {
    const std::string path = joinPath({f.path, name});
    const DWORD a = attributesOf(path);
    removeAt(path, joinPath({f.real, name}), a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY),
             wait);
}

void removeEmptyFolder(const std::string& path) {
    const std::string at = placeOf(path);
    Opened e;
    bool mapped = false;
    if (at.empty() || openEntry(path, at, true, e) || e.elsewhere || e.reparse || !e.deletable) return;
    if (e.attrs & FILE_ATTRIBUTE_DIRECTORY) deleteOpened(e, mapped);
}
