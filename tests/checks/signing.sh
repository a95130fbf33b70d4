#!/usr/bin/env bash
# Signing the installer at build time with a throwaway self-signed certificate: by PKCS#12 file named in
# the environment with the password in the build's environment (still signing after a re-configure
# without that environment), and by certificate and encrypted key with a password file and a time stamp
# from a local RFC 3161 server. Each signed file verifies with osslsigncode (SHA-256); the password never
# lands in the build folder or the build's output, not even when signing fails; a wrong password or a
# dead time-stamp server leaves no unsigned installer behind; a password given as a cache variable is
# refused and not kept; without signing settings the build is the plain one again, and the signed file
# minus its signature is that plain file. Then the signed installer installs end to end under Wine (the
# installedcopies UI test) and the installed 卸载.exe carries the same, valid signature; copies of it damaged
# after signing say so and write nothing (the integrity UI test's damaged copies).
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
leaks() { # leaks WHAT: the password must appear in no file of the build folder and not in the output
    if grep -rqaFf "$pwfile" "$bld" "$log"; then fail "$1: the password is in $(grep -rlaFf "$pwfile" "$bld" "$log" | head -3 | tr '\n' ' ')"; fi
}
verify() { # verify WHAT FILE: a valid SHA-256 Authenticode signature by the test certificate
    local out
    if ! out=$(osslsigncode verify -CAfile "$work/cert.pem" -in "$2" 2>&1); then
        fail "$1: the signature does not verify"
        echo "$out" | tail -5
        return
    fi
    grep -q "Message digest algorithm  : SHA256" <<<"$out" || fail "$1: not a SHA-256 signature"
    grep -q "Subject: /CN=Meterlyn Test Signer" <<<"$out" || fail "$1: not signed by the test certificate"
    grep -q "Signature verification: ok" <<<"$out" || fail "$1: osslsigncode did not report the signature ok"
}

# 1. PKCS#12 file named by the environment at configure time; the password in the environment of the
# build step only.
METERLYN_SIGN_PKCS12="$work/signer.p12" configure || { cat "$log"; exit 1; }
METERLYN_SIGN_PASSWORD=$(cat "$pwfile") build || { fail "signed build (PKCS#12)"; tail -20 "$log"; exit 1; }
verify "PKCS#12" "$exe"
leaks "PKCS#12"
mkdir -p "$work/signed"
cp "$exe" "$work/signed/MeterlynSetup.exe"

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

# 5. No signing settings: the plain build again (that it matches a build made elsewhere is the
# reproducibility check's part).
configure -DMETERLYN_SIGN_CERT= -DMETERLYN_SIGN_KEY= || fail "configure without signing"
build || fail "unsigned build"
osslsigncode verify -in "$exe" >/dev/null 2>&1 && fail "the build without signing settings is signed"
cmp -s "$exe" "$work/signed/MeterlynSetup.exe" && fail "the signed installer equals the unsigned one"
# The signature is all that signing adds: removed again, the plain build is left.
osslsigncode remove-signature -in "$work/signed/MeterlynSetup.exe" -out "$work/stripped.exe" >/dev/null
cmp -s "$work/stripped.exe" "$exe" || fail "the signed installer without its signature differs from the plain build"

# 6. The signed installer, installed by clicks under Wine: the installed 卸载.exe is its byte copy and
# its signature verifies.
if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
    echo "FAIL: no Wine session (WINEPREFIX, DISPLAY): run through ./test"
    exit 1
fi
mkdir -p "$work/kept"
if ! METERLYN_BIN="$work/signed" METERLYN_KEEP_INSTALL="$work/kept" \
    wine "$bin/e2e_installedcopies.exe" </dev/null; then
    fail "the signed installer did not install end to end"
fi
if [ -e "$work/kept/卸载.exe" ]; then
    cmp -s "$work/kept/卸载.exe" "$work/signed/MeterlynSetup.exe" || fail "the installed 卸载.exe is not the signed installer"
    verify "installed 卸载.exe" "$work/kept/卸载.exe"
else
    fail "no installed 卸载.exe came back"
fi
# 7. The signed installer damaged after signing: the signature is left out of the installer's own check,
# the rest is not.
if ! METERLYN_BIN="$work/signed" wine "$bin/e2e_integrity.exe" --gtest_filter='DamagedInstaller.SaysSoAndWritesNothing' \
    </dev/null; then
    fail "a damaged copy of the signed installer was not refused"
fi
[ "$status" = 0 ] && echo "signing: PKCS#12 and certificate+key builds verified; installed 卸载.exe verified"
exit "$status"
