// Binding of system functions by name: failures name library and function, every function is bound once
// even when many threads make the first call together, and the address comes from the system folder.
#include "sys/api.h"

#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string failureOf(const char* lib, const char* name) {
    try {
        sys::bindProc(lib, name);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

std::wstring lower(std::wstring s) {
    for (wchar_t& c : s) c = towlower(c);
    return s;
}

// The folder of the module that holds addr.
std::wstring moduleFolder(const void* addr) {
    HMODULE m = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(addr), &m))
        return {};
    wchar_t path[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameW(m, path, MAX_PATH);
    std::wstring p(path, n);
    return lower(p.substr(0, p.find_last_of(L'\\')));
}

std::wstring systemFolder() {
    wchar_t buf[MAX_PATH + 1] = {};
    UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    return lower(std::wstring(buf, n));
}

} // namespace

TEST(Binding, FailureNamesLibraryAndFunction) {
    struct Case {
        const char* name;
        const char* lib;
        const char* function;
    };
    const Case cases[] = {
        {"function missing from a present library", "user32.dll", "MeterlynNoSuchFunction"},
        {"library missing from the system folder", "meterlyn-no-such-library.dll", "RegisterClassExW"},
    };
    for (const Case& c : cases) {
        std::string failure = failureOf(c.lib, c.function);
        ASSERT_FALSE(failure.empty()) << c.name << ": bound without failure";
        EXPECT_NE(failure.find(c.lib), std::string::npos) << c.name << ": " << failure;
        EXPECT_NE(failure.find(c.function), std::string::npos) << c.name << ": " << failure;
    }
}

TEST(Binding, PresentFunctionComesFromTheSystemFolder) {
    FARPROC p = sys::bindProc("gdi32.dll", "CreateSolidBrush");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(moduleFolder(reinterpret_cast<const void*>(p)), systemFolder());
}

// Each function of the table is bound at its first call; these are first called here, by many threads
// released at the same moment.
TEST(Binding, ConcurrentFirstCallsBindOnce) {
    struct Case {
        const char* name;
        const char* lib;
        void* (*get)();
    };
    const Case cases[] = {
        {"GetSystemMetrics", "user32.dll",
         [] { return reinterpret_cast<void*>(w32::GetSystemMetricsPtr()); }},
        {"FindWindowW", "user32.dll", [] { return reinterpret_cast<void*>(w32::FindWindowWPtr()); }},
        {"RoundRect", "gdi32.dll", [] { return reinterpret_cast<void*>(w32::RoundRectPtr()); }},
        {"RegDeleteValueW", "advapi32.dll",
         [] { return reinterpret_cast<void*>(w32::RegDeleteValueWPtr()); }},
    };
    constexpr int threads = 16;
    for (const Case& c : cases) {
        std::vector<void*> got(threads, nullptr);
        std::latch go(threads);
        int before = sys::bindingsMade();
        std::vector<std::thread> pool;
        for (int i = 0; i < threads; ++i)
            pool.emplace_back([&, i] {
                go.arrive_and_wait();
                got[size_t(i)] = c.get();
            });
        for (std::thread& t : pool) t.join();
        EXPECT_EQ(sys::bindingsMade() - before, 1) << c.name;
        HMODULE lib = GetModuleHandleA(c.lib);
        ASSERT_NE(lib, nullptr) << c.name;
        void* expected = reinterpret_cast<void*>(GetProcAddress(lib, c.name));
        for (int i = 0; i < threads; ++i) EXPECT_EQ(got[size_t(i)], expected) << c.name << " thread " << i;
        // Later calls use the bound address and bind nothing more.
        c.get();
        EXPECT_EQ(sys::bindingsMade() - before, 1) << c.name;
    }
    EXPECT_EQ(w32::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CXSCREEN));
}
