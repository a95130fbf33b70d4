# Optional Authenticode signing of the finished installer, in one of three ways:
# - a key in a file, with Debian's osslsigncode (SHA-256): a PKCS#12 file (METERLYN_SIGN_PKCS12), or a
#   certificate and key (METERLYN_SIGN_CERT + METERLYN_SIGN_KEY);
# - a key in a token or HSM: METERLYN_SIGN_KEY a PKCS#11 URI (pkcs11:...), METERLYN_SIGN_PKCS11_MODULE the
#   token's PKCS#11 library, METERLYN_SIGN_CERT its certificate, signed by osslsigncode through OpenSSL's
#   pkcs11 engine (Debian's libengine-pkcs11-openssl);
# - any signing tool: METERLYN_SIGN_COMMAND, a command (a CMake list) to which the installer's path is
#   appended and which signs that file in place, in the build's environment; METERLYN_SIGN_CERT, when
#   given, is the certificate it must sign with.
# Each is a cache variable or, when that is empty, an environment variable of the same name read at
# configure time and from then on kept in the cache. METERLYN_SIGN_TIMESTAMP_URL adds an RFC 3161 time
# stamp to osslsigncode's signature.
# The key's password (a token's PIN) is never a cache variable (CMakeCache.txt and build.ninja are plain
# text): it is read at build time from the environment variable METERLYN_SIGN_PASSWORD, or from the file
# that METERLYN_SIGN_PASSWORD_FILE names. After signing, sign.sh checks the signed file (the unsigned one
# plus a well-formed signature, which the installer's own check accepts) and whose signature it is:
# SHA-256 or stronger, by a certificate for code signing that is valid at signing time and, where
# METERLYN_SIGN_CERT names one, by that certificate (the first in its file); it prints the signer's
# subject and fingerprint. Without signing settings nothing here changes the build.
# Included from the directory that defines MeterlynSetup (a post-build step must live there).

set(METERLYN_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file (certificate and key) to sign the installer with")
set(METERLYN_SIGN_CERT "" CACHE FILEPATH
    "Certificate file (PEM or DER, the signing certificate first) that must sign the installer")
set(METERLYN_SIGN_KEY "" CACHE STRING "Private key of METERLYN_SIGN_CERT: a file, or a PKCS#11 URI (pkcs11:...)")
set(METERLYN_SIGN_PKCS11_MODULE "" CACHE FILEPATH "PKCS#11 library of the token that holds METERLYN_SIGN_KEY")
set(METERLYN_SIGN_PASSWORD_FILE "" CACHE FILEPATH
    "File holding the key's password or the token's PIN (or set METERLYN_SIGN_PASSWORD in the build's environment)")
set(METERLYN_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server for the signature (optional)")
set(METERLYN_SIGN_COMMAND "" CACHE STRING
    "Signing command (a list); the installer's path is appended and it signs that file in place")
# A key named by a URI is no file: a build folder made before kept it as one.
set_property(CACHE METERLYN_SIGN_KEY PROPERTY TYPE STRING)

if(DEFINED CACHE{METERLYN_SIGN_PASSWORD})
    # Drop it before CMake writes the cache, then stop: the password must not sit in the build folder.
    unset(METERLYN_SIGN_PASSWORD CACHE)
    message(FATAL_ERROR "METERLYN_SIGN_PASSWORD must not be a cache variable (it would be stored in "
        "CMakeCache.txt): set it in the environment of the build, or name a file in METERLYN_SIGN_PASSWORD_FILE.")
endif()

# A setting taken from the environment is written into the cache like a -D one: a later re-configure
# (CMake re-runs itself when a build file changes) must not drop signing silently and build an unsigned
# installer just because the variable is no longer exported. A relative file name from the environment
# is taken relative to the folder CMake was started in, as CMake does for -D file paths; so is a key file
# (METERLYN_SIGN_KEY is no file path to CMake, since it may be a URI).
function(meterlyn_sign_setting out name)
    get_property(type CACHE ${name} PROPERTY TYPE)
    get_property(help CACHE ${name} PROPERTY HELPSTRING)
    set(value "${${name}}")
    if(NOT value AND NOT "$ENV{${name}}" STREQUAL "")
        set(value "$ENV{${name}}")
    endif()
    if(value AND (type STREQUAL "FILEPATH" OR (name STREQUAL "METERLYN_SIGN_KEY" AND NOT value MATCHES "^pkcs11:"))
       AND NOT IS_ABSOLUTE "${value}")
        if("$ENV{PWD}" STREQUAL "")
            message(FATAL_ERROR "${name}=${value}: give an absolute path.")
        endif()
        get_filename_component(value "${value}" ABSOLUTE BASE_DIR "$ENV{PWD}")
    endif()
    if(NOT "${value}" STREQUAL "${${name}}")
        set(${name} "${value}" CACHE ${type} "${help}" FORCE)
    endif()
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Whether a text holds a PKCS#11 URI (RFC 7512) with a PIN (pin-value), wherever the attribute stands:
# first after "pkcs11:", after a ";", or in the query after "?" or "&". Its name is compared as any
# reader of the URI might take it: in any case and percent-decoded.
function(meterlyn_pin_in out text)
    string(TOLOWER "${text}" text)
    while(text MATCHES "%([0-9a-f][0-9a-f])")
        set(escape "${CMAKE_MATCH_1}")
        math(EXPR code "0x${escape}")
        if(code GREATER 32 AND code LESS 127)
            string(ASCII ${code} char)
            string(TOLOWER "${char}" char)
        else()
            set(char "_")
        endif()
        string(REPLACE "%${escape}" "${char}" text "${text}")
    endwhile()
    if(text MATCHES "pkcs11:(.*[;?&])?pin-value([=;?&]|$)")
        set(${out} TRUE PARENT_SCOPE)
    else()
        set(${out} FALSE PARENT_SCOPE)
    endif()
endfunction()

set(sign_settings PKCS12 CERT KEY PKCS11_MODULE PASSWORD_FILE TIMESTAMP_URL COMMAND)
set(sign_given "")
foreach(setting ${sign_settings})
    string(TOLOWER "sign_${setting}" var)
    meterlyn_sign_setting(${var} METERLYN_SIGN_${setting})
    if(${var} AND NOT setting MATCHES "^(COMMAND|CERT)$")
        list(APPEND sign_given METERLYN_SIGN_${setting})
    endif()
endforeach()

# A PIN in a setting would be stored in CMakeCache.txt and build.ninja and shown on a command line: drop
# the setting before CMake writes the cache, then stop.
meterlyn_pin_in(pin_in_key "${sign_key}")
if(pin_in_key)
    unset(METERLYN_SIGN_KEY CACHE)
    message(FATAL_ERROR "METERLYN_SIGN_KEY must not carry the PIN (pin-value; it would be stored in "
        "CMakeCache.txt): set METERLYN_SIGN_PASSWORD in the environment of the build, or name a file "
        "in METERLYN_SIGN_PASSWORD_FILE.")
endif()
meterlyn_pin_in(pin_in_command "${sign_command}")
if(pin_in_command)
    unset(METERLYN_SIGN_COMMAND CACHE)
    message(FATAL_ERROR "METERLYN_SIGN_COMMAND must not carry the PIN (pin-value; it would be stored in "
        "CMakeCache.txt): give it to the command in the environment of the build.")
endif()

set(sign_args "")
if(sign_command)
    if(sign_given)
        list(JOIN sign_given ", " sign_given)
        message(FATAL_ERROR "METERLYN_SIGN_COMMAND signs by itself and takes no other signing setting but "
            "METERLYN_SIGN_CERT, the certificate it must sign with: leave out ${sign_given} (-D...= clears one), "
            "or METERLYN_SIGN_COMMAND.")
    endif()
    list(GET sign_command 0 sign_program)
    find_program(sign_program_path ${sign_program} NO_CACHE)
    if(NOT sign_program_path)
        message(FATAL_ERROR "METERLYN_SIGN_COMMAND: the program ${sign_program} is not found.")
    endif()
    if(sign_cert)
        list(APPEND sign_args --cert ${sign_cert})
    endif()
    list(APPEND sign_args --command ${sign_command})
    set(sign_kind "by METERLYN_SIGN_COMMAND (${sign_program})")
elseif(sign_pkcs12)
    if(sign_cert OR sign_key OR sign_pkcs11_module)
        message(FATAL_ERROR "Sign with either METERLYN_SIGN_PKCS12 or METERLYN_SIGN_CERT and METERLYN_SIGN_KEY, not both.")
    endif()
    list(APPEND sign_args --pkcs12 ${sign_pkcs12})
    set(sign_kind "with a PKCS#12 file")
elseif(sign_cert OR sign_key OR sign_pkcs11_module)
    if(sign_pkcs11_module AND NOT sign_key MATCHES "^pkcs11:")
        message(FATAL_ERROR "METERLYN_SIGN_PKCS11_MODULE goes with a key in a token: METERLYN_SIGN_KEY=pkcs11:...")
    endif()
    if(NOT (sign_cert AND sign_key))
        message(FATAL_ERROR "METERLYN_SIGN_CERT and METERLYN_SIGN_KEY go together.")
    endif()
    # A PKCS#11 URI's attributes are separated by semicolons, which CMake would take for a list's: the
    # key goes to the command as one argument.
    string(REPLACE ";" "$<SEMICOLON>" key_argument "${sign_key}")
    list(APPEND sign_args --cert ${sign_cert} --key ${key_argument})
    set(sign_kind "with a key file")
    if(sign_key MATCHES "^pkcs11:")
        if(NOT sign_pkcs11_module)
            message(FATAL_ERROR "METERLYN_SIGN_KEY is a PKCS#11 URI: name the token's PKCS#11 library in "
                "METERLYN_SIGN_PKCS11_MODULE.")
        endif()
        # OpenSSL's pkcs11 engine, where this OpenSSL looks for its engines.
        execute_process(COMMAND openssl version -e OUTPUT_VARIABLE engines OUTPUT_STRIP_TRAILING_WHITESPACE)
        string(REGEX REPLACE "^ENGINESDIR: \"(.*)\"$" "\\1" engines "${engines}")
        find_file(METERLYN_PKCS11_ENGINE pkcs11.so PATHS ${engines} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
                  DOC "OpenSSL's pkcs11 engine (Debian's libengine-pkcs11-openssl)")
        if(NOT METERLYN_PKCS11_ENGINE)
            message(FATAL_ERROR "Signing with a PKCS#11 key needs OpenSSL's pkcs11 engine (Debian's "
                "libengine-pkcs11-openssl): no pkcs11.so in ${engines}.")
        endif()
        list(APPEND sign_args --pkcs11-module ${sign_pkcs11_module} --pkcs11-engine ${METERLYN_PKCS11_ENGINE})
        set(sign_kind "with a key in a PKCS#11 token")
        set(sign_key "")
    endif()
endif()

if(sign_args)
    find_program(METERLYN_OSSLSIGNCODE osslsigncode REQUIRED)
    foreach(f ${sign_pkcs12} ${sign_cert} "${sign_key}" ${sign_pkcs11_module} ${sign_password_file})
        if(f AND NOT EXISTS "${f}")
            message(FATAL_ERROR "Signing file not found: ${f}")
        endif()
    endforeach()
    if(NOT sign_command)
        if(sign_password_file)
            list(APPEND sign_args --password-file ${sign_password_file})
        endif()
        if(sign_timestamp_url)
            list(APPEND sign_args --timestamp ${sign_timestamp_url})
        endif()
        list(APPEND sign_args --description ${PROJECT_NAME})
    endif()
    message(STATUS "MeterlynSetup.exe will be signed (Authenticode) ${sign_kind}")
    # The command's list goes last: sign.sh takes everything after --command as the command.
    add_custom_command(TARGET MeterlynSetup POST_BUILD
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sign.sh $<TARGET_FILE:MeterlynSetup>
                --tool ${METERLYN_OSSLSIGNCODE} --python ${Python3_EXECUTABLE} --release ${CMAKE_BINARY_DIR}/release
                ${sign_args}
        VERBATIM)
endif()
