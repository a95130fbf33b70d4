# Optional Authenticode signing of the finished installer with Debian's osslsigncode (SHA-256).
# Asked for by a certificate and key (METERLYN_SIGN_CERT + METERLYN_SIGN_KEY) or a PKCS#12 file
# (METERLYN_SIGN_PKCS12), each a cache variable or, when that is empty, an environment variable of the
# same name read at configure time and from then on kept in the cache. METERLYN_SIGN_TIMESTAMP_URL adds
# an RFC 3161 time stamp.
# The key's password is never a cache variable (CMakeCache.txt and build.ninja are plain text): it is
# read at build time from the environment variable METERLYN_SIGN_PASSWORD, or from the file that
# METERLYN_SIGN_PASSWORD_FILE names. Without a certificate nothing here changes the build.
# Included from the directory that defines MeterlynSetup (a post-build step must live there).

set(METERLYN_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file (certificate and key) to sign the installer with")
set(METERLYN_SIGN_CERT "" CACHE FILEPATH "Certificate file (PEM or DER) to sign the installer with")
set(METERLYN_SIGN_KEY "" CACHE FILEPATH "Private key file of METERLYN_SIGN_CERT")
set(METERLYN_SIGN_PASSWORD_FILE "" CACHE FILEPATH
    "File holding the key's password (or set METERLYN_SIGN_PASSWORD in the build's environment)")
set(METERLYN_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server for the signature (optional)")

if(DEFINED CACHE{METERLYN_SIGN_PASSWORD})
    # Drop it before CMake writes the cache, then stop: the password must not sit in the build folder.
    unset(METERLYN_SIGN_PASSWORD CACHE)
    message(FATAL_ERROR "METERLYN_SIGN_PASSWORD must not be a cache variable (it would be stored in "
        "CMakeCache.txt): set it in the environment of the build, or name a file in METERLYN_SIGN_PASSWORD_FILE.")
endif()

# A setting taken from the environment is written into the cache like a -D one: a later re-configure
# (CMake re-runs itself when a build file changes) must not drop signing silently and build an unsigned
# installer just because the variable is no longer exported. A relative file name from the environment
# is taken relative to the folder CMake was started in, as CMake does for -D file paths.
function(meterlyn_sign_setting out name)
    if(NOT ${name} AND NOT "$ENV{${name}}" STREQUAL "")
        get_property(type CACHE ${name} PROPERTY TYPE)
        get_property(help CACHE ${name} PROPERTY HELPSTRING)
        set(value "$ENV{${name}}")
        if(type STREQUAL "FILEPATH" AND NOT IS_ABSOLUTE "${value}")
            if("$ENV{PWD}" STREQUAL "")
                message(FATAL_ERROR "${name}=${value} from the environment: give an absolute path.")
            endif()
            get_filename_component(value "${value}" ABSOLUTE BASE_DIR "$ENV{PWD}")
        endif()
        set(${name} "${value}" CACHE ${type} "${help}" FORCE)
    endif()
    set(${out} "${${name}}" PARENT_SCOPE)
endfunction()

meterlyn_sign_setting(sign_pkcs12 METERLYN_SIGN_PKCS12)
meterlyn_sign_setting(sign_cert METERLYN_SIGN_CERT)
meterlyn_sign_setting(sign_key METERLYN_SIGN_KEY)
meterlyn_sign_setting(sign_password_file METERLYN_SIGN_PASSWORD_FILE)
meterlyn_sign_setting(sign_timestamp METERLYN_SIGN_TIMESTAMP_URL)

set(sign_args "")
if(sign_pkcs12)
    if(sign_cert OR sign_key)
        message(FATAL_ERROR "Sign with either METERLYN_SIGN_PKCS12 or METERLYN_SIGN_CERT and METERLYN_SIGN_KEY, not both.")
    endif()
    list(APPEND sign_args --pkcs12 ${sign_pkcs12})
elseif(sign_cert OR sign_key)
    if(NOT (sign_cert AND sign_key))
        message(FATAL_ERROR "METERLYN_SIGN_CERT and METERLYN_SIGN_KEY go together.")
    endif()
    list(APPEND sign_args --cert ${sign_cert} --key ${sign_key})
endif()

if(sign_args)
    find_program(METERLYN_OSSLSIGNCODE osslsigncode REQUIRED)
    foreach(f ${sign_pkcs12} ${sign_cert} ${sign_key} ${sign_password_file})
        if(NOT EXISTS ${f})
            message(FATAL_ERROR "Signing file not found: ${f}")
        endif()
    endforeach()
    if(sign_password_file)
        list(APPEND sign_args --password-file ${sign_password_file})
    endif()
    if(sign_timestamp)
        list(APPEND sign_args --timestamp ${sign_timestamp})
    endif()
    message(STATUS "MeterlynSetup.exe will be signed (Authenticode, SHA-256)")
    add_custom_command(TARGET MeterlynSetup POST_BUILD
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sign.sh $<TARGET_FILE:MeterlynSetup>
                --tool ${METERLYN_OSSLSIGNCODE} ${sign_args}
                --description ${PROJECT_NAME}
        VERBATIM)
endif()
