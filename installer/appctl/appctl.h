// Finding, stopping and launching the installed application, from outside.
#pragma once
#include <windows.h>

HWND findAppWindow();
bool appRunning();
bool stopRunningApp();
void stopTask();
void killApp();
void launchApp();
