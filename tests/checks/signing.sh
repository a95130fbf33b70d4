#!/usr/bin/env bash
# Signing the installer at build time with throwaway self-signed certificates, in each way the build
# offers: by PKCS#12 file named in the environment with the password in the build's environment (still
# signing after a re-configure without that environment); by certificate and encrypted key with a
# password file and a time stamp from a local RFC 3161 server; by a key in a token (SoftHSM2 in a
# throwaway token folder, through a pkcs11: URI, the PIN in the build's environment); and by a signing
# command that signs the file in place (its secret in the build's environment too), with the certificate
# that must sign named and without. Each signed file verifies with osslsigncode (SHA-256), and without
# its signature is the plain build; the release's sum file matches it; the build's output names the
# signer and its certificate's fingerprint; the password and the PIN never land in the build folder or
# the (verbose) build's output, not even when signing fails; a wrong password, a dead time-stamp server,
# a signing command that changes a byte outside the signature (or signs nothing, or damages the signed
# file, or signs with another certificate than the one named, or by SHA-1 or MD5), a key file whose
# certificate is for server authentication only, expired or not yet valid: each fails the build and
# leaves no installer and no release behind; settings that do not go together, a password given as a
# cache variable and a PIN anywhere in a URI are refused and not kept; without signing settings the
# build is the plain one again. Then the PKCS#12- and the token-signed installers install end to end
# under Wine (the installedcopies UI test) and each installed 卸载.exe carries the same, valid signature;
# copies of the signed installer damaged after signing say so and write nothing (the integrity UI
# test's damaged copies).
set -euo pipefail
export LANG=C.UTF-8 LC_ALL=C.UTF-8
src=${METERLYN_SOURCE:?} bin=${METERLYN_BIN:?} standin=${METERLYN_STANDIN:?}
work=$(mktemp -d /tmp/meterlyn-sign.XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# A random password with a blank and a non-ASCII letter; kept only in a file (no trailing line break,
# so that grep -f reads it as one pattern). Nothing here prints it.
pwfile="$work/password"
printf 'Zertifikat %s ä' "$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')" >"$pwfile"
chmod 600 "$pwfile"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=Meterlyn Test Signer" \
    -addext extendedKeyUsage=codeSigning -keyout "$work/key.pem" -out "$work/cert.pem" \
    -passout "file:$pwfile" >/dev/null 2>&1
# openssl reads a second line for -passout when both name the same file: give it a copy.
cp "$pwfile" "$work/password-out"
openssl pkcs12 -export -in "$work/cert.pem" -inkey "$work/key.pem" -passin "file:$pwfile" \
    -passout "file:$work/password-out" -out "$work/signer.p12"
rm -f "$work/password-out"
fingerprint() { openssl x509 -in "$1" -noout -fingerprint -sha256 | sed 's/^[^=]*=//'; }

# Certificates that must not sign: another code-signing certificate (a leftover test one), one for
# server authentication only, and two outside their dates (openssl ca sets any dates, req -x509 only
# from now on).
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=Meterlyn Other Signer" \
    -addext extendedKeyUsage=codeSigning -keyout "$work/other.key" -out "$work/other.pem" >/dev/null 2>&1
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=Meterlyn Server" \
    -addext extendedKeyUsage=serverAuth -keyout "$work/server.key" -out "$work/server.pem" >/dev/null 2>&1
mkdir "$work/ca"
cat >"$work/ca/cnf" <<EOF
[ ca ]
default_ca = self
[ self ]
database = $work/ca/index
new_certs_dir = $work/ca
serial = $work/ca/serial
default_md = sha256
policy = any
unique_subject = no
x509_extensions = codesigning
[ any ]
commonName = supplied
[ codesigning ]
extendedKeyUsage = codeSigning
EOF
for dated in "expired|20200101000000Z|20200201000000Z" "future|20990101000000Z|20990201000000Z"; do
    IFS='|' read -r name from to <<<"$dated"
    : >"$work/ca/index"
    echo 01 >"$work/ca/serial"
    openssl req -new -newkey rsa:2048 -nodes -subj "/CN=Meterlyn $name Signer" -keyout "$work/$name.key" \
        -out "$work/$name.csr" >/dev/null 2>&1
    openssl ca -batch -notext -config "$work/ca/cnf" -selfsign -keyfile "$work/$name.key" -in "$work/$name.csr" \
        -startdate "$from" -enddate "$to" -out "$work/$name.pem" >/dev/null 2>&1
done

# A throwaway SoftHSM2 token holding a key of its own, with its certificate as a file: the key is
# imported and its file deleted, so only the token can sign with it. The PIN (random, digits and
# letters) is kept only in a file, as the password is; the token's tools take it on their command line
# here, the build never does.
export SOFTHSM2_CONF="$work/softhsm2.conf"
mkdir "$work/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' "$work/tokens" >"$SOFTHSM2_CONF"
pinfile="$work/pin"
printf 'PIN%s' "$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')" >"$pinfile"
softhsm2-util --init-token --free --label meterlyn-test --so-pin "$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')" \
    --pin "$(cat "$pinfile")" >/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=Meterlyn Token Signer" \
    -addext extendedKeyUsage=codeSigning -keyout "$work/token-key.pem" -out "$work/token-cert.pem" >/dev/null 2>&1
openssl pkcs8 -topk8 -nocrypt -in "$work/token-key.pem" -out "$work/token-key.p8"
softhsm2-util --import "$work/token-key.p8" --token meterlyn-test --label release --id 01 --pin "$(cat "$pinfile")" >/dev/null
rm -f "$work/token-key.pem" "$work/token-key.p8"
token_key="pkcs11:token=meterlyn-test;object=release;type=private"
token_module=/usr/lib/softhsm/libsofthsm2.so

# A signing command as a signing service's client is one: it signs the file named last in place, with a
# secret from its environment (here the PKCS#12 file's password). Its first argument says how it signs:
# "sign" as it should; "byte" changes a byte of the DOS stub first and signs that; "nothing" leaves the
# file as it is; "after" signs and then changes a byte of the signed file; "other" signs with another
# certificate and key; "sha1" and "md5" sign with that digest.
cat >"$work/signer" <<'EOF2'
#!/usr/bin/env bash
set -euo pipefail
how=$1 file=$2
flip() { printf '\x58' | dd of="$1" bs=1 seek=$((0x50)) conv=notrunc status=none; }
sign() { # sign FILE [DIGEST]
    printf '%s' "$SIGNER_SECRET" | osslsigncode sign -h "${2:-sha256}" -pkcs12 "$SIGNER_P12" -readpass - \
        -in "$1" -out "$1.new" >/dev/null
    mv -f "$1.new" "$1"
}
case $how in
    sign) sign "$file" ;;
    byte) flip "$file"; sign "$file" ;;
    nothing) ;;
    after) sign "$file"; flip "$file" ;;
    other) osslsigncode sign -h sha256 -certs "$SIGNER_OTHER.pem" -key "$SIGNER_OTHER.key" -in "$file" \
        -out "$file.new" >/dev/null && mv -f "$file.new" "$file" ;;
    sha1 | md5) sign "$file" "$how" ;;
esac
EOF2
chmod +x "$work/signer"
export SIGNER_P12="$work/signer.p12" SIGNER_OTHER="$work/other"

# A local RFC 3161 time-stamp server: a throwaway TSA certificate, and openssl answering each request
# that osslsigncode posts.
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=Meterlyn Test TSA" \
    -addext "extendedKeyUsage=critical,timeStamping" -keyout "$work/tsa.key" -out "$work/tsa.crt" >/dev/null 2>&1
echo 01 >"$work/tsa.serial"
cat >"$work/tsa.cnf" <<EOF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $work/tsa.serial
signer_cert = $work/tsa.crt
signer_key = $work/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512, sha1
ess_cert_id_alg = sha256
EOF
cat >"$work/tsa.py" <<'EOF'
import http.server, subprocess, sys
class Stamp(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        reply = subprocess.run(["openssl", "ts", "-reply", "-config", sys.argv[1], "-queryfile", "/dev/stdin",
                                "-out", "/dev/stdout"], input=query, capture_output=True)
        self.send_response(200 if reply.returncode == 0 else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.end_headers()
        self.wfile.write(reply.stdout)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Stamp)
print(server.server_address[1], flush=True)
server.serve_forever()
EOF
python3 "$work/tsa.py" "$work/tsa.cnf" >"$work/tsa.port" 2>"$work/tsa.log" &
tsa_pid=$!
trap 'kill "$tsa_pid" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/tsa.port" ] && break; sleep 0.1; done
tsa_url="http://127.0.0.1:$(cat "$work/tsa.port")/"

bld="$work/build"
exe="$bld/bin/MeterlynSetup.exe"
log="$work/log"
: >"$log"
. "$(dirname "$0")/lib/scratch.sh"
scratch_log=$log
# configure ARGS...: the installer alone, with the test build's stand-in as payload and its version.
configure() { scratch_configure "$src" "$bld" -DMETERLYN_PAYLOAD="$standin" -DMETERLYN_VERSION="${METERLYN_VERSION:-}" "$@"; }
build() { scratch_build "$bld"; }
leaks() { # leaks WHAT [SECRET FILE]: the password (or the PIN) in no file of the build folder, nor the output
    local secret=${2:-$pwfile}
    if grep -rqaFf "$secret" "$bld" "$log"; then fail "$1: the secret is in $(grep -rlaFf "$secret" "$bld" "$log" | head -3 | tr '\n' ' ')"; fi
}
verify() { # verify WHAT FILE [CERTIFICATE]: a valid SHA-256 Authenticode signature by the test certificate
    local out cert=${3:-$work/cert.pem} subject
    subject=$(openssl x509 -in "$cert" -noout -subject -nameopt compat | sed 's/^subject=//')
    if ! out=$(osslsigncode verify -CAfile "$cert" -in "$2" 2>&1); then
        fail "$1: the signature does not verify"
        echo "$out" | tail -5
        return
    fi
    grep -q "Message digest algorithm  : SHA256" <<<"$out" || fail "$1: not a SHA-256 signature"
    grep -qF "Subject: $subject" <<<"$out" || fail "$1: not signed by $subject"
    grep -q "Signature verification: ok" <<<"$out" || fail "$1: osslsigncode did not report the signature ok"
}
released() { # released WHAT: the release folder holds the installer just built, and its sum file matches it
    local rel=("$bld"/release/MeterlynSetup-*.exe)
    if [ "${#rel[@]}" != 1 ] || [ ! -e "${rel[0]}" ]; then fail "$1: no one release in $bld/release"; return; fi
    cmp -s "${rel[0]}" "$exe" || fail "$1: the release is not the installer built"
    (cd "$bld/release" && sha256sum --status -c "$(basename "${rel[0]}").sha256") || fail "$1: the release's sum file does not match it"
}
says() { # says WHAT TEXT [LOG]: the build's output (default: all of it) holds TEXT
    grep -qF "$2" "${3:-$log}" || fail "$1: the build does not say \"$2\""
}
# failed WHAT WHY: the build just made (its output in $work/case.log) failed, said why on its "Signing
# failed: " line, and left neither the installer nor a release
failed() {
    [ -e "$exe" ] && fail "$1 left $exe behind"
    compgen -G "$bld/release/MeterlynSetup-*" >/dev/null && fail "$1 left a release behind"
    grep -F "Signing failed: " "$work/case.log" | grep -qF "$2" || fail "$1: the build's \"Signing failed: \" line does not say \"$2\""
}
kept() { # kept WHAT: a copy of the installer just built, for the comparisons with the plain build
    mkdir -p "$work/$1"
    cp "$exe" "$work/$1/MeterlynSetup.exe"
}

# 1. PKCS#12 file named by the environment at configure time; the password in the environment of the
# build step only.
METERLYN_SIGN_PKCS12="$work/signer.p12" configure || { cat "$log"; exit 1; }
METERLYN_SIGN_PASSWORD=$(cat "$pwfile") build || { fail "signed build (PKCS#12)"; tail -20 "$log"; exit 1; }
verify "PKCS#12" "$exe"
says "PKCS#12" "MeterlynSetup.exe signed by CN=Meterlyn Test Signer, SHA-256 fingerprint $(fingerprint "$work/cert.pem")"
leaks "PKCS#12"
kept signed

# The environment's setting stays in the cache: a later re-configure without it still signs.
configure || fail "re-configure without the environment's settings"
rm -f "$exe"
METERLYN_SIGN_PASSWORD=$(cat "$pwfile") build || fail "signed build after a re-configure"
verify "PKCS#12 after a re-configure" "$exe"

# 2. Certificate and encrypted key, the password in a file, a time stamp from the local server.
# Changing the settings re-signs.
configure -DMETERLYN_SIGN_PKCS12= -DMETERLYN_SIGN_CERT="$work/cert.pem" -DMETERLYN_SIGN_KEY="$work/key.pem" \
    -DMETERLYN_SIGN_PASSWORD_FILE="$pwfile" -DMETERLYN_SIGN_TIMESTAMP_URL="$tsa_url" || { tail -20 "$log"; exit 1; }
build || fail "signed build (certificate and key)"
verify "certificate and key" "$exe"
leaks "certificate and key"
if out=$(osslsigncode verify -CAfile "$work/cert.pem" -TSA-CAfile "$work/tsa.crt" -in "$exe" 2>&1); then
    grep -q "Timestamp Server Signature verification: ok" <<<"$out" || fail "the time stamp does not verify"
    grep -q "Issuer: /CN=Meterlyn Test TSA" <<<"$out" || fail "the time stamp is not the local server's"
else
    fail "the time-stamped signature does not verify"
fi
# A time-stamp server that does not answer fails the signing, and so the build.
configure -DMETERLYN_SIGN_TIMESTAMP_URL="http://127.0.0.1:9/" || fail "configure with a dead time-stamp server"
rm -f "$exe"
build && fail "signing with a dead time-stamp server did not fail the build"
[ -e "$exe" ] && fail "a failed time stamp left $exe behind"
configure -DMETERLYN_SIGN_TIMESTAMP_URL= || fail "configure without a time-stamp server"

# Key files whose certificates are not for signing code now: each fails the build and leaves neither the
# installer nor the release.
for case in "server|the certificate of CN=Meterlyn Server is not for code signing: its extended key usage leaves out code signing (1.3.6.1.5.5.7.3.3)" \
    "expired|the certificate of CN=Meterlyn expired Signer is valid from 2020-01-01 00:00:00 UTC to 2020-02-01 00:00:00 UTC, not now" \
    "future|the certificate of CN=Meterlyn future Signer is valid from 2099-01-01 00:00:00 UTC to 2099-02-01 00:00:00 UTC, not now"; do
    name=${case%%|*} why=${case#*|}
    configure -DMETERLYN_SIGN_CERT="$work/$name.pem" -DMETERLYN_SIGN_KEY="$work/$name.key" -DMETERLYN_SIGN_PASSWORD_FILE= ||
        fail "configure with the key file $name"
    : >"$work/case.log"
    scratch_log="$work/case.log" scratch_build "$bld" release && fail "signing with the certificate $name did not fail the build"
    cat "$work/case.log" >>"$log"
    failed "signing with the certificate $name" "$why"
done
configure -DMETERLYN_SIGN_CERT="$work/cert.pem" -DMETERLYN_SIGN_KEY="$work/key.pem" || fail "configure with the key file again"

# 3. A wrong password: the build fails, says so, and no unsigned installer is left in its place.
configure -DMETERLYN_SIGN_PASSWORD_FILE= >/dev/null || fail "configure without the password file"
rm -f "$exe" # forces the link and so the signing step
if METERLYN_SIGN_PASSWORD="not the password" build; then
    fail "a wrong password did not fail the build"
fi
[ -e "$exe" ] && fail "a failed signing left $exe behind"
grep -q "Signing failed" "$log" || fail "a failed signing is not reported in the build output"
grep -qF "not the password" "$log" && fail "the wrong password was printed in the build output"
leaks "wrong password"

# 4. A password given as a cache variable is refused, and not kept in CMakeCache.txt.
if configure -DMETERLYN_SIGN_PASSWORD="$(cat "$pwfile")"; then fail "a password cache variable was accepted"; fi
grep -qaFf "$pwfile" "$bld/CMakeCache.txt" && fail "the password cache variable stayed in CMakeCache.txt"
leaks "password cache variable"

# 5. A key in a token, through a pkcs11: URI; the PIN in the environment of the build step only, the
# build's commands printed. The URI stays a URI in the cache (no file path made of it).
configure -DMETERLYN_SIGN_CERT="$work/token-cert.pem" -DMETERLYN_SIGN_KEY="$token_key" \
    -DMETERLYN_SIGN_PKCS11_MODULE="$token_module" || { fail "configure with a token"; tail -20 "$log"; exit 1; }
grep -qxF "METERLYN_SIGN_KEY:STRING=$token_key" "$bld/CMakeCache.txt" || fail "the token's URI is not kept as it is in the cache"
rm -f "$exe"
METERLYN_SIGN_PASSWORD=$(cat "$pinfile") VERBOSE=1 scratch_build "$bld" release || { fail "signed build (token)"; tail -20 "$log"; }
verify "token" "$exe" "$work/token-cert.pem"
says "token" "MeterlynSetup.exe signed by CN=Meterlyn Token Signer, SHA-256 fingerprint $(fingerprint "$work/token-cert.pem"): the certificate in METERLYN_SIGN_CERT"
released "token"
leaks "token" "$pinfile"
kept token
# A wrong PIN fails the build and leaves neither the installer nor the release just made.
rm -f "$exe"
if METERLYN_SIGN_PASSWORD="0000wrong" build; then fail "a wrong PIN did not fail the build"; fi
[ -e "$exe" ] && fail "a failed signing with a token left $exe behind"
compgen -G "$bld/release/MeterlynSetup-*" >/dev/null && fail "a failed signing with a token left a release behind"
grep -qF "0000wrong" "$log" && fail "the wrong PIN was printed in the build output"

# 6. A signing command that signs in place, its secret from the build's environment: without a
# certificate named, the build says whose signature it made; with the right one named, the release.
configure -DMETERLYN_SIGN_CERT= -DMETERLYN_SIGN_KEY= -DMETERLYN_SIGN_PKCS11_MODULE= \
    -DMETERLYN_SIGN_COMMAND="$work/signer;sign" || { fail "configure with a signing command"; tail -20 "$log"; exit 1; }
: >"$work/case.log"
SIGNER_SECRET=$(cat "$pwfile") scratch_log="$work/case.log" scratch_build "$bld" || fail "signed build (command, no certificate named)"
cat "$work/case.log" >>"$log"
says "command, no certificate named" "MeterlynSetup.exe signed by CN=Meterlyn Test Signer, SHA-256 fingerprint $(fingerprint "$work/cert.pem") (METERLYN_SIGN_CERT names no certificate" "$work/case.log"
configure -DMETERLYN_SIGN_CERT="$work/cert.pem" || { fail "configure with a signing command and its certificate"; tail -20 "$log"; exit 1; }
: >"$work/case.log"
SIGNER_SECRET=$(cat "$pwfile") VERBOSE=1 scratch_log="$work/case.log" scratch_build "$bld" release || { fail "signed build (command)"; tail -20 "$work/case.log"; }
cat "$work/case.log" >>"$log"
verify "command" "$exe"
says "command" "signed by CN=Meterlyn Test Signer, SHA-256 fingerprint $(fingerprint "$work/cert.pem"): the certificate in METERLYN_SIGN_CERT" "$work/case.log"
released "command"
leaks "command"
kept command
# Signing commands that do more or less than sign, or sign with another certificate than the one named or
# with a weak digest: each fails the build, says why, and leaves neither the installer nor the release.
for case in "byte|the signer changed more than the signature" "nothing|the file is not signed" \
    "after|the signature's digest is not that of this file's bytes" \
    "other|Signing failed: signed by CN=Meterlyn Other Signer, not by the certificate in METERLYN_SIGN_CERT" \
    "sha1|the file's digest is SHA-1, not SHA-256 or stronger" "md5|the file's digest is MD5, not SHA-256 or stronger"; do
    how=${case%%|*} why=${case#*|}
    configure -DMETERLYN_SIGN_COMMAND="$work/signer;$how" || fail "configure with the signing command $how"
    : >"$work/case.log"
    if SIGNER_SECRET=$(cat "$pwfile") scratch_log="$work/case.log" scratch_build "$bld" release; then
        fail "the signing command $how did not fail the build"
    fi
    cat "$work/case.log" >>"$log"
    failed "the signing command $how" "$why"
done
leaks "failing signing commands"

# 7. Settings that do not go together are refused at configure time, and so is a PIN inside the URI,
# which is not kept in the cache either.
refused() { # refused WHAT WHY CMAKE-ARGUMENTS...: configuring with these fails, says WHY and keeps no PIN
    : >"$work/case.log"
    if scratch_log="$work/case.log" configure "${@:3}"; then fail "configure accepted $1"; fi
    cat "$work/case.log" >>"$log"
    # CMake wraps a message's lines.
    tr -s ' \n' ' ' <"$work/case.log" | grep -qF "$2" || fail "configure with $1 does not say \"$2\""
    leaks "$1" "$pinfile"
    configure -DMETERLYN_SIGN_CERT= -DMETERLYN_SIGN_KEY= -DMETERLYN_SIGN_PKCS11_MODULE= -DMETERLYN_SIGN_COMMAND= ||
        fail "configure without signing after $1"
}
refused "a signing command and a key" "leave out METERLYN_SIGN_KEY" \
    -DMETERLYN_SIGN_COMMAND="$work/signer;sign" -DMETERLYN_SIGN_KEY="$work/key.pem"
refused "a token's key without its library" "name the token's PKCS#11 library in METERLYN_SIGN_PKCS11_MODULE" \
    -DMETERLYN_SIGN_CERT="$work/token-cert.pem" -DMETERLYN_SIGN_KEY="$token_key"
refused "a PKCS#11 library with a key file" "goes with a key in a token" \
    -DMETERLYN_SIGN_CERT="$work/cert.pem" -DMETERLYN_SIGN_KEY="$work/key.pem" -DMETERLYN_SIGN_PKCS11_MODULE="$token_module"
# The PIN wherever it stands in the URI, and the attribute's name as a reader of the URI might take it.
pin=$(cat "$pinfile")
for uri in "pkcs11:pin-value=$pin;token=meterlyn-test;object=release;type=private" "$token_key;pin-value=$pin" \
    "$token_key?pin-value=$pin" "$token_key?module-name=softhsm2&pin-value=$pin" "pkcs11:PIN-VALUE=$pin;token=meterlyn-test" \
    "pkcs11:pin%2Dvalue=$pin;token=meterlyn-test" "pkcs11:token=meterlyn-test;%70in-value=$pin"; do
    refused "a PIN in the URI ${uri%%"$pin"*}" "METERLYN_SIGN_KEY must not carry the PIN" -DMETERLYN_SIGN_CERT="$work/token-cert.pem" \
        -DMETERLYN_SIGN_KEY="$uri" -DMETERLYN_SIGN_PKCS11_MODULE="$token_module"
done
refused "a PIN in a signing command's URI" "METERLYN_SIGN_COMMAND must not carry the PIN" \
    -DMETERLYN_SIGN_COMMAND="$work/signer;sign;--key;pkcs11:pin-value=$pin;token=meterlyn-test"

# 8. No signing settings: the plain build again (that it matches a build made elsewhere is the
# reproducibility check's part).
configure -DMETERLYN_SIGN_CERT= -DMETERLYN_SIGN_KEY= -DMETERLYN_SIGN_PKCS11_MODULE= -DMETERLYN_SIGN_COMMAND= ||
    fail "configure without signing"
build || fail "unsigned build"
osslsigncode verify -in "$exe" >/dev/null 2>&1 && fail "the build without signing settings is signed"
# The signature is all that signing adds, in each way: removed again, the plain build is left.
for kind in signed token command; do
    cmp -s "$exe" "$work/$kind/MeterlynSetup.exe" && fail "the installer signed ($kind) equals the unsigned one"
    osslsigncode remove-signature -in "$work/$kind/MeterlynSetup.exe" -out "$work/stripped.exe" >/dev/null
    cmp -s "$work/stripped.exe" "$exe" || fail "the installer signed ($kind) without its signature differs from the plain build"
    rm -f "$work/stripped.exe"
done

# 9. The installers signed with a PKCS#12 file and in a token, each installed by clicks under Wine
# (so the installer's own check of its file holds): the installed 卸载.exe is its byte copy and its
# signature verifies.
if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
    echo "FAIL: no Wine session (WINEPREFIX, DISPLAY): run through ./test"
    exit 1
fi
for case in "signed|$work/cert.pem" "token|$work/token-cert.pem"; do
    kind=${case%%|*} cert=${case#*|}
    rm -rf "$work/kept"
    mkdir -p "$work/kept"
    if ! METERLYN_BIN="$work/$kind" METERLYN_KEEP_INSTALL="$work/kept" \
        wine "$bin/e2e_installedcopies.exe" </dev/null; then
        fail "the installer signed ($kind) did not install end to end"
    fi
    if [ -e "$work/kept/卸载.exe" ]; then
        cmp -s "$work/kept/卸载.exe" "$work/$kind/MeterlynSetup.exe" || fail "the installed 卸载.exe is not the installer signed ($kind)"
        verify "installed 卸载.exe ($kind)" "$work/kept/卸载.exe" "$cert"
    else
        fail "no installed 卸载.exe came back (signed: $kind)"
    fi
done
# 10. The signed installer damaged after signing: the signature is left out of the installer's own check,
# the rest is not.
if ! METERLYN_BIN="$work/signed" wine "$bin/e2e_integrity.exe" --gtest_filter='DamagedInstaller.SaysSoAndWritesNothing' \
    </dev/null; then
    fail "a damaged copy of the signed installer was not refused"
fi
[ "$status" = 0 ] && echo "signing: PKCS#12, certificate+key, token and command builds verified; installed 卸载.exe verified"
exit "$status"
