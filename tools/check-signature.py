#!/usr/bin/env python3
"""Checks that a signed PE32+ file carries one well-formed Authenticode signature of its own bytes, and
that it is the signature meant.

    check-signature.py EXE [CERTIFICATE]

Well formed means: the certificate table is one WIN_CERTIFICATE (revision 2.0, PKCS#7 signed data) that
ends the file; its PKCS#7 SignedData holds Authenticode's indirect data, whose digest is the one
computed here over the file (all but the header checksum, the certificate table's directory entry and
the table); one signer, whose signed attributes name that content and its digest; and the signer's
signature over those attributes holds against the certificate the signature itself carries for it.
Whether that certificate chains to a trusted root is not checked: that is the verifying system's part
(a test certificate chains to nothing), and the tools that check it cannot check the rest without it.

The signature meant: both digests (the file's and the signer's) SHA-256 or stronger; the signer's
certificate, when it has an extended key usage, made for code signing, and valid now (Windows judges a
signature without a time stamp when it checks it, one with a time stamp at the stamp's time); and, when
CERTIFICATE (PEM or DER, the signing certificate first) is given, that certificate: the same DER, the
same SHA-256 fingerprint. Prints whose signature it is: the signer's subject and its certificate's
fingerprint.

Exit status: 1 when the signature is not well formed, 3 when it is well formed but not the one meant
(the reason alone on the standard error).
"""
import datetime
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

from peimage import CERTIFICATE_ENTRY, CHECKSUM_FIELD, optional_header

SIGNED_DATA = "1.2.840.113549.1.7.2"
INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
CONTENT_TYPE = "1.2.840.113549.1.9.3"
MESSAGE_DIGEST = "1.2.840.113549.1.9.4"
DIGESTS = {"1.2.840.113549.2.5": "md5", "1.3.14.3.2.26": "sha1", "2.16.840.1.101.3.4.2.1": "sha256",
           "2.16.840.1.101.3.4.2.2": "sha384", "2.16.840.1.101.3.4.2.3": "sha512"}
WEAK_DIGESTS = {"md5": "MD5", "sha1": "SHA-1"}
EXTENDED_KEY_USAGE = "2.5.29.37"
CODE_SIGNING = "1.3.6.1.5.5.7.3.3"


class Malformed(Exception):
    pass


class Refused(Exception):
    """A well-formed signature that is not the one meant."""


def element(data, pos, end):
    """One DER element at data[pos:end]: (tag, start of its value, end of its value)."""
    if pos + 2 > end:
        raise Malformed("the signature is cut short")
    tag, size = data[pos], data[pos + 1]
    pos += 2
    if size & 0x80:
        count = size & 0x7F
        if count == 0 or count > 4 or pos + count > end:
            raise Malformed("a length in the signature is not DER")
        size = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    if pos + size > end:
        raise Malformed("the signature is cut short")
    return tag, pos, pos + size


def children(data, start, end):
    """The elements one after another in data[start:end], each as element() gives it, with its own start."""
    out = []
    while start < end:
        tag, value, stop = element(data, start, end)
        out.append((tag, start, value, stop))
        start = stop
    return out


def expect(parts, index, tag, what):
    if index >= len(parts) or parts[index][0] != tag:
        raise Malformed(f"the signature has no {what} where PKCS#7 puts it")
    return parts[index]


def oid(data, part):
    _, _, value, stop = part
    raw = data[value:stop]
    if not raw:
        raise Malformed("an empty object identifier")
    numbers, n = [raw[0] // 40, raw[0] % 40], 0
    for b in raw[1:]:
        n = (n << 7) | (b & 0x7F)
        if not b & 0x80:
            numbers.append(n)
            n = 0
    return ".".join(map(str, numbers))


def digest_of(data, algorithm_part):
    """The hashlib name of the algorithm in an AlgorithmIdentifier."""
    name = DIGESTS.get(oid(data, children(data, algorithm_part[2], algorithm_part[3])[0]))
    if not name:
        raise Malformed("the signature uses a digest algorithm other than MD5, SHA-1 or SHA-2")
    return name


def table(data):
    """The PKCS#7 bytes of the file's one WIN_CERTIFICATE, and the length of the file it signs."""
    optional = optional_header(data)
    at, size = struct.unpack_from("<II", data, optional + CERTIFICATE_ENTRY)
    if not at and not size:
        raise Malformed("the file is not signed")
    if at + size != len(data) or at % 8:
        raise Malformed("the certificate table does not end the file")
    length, revision, kind = struct.unpack_from("<IHH", data, at)
    if revision != 0x0200 or kind != 0x0002:
        raise Malformed("the certificate table's entry is not an Authenticode PKCS#7 signature")
    if length < 8 or at + (length + 7) // 8 * 8 != len(data):
        raise Malformed("the certificate table holds more than one signature or a wrong length")
    pkcs7 = bytes(data[at + 8:at + length])
    _, _, stop = element(pkcs7, 0, len(pkcs7))
    if any(pkcs7[stop:]):
        raise Malformed("bytes follow the signature in its certificate table entry")
    return pkcs7[:stop], optional, at


def check(data):
    """Checks the form; returns the signer's certificate (DER) and the file's and the signer's digests."""
    p7, optional, signed_length = table(data)
    info = children(p7, *element(p7, 0, len(p7))[1:])
    if oid(p7, expect(info, 0, 0x06, "content type")) != SIGNED_DATA:
        raise Malformed("the signature is not PKCS#7 signed data")
    wrapped = expect(info, 1, 0xA0, "signed data")
    signed = children(p7, *element(p7, wrapped[2], wrapped[3])[1:])
    content = children(p7, *expect(signed, 2, 0x30, "content")[2:])
    if oid(p7, expect(content, 0, 0x06, "content type")) != INDIRECT_DATA:
        raise Malformed("the signed content is not Authenticode's indirect data")
    _, _, indirect_value, indirect_end = children(p7, *expect(content, 1, 0xA0, "content")[2:])[0]
    indirect = children(p7, indirect_value, indirect_end)
    digest_info = children(p7, *expect(indirect, 1, 0x30, "file digest")[2:])
    algorithm = digest_of(p7, expect(digest_info, 0, 0x30, "digest algorithm"))
    stated = p7[digest_info[1][2]:digest_info[1][3]]

    checksum, entry = optional + CHECKSUM_FIELD, optional + CERTIFICATE_ENTRY
    file_digest = hashlib.new(algorithm)
    for piece in (data[:checksum], data[checksum + 4:entry], data[entry + 8:signed_length]):
        file_digest.update(piece)
    if file_digest.digest() != stated:
        raise Malformed("the signature's digest is not that of this file's bytes")

    certificates = [part for part in signed[3:] if part[0] == 0xA0]
    if not certificates:
        raise Malformed("the signature carries no certificate")
    certificates = children(p7, certificates[0][2], certificates[0][3])
    signers = children(p7, *signed[-1][2:]) if signed[-1][0] == 0x31 else []
    if len(signers) != 1:
        raise Malformed(f"the signature has {len(signers)} signers, not one")
    signer = children(p7, *signers[0][2:])
    issuer_serial = expect(signer, 1, 0x30, "signer's certificate")
    signer_digest = digest_of(p7, expect(signer, 2, 0x30, "signer's digest algorithm"))
    attributes = expect(signer, 3, 0xA0, "signed attributes")
    signature = expect(signer, 5, 0x04, "signature value")

    found = {}
    for attribute in children(p7, attributes[2], attributes[3]):
        kind, values = children(p7, attribute[2], attribute[3])
        found[oid(p7, kind)] = children(p7, values[2], values[3])[0]
    if CONTENT_TYPE not in found or oid(p7, found[CONTENT_TYPE]) != INDIRECT_DATA:
        raise Malformed("the signed attributes do not name Authenticode's indirect data")
    # The signed digest is over the content's value, without its own tag and length.
    content_digest = hashlib.new(signer_digest, p7[indirect_value:indirect_end]).digest()
    if MESSAGE_DIGEST not in found or p7[found[MESSAGE_DIGEST][2]:found[MESSAGE_DIGEST][3]] != content_digest:
        raise Malformed("the signed attributes' digest is not that of the signed content")

    wanted = p7[issuer_serial[2]:issuer_serial[3]]
    for cert in certificates:
        tbs = children(p7, *children(p7, cert[2], cert[3])[0][2:])
        first = 1 if tbs[0][0] == 0xA0 else 0
        if p7[tbs[first + 2][1]:tbs[first + 2][3]] + p7[tbs[first][1]:tbs[first][3]] == wanted:
            certificate = p7[cert[1]:cert[3]]
            break
    else:
        raise Malformed("the signer's certificate is not in the signature")
    # Signed attributes are signed as a SET, though stored under an implicit tag.
    verify(certificate, b"\x31" + p7[attributes[1] + 1:attributes[3]], p7[signature[2]:signature[3]], signer_digest)
    return certificate, algorithm, signer_digest


def verify(certificate, signed, signature, digest):
    """openssl's check of a signature (RSA or ECDSA) over bytes, by the key of a DER certificate."""
    with tempfile.TemporaryDirectory() as folder:
        files = {}
        for name, content in (("cert", certificate), ("signed", signed), ("signature", signature)):
            files[name] = os.path.join(folder, name)
            with open(files[name], "wb") as f:
                f.write(content)
        key = subprocess.run(["openssl", "x509", "-inform", "DER", "-in", files["cert"], "-pubkey", "-noout"],
                             capture_output=True)
        if key.returncode:
            raise Malformed("the signer's certificate cannot be read")
        files["key"] = os.path.join(folder, "key")
        with open(files["key"], "wb") as f:
            f.write(key.stdout)
        if subprocess.run(["openssl", "dgst", "-" + digest, "-verify", files["key"], "-signature", files["signature"],
                           files["signed"]], capture_output=True).returncode:
            raise Malformed("the signer's signature does not hold against its certificate")


def fields(certificate):
    """The parts of a DER certificate's TBSCertificate after its version: serial, signature algorithm,
    issuer, validity, subject, key, then the optional ones."""
    tbs = children(certificate, *children(certificate, *element(certificate, 0, len(certificate))[1:])[0][2:])
    return tbs[1:] if tbs[0][0] == 0xA0 else tbs


def moment(certificate, part):
    """A certificate's UTCTime or GeneralizedTime, in UTC."""
    text = bytes(certificate[part[2]:part[3]]).decode("ascii")
    if part[0] == 0x17:  # two-digit years: 50 to 99 are 19xx
        text = ("19" if text[:2] >= "50" else "20") + text
    return datetime.datetime.strptime(text, "%Y%m%d%H%M%SZ").replace(tzinfo=datetime.timezone.utc)


def usages(certificate, parts):
    """The extended key usages of a certificate, or None when it has none (and so is not limited)."""
    extensions = [part for part in parts[6:] if part[0] == 0xA3]
    if not extensions:
        return None
    for extension in children(certificate, *children(certificate, *extensions[0][2:])[0][2:]):
        values = children(certificate, extension[2], extension[3])
        if oid(certificate, values[0]) == EXTENDED_KEY_USAGE:
            _, start, stop = element(certificate, values[-1][2], values[-1][3])
            return {oid(certificate, usage) for usage in children(certificate, start, stop)}
    return None


def openssl_x509(arguments, what, certificate=None):
    out = subprocess.run(["openssl", "x509"] + arguments, input=certificate, capture_output=True)
    if out.returncode or not out.stdout:
        raise Refused(f"openssl cannot read {what}")
    return out.stdout


def first_certificate(path):
    """The first certificate in a PEM or DER file, as DER."""
    try:
        return openssl_x509(["-in", path, "-outform", "DER"], path)
    except Refused:
        return openssl_x509(["-inform", "DER", "-in", path, "-outform", "DER"], f"a certificate in {path}")


def subject(certificate):
    text = openssl_x509(["-inform", "DER", "-noout", "-subject", "-nameopt", "RFC2253,-esc_msb"],
                        "the signer's certificate", certificate).decode("utf-8", "replace").strip()
    return text.removeprefix("subject=") or "a certificate without a subject"


def judge(certificate, digests, wanted, now):
    """Refuses a well-formed signature that is not the one meant (see above)."""
    who = subject(certificate)
    if wanted is not None and hashlib.sha256(certificate).digest() != hashlib.sha256(wanted).digest():
        raise Refused(f"signed by {who}, not by the certificate in METERLYN_SIGN_CERT")
    for what, digest in zip(("the file's digest", "the signer's digest"), digests):
        if digest in WEAK_DIGESTS:
            raise Refused(f"{what} is {WEAK_DIGESTS[digest]}, not SHA-256 or stronger")
    parts = fields(certificate)
    kept = usages(certificate, parts)
    if kept is not None and CODE_SIGNING not in kept:
        raise Refused(f"the certificate of {who} is not for code signing: its extended key usage leaves out "
                      f"code signing ({CODE_SIGNING})")
    since, until = (moment(certificate, part) for part in children(certificate, *parts[3][2:]))
    if not since <= now <= until:
        shown = (f"{t:%Y-%m-%d %H:%M:%S} UTC" for t in (since, until, now))
        raise Refused("the certificate of {} is valid from {} to {}, not now ({})".format(who, *shown))
    return who


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: check-signature.py EXE [CERTIFICATE]")
    try:
        certificate, *digests = check(bytearray(open(sys.argv[1], "rb").read()))
        wanted = first_certificate(sys.argv[2]) if len(sys.argv) == 3 else None
        # The clock, not the source's date: the signature must hold when Windows checks it.
        who = judge(certificate, digests, wanted, datetime.datetime.now(datetime.timezone.utc))
    except Refused as e:
        print(e, file=sys.stderr)
        sys.exit(3)
    except (Malformed, ValueError) as e:
        sys.exit(f"check-signature: {sys.argv[1]}: {e}")
    except (IndexError, struct.error):
        sys.exit(f"check-signature: {sys.argv[1]}: the signature is not PKCS#7 as Authenticode lays it out")
    print(f"signed by {who}, SHA-256 fingerprint {hashlib.sha256(certificate).digest().hex(':').upper()}")


if __name__ == "__main__":
    main()
