// The install-folder field and the folder picker.
#pragma once
#include <cstddef>
#include <string>

std::string getEditText();
void setEditText(const std::string& text);
void browseFolder();
// The picked folder with productName appended unless its last element already is productName.
std::string pickedInstallDir(const std::string& folder);
// The longest install folder, in UTF-16 units as Windows counts them, for which every path we use in
// it stays below MAX_PATH (the manifest does not opt in to longer paths): the folder itself, which
// CreateDirectoryW wants shorter still, and each name we write there, at its longest: our two files,
// their partial names and the name the uninstaller moves its own file aside to.
size_t installDirLimit();
// The alert for a folder that is longer, once normalised, than installDirLimit; empty when it fits.
std::string checkFolderLength(const std::string& folder);
