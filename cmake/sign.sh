#!/usr/bin/env bash
# sign.sh EXE [--tool OSSLSIGNCODE] [--pkcs12 FILE | --cert FILE --key FILE] [--password-file FILE] [--timestamp URL]
#         [--description TEXT]
# Signs EXE in place with osslsigncode (Authenticode, SHA-256). The key's password comes from the
# environment variable METERLYN_SIGN_PASSWORD (read here, at build time) or from --password-file, and
# reaches osslsigncode only through a pipe or that file: never a command line, a build file or the log.
# When signing fails, EXE is removed, so that no unsigned installer is left behind looking finished.
set -euo pipefail

exe=$1
shift
tool=osslsigncode
args=(sign -h sha256)
password_file=""
while (($#)); do
    case $1 in
        --tool) tool=$2 ;;
        --pkcs12) args+=(-pkcs12 "$2") ;;
        --cert) args+=(-certs "$2") ;;
        --key) args+=(-key "$2") ;;
        --password-file) password_file=$2 ;;
        --timestamp) args+=(-ts "$2") ;;
        --description) args+=(-n "$2") ;;
        *) echo "sign.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done

signed="$exe.signing"
rm -f "$signed"
fail() {
    rm -f "$signed" "$exe"
    echo "Signing failed: $exe removed (it would have been unsigned)." >&2
    exit 1
}

# printf is a shell builtin: the password appears in no process's arguments.
if [ -n "${METERLYN_SIGN_PASSWORD+set}" ]; then
    password=$METERLYN_SIGN_PASSWORD
    unset METERLYN_SIGN_PASSWORD
    printf '%s' "$password" | "$tool" "${args[@]}" -readpass - -in "$exe" -out "$signed" || fail
elif [ -n "$password_file" ]; then
    "$tool" "${args[@]}" -readpass "$password_file" -in "$exe" -out "$signed" </dev/null || fail
else
    "$tool" "${args[@]}" -in "$exe" -out "$signed" </dev/null || fail
fi
mv -f "$signed" "$exe"
