// Pieces of the C++ runtime that the installer replaces with smaller ones of its own.
#include <cstdlib>

namespace __gnu_cxx {
// The default handler for an uncaught exception prints the exception's demangled type name to stderr
// and aborts. A GUI process has no stderr, and the name demangler it needs is some 45 KB of code.
// Nothing escapes on purpose: the UI thread catches everything at its outermost level and each task
// catches its own, so reaching this is a bug; end the process as the default handler would.
[[noreturn]] void __verbose_terminate_handler() { std::abort(); }
} // namespace __gnu_cxx
