# The release's version: one value for everything that shows or registers it (the painted header,
# productVersion, the version block). Taken from METERLYN_VERSION when that is given, else from the file
# version in the packaged application's own version block, else the project's default, which the
# stand-in application built here carries too. Defines METERLYN_VERSION_TEXT and the generated header.
set(METERLYN_DEFAULT_VERSION 1.2.22)
set(METERLYN_VERSION "" CACHE STRING
    "Version of this release: one to four numbers separated by dots (default: the application's file version)")

# meterlyn_version_numbers(OUT VALUE WHAT): the four numbers of a version of one to four parts (missing
# ones are 0); a value of another form stops the configure step, naming WHAT and the value.
function(meterlyn_version_numbers out value what)
    if(NOT value MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
        message(FATAL_ERROR "${what} is \"${value}\": give one to four numbers from 0 to 65535 separated by "
            "dots, for example 1.3.0")
    endif()
    string(REPLACE "." ";" parts "${value}")
    set(numbers "")
    foreach(part ${parts})
        string(REGEX REPLACE "^0+([0-9])" "\\1" part "${part}")
        string(LENGTH "${part}" digits)
        if(digits GREATER 5 OR part GREATER 65535)
            message(FATAL_ERROR "${what} is \"${value}\": each of its numbers must be 65535 or less")
        endif()
        list(APPEND numbers ${part})
    endforeach()
    list(LENGTH numbers count)
    while(count LESS 4)
        list(APPEND numbers 0)
        math(EXPR count "${count} + 1")
    endwhile()
    set(${out} "${numbers}" PARENT_SCOPE)
endfunction()

# meterlyn_version_text(OUT NUMBERS): the numbers joined by dots, the fourth left out when it is 0.
function(meterlyn_version_text out numbers)
    list(GET numbers 3 fourth)
    if(fourth EQUAL 0)
        list(REMOVE_AT numbers 3)
    endif()
    list(JOIN numbers "." text)
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The application named by METERLYN_PAYLOAD must be a 64-bit Windows program: anything else (a text file,
# a DLL, a 32-bit program) would be packaged as Meterlyn.exe and fail only on the user's computer. Its
# file version is read at the same time (payload_version; empty when it has no version block).
if(METERLYN_PAYLOAD)
    # A new build of the application at the same path brings its new version: configure again then.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${METERLYN_PAYLOAD}")
    # The first Python with pefile: a private python3 first on PATH may lack Debian's python3-pefile.
    if(NOT METERLYN_PEFILE_PYTHON)
        find_package(Python3 REQUIRED COMPONENTS Interpreter)
        foreach(candidate ${Python3_EXECUTABLE} /usr/bin/python3)
            execute_process(COMMAND ${candidate} -c "import pefile" RESULT_VARIABLE no_pefile
                            OUTPUT_QUIET ERROR_QUIET)
            if(no_pefile EQUAL 0)
                set(METERLYN_PEFILE_PYTHON ${candidate} CACHE FILEPATH "Python with pefile, to read versions")
                break()
            endif()
        endforeach()
        if(NOT METERLYN_PEFILE_PYTHON)
            message(FATAL_ERROR "Reading METERLYN_PAYLOAD needs Python's pefile (Debian's python3-pefile); "
                "${Python3_EXECUTABLE} and /usr/bin/python3 lack it")
        endif()
    endif()
    execute_process(COMMAND ${METERLYN_PEFILE_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/../tools/payload-version.py
                            ${METERLYN_PAYLOAD}
                    OUTPUT_VARIABLE payload_version ERROR_VARIABLE payload_why RESULT_VARIABLE payload_read
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
    if(payload_read EQUAL 2)
        message(FATAL_ERROR "METERLYN_PAYLOAD is ${METERLYN_PAYLOAD}, which is ${payload_why}: it must be the "
            "application itself, a 64-bit Windows program")
    elseif(NOT payload_read EQUAL 0)
        message(FATAL_ERROR "Cannot read METERLYN_PAYLOAD ${METERLYN_PAYLOAD}: ${payload_why}")
    endif()
endif()

if(NOT METERLYN_VERSION STREQUAL "")
    meterlyn_version_numbers(version_numbers "${METERLYN_VERSION}" METERLYN_VERSION)
    set(version_from "METERLYN_VERSION")
elseif(METERLYN_PAYLOAD)
    if(payload_version STREQUAL "")
        meterlyn_version_numbers(version_numbers ${METERLYN_DEFAULT_VERSION} METERLYN_DEFAULT_VERSION)
        set(version_from "the default: ${METERLYN_PAYLOAD} has no version block (${payload_why})")
        message(WARNING "METERLYN_PAYLOAD ${METERLYN_PAYLOAD} has no version block: the installer takes the "
            "default version ${METERLYN_DEFAULT_VERSION} (METERLYN_VERSION sets another)")
    else()
        meterlyn_version_numbers(version_numbers "${payload_version}" "The file version of ${METERLYN_PAYLOAD}")
        set(version_from "the file version of ${METERLYN_PAYLOAD}")
    endif()
else()
    meterlyn_version_numbers(version_numbers ${METERLYN_DEFAULT_VERSION} METERLYN_DEFAULT_VERSION)
    set(version_from "the default, carried by the stand-in application built here")
endif()
meterlyn_version_text(METERLYN_VERSION_TEXT "${version_numbers}")
# All four numbers, as the manifest's assembly identity writes a version.
list(JOIN version_numbers "." METERLYN_VERSION_QUAD)
message(STATUS "Meterlyn version ${METERLYN_VERSION_TEXT}, from ${version_from}")

# One generated header for the code and the resource script, meterlyn-version.h in
# METERLYN_VERSION_DIR; rewritten only when the version changes.
set(METERLYN_VERSION_DIR ${CMAKE_BINARY_DIR}/generated)
set(METERLYN_VERSION_HEADER ${METERLYN_VERSION_DIR}/meterlyn-version.h)
list(JOIN version_numbers ", " version_commas)
file(CONFIGURE OUTPUT ${METERLYN_VERSION_HEADER} CONTENT
"// Generated from the build's version setting (cmake/version.cmake).
#define METERLYN_VERSION_NUMBERS ${version_commas}
#define METERLYN_VERSION_TEXT \"${METERLYN_VERSION_TEXT}\"
")
