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
// Starts the installed application. Empty when it was started or cannot be (its file missing); else
// what the user is told instead, for the wizard to show.
std::string launchApp();
// Told when an elevated installer could not have the shell start the application.
inline const char launchByHandText[] =
    "安装已完成，但未能以普通用户权限启动 Meterlyn。\n请从开始菜单启动 Meterlyn。";
