// The install-folder field and the folder picker.
#pragma once
#include <string>

std::string getEditText();
void setEditText(const std::string& text);
void browseFolder();
// The picked folder with productName appended unless its last element already is productName.
std::string pickedInstallDir(const std::string& folder);
