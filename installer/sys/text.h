// UTF-8 is the program's text; UTF-16 exists only for the duration of a system call.
#pragma once
#include <windows.h>
#include <string>

std::wstring toWide(const std::string& s);
std::string toUtf8(const std::wstring& w);
std::string toUtf8(const wchar_t* w, size_t n);

// A NUL-terminated UTF-16 copy of text, valid for the call it is passed to. A text holding a NUL cannot
// be passed to the system and becomes "?".
struct Utf16 {
    std::wstring w;
    operator const wchar_t*() const { return w.c_str(); }
    operator wchar_t*() { return w.data(); }
};
Utf16 utf16Ptr(const std::string& text);

// Leading and trailing characters with Unicode's White_Space property removed.
std::string trimSpace(const std::string& s);
// Case-insensitive equality by Unicode simple case folding, character against character.
bool foldEqual(const std::string& a, const std::string& b);
// Every character by Unicode simple case folding: lower case, but for a few (Cherokee folds to upper).
std::string lowerText(const std::string& s);
// Message text of a Windows error code: US English first, then the default language, line breaks
// trimmed; "winapi error #N" when the system has no text.
std::string winErrorText(DWORD code);
// Failure description of a file or folder operation: "op path: message".
std::string describeFailure(const std::string& op, const std::string& path, DWORD code);
// An environment variable's value, empty when unset; read anew on every call.
std::string envVar(const char* name);
