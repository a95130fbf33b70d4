/*
 * Handles Windows paths as plain text; fullPath alone asks the system, since its answer depends on
 * the current folder. joinPath, dirOf and fullPath pass what they build through normalizePath, so
 * their results share one spelling, while baseOf and lastElement only cut the text they are given.
 * Both kinds of slash are accepted throughout. No state is kept between calls.
 */
#include "sys/paths.h"
#include "sys/text.h"

#include <vector>
#include <windows.h>

namespace {
bool isSep(char c) { return c == '\\' || c == '/'; }
bool hasDrive(const std::string& p) {
    return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}
} // namespace

std::string normalizePath(const std::string& in) {
    if (in.empty()) return {};
    // The prefix that normalisation keeps: "C:", "C:\", "\\" (UNC) or "\".
    std::string prefix, rest;
    if (hasDrive(in)) {
        prefix = in.substr(0, 2);
        rest = in.substr(2);
        if (!rest.empty() && isSep(rest[0])) prefix += '\\';
    } else if (in.size() >= 2 && isSep(in[0]) && isSep(in[1])) {
        prefix = "\\\\";
        rest = in.substr(2);
    } else if (isSep(in[0])) {
        prefix = "\\";
        rest = in;
    } else {
        rest = in;
    }
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= rest.size()) {
        size_t j = i;
        while (j < rest.size() && !isSep(rest[j])) ++j;
        std::string el = rest.substr(i, j - i);
        if (el.empty() || el == ".") {
        } else if (el == "..") {
            // An ordinary element before the ".." is cancelled. With none left, a rooted path
            // drops the "..", as nothing lies above a root: C:\A\..\..\B gives C:\B, while the
            // drive-relative C:..\B stays as it is.
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (prefix.empty() || (prefix.size() == 2 && prefix[1] == ':'))
                parts.push_back(el); // a relative path keeps leading ".."
        } else {
            parts.push_back(el);
        }
        i = j + 1;
    }
    std::string out = prefix;
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '\\';
        out += parts[k];
    }
    // Elements that cancel out, as in a\.., leave ".", so a non-empty input never turns into an
    // empty path.
    if (out.empty()) return prefix.empty() ? "." : prefix;
    return out;
}

std::string joinPath(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& p : parts) {
        if (p.empty()) continue;
        // A bare drive gets a separator too, so C: joined with x is the rooted C:\x, not the
        // drive-relative C:x.
        if (!out.empty() && !isSep(out.back())) out += '\\';
        out += p;
    }
    return out.empty() ? std::string() : normalizePath(out);
}

std::string dirOf(const std::string& p) {
    size_t k = p.find_last_of("\\/");
    if (k == std::string::npos) return hasDrive(p) ? p.substr(0, 2) : std::string();
    std::string d = p.substr(0, k);
    // The cut took the root's own separator. Without putting it back, C:\x.exe would give C:,
    // which means the current folder of that drive.
    if (d.empty() || (d.size() == 2 && hasDrive(d))) d += '\\';
    return normalizePath(d);
}

std::string baseOf(const std::string& p) {
    size_t k = p.find_last_of("\\/");
    return k == std::string::npos ? p : p.substr(k + 1);
}

std::string lastElement(const std::string& p) {
    std::string s = p;
    while (!s.empty() && isSep(s.back())) s.pop_back();
    if (s.empty() || (s.size() == 2 && hasDrive(s))) return "\\";
    return baseOf(s);
}

std::string fullPath(const std::string& p) {
    Utf16 w = utf16Ptr(p.empty() ? std::string(".") : p);
    DWORD n = GetFullPathNameW(w, 0, nullptr, nullptr);
    if (n == 0) return {};
    std::wstring buf(n, L'\0');
    DWORD m = GetFullPathNameW(w, n, buf.data(), nullptr);
    // The first call counts the terminating NUL and a successful second one does not, so m must be
    // below n. A larger m means the path outgrew the buffer between the calls.
    if (m == 0 || m >= n) return {};
    buf.resize(m);
    return normalizePath(toUtf8(buf));
}

bool isFullPath(const std::string& p) {
    if (hasDrive(p)) return p.size() >= 3 && isSep(p[2]);
    if (p.size() < 3 || !isSep(p[0]) || !isSep(p[1]) || isSep(p[2])) return false;
    // \\.\ and \\?\ name devices and raw paths, not a folder: normalising would take the prefix for a
    // server name.
    return !((p[2] == '.' || p[2] == '?') && (p.size() == 3 || isSep(p[3])));
}
