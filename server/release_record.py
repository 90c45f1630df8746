"""The signed release record of a package type, and the Ed25519 keys that sign it.

A record is UTF-8 text, every line ending in "\\n", in this order:

    kelvarin-release 1
    type=<package type>
    version=<the package's MD5 hex, as the md5 action answers>
    serial=<decimal, 1 on the first publish of the type, +1 on every publish after>
    expires=<YYYY-MM-DDTHH:MM:SSZ in UTC, or never>
    file=<the package's server path, as the file action answers>
    size=<the package's size in bytes>
    sha256=<the package's SHA-256, lowercase hex>
    text=<the update text, as the text action answers for the type>
    app_version=<X.Y.Z>                        launcher types only: the launcher version it holds
    chunks=<sha256 hex> <size> <path>          the chunk store's top index, when one was written
    entry=<sha256 hex> <size> <mode> <name>    one per file entry, sorted by the name's UTF-8 bytes
    mirror=<base URL>                          any number, in the order the launcher tries them
    signature=<base64 of a 64-byte Ed25519 signature>     one or more, always last

An entry's sha256 and size are of its unpacked content; its mode is the rwx bits the zip records
(the only ones the launcher applies) as three octal digits, e.g. 755; its name is the rest of
the line, spaces included. Folder entries have no line. Every signature covers the bytes of all
lines before the first signature line, so more signatures can be added without touching them.

Secret keys are PKCS#8 PEM files ("BEGIN PRIVATE KEY", unencrypted); a public key is written
as the base64 of its 32 raw bytes, the form the launcher's build takes.
"""

import base64
import datetime
import hashlib
import re
import zipfile

try:
    from cryptography.exceptions import UnsupportedAlgorithm
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
except ImportError:  # a publish without keys needs no signing library
    serialization = None

MAGIC = "kelvarin-release 1\n"
SIGNATURE_PREFIX = b"signature="
NEVER = "never"


class RecordError(Exception):
    pass


def require_crypto():
    if serialization is None:
        raise RecordError("signing needs python3-cryptography (run scripts/install-deps)")


def new_secret_key_pem():
    """(PEM bytes of a new secret key, its public key text)."""
    require_crypto()
    key = Ed25519PrivateKey.generate()
    pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                            serialization.NoEncryption())
    return pem, public_key_text(key)


def public_key_text(key):
    raw = key.public_key().public_bytes(serialization.Encoding.Raw,
                                        serialization.PublicFormat.Raw)
    return base64.b64encode(raw).decode("ascii")


def load_secret_key(path):
    require_crypto()
    try:
        with open(path, "rb") as stream:
            pem = stream.read()
    except OSError as error:
        raise RecordError(f"cannot read the key {path}: {error.strerror or error}")
    try:
        key = serialization.load_pem_private_key(pem, password=None)
    except (ValueError, TypeError, UnsupportedAlgorithm):
        raise RecordError(f"not an unencrypted PEM secret key: {path}")
    if not isinstance(key, Ed25519PrivateKey):
        raise RecordError(f"not an Ed25519 key: {path}")
    return key


def expiry_text(days, now=None):
    if days is None:
        return NEVER
    now = now or datetime.datetime.now(datetime.timezone.utc)
    return (now + datetime.timedelta(days=days)).strftime("%Y-%m-%dT%H:%M:%SZ")


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def entry_lines(package_path):
    """The entry lines of a package, read back from the zip itself so they describe exactly
    what the launcher will unpack."""
    lines = []
    with zipfile.ZipFile(package_path) as archive:
        for info in archive.infolist():
            if info.is_dir():
                continue
            if any(ord(c) < 0x20 or c == "\x7f" for c in info.filename):
                raise RecordError(f"control character in a package entry name: {info.filename!r}")
            digest = hashlib.sha256()
            with archive.open(info) as stream:
                for block in iter(lambda: stream.read(1 << 20), b""):
                    digest.update(block)
            mode = (info.external_attr >> 16) & 0o777
            lines.append((info.filename.encode("utf-8"),
                          f"entry={digest.hexdigest()} {info.file_size} {mode:03o} "
                          f"{info.filename}\n"))
    lines.sort(key=lambda pair: pair[0])
    return [line for _, line in lines]


def mirror_line(base):
    """A mirror line: the package is also at <base>/<file>. base is an http:// or https:// URL
    of printable ASCII without white space, query or fragment."""
    if not re.fullmatch(r"https?://[A-Za-z0-9._-]+(:[0-9]{1,5})?(/[!-~]*)?", base) or any(c in base for c in "?#"):
        raise RecordError(f"not an http:// or https:// base URL for a mirror: {base!r}")
    return f"mirror={base}\n"


def chunks_line(top):
    """The line naming a chunk store's top index: top is (sha256 hex, size, server path)."""
    digest, size, path = top
    if not re.fullmatch(r"[0-9a-f]{64}", digest) or not re.fullmatch(r"/[!-~]+", path):
        raise RecordError(f"not a chunk store's top index: {top!r}")
    return f"chunks={digest} {int(size)} {path}\n"


def unsigned_record(fields, package_path, mirrors=(), extra=None, chunks=None):
    """The signed part of a record: fields holds type, version, serial, expires, file, size,
    sha256 and text, none of them with a line end; mirrors are base URLs, in order; extra, more
    fields (name: value) written after text, in their order; chunks names the chunk store's top
    index (see chunks_line), when there is one."""
    head = [MAGIC]
    extra = extra or {}
    for name in ("type", "version", "serial", "expires", "file", "size", "sha256", "text", *extra):
        value = str(fields[name] if name in fields else extra[name])
        if "\n" in value or "\r" in value:
            raise RecordError(f"line end in the record's {name}")
        head.append(f"{name}={value}\n")
    if chunks:
        head.append(chunks_line(chunks))
    return "".join(head + entry_lines(package_path) + [mirror_line(base) for base in mirrors]).encode("utf-8")


def signature_line(key, signed):
    return SIGNATURE_PREFIX + base64.b64encode(key.sign(signed)) + b"\n"


def signed_record(signed, keys, existing=b""):
    """signed, then the existing signature lines, then one per key not already among them."""
    lines = existing.splitlines(keepends=True)
    for key in keys:
        line = signature_line(key, signed)
        if line not in lines:  # Ed25519 signatures are deterministic: the same key, the same line
            lines.append(line)
    return signed + b"".join(lines)


def split_record(record):
    """(signed part, signature lines) of a record this module wrote."""
    if not record.startswith(MAGIC.encode()):
        raise RecordError("not a release record")
    start = record.find(b"\n" + SIGNATURE_PREFIX)
    if start < 0 or not record.endswith(b"\n"):
        raise RecordError("release record without a signature")
    signed, signatures = record[:start + 1], record[start + 1:]
    if any(not line.startswith(SIGNATURE_PREFIX) for line in signatures.splitlines()):
        raise RecordError("release record with lines after its signatures")
    return signed, signatures


def record_field(signed, name):
    prefix = name.encode() + b"="
    for line in signed.split(b"\n"):
        if line.startswith(prefix):
            return line[len(prefix):].decode("utf-8")
    return None
