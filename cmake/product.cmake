# How the shipped executable is compiled and linked, in one place: the benchmark's floor programs are
# built the same way, so that a figure against them compares our code and nothing else.
#
# Built for the least size (-Oz): its time goes to Wine, the child tools and GDI, not to its own code.
# It starts its threads and takes its locks through installer/sys/threads.h, so it links the toolchain's
# C++ runtime built for the win32 thread model, which calls the Windows API directly, in place of the
# posix one and the winpthreads layer that comes with it. The headers of both builds differ only in
# their thread support, which the product does not use: -no-pthread makes any use of it a link error
# rather than a silent second thread layer. Tests and tools keep the posix runtime and std::thread.
string(REPLACE "-posix" "-win32" win32_cxx "${CMAKE_CXX_COMPILER}")
execute_process(COMMAND ${win32_cxx} -print-file-name=libstdc++.a
                OUTPUT_VARIABLE win32_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE win32_found)
if(NOT win32_found EQUAL 0 OR NOT IS_ABSOLUTE "${win32_libstdcxx}")
    message(FATAL_ERROR "No win32-thread-model C++ runtime beside ${CMAKE_CXX_COMPILER} (${win32_cxx}); "
        "Debian's g++-mingw-w64-x86-64-win32 provides it")
endif()
get_filename_component(METERLYN_WIN32_RUNTIME_DIR "${win32_libstdcxx}" DIRECTORY)

# Link-time optimisation: the product's code is compiled to the compiler's intermediate form and made into
# machine code at the link, as one unit, where whatever nothing calls is left out (the linker alone keeps
# every function that has unwind data) and code is inlined across files. One partition: one code
# generation, so the output does not depend on how the work was split, and GCC 12's mod/ref analysis,
# which fails on a symbol of another partition, has none to fail on. Every program that links the
# product's library links it this way (its interface carries the link settings).
set(METERLYN_LTO_COMPILE -flto)
set(METERLYN_LTO_LINK -flto -flto-partition=one)

# Less inlining than -Oz alone: no early inlining, which copies small helpers (the strings' own among
# them) into each caller before the link-time inliner weighs them with the whole program; and deletes
# that do not pass the size, one argument less at every release of a string: about 4 KB of code on both
# toolchains. Data aligned as the ABI asks, not to 16 bytes whenever it is that long (a help to vector
# code that the product does not have): each binding record (24 bytes) and every longer text would
# otherwise carry up to 15 bytes of padding. See docs/bench.md.
set(METERLYN_SIZE_COMPILE -Oz -fno-early-inlining -fno-sized-deallocation -malign-data=abi)

# meterlyn_product_flags(TARGET): the compile and link settings of a shipped (or floor) GUI executable.
function(meterlyn_product_flags target)
    target_compile_options(${target} PRIVATE ${METERLYN_SIZE_COMPILE} ${METERLYN_LTO_COMPILE})
    target_link_options(${target} PRIVATE -Oz ${METERLYN_LTO_LINK} -municode -mwindows -s -no-pthread -L${METERLYN_WIN32_RUNTIME_DIR})
endfunction()
