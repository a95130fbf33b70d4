// Files and folders on the wide-character kernel32 calls. Functions that can fail return their failure
// description (empty means success).
#pragma once
#include "sys/holders.h"

#include <string>
#include <vector>
#include <windows.h>

// Creates the folder and every missing parent, each closed to other accounts (closedSecurity); an existing
// folder is success, a file is a failure.
std::string makeFolders(const std::string& path);
// Puts data in place of path whole, or leaves path as it was: the data is written in one piece to a
// partial file beside it (partialName), flushed to the disk, and only then moved over path in one step.
// A process ended at any instant leaves path old or new, never short; at most a partial file stays.
// A file that another program holds open is waited for (heldPatienceMs); a file the user may not write
// fails at once. Failure descriptions name path.
std::string replaceWholeFile(const std::string& path, const void* data, size_t size);
// The same, for data that comes in pieces (never held whole): beginPartial asks what would keep path
// from being replaced, as replaceWholeFile does, and opens the partial file beside it at the size that
// is coming (the room taken at once, and no file that grows piece by piece), closed to other accounts
// (closedSecurity) whatever the folder lets them do; appendPartial writes a
// piece; finishPartial ends the file where the writes ended, flushes and closes it, whole on the disk;
// movePartial moves it over path in one step (waiting as above). Until it is moved, the partial file is
// deleted when the holder goes, on a failure and on every other way out: path stays as it was. Failure
// descriptions name path.
struct PartialFile {
    std::string path, partial;
    HandleHolder file;
    bool moved = false;
    PartialFile() = default;
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    ~PartialFile();
};
std::string beginPartial(PartialFile& f, const std::string& path, unsigned long long size);
std::string appendPartial(PartialFile& f, const void* data, size_t size);
std::string finishPartial(PartialFile& f);
std::string movePartial(PartialFile& f);
// The name replaceWholeFile writes the data for a file named target under, in the same folder, from
// the process id and a count of the process's writes.
std::string partialName(const std::string& target, DWORD pid, unsigned n);
// Whether name is one of replaceWholeFile's partial files for a file named target: "~target.<n>-<n>.partial".
bool isPartialOf(const std::string& name, const std::string& target);
// How long an operation on a file that another program holds open is tried again before it fails.
inline constexpr unsigned heldPatienceMs = 5000;
// Opens path for reading, sharing it with every other program; a file another program holds open is
// waited for, as above.
std::string openToRead(const std::string& path, HandleHolder& h);
std::string readWholeFile(const std::string& path, std::string& out);
// Reads the whole file open as h, from its start, into out; failure descriptions name path.
std::string readWhole(HANDLE h, const std::string& path, std::string& out);
// The path that an open handle really names, as a plain path (C:\x, \\server\share\x: no \\?\ prefix);
// empty when the system will not say.
std::string finalPath(HANDLE h);
// Whether the handle h, opened by the name path, is on path itself and not on what a link or junction
// at path (or above it) leads to: its final path is path, once path's short names are made long. A
// handle opened on a folder link is a handle on the target under Wine, and the final path is what
// tells it there as on Windows.
bool handleIsAt(HANDLE h, const std::string& path);
// Whether the folder at path is a link or junction itself: the name is a reparse point, or a handle
// opened on it is not where the folder it is in says it is (handleIsAt). A link further up (a moved
// profile's junction) does not make it one. False for a plain folder and for what does not exist.
bool isFolderLink(const std::string& path);
// Attributes of path, or INVALID_FILE_ATTRIBUTES.
DWORD fileAttributes(const std::string& path);
bool isFile(const std::string& path);
bool isFolder(const std::string& path);
// Size in bytes; false when the status cannot be read.
bool fileSize(const std::string& path, unsigned long long& size);
// Names of a folder's entries in name order, "." and ".." left out; false when it cannot be listed.
bool listFolder(const std::string& path, std::vector<std::string>& names);
// Removal never reaches outside what it was asked to remove. Each entry is opened when it is reached and
// judged on that handle, never on an earlier listing: a link or junction (a reparse point, or a handle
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
