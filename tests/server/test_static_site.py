"""The static copy of a published root served by nginx with server/nginx-static-site.conf and no
PHP, against update.php under nginx with PHP-FPM on the same root: the same query URLs get the
same status, body and content type, byte for byte."""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from kelvarin_servers import NginxFpmServer, NginxStaticServer, PUBLISH, http_get, publish
from test_update_server import published_root, signing_key

UPDATE = "/kelvarin/update.php"
PACKAGES = "/kelvarin/packages/"
TYPES = ("win_lite", "win_full")

# Queries both servers must answer alike: the launcher's own, other spellings PHP accepts, and
# what PHP refuses with its 404.
SAME_ANSWER_QUERIES = [
    *(f"action={action}&type={package_type}"
      for action in ("md5", "size", "file", "text", "release") for package_type in TYPES),
    "action=text", "type=win_lite&action=md5", "action=size&type=win_full&from=launcher",
    "action=text&type[]=win_lite", "action=text&type=", "action=text&type", "action=text&type=nope",
    "action=md5&type=win_mega", "action=md5", "action=size&type=", "action=release",
    "action=release&type=", "action=release&type[]=win_lite", "action=RELEASE&type=win_lite",
    "action=release%00&type=win_lite", "action=file&type=WIN_LITE", "action=MD5&type=win_lite",
    "action=delete&type=win_lite", "type=win_lite", "", "action[]=md5&type=win_lite",
    "action=md5&type[]=win_lite", "action=file&type=../manifest.json",
    "action=file&type=..%2F..%2Fmanifest", "action=md5&type=win_lite/../win_full",
    "action=../answers/md5&type=win_lite", "action=file&type=latest", "action=text&type=-",
    "action=md5&type=" + "a" * 65,
    # Channels: beta has win_lite, halted; stable and an empty channel are the plain query; a
    # channel with no record, a name that is none, and a channel on other actions.
    *(f"action=release&type={package_type}&channel={channel}" for package_type in TYPES
      for channel in ("beta", "stable", "", "nightly")),
    "action=release&type=win_lite&channel=BETA", "action=release&type=win_lite&channel=../beta",
    "action=release&type=win_lite&channel=beta/../stable", "action=release&type=win_lite&channel=" + "b" * 33,
    "action=release&type=win_lite&channel[]=beta", "action=release&channel=beta",
    "channel=beta&action=release&type=win_lite", "action=md5&type=win_lite&channel=beta",
    "action=text&channel=beta", "action=md5&type=win_lite&channel=Beta",
]

# Spellings no launcher sends, where the static site cannot do what PHP does: nginx neither
# decodes a query's percent escapes nor takes the last of repeated names, and it matches
# parameter names in any case. (query, PHP's answer, the static site's answer)
DIFFERENT_ANSWER_QUERIES = [
    ("action=md%35&type=win_lite", "md5-win_lite", None),
    ("action=md5&type=win%5Flite", "md5-win_lite", None),
    ("action=text&action=md5&type=win_lite", "md5-win_lite", "text-win_lite"),
    ("ACTION=md5&TYPE=win_lite", None, "md5-win_lite"),
    ("action=release&type=win_lite&channel=b%65ta", "channels/beta/release-win_lite", None),
]


def answer(server, query):
    status, headers, body = http_get(server.port, f"{UPDATE}?{query}")
    return status, headers.get("content-type"), body


def static_files(root):
    folder = os.path.join(root, "static")
    return sorted(os.path.relpath(os.path.join(current, name), folder)
                  for current, _, names in os.walk(folder) for name in names)


class StaticSiteAnswersAsUpdatePhp(unittest.TestCase):
    """Two types, one signed, published once; both servers run on the same root."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kelvarin-static-")
        key, _ = signing_key(cls.work)
        cls.root, cls.packages = published_root(cls.work, [
            ("win_lite", {"Kelvarin Lite.exe": os.urandom(300000)}, "LITE LINE ONE\nLINE TWO"),
            ("win_full", {"Kelvarin Lite.exe": b"full" * 900, "more.dat": b"x"}, "FULL 2.0"),
        ], key, signed={"win_lite"})
        beta = os.path.join(cls.work, "game-beta")
        os.makedirs(beta)
        with open(os.path.join(beta, "Kelvarin Lite.exe"), "wb") as stream:
            stream.write(b"beta build")
        for options in (["--channel", "beta", "--rollout", "10%@2026-12-20T00:00:00Z"],
                        ["--channel", "beta", "--halt"]):
            arguments = [sys.executable, PUBLISH, "--root", cls.root, "--type", "win_lite", "--key", key,
                         *options] + ([] if "--halt" in options else ["--text", "BETA", beta])
            result = subprocess.run(arguments, capture_output=True, text=True)
            assert result.returncode == 0, result.stderr
        cls.php = NginxFpmServer(cls.root).start()
        cls.static = NginxStaticServer(cls.root).start()

    @classmethod
    def tearDownClass(cls):
        cls.php.stop()
        cls.static.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_same_query_same_status_body_and_type(self):
        for query in SAME_ANSWER_QUERIES:
            with self.subTest(query=query):
                self.assertEqual(answer(self.static, query), answer(self.php, query))
        self.assertEqual(answer(self.static, "action=release&type=win_lite")[:2],
                         (200, "text/plain"))
        beta = answer(self.static, "action=release&type=win_lite&channel=beta")
        self.assertEqual(beta[:2], (200, "text/plain"))
        self.assertIn(b"\nchannel=beta\nrollout=10%@2026-12-20T00:00:00Z\nhalt=1\n", beta[2])

    def test_spellings_nginx_reads_differently(self):
        def body(name):
            return (200, "text/plain", self.expected_body(name)) if name else \
                (404, "text/plain", b"Not Found")
        for query, php_answer, static_answer in DIFFERENT_ANSWER_QUERIES:
            with self.subTest(query=query):
                self.assertEqual(answer(self.php, query), body(php_answer))
                self.assertEqual(answer(self.static, query), body(static_answer))

    def expected_body(self, name):
        with open(os.path.join(self.root, "static", "kelvarin", "answers", name + ".txt"),
                  "rb") as stream:
            return stream.read()

    def test_package_whole_and_in_ranges_as_from_www(self):
        version, content = self.packages["win_lite"]
        path = f"{PACKAGES}win_lite-{version}.zip"
        self.assertEqual(answer(self.static, "action=file&type=win_lite")[2], path.encode())
        status, headers, body = http_get(self.static.port, path)
        self.assertEqual((status, hashlib.md5(body).hexdigest()), (200, version))
        self.assertEqual(headers["content-type"], "application/zip")
        self.assertIn("immutable", headers["cache-control"])
        self.assertTrue(headers.get("etag") or headers.get("last-modified"))
        for wanted, part in [("bytes=0-99", content[:100]), ("bytes=1000-", content[1000:]),
                             (f"bytes={len(content) - 7}-{len(content) + 50}", content[-7:])]:
            with self.subTest(range=wanted):
                status, headers, body = http_get(self.static.port, path, headers=[f"Range: {wanted}"])
                self.assertEqual((status, body), (206, part))
                self.assertEqual(http_get(self.php.port, path, headers=[f"Range: {wanted}"])[::2],
                                 (206, part))

    def test_answers_ask_caches_to_check_again(self):
        _, headers, _ = http_get(self.static.port, f"{UPDATE}?action=md5&type=win_lite")
        self.assertEqual(headers["cache-control"], "no-cache")
        self.assertTrue(headers.get("etag"))

    def test_only_what_a_launcher_reads_is_there_or_served(self):
        packages = [f"kelvarin/packages/{t}-{self.packages[t][0]}.zip" for t in TYPES]
        answers = [f"kelvarin/answers/{action}-{t}.txt" for action in ("md5", "size", "file", "text")
                   for t in TYPES]
        with open(os.path.join(self.root, "manifest.json")) as stream:
            manifest = json.load(stream)
        packages.append(manifest["channels"]["beta"]["win_lite"]["path"].lstrip("/"))
        store = manifest["packages"]["win_lite"]["chunks"]
        self.assertEqual(len(store), 3)  # the signed type's chunk store: top, pack, lists
        # The beta release's store, where it has one; content-addressed files may be shared.
        beta_store = manifest["channels"]["beta"]["win_lite"].get("chunks", [])
        expected = packages + answers + ["kelvarin/answers/text.txt",
                                         "kelvarin/answers/release-win_lite.txt",
                                         "kelvarin/packages/win_lite-release.txt",
                                         "kelvarin/answers/channels/beta/release-win_lite.txt",
                                         "kelvarin/packages/channels/beta/win_lite-release.txt"]
        expected += sorted({url[1:] for url in store + beta_store})
        self.assertEqual(static_files(self.root), sorted(expected))
        for target in ["/manifest.json", "/kelvarin/answers/md5-win_lite.txt", "/kelvarin/",
                       "/kelvarin/packages/", "/kelvarin/update.php/md5-win_lite.txt",
                       "/kelvarin/packages/../answers/md5-win_lite.txt", "/static/kelvarin/answers/text.txt"]:
            with self.subTest(target=target):
                self.assertIn(http_get(self.static.port, target)[0], (400, 403, 404))


class StaticCopyFollowsEachPublish(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kelvarin-static-publish-")
        self.key, _ = signing_key(self.work)
        self.root, self.packages = published_root(
            self.work, [("win_lite", {"game.exe": b"version one"}, "ONE")], self.key, {"win_lite"})
        self.game = os.path.join(self.work, "game-win_lite")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def republish(self, content, text, options=()):
        with open(os.path.join(self.game, "game.exe"), "wb") as stream:
            stream.write(content)
        result = publish(self.root, self.game, "win_lite", text, options)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_served_alike_through_signed_unsigned_and_sign_only_publishes(self):
        old_version = self.packages["win_lite"][0]
        queries = [f"action={a}&type=win_lite" for a in ("md5", "size", "file", "text", "release")]
        queries.append("action=text")
        os.makedirs(os.path.join(self.work, "second"))
        second_key, _ = signing_key(os.path.join(self.work, "second"))
        steps = [
            ("unsigned", lambda: self.republish(b"version two", "TWO")),
            ("signed", lambda: self.republish(b"version three", "THREE", ["--key", self.key])),
            ("sign-only", lambda: self.sign_only(second_key)),
        ]
        with NginxFpmServer(self.root) as php, NginxStaticServer(self.root) as static:
            for name, step in steps:
                step()
                with self.subTest(step=name):
                    for query in queries:
                        self.assertEqual(answer(static, query), answer(php, query), query)
            # The package a player started on stays, as in www.
            old = f"{PACKAGES}win_lite-{old_version}.zip"
            self.assertEqual(http_get(static.port, old)[::2], (200, self.packages["win_lite"][1]))

    def sign_only(self, key):
        result = subprocess.run([sys.executable, PUBLISH, "--sign-only", "--root", self.root,
                                 "--type", "win_lite", "--key", key], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.root, "static", "kelvarin", "answers", "release-win_lite.txt"),
                  "rb") as stream:
            self.assertEqual(stream.read().count(b"\nsignature="), 2)

    def test_a_root_published_before_gets_its_whole_copy_and_unchanged_files_stay(self):
        shutil.rmtree(os.path.join(self.root, "static"))
        full = os.path.join(self.work, "game-win_full")
        os.makedirs(full)
        with open(os.path.join(full, "full.exe"), "wb") as stream:
            stream.write(b"full")
        self.assertEqual(publish(self.root, full, "win_full", "FULL").returncode, 0)
        files = static_files(self.root)
        for name in ("md5-win_lite.txt", "release-win_lite.txt", "md5-win_full.txt", "text.txt"):
            self.assertIn("kelvarin/answers/" + name, files)
        answer_file = os.path.join(self.root, "static", "kelvarin", "answers", "md5-win_lite.txt")
        before = os.stat(answer_file)
        self.assertEqual(publish(self.root, full, "win_full", "FULL AGAIN").returncode, 0)
        after = os.stat(answer_file)
        # Rewriting the same bytes would change the ETag and make every cache fetch it again.
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))


if __name__ == "__main__":
    unittest.main()
