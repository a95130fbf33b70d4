// The install worker: one installation, run on a thread of its own.
#pragma once
#include <string>

extern const char protectedFolderHint[];
void runInstall();
