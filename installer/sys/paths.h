// Windows paths as texts: joined with one backslash and normalised lexically.
#pragma once
#include <initializer_list>
#include <string>

// Forward slashes to backslashes, runs of separators collapsed, "." dropped, ".." removing the element
// before it, a trailing separator dropped except after a drive root.
std::string normalizePath(const std::string& p);
// Joins the non-empty elements with one backslash, then normalises.
std::string joinPath(std::initializer_list<std::string> parts);
// The path without its last element, normalised: C:\A\B\x.exe -> C:\A\B.
std::string dirOf(const std::string& p);
// The part after the last \ or /.
std::string baseOf(const std::string& p);
// The last element once trailing separators are dropped; "\" for a drive root such as D:\.
std::string lastElement(const std::string& p);
// Absolute by the system's full-path rule (no disk access), then normalised; empty on failure.
std::string fullPath(const std::string& p);
// C:\x, C:/x and \\server\share\x are full paths; Meterlyn, C:Meterlyn, \Meterlyn and the device and
// raw forms \\.\C:\x and \\?\C:\x are not.
bool isFullPath(const std::string& p);
