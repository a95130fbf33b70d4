// The install worker: one installation, run on a thread of its own; and the clean-up of what an ended one
// left.
#pragma once
#include <string>

extern const char protectedFolderHint[];
void runInstall();
// Deletes the partial files that an ended install left beside our two files in installDir, named as no
// file of the user's is; `wait` false does not wait for one that another program holds open. Errors are
// ignored.
void removePartials(const std::string& installDir, bool wait);
