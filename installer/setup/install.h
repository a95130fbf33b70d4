// The install worker: one installation, run on a thread of its own; and the clean-up of what an ended one
// left.
#pragma once
#include <string>
#include <vector>

// What ends the alert of a write that the folder refused: where such a folder may still be used. With
// administrator protection on (adminProtectionOn) no elevation installs for the signed-in user, so no
// run as administrator helps; the default folder does.
std::string protectedFolderHint();
void runInstall();
// Whether dir is the registered earlier installation's own folder (named like the product, owned by the
// user or Administrators): an earlier installer may have left it open to other accounts, and the install
// closes it before it writes instead of refusing it.
bool earlierInstallFolder(const std::string& dir);
// What becomes of the install folder dir (checkFolder), told as the user is told it, each text naming the
// folder and ending with a way that works (the default folder, or a folder that does not exist yet):
// - refusal: the alert's text; nothing is made there;
// - question: only folders above it let other accounts rename it or put another in its place: the
//   warning's question, Yes to install there all the same;
// - closeEmpty: the folder is open to other accounts but the user's own (or Administrators'), and holds
//   nothing but what an install of ours writes: the install closes it on a handle and uses it.
// The earlier installation's own folder (earlierInstallFolder) is judged by everything but its own
// permissions: the install closes it.
struct FolderVerdict {
    std::string refusal, question;
    bool closeEmpty = false;
};
FolderVerdict judgeFolder(const std::string& dir);
// Whether the folder's entries are only what an install of ours writes: our two files and partial files.
bool onlyOursIn(const std::vector<std::string>& names);
// Deletes the partial files that an ended install left beside our two files in installDir, named as no
// file of the user's is; `wait` false does not wait for one that another program holds open. Errors are
// ignored.
void removePartials(const std::string& installDir, bool wait);
