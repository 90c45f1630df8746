"""The update server's answers, byte for byte, under PHP's built-in server and under nginx with
PHP-FPM (the example site config in server/), and what it must never serve."""

import base64
import glob
import hashlib
import json
import os
import shutil
import tempfile
import unittest

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

from kelvarin_servers import NginxFpmServer, PhpBuiltinServer, http_get, keygen, publish

UPDATE = "/kelvarin/update.php"
PACKAGES = "/kelvarin/packages/"


def signing_key(work):
    """(path of a new secret key in work, its public key as a verifier)."""
    path = os.path.join(work, "signing.pem")
    result = keygen(path)
    assert result.returncode == 0, result.stderr
    return path, Ed25519PublicKey.from_public_bytes(base64.b64decode(result.stdout))


def published_root(work, packages, key=None, signed=()):
    """Publishes each (type, files, text) in turn, the types in signed with key; returns the
    root and {type: (md5, bytes)}."""
    root = os.path.join(work, "server")
    for package_type, files, text in packages:
        game = os.path.join(work, "game-" + package_type)
        os.makedirs(game, exist_ok=True)
        for name, content in files.items():
            with open(os.path.join(game, name), "wb") as stream:
                stream.write(content)
        options = ["--key", key] if package_type in signed else []
        result = publish(root, game, package_type, text, options)
        assert result.returncode == 0, result.stderr
    found = {}
    for package_type, _, _ in packages:
        (path,) = glob.glob(os.path.join(root, "www") + PACKAGES + package_type + "-*.zip")
        with open(path, "rb") as stream:
            content = stream.read()
        found[package_type] = (hashlib.md5(content).hexdigest(), content)
    return root, found


class UpdateServerAnswers:
    """Mixed into one TestCase per way of serving; Server is the server class."""

    Server = None

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kelvarin-answers-")
        key, cls.public_key = signing_key(cls.work)
        cls.root, cls.packages = published_root(cls.work, [
            ("win_lite", {"Kelvarin Lite.exe": b"lite" * 500}, "LITE LINE ONE\nLINE TWO"),
            ("win_full", {"Kelvarin Lite.exe": b"full" * 900, "more.dat": b"x"}, "FULL 2.0"),
        ], key, signed={"win_lite"})
        cls.server = cls.Server(cls.root).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def get(self, target):
        return http_get(self.server.port, target)

    def test_answers_for_each_action_and_type(self):
        cases = [("action=text", b"FULL 2.0"),  # no type: the package published last
                 ("action=text&type=win_lite", b"LITE LINE ONE#LINE TWO"),
                 ("action=text&type=win_full", b"FULL 2.0")]
        for package_type, (version, content) in self.packages.items():
            path = f"/kelvarin/packages/{package_type}-{version}.zip"
            cases += [(f"action=md5&type={package_type}", version.encode()),
                      (f"action=size&type={package_type}", str(len(content)).encode()),
                      (f"action=file&type={package_type}", path.encode())]
        for query, body in cases:
            with self.subTest(query=query):
                status, headers, received = self.get(f"{UPDATE}?{query}")
                self.assertEqual((status, received), (200, body))
                self.assertEqual(headers["content-type"], "text/plain")

    def test_package_file_matches_its_answers(self):
        for package_type, (version, content) in self.packages.items():
            with self.subTest(package_type=package_type):
                _, _, path = self.get(f"{UPDATE}?action=file&type={package_type}")
                status, _, body = self.get(path.decode())
                self.assertEqual(status, 200)
                self.assertEqual(body, content)
                self.assertEqual(hashlib.md5(body).hexdigest(), version)

    def test_release_answers_the_signed_record_byte_for_byte(self):
        with open(os.path.join(self.root, "www") + PACKAGES + "win_lite-release.txt",
                  "rb") as stream:
            record = stream.read()
        version = self.packages["win_lite"][0]
        self.assertTrue(record.startswith(b"kelvarin-release 1\ntype=win_lite\nversion=" +
                                          version.encode() + b"\n"))
        self.assertIn(b"\ntext=LITE LINE ONE#LINE TWO\n", record)
        status, headers, body = self.get(f"{UPDATE}?action=release&type=win_lite")
        self.assertEqual((status, body), (200, record))
        self.assertEqual(headers["content-type"], "text/plain")
        self.assertEqual(headers["cache-control"], "no-store")
        signed, _, signature = body.rpartition(b"signature=")
        self.public_key.verify(base64.b64decode(signature), signed)
        # The same bytes from the static file beside the packages, for hosts without PHP.
        status, headers, body = self.get(PACKAGES + "win_lite-release.txt")
        self.assertEqual((status, body), (200, record))
        self.assertRegex(headers["content-type"], r"\Atext/plain\b")
        self.assertNotIn("immutable", headers.get("cache-control", ""))

    def test_unknown_action_or_type_is_404(self):
        for query in ["action=md5&type=win_mega", "action=md5", "action=size&type=",
                      "action=release&type=win_full", "action=release&type=win_mega",
                      "action=release", "action=release&type=", "action=release&type[]=win_lite",
                      "action=release&type=../www/kelvarin/packages/win_lite-release.txt",
                      "action=RELEASE&type=win_lite", "action=release%00&type=win_lite",
                      "action=file&type=WIN_LITE", "action=MD5&type=win_lite",
                      "action=delete&type=win_lite", "type=win_lite", "",
                      "action[]=md5&type=win_lite", "action=md5&type[]=win_lite",
                      "action=file&type=../manifest.json", "action=file&type=..%2F..%2Fmanifest",
                      "action=file&type=latest", "action=file&type=packages"]:
            with self.subTest(query=query):
                status, headers, body = self.get(f"{UPDATE}?{query}")
                self.assertEqual((status, body), (404, b"Not Found"))
                self.assertEqual(headers["content-type"], "text/plain")

    def test_nothing_else_is_served(self):
        with open(os.path.join(self.root, "manifest.json"), "rb") as stream:
            manifest = stream.read()
        version = self.packages["win_lite"][0].encode()
        for target in ["/manifest.json", "/../manifest.json", "/kelvarin/../../manifest.json",
                       "/kelvarin/packages/../../../manifest.json",
                       "/kelvarin/packages/%2e%2e/%2e%2e/%2e%2e/manifest.json",
                       "/kelvarin/packages/..%2f..%2f..%2fmanifest.json",
                       "/kelvarin/update.php/../../../manifest.json", "/.publish.lock",
                       "/www/kelvarin/update.php", "/kelvarin/", "/kelvarin/packages/",
                       "/kelvarin/packages/win_lite.zip", "/kelvarin/manifest.json",
                       "/kelvarin/packages/win_full-release.txt",
                       "/kelvarin/packages/../../signing.pem", "/signing.pem"]:
            with self.subTest(target=target):
                status, _, body = self.get(target)
                self.assertIn(status, (400, 403, 404))
                self.assertNotIn(version, body)
                self.assertNotIn(manifest[:40], body)

    def test_php_source_is_not_shown(self):
        status, _, body = self.get(UPDATE)
        self.assertEqual(status, 404)
        self.assertNotIn(b"<?php", body)


class PhpBuiltinServerAnswers(UpdateServerAnswers, unittest.TestCase):
    Server = PhpBuiltinServer


class NginxFpmServerAnswers(UpdateServerAnswers, unittest.TestCase):
    Server = NginxFpmServer


class ManifestLifecycleTest(unittest.TestCase):
    """A running server follows the manifest as it is published, removed or damaged."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kelvarin-lifecycle-")
        self.root, self.packages = published_root(
            self.work, [("win_lite", {"game.exe": b"version one"}, "ONE")])
        self.server = PhpBuiltinServer(self.root).start()

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def get(self, query):
        status, _, body = http_get(self.server.port, f"{UPDATE}?{query}")
        return status, body

    def test_new_version_answers_at_once_and_old_package_stays_served(self):
        old_version, old_content = self.packages["win_lite"]
        game = os.path.join(self.work, "game-win_lite")
        with open(os.path.join(game, "game.exe"), "wb") as stream:
            stream.write(b"version two")
        self.assertEqual(publish(self.root, game, "win_lite", "TWO").returncode, 0)
        status, version = self.get("action=md5&type=win_lite")
        self.assertEqual(status, 200)
        self.assertNotEqual(version, old_version.encode())
        self.assertEqual(self.get("action=text"), (200, b"TWO"))
        old_path = f"/kelvarin/packages/win_lite-{old_version}.zip"
        self.assertEqual(http_get(self.server.port, old_path)[::2], (200, old_content))

    def test_release_follows_each_publish_of_its_type(self):
        self.assertEqual(self.get("action=release&type=win_lite"), (404, b"Not Found"))
        key, _ = signing_key(self.work)
        game = os.path.join(self.work, "game-win_lite")
        record_file = os.path.join(self.root, "www") + PACKAGES + "win_lite-release.txt"
        for serial, options in [(2, ["--key", key]), (3, ["--key", key]), (4, [])]:
            with self.subTest(serial=serial):
                with open(os.path.join(game, "game.exe"), "wb") as stream:
                    stream.write(b"version %d" % serial)
                self.assertEqual(publish(self.root, game, "win_lite", "T", options).returncode, 0)
                status, body = self.get("action=release&type=win_lite")
                if not options:  # an unsigned publish leaves no record of an older package
                    self.assertEqual((status, body), (404, b"Not Found"))
                    self.assertFalse(os.path.exists(record_file))
                    continue
                _, version = self.get("action=md5&type=win_lite")
                self.assertEqual(status, 200)
                self.assertIn(b"\nversion=%s\nserial=%d\n" % (version, serial), body)

    def test_release_record_named_but_unreadable_is_500(self):
        key, _ = signing_key(self.work)
        game = os.path.join(self.work, "game-win_lite")
        self.assertEqual(publish(self.root, game, "win_lite", "T", ["--key", key]).returncode, 0)
        manifest_path = os.path.join(self.root, "manifest.json")
        with open(manifest_path) as stream:
            manifest = json.load(stream)
        record_file = os.path.join(self.root, "www") + PACKAGES + "win_lite-release.txt"
        os.rename(record_file, record_file + ".away")
        self.assertEqual(self.get("action=release&type=win_lite"),
                         (500, b"Release record unreadable"))
        os.rename(record_file + ".away", record_file)
        for named in ["/../manifest.json", "/kelvarin/packages/../../../manifest.json",
                      "/kelvarin/update.php", "/kelvarin/packages/win_lite-release.txt/"]:
            with self.subTest(named=named):
                manifest["packages"]["win_lite"]["release"] = named
                with open(manifest_path, "w") as stream:
                    json.dump(manifest, stream)
                self.assertEqual(self.get("action=release&type=win_lite"),
                                 (500, b"Release record unreadable"))

    def test_missing_or_damaged_manifest(self):
        manifest = os.path.join(self.root, "manifest.json")
        os.rename(manifest, manifest + ".away")
        self.assertEqual(self.get("action=md5&type=win_lite"), (404, b"Not Found"))
        for damaged in [b"", b"{\"packages\": ", b"[1, 2]", b"{\"packages\": 7}"]:
            with self.subTest(manifest=damaged):
                with open(manifest, "wb") as stream:
                    stream.write(damaged)
                self.assertEqual(self.get("action=md5&type=win_lite"),
                                 (500, b"Manifest unreadable"))


if __name__ == "__main__":
    unittest.main()
