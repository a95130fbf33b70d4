// Folders walked on handles: each entry opened when it is reached and judged on that handle, links and
// junctions told apart and never followed. The uninstall's sweep removes through it. Functions that can
// fail return their failure description (empty means success).
#pragma once
#include "sys/holders.h"

#include <string>
#include <vector>
#include <windows.h>

// The path that an open handle really names, as a plain path (C:\x, \\server\share\x: no \\?\ prefix);
// empty when the system will not say.
std::string finalPath(HANDLE h);
// Whether the handle h, opened by the name path, is on path itself and not on what a link or junction
// at path (or above it) leads to: its final path is path, once path's short names are made long. A
// handle opened on a folder link is a handle on the target under Wine, and the final path is what
// tells it there as on Windows.
bool handleIsAt(HANDLE h, const std::string& path);
// Whether an entry with these attributes and reparse tag is a link or junction: a reparse point whose tag
// is a name surrogate (IsReparseTagNameSurrogate: mount points, symbolic links and the like, which name
// another place). Other reparse points hold their data where they are (OneDrive's cloud files,
// deduplicated files) and are folders and files like any other.
bool isLinkEntry(DWORD attrs, DWORD reparseTag);
// Whether the folder at path is a link or junction itself: the name is a link (isLinkEntry), or a handle
// opened on it is not where the folder it is in says it is (handleIsAt). A link further up (a moved
// profile's junction) does not make it one. False for a plain folder and for what does not exist.
bool isFolderLink(const std::string& path);
// The walk's steps, for what else walks a folder on handles (closeTree).
// Where the entry at path must lie to be itself: the final path of the folder it is in (which follows
// every link above it, as any open by the name does), joined with its name.
std::string placeOf(const std::string& path);
// A folder's entry as a listing names it.
struct Entry {
    std::string name;
    DWORD attrs;
};
// The entries of the folder that h holds, read through h itself (not by a name that may lead elsewhere
// by now), in name order.
bool listHandle(HANDLE h, std::vector<Entry>& out);
// An entry opened by its name and judged on that handle, at that moment.
struct Opened {
    HandleHolder h;
    DWORD attrs = 0;
    bool reparse = false;   // a link or junction (isLinkEntry), and the handle on the link itself (Windows)
    bool elsewhere = false; // the handle is not on the entry at all: Wine lands it on a link's target
    bool deletable = false; // opened with DELETE
};
// Opens the entry at path, which must lie at `at` (its folder's final path and its name), without
// following a link there (where the system can: Windows), and without delete sharing, so that no one
// renames, replaces or deletes it while it is held. Listing access is asked for a folder, and makes the
// hold count (a handle with attribute access alone reserves no sharing); DELETE lets it go through this
// very handle (`deleting`; `rights` is the rest of the access asked for). A folder that another program holds
// without delete sharing (a process's current folder) is opened without DELETE: it can be emptied, not
// removed. A folder met where a file was listed, or the other way round, is opened again for what it is now.
DWORD openEntry(const std::string& path, const std::string& at, bool folder, Opened& e,
                DWORD rights = FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, bool deleting = true);
// Names of a folder's entries in name order, "." and ".." left out; false when it cannot be listed.
bool listFolder(const std::string& path, std::vector<std::string>& names);
// Removal never reaches outside what it was asked to remove. Each entry is opened when it is reached and
// judged on that handle, never on an earlier listing: a link or junction (isLinkEntry, or a handle
// that lands elsewhere than the entry's own place, as Wine's does on a folder link) is removed as itself
// and never followed; under Wine, where a folder link cannot be removed from inside, it stays. A folder
// is held, without delete sharing, while it is listed through that handle and emptied, and goes through
// it once empty; a file goes through a handle on the very entry that was judged.
// Deletes one file (never a folder), read-only too, waiting a while for a file that another program
// holds open or runs from (or, just ended, still has mapped) unless `wait` is false. Errors are ignored.
void deleteFileQuietly(const std::string& path, bool wait = true);
// Removes path with everything in it, best effort, read-only files included. A file that another
// program holds open or runs from is waited for, unless `wait` is false.
void removeTree(const std::string& path, bool wait = true);
// A folder held open (read and write shared, delete not: no one renames or replaces it meanwhile), with
// what holdFolder found: `link` when path itself is a link or junction (one further up does not count),
// whose target is then what is held; `real` is the held folder's final path.
struct FolderHold {
    std::string path, real;
    HandleHolder h;
    bool link = false;
};
std::string holdFolder(const std::string& path, FolderHold& f);
// The held folder's entries in name order, read through its handle; false when it cannot be listed.
bool listHeld(const FolderHold& f, std::vector<std::string>& names);
// Removes the entry `name` of the held folder as removeTree does, judged on a handle of its own: it must
// lie in the held folder itself.
void removeFrom(const FolderHold& f, const std::string& name, bool wait);
// Removes the folder at path if it is empty and a folder of its own; a link or junction stays.
void removeEmptyFolder(const std::string& path);
