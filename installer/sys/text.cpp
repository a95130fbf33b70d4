/*
 * Converts between the program's UTF-8 and the system's UTF-16, and builds trimming, case folding
 * and system texts on that. Work on single characters goes through toU32 and fromU32, so a
 * character beyond U+FFFF is handled as one unit instead of two surrogates. fold, driven by the
 * table foldRanges, serves both foldEqual and lowerText, which therefore agree on what counts as
 * the same letter.
 */
#include "sys/text.h"
#include "sys/casefold.h"

#include <algorithm>
#include <iterator>
#include <vector>

std::wstring toWide(const std::string& s) {
    // The conversion call rejects a length of zero, so empty text is answered here. Malformed
    // UTF-8 does not fail: with no flags set, it turns into U+FFFD.
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

std::string toUtf8(const wchar_t* w, size_t len) {
    if (len == 0) return {};
    // Unpaired surrogates become U+FFFD (WideCharToMultiByte without WC_ERR_INVALID_CHARS does so).
    int n = WideCharToMultiByte(CP_UTF8, 0, w, int(len), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, int(len), s.data(), n, nullptr, nullptr);
    return s;
}

std::string toUtf8(const std::wstring& w) { return toUtf8(w.data(), w.size()); }

Utf16 utf16Ptr(const std::string& text) {
    // The system would stop at the NUL and act on the shorter name before it. "?" is not allowed
    // in file names, so a file call fails instead of reaching another file.
    if (text.find('\0') != std::string::npos) return Utf16{L"?"};
    return Utf16{toWide(text)};
}

namespace {
bool isWhiteSpace(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
    }
}

std::u32string toU32(const std::string& s) {
    std::wstring w = toWide(s);
    std::u32string out;
    for (size_t i = 0; i < w.size(); ++i) {
        char32_t c = w[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            // Each surrogate carries ten bits: D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600 in
            // hexadecimal. A surrogate without its partner is passed on unchanged.
            c = 0x10000 + ((c - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        }
        out.push_back(c);
    }
    return out;
}

std::string fromU32(const std::u32string& u) {
    std::wstring w;
    for (char32_t c : u) {
        if (c >= 0x10000) {
            w.push_back(wchar_t(0xD800 + ((c - 0x10000) >> 10)));
            w.push_back(wchar_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            w.push_back(wchar_t(c));
        }
    }
    return toUtf8(w);
}

// Unicode simple case folding of one code point, from our own table: the system's lower-casing differs
// from it (U+212A, U+03C2, U+00B5, ...) and between Windows versions, and stops at U+FFFF.
char32_t fold(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    // Finds the first range starting beyond c, so the one before it is the only candidate. This
    // needs foldRanges sorted by first, without overlaps.
    auto after = std::upper_bound(std::begin(foldRanges), std::end(foldRanges), c,
                                  [](char32_t x, const FoldRange& r) { return x < r.first; });
    if (after == std::begin(foldRanges)) return c;
    const FoldRange& r = after[-1];
    char32_t i = c - r.first;
    // In a range with pairs set, only even offsets fold, and count counts those alone. With a
    // count of 3, offsets 0, 2 and 4 fold, 1, 3 and 5 stay, and 6 lies outside, since 6 >> 1 is 3.
    if (r.pairs && (i & 1)) return c;
    if ((i >> r.pairs) >= r.count) return c;
    return char32_t(int32_t(c) + r.delta);
}
} // namespace

std::string trimSpace(const std::string& s) {
    std::u32string u = toU32(s);
    size_t b = 0, e = u.size();
    while (b < e && isWhiteSpace(u[b])) ++b;
    while (e > b && isWhiteSpace(u[e - 1])) --e;
    return fromU32(u.substr(b, e - b));
}

bool foldEqual(const std::string& a, const std::string& b) {
    std::u32string x = toU32(a), y = toU32(b);
    // Folding maps one code point to one, so different counts can never match: "ß" does not equal
    // "ss". The lengths are in code points, as equal texts may differ in bytes.
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (fold(x[i]) != fold(y[i])) return false;
    return true;
}

std::string lowerText(const std::string& s) {
    std::u32string u = toU32(s);
    for (char32_t& c : u) c = fold(c);
    return fromU32(u);
}

std::string winErrorText(DWORD code) {
    const DWORD langs[] = {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), 0};
    for (DWORD lang : langs) {
        wchar_t* buf = nullptr;
        // The system allocates the buffer, which is freed here with LocalFree. Inserts such as %1
        // are left in the text because no arguments are supplied for them.
        DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, lang, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
        if (n && buf) {
            std::wstring w(buf, n);
            LocalFree(buf);
            while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n')) w.pop_back();
            if (!w.empty()) return toUtf8(w);
        } else if (buf) {
            LocalFree(buf);
        }
    }
    return "winapi error #" + std::to_string(code);
}

std::string describeFailure(const std::string& op, const std::string& path, DWORD code) {
    return op + " " + path + ": " + winErrorText(code);
}

std::string envVar(const char* name) {
    std::wstring w = toWide(name);
    DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
    if (n == 0) return {};
    std::wstring buf(n, L'\0');
    DWORD m = GetEnvironmentVariableW(w.c_str(), buf.data(), n);
    // On success m leaves out the NUL that n counted. If the value grew between the calls, m is at
    // least n and the result is empty, the same as for an unset variable.
    buf.resize(m < n ? m : 0);
    return toUtf8(buf);
}
