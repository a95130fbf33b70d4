// Pieces of the C++ runtime that the installer replaces with smaller ones of its own.
#include <cstdlib>
#include <exception>
#include <new>

namespace __gnu_cxx {
// The default handler for an uncaught exception prints the exception's demangled type name to stderr
// and aborts. A GUI process has no stderr, and the name demangler it needs is some 45 KB of code.
// Nothing escapes on purpose: the UI thread catches everything at its outermost level and each task
// catches its own, so reaching this is a bug; end the process as the default handler would.
void __verbose_terminate_handler() { std::abort(); }
} // namespace __gnu_cxx

// The containers report a size beyond their limit through these. The library's own versions throw
// std::length_error and its kin, whose message is a copy-on-write string: that brings the runtime's
// whole copy-on-write string and, through it, a second std::string, some 45 KB that the linker cannot
// drop (it keeps every function that has unwind data). Ours throw the same text as a plain
// std::exception, which the outermost catch shows as it would the library's.
namespace {
struct LibraryFailure : std::exception {
    const char* text;
    explicit LibraryFailure(const char* t) : text(t) {}
    const char* what() const noexcept override { return text; }
};
} // namespace

namespace std {
void __throw_length_error(const char* what) { throw LibraryFailure(what); }
void __throw_logic_error(const char* what) { throw LibraryFailure(what); }
void __throw_out_of_range_fmt(const char* format, ...) { throw LibraryFailure(format); }
void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
} // namespace std
