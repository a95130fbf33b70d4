#!/usr/bin/env bash
# sign.sh EXE --tool OSSLSIGNCODE --python PYTHON --release DIR
#         ( [--pkcs12 FILE | --cert FILE --key FILE|URI [--pkcs11-module LIB --pkcs11-engine ENGINE]]
#           [--password-file FILE] [--timestamp URL] [--description TEXT]
#         | [--cert FILE] --command PROGRAM [ARGUMENTS...] )
# Signs EXE (Authenticode), then checks what the signer did, and only then puts the signed file in EXE's
# place. A copy beside it (NAME-signing.exe) is what is signed: by osslsigncode (SHA-256) with a key in a
# file or, named by a PKCS#11 URI, in a token through OpenSSL's pkcs11 engine; or by the command given,
# with that copy's path appended, which must sign it in place (its environment is this script's). --cert
# names the certificate that must sign, whoever signs.
# For osslsigncode the key's password (a token's PIN) comes from the environment variable
# METERLYN_SIGN_PASSWORD (read here, at build time) or from --password-file, and reaches osslsigncode only
# through a pipe or that file: never a command line, a build file or the log.
# The signed copy must be EXE plus one signature: removed again (osslsigncode remove-signature), EXE's
# bytes; the signature well formed and the one meant (tools/check-signature.py: SHA-256 or stronger, a
# code-signing certificate valid now, --cert's certificate); the installer's own check of its file
# passed (tools/seal-installer.py --check). When signing or a check fails, EXE and the releases in DIR
# are removed, so that nothing unsigned or wrongly signed is left behind looking finished.
set -euo pipefail

exe=$1
shift
tool=osslsigncode python=python3 release=""
args=(sign -h sha256)
cert="" password_file=""
command=()
while (($#)); do
    case $1 in
        --tool) tool=$2 ;;
        --python) python=$2 ;;
        --release) release=$2 ;;
        --pkcs12) args+=(-pkcs12 "$2") ;;
        --cert) cert=$2 ;;
        --key) args+=(-key "$2") ;;
        --pkcs11-module) args+=(-pkcs11module "$2") ;;
        --pkcs11-engine) args+=(-pkcs11engine "$2") ;;
        --password-file) password_file=$2 ;;
        --timestamp) args+=(-ts "$2") ;;
        --description) args+=(-n "$2") ;;
        --command) shift; command=("$@"); break ;;
        *) echo "sign.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done
# osslsigncode signs with --cert's certificate (a PKCS#12 file brings its own; a command has its own ways).
if ((!${#command[@]})) && [ -n "$cert" ]; then
    args+=(-certs "$cert")
fi

tools=$(cd "$(dirname "$0")/../tools" && pwd)
signed="${exe%.exe}-signing.exe"
stripped="${exe%.exe}-unsigned.exe"
rm -f "$signed" "$stripped"
fail() {
    rm -f "$signed" "$stripped" "$exe"
    [ -z "$release" ] || rm -f "$release"/MeterlynSetup-*
    echo "Signing failed: $1. $exe removed (it would have been unsigned or wrongly signed)${release:+, and no release left in $release}." >&2
    exit 1
}

if ((${#command[@]})); then
    cp "$exe" "$signed"
    "${command[@]}" "$signed" </dev/null || fail "the signing command ${command[0]} failed"
else
    # Without a terminal: a key whose password or PIN is missing fails at once instead of prompting
    # where the build's output hides the prompt. printf is a shell builtin: the password appears in no
    # process's arguments.
    if [ -n "${METERLYN_SIGN_PASSWORD+set}" ]; then
        password=$METERLYN_SIGN_PASSWORD
        unset METERLYN_SIGN_PASSWORD
        printf '%s' "$password" | setsid -w "$tool" "${args[@]}" -readpass - -in "$exe" -out "$signed" ||
            fail "osslsigncode could not sign"
    elif [ -n "$password_file" ]; then
        setsid -w "$tool" "${args[@]}" -readpass "$password_file" -in "$exe" -out "$signed" </dev/null ||
            fail "osslsigncode could not sign"
    else
        setsid -w "$tool" "${args[@]}" -in "$exe" -out "$signed" </dev/null || fail "osslsigncode could not sign"
    fi
fi

# Exit status 3: well formed, but not the signature meant (the reason alone).
checked=0
who=$("$python" "$tools/check-signature.py" "$signed" ${cert:+"$cert"} 2>&1) || checked=$?
case $checked in
    0) ;;
    3) fail "$who" ;;
    *) fail "no well-formed signature ($who)" ;;
esac
"$tool" remove-signature -in "$signed" -out "$stripped" >/dev/null 2>&1 || fail "osslsigncode cannot remove the signature"
cmp -s "$stripped" "$exe" || fail "the signer changed more than the signature: without it the file is not the unsigned installer"
why=$("$python" "$tools/seal-installer.py" --check "$signed" 2>&1) || fail "the installer's own check of its file fails ($why)"
rm -f "$stripped"
mv -f "$signed" "$exe"
if [ -n "$cert" ]; then
    echo "$(basename "$exe") $who: the certificate in METERLYN_SIGN_CERT"
elif ((${#command[@]})); then
    echo "$(basename "$exe") $who (METERLYN_SIGN_CERT names no certificate to check it against)"
else
    echo "$(basename "$exe") $who"
fi
