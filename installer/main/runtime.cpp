// Pieces of the C++ runtime that the installer replaces with smaller ones of its own.
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <typeinfo>

namespace __gnu_cxx {
// The default handler for an uncaught exception prints the exception's demangled type name to stderr
// and aborts. A GUI process has no stderr, and the name demangler it needs is some 45 KB of code.
// Nothing escapes on purpose: the UI thread catches everything at its outermost level and each task
// catches its own, so reaching this is a bug; end the process as the default handler would.
void __verbose_terminate_handler() { std::abort(); }
} // namespace __gnu_cxx

// The library reports a size beyond a container's limit, a bad position, a number that does not parse
// and the like through these. Its own versions throw std::length_error and its kin, whose message is a
// copy-on-write string: that brings the runtime's whole copy-on-write string and, through it, a second
// std::string, some 45 KB that the linker cannot drop (it keeps every function that has unwind data).
// All fifteen live in one object file of the library, so all fifteen are defined here: a use of any one
// we left out (std::stoi is enough) would pull that file in beside ours and fail the link with "multiple
// definition". Ours throw the same text as a plain std::exception, which the outermost catch shows as it
// would the library's; a catch of std::out_of_range and its kin does not see them.
namespace {
struct LibraryFailure : std::exception {
    const char* text;
    explicit LibraryFailure(const char* t) : text(t) {}
    const char* what() const noexcept override { return text; }
};

// The filled message of a formatted failure, held in the exception itself.
struct FormattedFailure : std::exception {
    char text[256];
    const char* what() const noexcept override { return text; }
};

// The library's formats use %s, %zu and %% only; %d, %u and the l, ll and z sizes are filled too.
// Anything else is copied as it stands. Cut at the buffer's end.
void fill(char* out, size_t room, const char* format, va_list args) {
    size_t n = 0;
    auto put = [&](char c) {
        if (n + 1 < room) out[n++] = c;
    };
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            put(*p);
            continue;
        }
        const char* start = p++;
        if (*p == '%') {
            put('%');
        } else if (*p == 's') {
            const char* s = va_arg(args, const char*);
            for (s = s ? s : "(null)"; *s; ++s) put(*s);
        } else {
            int size = 0; // 0: int, 1: long, 2: long long, 3: size_t
            if (*p == 'z') {
                size = 3;
                ++p;
            } else if (p[0] == 'l' && p[1] == 'l') {
                size = 2;
                p += 2;
            } else if (*p == 'l') {
                size = 1;
                ++p;
            }
            if (*p != 'u' && *p != 'd') { // not ours to read: the rest goes out as it stands
                put('%');
                p = start;
                continue;
            }
            bool negative = false;
            unsigned long long v;
            if (*p == 'u') {
                v = size == 3   ? va_arg(args, size_t)
                    : size == 2 ? va_arg(args, unsigned long long)
                    : size == 1 ? va_arg(args, unsigned long)
                                : va_arg(args, unsigned);
            } else {
                long long s = size == 3   ? va_arg(args, ptrdiff_t)
                              : size == 2 ? va_arg(args, long long)
                              : size == 1 ? va_arg(args, long)
                                          : va_arg(args, int);
                negative = s < 0;
                v = negative ? 0 - static_cast<unsigned long long>(s) : static_cast<unsigned long long>(s);
            }
            char digits[20];
            int k = 0;
            do digits[k++] = char('0' + v % 10);
            while (v /= 10);
            if (negative) put('-');
            while (k) put(digits[--k]);
        }
    }
    out[n] = 0;
}
} // namespace

namespace std {
void __throw_bad_exception() { throw bad_exception(); }
void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_bad_cast() { throw bad_cast(); }
void __throw_bad_typeid() { throw bad_typeid(); }
void __throw_logic_error(const char* what) { throw LibraryFailure(what); }
void __throw_domain_error(const char* what) { throw LibraryFailure(what); }
void __throw_invalid_argument(const char* what) { throw LibraryFailure(what); }
void __throw_length_error(const char* what) { throw LibraryFailure(what); }
void __throw_out_of_range(const char* what) { throw LibraryFailure(what); }
void __throw_runtime_error(const char* what) { throw LibraryFailure(what); }
void __throw_range_error(const char* what) { throw LibraryFailure(what); }
void __throw_overflow_error(const char* what) { throw LibraryFailure(what); }
void __throw_underflow_error(const char* what) { throw LibraryFailure(what); }
void __throw_out_of_range_fmt(const char* format, ...) {
    FormattedFailure failure;
    va_list args;
    va_start(args, format);
    ::fill(failure.text, sizeof failure.text, format, args);
    va_end(args);
    throw failure;
}
} // namespace std

// From GCC 14 on, <string> declares the strings' out-of-line replace helper an explicit instantiation
// of the library's even in C++20, where every other member is instantiated where it is used. The one
// object file of the library that defines it holds every member of std::string (or std::wstring) beside
// it, each kept for its unwind data: some 35 KB for the two. Instantiated here from the same header, it
// is the same code, and the library's files are never linked.
#if _GLIBCXX_RELEASE >= 14
template void std::string::_M_replace_cold(char*, size_type, const char*, const size_type, const size_type);
template void std::wstring::_M_replace_cold(wchar_t*, size_type, const wchar_t*, const size_type,
                                            const size_type);
#endif
