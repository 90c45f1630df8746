"""The package publisher: what it packs, how it names and records a package, and its errors."""

import glob
import hashlib
import json
import os
import subprocess
import tempfile
import unittest
import zipfile

from kelvarin_servers import publish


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
                                 "text": "FASTER LOADING#NEW MAP"})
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


if __name__ == "__main__":
    unittest.main()
