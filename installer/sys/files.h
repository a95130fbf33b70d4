// Files and folders on the wide-character kernel32 calls. Functions that can fail return their failure
// description (empty means success).
#pragma once
#include <string>
#include <vector>
#include <windows.h>

// Creates the folder and every missing parent; an existing folder is success, a file is a failure.
std::string makeFolders(const std::string& path);
// Creates or truncates path and writes data in one piece.
std::string writeWholeFile(const std::string& path, const void* data, size_t size);
std::string readWholeFile(const std::string& path, std::string& out);
// Attributes of path, or INVALID_FILE_ATTRIBUTES.
DWORD fileAttributes(const std::string& path);
bool isFile(const std::string& path);
bool isFolder(const std::string& path);
// Size in bytes; false when the status cannot be read.
bool fileSize(const std::string& path, unsigned long long& size);
// Names of a folder's entries in name order, "." and ".." left out; false when it cannot be listed.
bool listFolder(const std::string& path, std::vector<std::string>& names);
// Deletes one file, read-only too. Errors are ignored.
void deleteFileQuietly(const std::string& path);
// Removes path with everything in it, best effort. A link or junction (any reparse point) is removed
// as an entry and never followed, so a link to the user's files cannot empty them.
void removeTree(const std::string& path);
