// The installer's own throw helpers (installer/main/runtime.cpp), linked exactly as the installer links
// them (its compile and link settings, the win32-thread-model runtime). Each of the library's fifteen is
// reached here, through the library calls that use it where there is one: should one of them be left out
// of ours, the library's object file comes back beside ours and this program does not link ("multiple
// definition"). Each case checks what the outermost catch would show. Prints one line per case that
// differs; exit status 0 when none does.
#include <bitset>
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace {
struct Case {
    const char* name;
    void (*run)();
    const char* want; // what() of the exception that escapes
};

volatile size_t big = size_t(-1) / 2; // sizes the optimiser cannot see through

// Conversions that the library's formats never use, which GCC would rightly refuse to compile.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
void unknownConversions() { std::__throw_out_of_range_fmt("a %q b %zx c %"); }
#pragma GCC diagnostic pop

const Case cases[] = {
    {"std::stoi of no number", [] { (void)std::stoi("x"); }, "stoi"},
    {"std::stoi beyond int", [] { (void)std::stoi("99999999999"); }, "stoi"},
    {"std::stoul beyond unsigned long", [] { (void)std::stoul("999999999999999999999"); }, "stoul"},
    {"string::at", [] { (void)std::string("abc").at(5); },
     "basic_string::at: __n (which is 5) >= this->size() (which is 3)"},
    {"string::substr", [] { (void)std::string("abc").substr(10); },
     "basic_string::substr: __pos (which is 10) > this->size() (which is 3)"},
    {"vector::at", [] { (void)std::vector<int>(2).at(7); },
     "vector::_M_range_check: __n (which is 7) >= this->size() (which is 2)"},
    {"bitset::set", [] { std::bitset<4>().set(9); },
     "bitset::set: __position (which is 9) >= _Nb (which is 4)"},
    {"string_view::substr", [] { (void)std::string_view("ab").substr(3); },
     "basic_string_view::substr: __pos (which is 3) > __size (which is 2)"},
    {"bitset from a text with another digit", [] { std::bitset<4>(std::string("12")); },
     "bitset::_M_copy_from_ptr"},
    {"bitset::to_ulong beyond unsigned long", [] { (void)std::bitset<128>().set(100).to_ulong(); },
     "_Base_bitset::_M_do_to_ulong"},
    {"string from a null pointer", [] { std::string s(static_cast<const char*>(nullptr)); },
     "basic_string: construction from null is not valid"},
    {"string::reserve beyond its limit", [] { std::string().reserve(big * 2); }, "basic_string::_M_create"},
    {"vector::reserve beyond its limit", [] { std::vector<int>().reserve(big); }, "vector::reserve"},
    // The rest have no library call that an installer would make; called as the library calls them.
    {"domain error", [] { std::__throw_domain_error("domain"); }, "domain"},
    {"runtime error", [] { std::__throw_runtime_error("runtime"); }, "runtime"},
    {"range error", [] { std::__throw_range_error("range"); }, "range"},
    {"underflow error", [] { std::__throw_underflow_error("underflow"); }, "underflow"},
    {"bad alloc", [] { std::__throw_bad_alloc(); }, std::bad_alloc().what()},
    {"bad array new length", [] { std::__throw_bad_array_new_length(); }, std::bad_array_new_length().what()},
    {"bad cast", [] { std::__throw_bad_cast(); }, std::bad_cast().what()},
    {"bad typeid", [] { std::__throw_bad_typeid(); }, std::bad_typeid().what()},
    {"bad exception", [] { std::__throw_bad_exception(); }, std::bad_exception().what()},
    // Every conversion that the formatter fills, and what it leaves as it stands.
    {"formatted: sizes and signs",
     [] {
         std::__throw_out_of_range_fmt("%s|%zu|%lu|%u|%d|%ld|%lld|%llu|%%", "x",
                                       size_t(18446744073709551615u), 4294967295ul, 0u, -2147483647 - 1, -5l,
                                       -9223372036854775807ll - 1, 18446744073709551615ull);
     },
     "x|18446744073709551615|4294967295|0|-2147483648|-5|-9223372036854775808|18446744073709551615|%"},
    {"formatted: unknown conversions kept", unknownConversions, "a %q b %zx c %"},
    {"formatted: cut at its buffer",
     [] {
         std::__throw_out_of_range_fmt("%s%s", std::string(200, 'a').c_str(), std::string(200, 'b').c_str());
     },
     nullptr},
};
} // namespace

int wmain() {
    int wrong = 0;
    for (const Case& c : cases) {
        std::string got = "(nothing thrown)";
        try {
            c.run();
        } catch (const std::exception& e) {
            got = e.what();
        } catch (...) {
            got = "(not a std::exception)";
        }
        std::string want = c.want ? c.want : std::string(200, 'a') + std::string(55, 'b');
        if (got != want) {
            std::printf("%s: \"%s\", want \"%s\"\n", c.name, got.c_str(), want.c_str());
            ++wrong;
        }
    }
    std::printf("%d of %d cases as wanted\n", int(sizeof cases / sizeof cases[0]) - wrong,
                int(sizeof cases / sizeof cases[0]));
    return wrong ? 1 : 0;
}
