// Whole files written and read on the wide-character kernel32 calls, and what is at a path. Functions that
// can fail return their failure description (empty means success). Folders walked on handles (listing,
// removal, links told apart) are sys/tree.h.
#pragma once
#include "sys/held.h"
#include "sys/holders.h"

#include <string>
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
// Opens path for reading, sharing it with every other program; a file another program holds open is
// waited for, as above.
std::string openToRead(const std::string& path, HandleHolder& h);
std::string readWholeFile(const std::string& path, std::string& out);
// Reads the whole file open as h, from its start, into out; failure descriptions name path.
std::string readWhole(HANDLE h, const std::string& path, std::string& out);
// Attributes of path, or INVALID_FILE_ATTRIBUTES.
DWORD fileAttributes(const std::string& path);
bool isFile(const std::string& path);
bool isFolder(const std::string& path);
// Size in bytes; false when the status cannot be read.
bool fileSize(const std::string& path, unsigned long long& size);
