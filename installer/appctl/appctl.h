// Finding, stopping and launching the installed application, from outside.
#pragma once
#include <windows.h>

#include <string>

HWND findAppWindow();
bool appRunning();
bool stopRunningApp();
void stopTask();
// Ends this session's copies of the application by force.
void killApp();
// Ends only this session's copies that run from the file image.
void killAppAt(const std::string& image);
void launchApp();
