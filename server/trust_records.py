"""The root record and the timestamp record, beside the release record (release_record.py).

A root record names, for each role, its Ed25519 public keys and how many of them must sign:

    kelvarin-root 1
    version=<decimal, from 1>
    expires=<YYYY-MM-DDTHH:MM:SSZ in UTC, or never>
    root-key=<base64 public key>          one or more, then
    root-threshold=<decimal>
    release-key=<base64 public key>       one or more, then
    release-threshold=<decimal>
    timestamp-key=<base64 public key>     none, or one or more and
    timestamp-threshold=<decimal>
    signature=<base64 of a 64-byte Ed25519 signature>     one or more, always last

Root N+1 is good when a threshold of root N's root keys and a threshold of its own signed it.
A timestamp record, signed by the online timestamp role and short-lived, names the current
release record of every type:

    kelvarin-timestamp 1
    expires=<YYYY-MM-DDTHH:MM:SSZ in UTC>
    release=<type> <serial> <size of the record> <SHA-256 of the record, lowercase hex>
    signature=...

Every signature covers the bytes of all lines before the first signature line.
"""

import base64
import datetime
import hashlib

import release_record
from release_record import RecordError, SIGNATURE_PREFIX

ROOT_MAGIC = b"kelvarin-root 1\n"
TIMESTAMP_MAGIC = b"kelvarin-timestamp 1\n"
ROLES = ("root", "release", "timestamp")
# The launcher reads no root or timestamp record longer than this.
MAX_RECORD_SIZE = 64 * 1024
# The launcher counts at most this many signature lines of a record.
MAX_SIGNATURES = 64

try:
    from cryptography.exceptions import InvalidSignature
    from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
except ImportError:
    Ed25519PublicKey = None


def decode_public_key(text):
    try:
        raw = base64.b64decode(text, validate=True)
    except ValueError:
        raw = b""
    if len(raw) != 32 or base64.b64encode(raw).decode("ascii") != text:
        raise RecordError(f"not the base64 of a 32-byte Ed25519 public key: {text!r}")
    return text


def unsigned_root(version, expires, roles):
    """roles: {role: (list of base64 public keys, threshold)}; root and release are needed."""
    lines = [ROOT_MAGIC.decode(), f"version={version}\n", f"expires={expires}\n"]
    for role in ROLES:
        if role not in roles:
            if role != "timestamp":
                raise RecordError(f"a root needs {role} keys")
            continue
        keys, threshold = roles[role]
        keys = [decode_public_key(key) for key in keys]
        if len(set(keys)) != len(keys):
            raise RecordError(f"a {role} key is listed twice")
        if not 1 <= threshold <= len(keys):
            raise RecordError(f"the {role} threshold must be 1 to {len(keys)}, not {threshold}")
        lines += [f"{role}-key={key}\n" for key in keys] + [f"{role}-threshold={threshold}\n"]
    text = "".join(lines).encode("ascii")
    if len(text) > MAX_RECORD_SIZE // 2:
        raise RecordError("the root record is too long for the launcher")
    return text


def split(record, magic):
    if not record.startswith(magic):
        raise RecordError(f"not a {magic.decode().strip()} record")
    start = record.find(b"\n" + SIGNATURE_PREFIX)
    if start < 0:
        return record, b""
    signed, signatures = record[:start + 1], record[start + 1:]
    if not record.endswith(b"\n") or any(not line.startswith(SIGNATURE_PREFIX)
                                         for line in signatures.splitlines()):
        raise RecordError("lines after the signatures")
    return signed, signatures


def fields(signed):
    """(single fields, {role: [keys]}, {role: threshold}, release lines) of a signed part."""
    single, keys, thresholds, releases = {}, {}, {}, []
    for line in signed.decode("utf-8").split("\n")[1:-1]:
        name, _, value = line.partition("=")
        role = name.rsplit("-", 1)[0]
        if name.endswith("-key") and role in ROLES:
            keys.setdefault(role, []).append(value)
        elif name.endswith("-threshold") and role in ROLES:
            thresholds[role] = int(value)
        elif name == "release":
            releases.append(value)
        else:
            single[name] = value
    return single, keys, thresholds, releases


class Root:
    """A root record read back: version, expiry and roles ({role: (keys, threshold)})."""

    def __init__(self, record):
        self.record = record
        self.signed, self.signatures = split(record, ROOT_MAGIC)
        single, keys, thresholds, _ = fields(self.signed)
        try:
            self.version = int(single["version"])
            self.expires = single["expires"]
        except (KeyError, ValueError):
            raise RecordError("a root record without its version or expiry")
        self.roles = {role: (keys[role], thresholds[role]) for role in ROLES if role in keys}

    def signers(self, role):
        """How many distinct keys of the role signed this record."""
        return count_signers(self.signed, self.signatures, self.roles.get(role, ([], 1))[0])

    def signs(self, role, signed, signatures):
        keys, threshold = self.roles.get(role, ([], 1))
        return bool(keys) and count_signers(signed, signatures, keys) >= threshold


def count_signers(signed, signatures, keys):
    if Ed25519PublicKey is None:
        release_record.require_crypto()
    found = set()
    for line in signatures.splitlines()[:MAX_SIGNATURES]:
        try:
            signature = base64.b64decode(line[len(SIGNATURE_PREFIX):], validate=True)
        except ValueError:
            continue
        for key in keys:
            if key in found:
                continue
            try:
                Ed25519PublicKey.from_public_bytes(base64.b64decode(key)).verify(signature, signed)
            except (InvalidSignature, ValueError):
                continue
            found.add(key)
            break
    return len(found)


def check_next_root(previous, candidate):
    """Raises RecordError unless candidate may follow previous (None for root 1)."""
    if previous is None:
        if candidate.version != 1:
            raise RecordError(f"the first root must be version 1, not {candidate.version}")
    elif candidate.version != previous.version + 1:
        raise RecordError(f"root {candidate.version} does not follow root {previous.version}")
    elif not previous.signs("root", candidate.signed, candidate.signatures):
        raise RecordError(f"root {candidate.version} lacks a threshold of root {previous.version}'s "
                          f"root keys ({candidate_signers(previous, candidate)} of "
                          f"{previous.roles['root'][1]})")
    if not candidate.signs("root", candidate.signed, candidate.signatures):
        raise RecordError(f"root {candidate.version} lacks a threshold of its own root keys "
                          f"({candidate.signers('root')} of {candidate.roles['root'][1]})")


def candidate_signers(previous, candidate):
    return count_signers(candidate.signed, candidate.signatures, previous.roles["root"][0])


def unsigned_timestamp(expires, releases):
    """releases: {type: record bytes}, each a release record as served."""
    lines = [TIMESTAMP_MAGIC.decode(), f"expires={expires}\n"]
    for package_type, record in sorted(releases.items()):
        serial = release_record.record_field(release_record.split_record(record)[0], "serial")
        lines.append(f"release={package_type} {serial} {len(record)} {hashlib.sha256(record).hexdigest()}\n")
    return "".join(lines).encode("utf-8")


def hours_from_now(hours, now=None):
    now = now or datetime.datetime.now(datetime.timezone.utc)
    return (now + datetime.timedelta(hours=hours)).strftime("%Y-%m-%dT%H:%M:%SZ")


def expired(expires, now=None):
    if expires == release_record.NEVER:
        return False
    now = now or datetime.datetime.now(datetime.timezone.utc)
    return datetime.datetime.strptime(expires, "%Y-%m-%dT%H:%M:%SZ").replace(
        tzinfo=datetime.timezone.utc) < now
