"""The package publisher: what it packs, how it names and records a package, its signed release
records, the key generator, and their errors."""

import base64
import contextlib
import datetime
import glob
import hashlib
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import zipfile

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

from kelvarin_servers import SOURCE_DIR, publish

SERVER_DIR = os.path.join(SOURCE_DIR, "server")


def tree(folder):
    """{relative path: (kind, permission bits, bytes)} of everything below folder."""
    found = {}
    for current, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(current, name)
            mode = os.stat(path).st_mode
            relative = os.path.relpath(path, folder)
            if name in dirs:
                found[relative] = ("dir", mode & 0o7777, b"")
            else:
                with open(path, "rb") as stream:
                    found[relative] = ("file", mode & 0o7777, stream.read())
    return found


def make_game(folder, files):
    """files: {relative path: (bytes, mode)}; a path ending in '/' is an empty folder."""
    for relative, (content, mode) in files.items():
        path = os.path.join(folder, relative)
        if relative.endswith("/"):
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as stream:
            stream.write(content)
        os.chmod(path, mode)


GAME = {
    "Kelvarin Lite.exe": (b"\x7fELF game" * 100, 0o755),
    "readme.txt": (b"line one\r\nline two\n", 0o644),
    "private.cfg": (b"owner only", 0o600),
    "empty.dat": (b"", 0o644),
    "data/levels/level 1.map": (bytes(range(256)) * 40, 0o644),
    "data/tools/run.sh": (b"#!/bin/sh\nexit 0\n", 0o750),
    "saves/": (None, None),
}


class PublisherTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.work.name, "server")
        self.game = os.path.join(self.work.name, "game")
        make_game(self.game, GAME)

    def tearDown(self):
        self.work.cleanup()

    def manifest(self):
        with open(os.path.join(self.root, "manifest.json")) as stream:
            return json.load(stream)

    def package_file(self, entry):
        return os.path.join(self.root, "www") + entry["path"]

    def published(self, folder=None, package_type="win_lite", text="NEW"):
        result = publish(self.root, folder or self.game, package_type, text)
        self.assertEqual(result.returncode, 0, result.stderr)
        return self.manifest()["packages"][package_type]

    def test_package_reproduces_the_folder_with_its_permission_bits(self):
        entry = self.published()
        package = self.package_file(entry)
        unpacked = os.path.join(self.work.name, "unpacked")
        subprocess.run(["unzip", "-q", package, "-d", unpacked], check=True)
        self.assertEqual(tree(unpacked), tree(self.game))
        with zipfile.ZipFile(package) as archive:
            self.assertIsNone(archive.testzip())
            names = archive.namelist()
        self.assertLess(names.index("data/"), names.index("data/levels/level 1.map"))

    def test_manifest_records_version_size_path_and_text(self):
        entry = self.published(text="FASTER LOADING\nNEW MAP")
        with open(self.package_file(entry), "rb") as stream:
            package = stream.read()
        version = hashlib.md5(package).hexdigest()
        self.assertEqual(entry, {"version": version, "size": len(package),
                                 "path": f"/kelvarin/packages/win_lite-{version}.zip",
                                 "text": "FASTER LOADING#NEW MAP", "serial": 1})
        self.assertEqual(self.manifest()["latest"], "win_lite")
        # Only the script and the packages lie in the document root.
        www = os.path.join(self.root, "www")
        self.assertEqual(sorted(tree(www)), ["kelvarin", "kelvarin/packages",
                                             f"kelvarin/packages/win_lite-{version}.zip",
                                             "kelvarin/update.php"])

    def test_new_version_keeps_the_old_package_and_other_types(self):
        first = self.published()
        other = self.published(package_type="win_full", text="FULL")
        make_game(self.game, {"data/new.txt": (b"added in 2", 0o644)})
        second = self.published(text="SECOND")
        self.assertNotEqual(first["version"], second["version"])
        self.assertTrue(os.path.isfile(self.package_file(first)))
        manifest = self.manifest()
        self.assertEqual(manifest["packages"], {"win_lite": second, "win_full": other})
        self.assertEqual(manifest["latest"], "win_lite")
        leftovers = glob.glob(os.path.join(self.root, "**", ".publish-*"), recursive=True)
        self.assertEqual(leftovers, [])

    def test_unchanged_folder_gives_the_same_version(self):
        self.assertEqual(self.published()["version"], self.published()["version"])

    def test_errors_are_one_line_and_change_nothing(self):
        self.published()
        with open(os.path.join(self.root, "manifest.json"), "rb") as stream:
            manifest_before = stream.read()
        files_before = tree(self.root)
        empty = os.path.join(self.work.name, "empty")
        os.makedirs(os.path.join(empty, "only-folders", "inside"))
        plain_file = os.path.join(self.work.name, "plain.txt")
        make_game(self.work.name, {"plain.txt": (b"x", 0o644)})
        cases = [
            # (arguments, exit code, part of the message)
            (["--type", "win_lite", "--text", "T", "/no/such/folder"], 1, "game folder not found"),
            (["--type", "win_lite", "--text", "T", plain_file], 1, "game folder not found"),
            (["--type", "win_lite", "--text", "T", empty], 1, "has no files"),
            (["--type", "win_lite", "--text", "T", "--colour", "red", self.game], 2, "--colour"),
            (["--text", "T", self.game], 2, "--type"),
            (["--type", "win_lite", self.game], 2, "--text"),
        ]
        for bad_type in ["", "a/b", "../win_lite", "win lite", "win.lite", "x" * 65, "w\u00efn",
                         "win_lite&action=md5"]:
            cases.append((["--type", bad_type, "--text", "T", self.game], 1, "package type"))
        for arguments, code, message in cases:
            with self.subTest(arguments=arguments):
                result = subprocess.run(
                    [os.path.join(os.path.dirname(__file__), "..", "..", "server", "publish"),
                     "--root", self.root] + arguments, capture_output=True, text=True)
                self.assertEqual(result.returncode, code)
                self.assertEqual(result.stdout, "")
                self.assertRegex(result.stderr, r"\Apublish: [^\n]*\n\Z")
                self.assertIn(message, result.stderr)
        with open(os.path.join(self.root, "manifest.json"), "rb") as stream:
            self.assertEqual(stream.read(), manifest_before)
        self.assertEqual(tree(self.root), files_before)

    def test_unpackable_folders_are_refused(self):
        linked = os.path.join(self.work.name, "linked")
        make_game(linked, {"game.exe": (b"x", 0o755)})
        os.symlink(self.game, os.path.join(linked, "elsewhere"))
        deep = os.path.join(self.work.name, "deep")
        make_game(deep, {"a" * 120 + "/" + "b" * 120 + "/" + "c" * 20: (b"x", 0o644)})
        cases = [(linked, "symbolic link"), (deep, "longer than 255 bytes")]
        # Names the launcher refuses: a backslash separates folders on Windows, and a leading
        # drive letter names another disk there.
        for label, relative in [("backslash", "data/a\\b.txt"), ("backslash-folder", "x\\y/z.txt"),
                                ("drive", "C:x"), ("drive-folder", "d:/z.txt")]:
            folder = os.path.join(self.work.name, label)
            make_game(folder, {"game.exe": (b"x", 0o755), relative: (b"x", 0o644)})
            cases.append((folder, "the launcher refuses"))
        for folder, message in cases:
            with self.subTest(folder=folder):
                result = publish(self.root, folder)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.root, "manifest.json")))

    def test_damaged_manifest_is_left_alone(self):
        os.makedirs(self.root)
        with open(os.path.join(self.root, "manifest.json"), "w") as stream:
            stream.write('{"packages": ')
        result = publish(self.root, self.game)
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot read the manifest", result.stderr)
        with open(os.path.join(self.root, "manifest.json")) as stream:
            self.assertEqual(stream.read(), '{"packages": ')


def run_tool(name, *arguments, umask=None):
    """Runs server/NAME with arguments; returns its completed process."""
    return subprocess.run([sys.executable, os.path.join(SERVER_DIR, name), *arguments],
                          capture_output=True, text=True,
                          preexec_fn=None if umask is None else lambda: os.umask(umask))


def public_key(text):
    """The launcher's form of a public key (base64 of 32 raw bytes) as a verifier."""
    return Ed25519PublicKey.from_public_bytes(base64.b64decode(text, validate=True))


class KeygenTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.work.cleanup()

    def path(self, name):
        return os.path.join(self.work.name, name)

    def test_writes_an_owner_only_pem_key_and_prints_its_public_key(self):
        printed = set()
        for name in ["one.pem", "two.pem"]:
            result = run_tool("keygen", self.path(name), umask=0)
            self.assertEqual((result.returncode, result.stderr), (0, ""))
            self.assertRegex(result.stdout, r"\A[A-Za-z0-9+/]{43}=\n\Z")
            self.assertEqual(stat.S_IMODE(os.stat(self.path(name)).st_mode), 0o600)
            with open(self.path(name), "rb") as stream:
                pem = stream.read()
            self.assertTrue(pem.startswith(b"-----BEGIN PRIVATE KEY-----\n"))
            secret = serialization.load_pem_private_key(pem, password=None)
            message = b"signed by " + name.encode()
            public_key(result.stdout.strip()).verify(secret.sign(message), message)
            # OpenSSL, which the launcher links, reads the key file to the same public key.
            der = subprocess.run(["openssl", "pkey", "-in", self.path(name), "-pubout",
                                  "-outform", "DER"], capture_output=True, check=True).stdout
            self.assertEqual(base64.b64encode(der[-32:]).decode() + "\n", result.stdout)
            printed.add(result.stdout)
        self.assertEqual(len(printed), 2)

    def test_never_overwrites_or_follows_an_existing_name(self):
        with open(self.path("key.pem"), "wb") as stream:
            stream.write(b"the key that signs the releases")
        os.symlink(self.path("elsewhere.pem"), self.path("link.pem"))
        for name in ["key.pem", "link.pem"]:
            with self.subTest(name=name):
                result = run_tool("keygen", self.path(name))
                self.assertEqual((result.returncode, result.stdout), (1, ""))
                self.assertRegex(result.stderr, r"\Akeygen: File exists: [^\n]*\n\Z")
        with open(self.path("key.pem"), "rb") as stream:
            self.assertEqual(stream.read(), b"the key that signs the releases")
        self.assertFalse(os.path.lexists(self.path("elsewhere.pem")))
        for arguments in [[], ["a.pem", "b.pem"], ["--force"]]:
            with self.subTest(arguments=arguments):
                self.assertEqual(run_tool("keygen", *arguments).returncode, 2)


RECORD_URL = "/kelvarin/packages/win_lite-release.txt"
RECORD_HEAD = re.compile(
    r"kelvarin-release 1\n"
    r"type=(?P<type>[^\n]*)\n"
    r"version=(?P<version>[0-9a-f]{32})\n"
    r"serial=(?P<serial>[1-9][0-9]*)\n"
    r"expires=(?P<expires>never|[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z)\n"
    r"file=(?P<file>[^\n]*)\n"
    r"size=(?P<size>[0-9]+)\n"
    r"sha256=(?P<sha256>[0-9a-f]{64})\n"
    r"text=(?P<text>[^\n]*)\n"
    r"(chunks=(?P<chunks>[0-9a-f]{64} [0-9]+ /[!-~]+)\n)?"
    r"(?P<entries>(entry=[0-9a-f]{64} [0-9]+ [0-7]{3} [^\n]+\n)*)"
    r"(?P<mirrors>(mirror=[^\n]+\n)*)"
    r"(?P<signatures>(signature=[A-Za-z0-9+/]{86}==\n)+)\Z")


@contextlib.contextmanager
def mock_environment(environment):
    saved = dict(os.environ)
    os.environ.clear()
    os.environ.update(environment)
    try:
        yield
    finally:
        os.environ.clear()
        os.environ.update(saved)


def parse_record(record):
    """(fields, entry lines, signed bytes, signatures) of a record, or a failed assertion."""
    match = RECORD_HEAD.fullmatch(record.decode("utf-8"))
    assert match, record
    signed = record[:record.index(b"\nsignature=") + 1]
    signatures = [base64.b64decode(line[len("signature="):])
                  for line in match["signatures"].splitlines()]
    return match.groupdict(), match["entries"].splitlines(), signed, signatures


def expected_entries(files):
    """The entry lines for a game made by make_game from files, worked out from the files."""
    lines = []
    for name, (content, mode) in files.items():
        if not name.endswith("/"):
            digest = hashlib.sha256(content).hexdigest()
            lines.append((name.encode("utf-8"), f"entry={digest} {len(content)} {mode:03o} {name}"))
    return [line for _, line in sorted(lines)]


SIGNED_GAME = dict(GAME, **{
    # Byte order of the names differs from the zip's order: top-level files come first there,
    # and '0' sorts after '/'.
    "data0.txt": (b"beside the folder", 0o644),
    "z\u00e9bre/caf\u00e9.txt": (b"utf-8 name", 0o640),
    "Zebra.txt": (b"upper case first", 0o444),
})


class SignedReleaseTest(unittest.TestCase):
    """The release record of a type: its layout, signatures, serial and re-signing."""

    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.work.name, "server")
        self.game = os.path.join(self.work.name, "game")
        make_game(self.game, SIGNED_GAME)
        self.keys = {}
        for name in ["old", "new"]:
            path = os.path.join(self.work.name, name + ".pem")
            result = run_tool("keygen", path)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.keys[name] = (path, public_key(result.stdout.strip()))

    def tearDown(self):
        self.work.cleanup()

    def key_options(self, *names):
        return [option for name in names for option in ("--key", self.keys[name][0])]

    def publish(self, *key_names, package_type="win_lite", text="NEW", extra=()):
        result = publish(self.root, self.game, package_type, text,
                         self.key_options(*key_names) + list(extra))
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def record_path(self, package_type="win_lite"):
        return os.path.join(self.root, "www", "kelvarin", "packages", package_type + "-release.txt")

    def record(self, package_type="win_lite"):
        with open(self.record_path(package_type), "rb") as stream:
            return stream.read()

    def manifest(self):
        with open(os.path.join(self.root, "manifest.json")) as stream:
            return json.load(stream)

    def assertSignedBy(self, record, *key_names):
        """Each signature verifies over the bytes before the first signature line under exactly
        one of the keys, and each key signed."""
        _, _, signed, signatures = parse_record(record)
        self.assertEqual(len(signatures), len(key_names))
        for name in key_names:
            verifier, verified = self.keys[name][1], 0
            for signature in signatures:
                with contextlib.suppress(InvalidSignature):
                    verifier.verify(signature, signed)
                    verified += 1
            self.assertEqual(verified, 1, name)

    def test_record_describes_the_package_and_every_file_entry(self):
        before = datetime.datetime.now(datetime.timezone.utc)
        self.publish("old", "new", text="FASTER LOADING\r\nNEW MAP",
                     extra=["--expires-in", "30"])
        after = datetime.datetime.now(datetime.timezone.utc)
        record = self.record()
        fields, entries, signed, _ = parse_record(record)
        self.assertSignedBy(record, "old", "new")
        entry = self.manifest()["packages"]["win_lite"]
        package_file = os.path.join(self.root, "www") + entry["path"]
        with open(package_file, "rb") as stream:
            package = stream.read()
        self.assertEqual(
            {name: fields[name] for name in ("type", "version", "serial", "file", "size",
                                             "sha256", "text")},
            {"type": "win_lite", "version": hashlib.md5(package).hexdigest(), "serial": "1",
             "file": entry["path"], "size": str(len(package)),
             "sha256": hashlib.sha256(package).hexdigest(), "text": "FASTER LOADING#NEW MAP"})
        self.assertEqual((entry["version"], entry["text"], entry["release"]),
                         (fields["version"], fields["text"], RECORD_URL))
        expires = datetime.datetime.strptime(fields["expires"], "%Y-%m-%dT%H:%M:%SZ").replace(
            tzinfo=datetime.timezone.utc)
        thirty_days = datetime.timedelta(days=30)
        self.assertLessEqual(before.replace(microsecond=0) + thirty_days, expires)
        self.assertLessEqual(expires, after + thirty_days)
        self.assertEqual(entries, expected_entries(SIGNED_GAME))
        # The same lines from the zip itself: every file entry, none of the folders.
        with zipfile.ZipFile(package_file) as archive:
            from_zip = [(info.filename.encode(), "entry=%s %d %03o %s" % (
                hashlib.sha256(archive.read(info)).hexdigest(), info.file_size,
                (info.external_attr >> 16) & 0o777, info.filename))
                for info in archive.infolist() if not info.is_dir()]
        self.assertEqual(entries, [line for _, line in sorted(from_zip)])
        self.assertNotEqual(entries, [line for _, line in from_zip])  # the sort is tested
        self.assertTrue(signed.endswith(entries[-1].encode() + b"\n"))

    def test_mirrors_are_signed_lines_in_the_given_order(self):
        mirrors = ["https://cdn.example/kelvarin/", "http://127.0.0.1:8080"]
        self.publish("old", extra=["--mirror", mirrors[0], "--mirror", mirrors[1]])
        record = self.record()
        _, _, signed, _ = parse_record(record)
        self.assertSignedBy(record, "old")
        self.assertTrue(signed.endswith(b"".join(b"mirror=" + m.encode() + b"\n" for m in mirrors)))
        self.publish("old")
        self.assertNotIn(b"mirror=", self.record())

    def test_signed_release_names_its_chunk_store_in_www_and_the_static_copy(self):
        self.publish("old")
        digest, size, url = parse_record(self.record())[0]["chunks"].split(" ")
        self.assertRegex(url, r"\A/kelvarin/packages/chunks/" + digest + r"\.top\Z")
        for folder in ["www", "static"]:
            with open(os.path.join(self.root, folder) + url, "rb") as stream:
                top = stream.read()
            self.assertEqual((hashlib.sha256(top).hexdigest(), len(top)), (digest, int(size)))
            # The pack and the lists the top index names, each under its own SHA-256, readable
            # by the web server.
            pack_hash, lists_hash = top[8:40].hex(), top[48:80].hex()
            for name, digest_wanted in [(pack_hash + ".pack", pack_hash), (lists_hash + ".lists", lists_hash)]:
                path = os.path.join(self.root, folder, "kelvarin", "packages", "chunks", name)
                with open(path, "rb") as stream:
                    self.assertEqual(hashlib.sha256(stream.read()).hexdigest(), digest_wanted)
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o644)
        # An unchanged folder published again names the same store.
        self.publish("old")
        self.assertEqual(parse_record(self.record())[0]["chunks"].split(" ")[0], digest)

    def test_without_the_chunk_tool_the_release_has_no_store(self):
        environment = dict(os.environ, KELVARIN_CHUNK_STORE=os.path.join(self.work.name, "missing"))
        with mock_environment(environment):
            result = self.publish("old")
        self.assertIn("the release has no chunk store", result.stderr)
        self.assertIsNone(parse_record(self.record())[0]["chunks"])

    def test_serial_counts_every_publish_of_its_type(self):
        self.publish("old")
        self.assertEqual(parse_record(self.record())[0]["expires"], "never")
        self.publish("old", package_type="win_full")
        make_game(self.game, {"data/added.txt": (b"second", 0o644)})
        self.publish("old")
        self.assertEqual(parse_record(self.record())[0]["serial"], "2")
        self.assertEqual(parse_record(self.record("win_full"))[0]["serial"], "1")
        # Without a key: no record for the type, so none that names an older package.
        self.publish()
        self.assertFalse(os.path.exists(self.record_path()))
        entry = self.manifest()["packages"]["win_lite"]
        self.assertEqual(entry["serial"], 3)
        self.assertNotIn("release", entry)
        self.publish("new")
        fields = parse_record(self.record())[0]
        self.assertEqual((fields["serial"], fields["version"]), ("4", entry["version"]))
        self.assertSignedBy(self.record(), "new")
        self.assertEqual(parse_record(self.record("win_full"))[0]["serial"], "1")
        leftovers = glob.glob(os.path.join(self.root, "**", ".publish-*"), recursive=True)
        self.assertEqual(leftovers, [])

    def test_damaged_serial_is_refused(self):
        self.publish("old")
        manifest_path = os.path.join(self.root, "manifest.json")
        for serial in ["2", -1, 1.5, None, True]:
            with self.subTest(serial=serial):
                manifest = self.manifest()
                manifest["packages"]["win_lite"]["serial"] = serial
                with open(manifest_path, "w") as stream:
                    json.dump(manifest, stream)
                files_before = tree(self.root)
                result = publish(self.root, self.game, options=self.key_options("old"))
                self.assertEqual(result.returncode, 1)
                self.assertIn("bad serial for win_lite", result.stderr)
                self.assertEqual(tree(self.root), files_before)

    def test_sign_only_adds_signatures_and_changes_nothing_else(self):
        self.publish("old", extra=["--expires-in", "5"])
        before_record, before_files = self.record(), tree(self.root)
        with open(os.path.join(self.root, "manifest.json"), "rb") as stream:
            before_manifest = stream.read()
        result = run_tool("publish", "--sign-only", "--root", self.root, "--type", "win_lite",
                          *self.key_options("new", "old"))
        self.assertEqual(result.returncode, 0, result.stderr)
        record = self.record()
        old_signed = parse_record(before_record)[2]
        self.assertTrue(record.startswith(before_record))  # the old signature stays first
        self.assertEqual(parse_record(record)[2], old_signed)
        self.assertSignedBy(record, "old", "new")
        with open(os.path.join(self.root, "manifest.json"), "rb") as stream:
            self.assertEqual(stream.read(), before_manifest)
        files = tree(self.root)
        # The record changes, in www and in the static copy alike; nothing else does.
        for copy in ["www/kelvarin/packages/win_lite-release.txt",
                     "static/kelvarin/packages/win_lite-release.txt",
                     "static/kelvarin/answers/release-win_lite.txt"]:
            self.assertEqual(files.pop(copy)[2], record, copy)
            del before_files[copy]
        self.assertEqual(files, before_files)

    def test_refused_keys_and_options_change_nothing(self):
        self.publish("old")
        self.publish(package_type="win_unsigned")
        with open(os.path.join(self.root, "manifest.json"), "rb") as stream:
            manifest_before = stream.read()
        files_before = tree(self.root)
        web_key = os.path.join(self.root, "www", "kelvarin", "packages", "stolen.pem")
        shutil.copyfile(self.keys["new"][0], web_key)
        linked_key = os.path.join(self.work.name, "linked.pem")
        os.symlink(web_key, linked_key)
        not_a_key = os.path.join(self.work.name, "not-a-key.pem")
        with open(not_a_key, "w") as stream:
            stream.write("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")
        rsa_key = os.path.join(self.work.name, "rsa.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-out", rsa_key,
                        "-pkeyopt", "rsa_keygen_bits:1024"], capture_output=True, check=True)
        old_key = self.keys["old"][0]
        publish_with = ["--type", "win_lite", "--text", "T"]
        sign_only = ["--sign-only", "--type", "win_lite"]
        cases = [
            # (arguments, exit code, part of the message)
            (publish_with + ["--key", web_key, self.game], 1, "inside the document root"),
            (publish_with + ["--key", old_key, "--key", linked_key, self.game], 1,
             "inside the document root"),
            (sign_only + ["--key", web_key], 1, "inside the document root"),
            (publish_with + ["--key", not_a_key, self.game], 1, "not an unencrypted PEM"),
            (publish_with + ["--key", rsa_key, self.game], 1, "not an Ed25519 key"),
            (publish_with + ["--key", "/no/such.pem", self.game], 1, "cannot read the key"),
            (publish_with + ["--expires-in", "3", self.game], 2, "--expires-in needs --key"),
            (publish_with + ["--key", old_key, "--expires-in", "0", self.game], 2, "days"),
            (publish_with + ["--key", old_key, "--expires-in", "-1", self.game], 2, "-1"),
            (publish_with + ["--key", old_key, "--expires-in", "2.5", self.game], 2, "days"),
            (publish_with + ["--mirror", "http://cdn.example", self.game], 2, "--mirror needs --key"),
            (publish_with + ["--key", old_key, "--mirror", "ftp://cdn.example", self.game], 1, "mirror"),
            (publish_with + ["--key", old_key, "--mirror", "http://cdn.example/a b", self.game], 1, "mirror"),
            (publish_with + ["--key", old_key, "--mirror", "http://cdn.example/?k=1", self.game], 1, "mirror"),
            (sign_only + ["--key", old_key, "--mirror", "http://cdn.example"], 2, "--mirror"),
            (sign_only, 2, "--sign-only needs --key"),
            (sign_only + ["--key", old_key, "--text", "T"], 2, "--text"),
            (sign_only + ["--key", old_key, self.game], 2, "game folder"),
            (sign_only + ["--key", old_key, "--expires-in", "3"], 2, "--expires-in"),
            (["--sign-only", "--type", "win_unsigned", "--key", old_key], 1,
             "no signed release of win_unsigned"),
            (["--sign-only", "--type", "win_none", "--key", old_key], 1, "no signed release"),
            (["--type", "win_lite", "--key", old_key, self.game], 2, "--text"),
            (["--type", "win_lite", "--text", "T", "--key", old_key], 2, "folder"),
        ]
        for arguments, code, message in cases:
            with self.subTest(arguments=arguments):
                result = run_tool("publish", "--root", self.root, *arguments)
                self.assertEqual(result.returncode, code)
                self.assertEqual(result.stdout, "")
                self.assertRegex(result.stderr, r"\Apublish: [^\n]*\n\Z")
                self.assertIn(message, result.stderr)
        os.remove(web_key)
        with open(os.path.join(self.root, "manifest.json"), "rb") as stream:
            self.assertEqual(stream.read(), manifest_before)
        self.assertEqual(tree(self.root), files_before)

    def test_without_the_signing_library_only_signing_is_refused(self):
        # python3 -S: no site packages, so no cryptography.
        command = [sys.executable, "-S", os.path.join(SERVER_DIR, "publish"), "--root", self.root,
                   "--type", "win_lite", "--text", "T"]
        result = subprocess.run(command + self.key_options("old") + [self.game],
                                capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout), (1, ""))
        self.assertEqual(result.stderr,
                         "publish: signing needs python3-cryptography (run scripts/install-deps)\n")
        self.assertFalse(os.path.exists(self.root))
        result = subprocess.run(command + [self.game], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("win_lite", self.manifest()["packages"])

    def test_entry_name_that_would_break_a_record_line_is_refused(self):
        self.publish("old")
        files_before = tree(self.root)
        broken = os.path.join(self.work.name, "broken")
        make_game(broken, {"game.exe": (b"x", 0o755), "two\nlines.txt": (b"y", 0o644)})
        result = publish(self.root, broken, options=self.key_options("old"))
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"\Apublish: [^\n]*\n\Z")
        self.assertEqual(tree(self.root), files_before)


if __name__ == "__main__":
    unittest.main()
