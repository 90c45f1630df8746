"""The publisher's commands for the root of trust (see server/publish --help):

    --make-root        writes ROOT/root-pending.txt: root N+1 (N the newest published root, 0
                       for none) with the public keys and thresholds given, unsigned
    --sign-root        adds the signatures of the secret keys given to the pending root and,
                       once a threshold of root N's root keys and of its own signed it,
                       publishes it as www/kelvarin/packages/root-N+1.txt (never changed after)
    --refresh-timestamp  signs a new timestamp record naming every type's current release
                       record, for a cron job (the timestamp key stays on the server)
    --check            checks the whole published tree as a launcher would, before it is served

Published files, beside the packages (and in ROOT/static likewise):
    www/kelvarin/packages/root-N.txt                   root N
    www/kelvarin/packages/timestamp.txt                the current timestamp record
    www/kelvarin/packages/TYPE-release-SHA256.txt      every release record under its hash, so a
                                                       cache can never serve a mix of publishes
"""

import argparse
import glob
import hashlib
import os
import re
import sys

import release_record
import static_site
import trust_records
from release_record import RecordError

PACKAGES_URL = "/kelvarin/packages/"
PENDING_ROOT = "root-pending.txt"
TIMESTAMP_URL = PACKAGES_URL + "timestamp.txt"
ROOT_NAME = re.compile(r"root-([1-9][0-9]{0,18})\.txt")
COMMANDS = ("--make-root", "--sign-root", "--refresh-timestamp", "--check")
DEFAULT_TIMESTAMP_HOURS = 24


def is_trust_command(argv):
    return any(command in argv for command in COMMANDS)


def root_url(version):
    return f"{PACKAGES_URL}root-{version}.txt"


def snapshot_url(package_type, record):
    return f"{PACKAGES_URL}{package_type}-release-{hashlib.sha256(record).hexdigest()}.txt"


def www(root, url):
    return os.path.join(root, "www") + url


def published_roots(root):
    """The published roots, oldest first."""
    versions = []
    for path in glob.glob(os.path.join(www(root, PACKAGES_URL), "root-*.txt")):
        match = ROOT_NAME.fullmatch(os.path.basename(path))
        if match:
            versions.append(int(match.group(1)))
    roots = []
    for version in sorted(versions):
        with open(www(root, root_url(version)), "rb") as stream:
            roots.append(trust_records.Root(stream.read()))
    return roots


def newest_root(root):
    roots = published_roots(root)
    return roots[-1] if roots else None


def positive_hours(text):
    if not re.fullmatch(r"[0-9]{1,5}", text) or int(text) < 1:
        raise argparse.ArgumentTypeError(f"not a whole number of hours above 0: {text!r}")
    return int(text)


def add_timestamp_options(parser):
    parser.add_argument("--timestamp-key", action="append", default=[], metavar="FILE",
                        help="secret key of the timestamp role; repeatable")
    parser.add_argument("--timestamp-expires-in", type=positive_hours, default=DEFAULT_TIMESTAMP_HOURS,
                        metavar="HOURS", help=f"the timestamp expires HOURS hours from now "
                                              f"(default {DEFAULT_TIMESTAMP_HOURS})")


def parse_arguments(argv, error):
    parser = argparse.ArgumentParser(prog="publish")
    parser.error = error
    parser.add_argument("--root", required=True)
    commands = parser.add_mutually_exclusive_group(required=True)
    for command in COMMANDS:
        commands.add_argument(command, action="store_true")
    for role in trust_records.ROLES:
        parser.add_argument(f"--{role}-public", action="append", default=[], metavar="KEY",
                            help=f"base64 public key of the {role} role (as keygen prints it)")
        parser.add_argument(f"--{role}-threshold", type=int, default=1)
    parser.add_argument("--root-expires-in", type=int, metavar="DAYS")
    parser.add_argument("--key", action="append", default=[], metavar="FILE")
    add_timestamp_options(parser)
    return parser.parse_args(argv)


def make_root(arguments, root):
    previous = newest_root(root)
    roles = {role: (getattr(arguments, f"{role}_public"), getattr(arguments, f"{role}_threshold"))
             for role in trust_records.ROLES if getattr(arguments, f"{role}_public")}
    expires = release_record.expiry_text(arguments.root_expires_in)
    version = previous.version + 1 if previous else 1
    text = trust_records.unsigned_root(version, expires, roles)
    path = os.path.join(root, PENDING_ROOT)
    write_file(path, text)
    print(f"root {version} waits for signatures at {path}: sign it with --sign-root and "
          + ("a threshold of the current and of the new root keys" if previous else "its root keys"))


def sign_root(arguments, root, load_keys):
    path = os.path.join(root, PENDING_ROOT)
    try:
        with open(path, "rb") as stream:
            signed, signatures = trust_records.split(stream.read(), trust_records.ROOT_MAGIC)
    except FileNotFoundError:
        raise RecordError(f"no root waits for signatures: make one with --make-root")
    record = release_record.signed_record(signed, load_keys(arguments.key), signatures)
    write_file(path, record)
    candidate, previous = trust_records.Root(record), newest_root(root)
    try:
        trust_records.check_next_root(previous, candidate)
    except RecordError as missing:
        print(f"root {candidate.version} is not complete yet: {missing}")
        return
    write_file(www(root, root_url(candidate.version)), record)
    os.remove(path)
    print(f"published root {candidate.version} at {root_url(candidate.version)}")


def current_records(root, manifest):
    records = {}
    for package_type, entry in manifest["packages"].items():
        if isinstance(entry, dict) and "release" in entry:
            with open(www(root, entry["release"]), "rb") as stream:
                records[package_type] = stream.read()
    return records


def refresh_timestamp(root, manifest, key_paths, hours, load_keys):
    """Signs a timestamp naming every type's current record; nothing when the newest root has
    no timestamp role."""
    newest = newest_root(root)
    if newest is None or "timestamp" not in newest.roles:
        if key_paths:
            raise RecordError("the newest root has no timestamp role: no --timestamp-key")
        return None
    if not key_paths:
        raise RecordError("the newest root has a timestamp role: give its --timestamp-key")
    records = current_records(root, manifest)
    for package_type, record in records.items():
        write_file(www(root, snapshot_url(package_type, record)), record, only_if_absent=True)
    signed = trust_records.unsigned_timestamp(trust_records.hours_from_now(hours), records)
    write_file(www(root, TIMESTAMP_URL), release_record.signed_record(signed, load_keys(key_paths)))
    return TIMESTAMP_URL


def check_tree(root, manifest):
    """The reasons a launcher with the first published root would refuse what is served."""
    problems, previous = [], None
    roots = published_roots(root)
    for candidate in roots:
        try:
            trust_records.check_next_root(previous, candidate)
        except RecordError as error:
            problems.append(str(error))
        previous = candidate
    if previous is None:
        return ["no root is published"]
    if trust_records.expired(previous.expires):
        problems.append(f"root {previous.version} has expired")
    records = current_records(root, manifest)
    for package_type, record in sorted(records.items()):
        signed, signatures = release_record.split_record(record)
        if not previous.signs("release", signed, signatures):
            problems.append(f"the release record of {package_type} lacks a threshold of root "
                            f"{previous.version}'s release keys")
        if len(record) > 4 * 1024 * 1024:
            problems.append(f"the release record of {package_type} is longer than 4 MiB")
    if "timestamp" in previous.roles:
        problems += check_timestamp(root, previous, records)
    return problems


def check_timestamp(root, newest, records):
    try:
        with open(www(root, TIMESTAMP_URL), "rb") as stream:
            text = stream.read()
    except FileNotFoundError:
        return ["no timestamp record: run --refresh-timestamp"]
    signed, signatures = trust_records.split(text, trust_records.TIMESTAMP_MAGIC)
    problems = []
    if not newest.signs("timestamp", signed, signatures):
        problems.append(f"the timestamp lacks a threshold of root {newest.version}'s timestamp keys")
    single, _, _, named = trust_records.fields(signed)
    if trust_records.expired(single.get("expires", "2000-01-01T00:00:00Z")):
        problems.append("the timestamp has expired: run --refresh-timestamp")
    if signed != trust_records.unsigned_timestamp(single.get("expires"), records):
        problems.append("the timestamp does not name the current release records: run --refresh-timestamp")
    for package_type, record in records.items():
        if not os.path.exists(www(root, snapshot_url(package_type, record))):
            problems.append(f"no copy of the {package_type} record under its hash")
    return problems


def write_static_trust(root):
    """The roots, the timestamp and the hash-named records in ROOT/static, at the same paths,
    and the answers update.php gives for them."""
    packages = www(root, PACKAGES_URL)
    for path in sorted(glob.glob(os.path.join(packages, "*.txt"))):
        name = os.path.basename(path)
        if not (ROOT_NAME.fullmatch(name) or name == "timestamp.txt" or re.fullmatch(
                r"[A-Za-z0-9_-]{1,64}-release-[0-9a-f]{64}\.txt", name)):
            continue
        with open(path, "rb") as stream:
            content = stream.read()
        static_site.write_if_changed(static_site.static_path(root, PACKAGES_URL + name), content)
        answer = {"timestamp.txt": "timestamp"}.get(name) or (name[:-4] if ROOT_NAME.fullmatch(name) else None)
        if answer:
            static_site.write_if_changed(static_site.static_path(root, static_site.ANSWERS_URL + answer + ".txt"),
                                         content)


def write_file(path, content, only_if_absent=False):
    if only_if_absent and os.path.exists(path):
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = path + ".publish-part"
    with open(temporary, "wb") as stream:
        stream.write(content)
        stream.flush()
        os.fsync(stream.fileno())
    os.chmod(temporary, 0o644)
    os.replace(temporary, path)


def main(argv, error, read_manifest, load_keys, lock):
    arguments = parse_arguments(argv, error)
    root = os.path.abspath(arguments.root)
    keys = lambda paths: load_keys(paths, root)  # noqa: E731
    with lock(root):
        manifest = read_manifest(os.path.join(root, "manifest.json"))
        if arguments.make_root:
            make_root(arguments, root)
        elif arguments.sign_root:
            sign_root(arguments, root, keys)
        elif arguments.refresh_timestamp:
            if refresh_timestamp(root, manifest, arguments.timestamp_key, arguments.timestamp_expires_in, keys):
                print(f"timestamp refreshed at {TIMESTAMP_URL}, expires in {arguments.timestamp_expires_in} h")
        else:
            problems = check_tree(root, manifest)
            for problem in problems:
                print(f"publish: {problem}", file=sys.stderr)
            if problems:
                return 1
            print("the published tree is good")
            return 0
        write_static_trust(root)
    return 0


def check_timestamp_keys(root, key_paths):
    """Before a publish changes anything: the timestamp keys the newest root asks for."""
    newest = newest_root(os.path.abspath(root)) if os.path.isdir(www(os.path.abspath(root), PACKAGES_URL)) else None
    has_role = newest is not None and "timestamp" in newest.roles
    if has_role and not key_paths:
        raise RecordError("the newest root has a timestamp role: give its --timestamp-key")
    if key_paths and not has_role:
        raise RecordError("the newest root has no timestamp role: no --timestamp-key")
