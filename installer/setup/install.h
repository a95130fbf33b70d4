// The install worker: one installation, run on a thread of its own; and the clean-up of what an ended one
// left.
#pragma once
#include <string>

// What ends the alert of a write that the folder refused: where such a folder may still be used. With
// administrator protection on (adminProtectionOn) no elevation installs for the signed-in user, so no
// run as administrator helps; the default folder does.
std::string protectedFolderHint();
void runInstall();
// Whether dir is the registered earlier installation's own folder (named like the product, owned by the
// user or Administrators): an earlier installer may have left it open to other accounts, and the install
// closes it before it writes instead of refusing it.
bool earlierInstallFolder(const std::string& dir);
// Empty when other accounts cannot change the install folder dir (othersCanChange; the earlier
// installation's own folder by everything but its own permissions), else the alert's text: why, and
// where to install instead.
std::string folderRefusal(const std::string& dir);
// Deletes the partial files that an ended install left beside our two files in installDir, named as no
// file of the user's is; `wait` false does not wait for one that another program holds open. Errors are
// ignored.
void removePartials(const std::string& installDir, bool wait);
