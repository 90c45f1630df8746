"""The root of trust at the publisher: roots made and signed by thresholds, releases signed by
several keys, the timestamp refreshed alone, the tree checked; and update.php under nginx with
PHP-FPM and the static copy under nginx alone answering its queries alike."""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from kelvarin_servers import NginxFpmServer, NginxStaticServer, PUBLISH, http_get, keygen, publish

UPDATE = "/kelvarin/update.php"


def run_publish(root, *arguments):
    return subprocess.run([sys.executable, PUBLISH, "--root", root, *arguments], capture_output=True, text=True)


def tree(folder):
    found = {}
    for current, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(current, name)
            with open(path, "rb") as stream:
                found[os.path.relpath(path, folder)] = stream.read()
    return found


class Keys:
    def __init__(self, folder):
        self.folder = folder
        self.public = {}

    def make(self, *names):
        for name in names:
            made = keygen(self.path(name))
            assert made.returncode == 0, made.stderr
            self.public[name] = made.stdout.strip()

    def path(self, name):
        return os.path.join(self.folder, name + ".pem")

    def role(self, role, names, threshold):
        options = []
        for name in names:
            options += [f"--{role}-public", self.public[name]]
        return options + [f"--{role}-threshold", str(threshold)]

    def signing(self, option, *names):
        options = []
        for name in names:
            options += [option, self.path(name)]
        return options


class TrustedPublishTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kelvarin-trust-")
        self.root = os.path.join(self.work, "srv")
        self.game = os.path.join(self.work, "game")
        os.makedirs(self.game)
        with open(os.path.join(self.game, "Kelvarin Lite.exe"), "wb") as stream:
            stream.write(b"game one" * 100)
        self.keys = Keys(self.work)
        self.keys.make("r1", "r2", "r3", "n1", "n2", "rel1", "rel2", "ts")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def ok(self, *arguments):
        done = run_publish(self.root, *arguments)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def make_root(self, root_keys=("r1", "r2", "r3")):
        return self.ok("--make-root", *self.keys.role("root", root_keys, 2),
                       *self.keys.role("release", ["rel1", "rel2"], 2), *self.keys.role("timestamp", ["ts"], 1))

    def publish_signed(self, *release_keys):
        done = publish(self.root, self.game, options=[*self.keys.signing("--key", *release_keys),
                                                      *self.keys.signing("--timestamp-key", "ts")])
        self.assertEqual(done.returncode, 0, done.stderr)

    def check(self):
        return run_publish(self.root, "--check")

    def test_roots_releases_and_timestamp_from_first_root_to_rotation(self):
        self.make_root()
        self.assertIn("root 1 is not complete yet", self.ok("--sign-root", *self.keys.signing("--key", "r1")))
        self.assertFalse(os.path.exists(os.path.join(self.root, "www/kelvarin/packages/root-1.txt")))
        self.assertIn("published root 1", self.ok("--sign-root", *self.keys.signing("--key", "r3")))

        # One release key of two: served, but the check says it would be refused.
        self.publish_signed("rel1")
        self.assertEqual(self.check().returncode, 1)
        self.assertIn("lacks a threshold of root 1's release keys", self.check().stderr)
        self.ok("--sign-only", "--type", "win_lite", *self.keys.signing("--key", "rel2"),
                *self.keys.signing("--timestamp-key", "ts"))
        self.assertEqual(self.check().returncode, 0, self.check().stderr)

        # Root 2 replaces r1 and r2: the old threshold alone does not publish it, nor the new alone.
        self.make_root(("r3", "n1", "n2"))
        self.assertIn("lacks a threshold of its own root keys",
                      self.ok("--sign-root", *self.keys.signing("--key", "r1", "r2")))
        self.assertIn("published root 2", self.ok("--sign-root", *self.keys.signing("--key", "n1", "n2")))
        self.assertEqual(self.check().returncode, 0, self.check().stderr)
        for name in ("root-1.txt", "root-2.txt", "timestamp.txt"):
            with open(os.path.join(self.root, "www/kelvarin/packages", name), "rb") as www, \
                    open(os.path.join(self.root, "static/kelvarin/packages", name), "rb") as static:
                self.assertEqual(www.read(), static.read())

    def test_timestamp_refreshed_alone_and_a_stale_one_found(self):
        self.make_root()
        self.ok("--sign-root", *self.keys.signing("--key", "r1", "r2"))
        self.publish_signed("rel1", "rel2")
        timestamp = os.path.join(self.root, "www/kelvarin/packages/timestamp.txt")
        with open(timestamp, "rb") as stream:
            first = stream.read()
        before = tree(self.root)
        self.assertIn("timestamp refreshed", self.ok("--refresh-timestamp", "--timestamp-expires-in", "2",
                                                     *self.keys.signing("--timestamp-key", "ts")))
        after = tree(self.root)
        changed = sorted(name for name in set(before) | set(after) if before.get(name) != after.get(name))
        self.assertEqual(changed, ["static/kelvarin/answers/timestamp.txt", "static/kelvarin/packages/timestamp.txt",
                                   "www/kelvarin/packages/timestamp.txt"])
        # A publish needs the timestamp key once the root has the role, and changes nothing without it.
        done = publish(self.root, self.game, text="other", options=self.keys.signing("--key", "rel1", "rel2"))
        self.assertEqual(done.returncode, 1)
        self.assertIn("give its --timestamp-key", done.stderr)
        self.assertEqual(tree(self.root), after)
        # The first timestamp put back names the record still, but a new publish makes it stale.
        with open(os.path.join(self.game, "Kelvarin Lite.exe"), "wb") as stream:
            stream.write(b"game two" * 100)
        self.publish_signed("rel1", "rel2")
        with open(timestamp, "wb") as stream:
            stream.write(first)
        self.assertIn("does not name the current release records", self.check().stderr)


class TrustAnswersTest(unittest.TestCase):
    """update.php and the static copy answer the root, timestamp and hashed-record queries alike."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kelvarin-trust-answers-")
        test = TrustedPublishTest()
        test.work, test.root, test.game = cls.work, os.path.join(cls.work, "srv"), os.path.join(cls.work, "game")
        os.makedirs(test.game)
        with open(os.path.join(test.game, "Kelvarin Lite.exe"), "wb") as stream:
            stream.write(b"game" * 100)
        test.keys = Keys(cls.work)
        test.keys.make("r1", "r2", "r3", "rel1", "rel2", "ts")
        test.make_root()
        test.ok("--sign-root", *test.keys.signing("--key", "r1", "r2"))
        test.publish_signed("rel1", "rel2")
        cls.root = test.root
        cls.php = NginxFpmServer(cls.root).start()
        cls.static = NginxStaticServer(cls.root).start()

    @classmethod
    def tearDownClass(cls):
        cls.php.stop()
        cls.static.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def file(self, name):
        with open(os.path.join(self.root, "www/kelvarin/packages", name), "rb") as stream:
            return stream.read()

    def test_same_answers(self):
        record = self.file("win_lite-release.txt")
        digest = hashlib.sha256(record).hexdigest()
        expected = {
            "action=root&version=1": (200, self.file("root-1.txt")),
            "action=timestamp": (200, self.file("timestamp.txt")),
            f"action=release&type=win_lite&sha256={digest}": (200, record),
            "action=root&version=2": (404, b"Not Found"),
            "action=root&version=01": (404, b"Not Found"),
            "action=root&version=../manifest": (404, b"Not Found"),
            "action=root": (404, b"Not Found"),
            f"action=release&type=win_lite&sha256={'0' * 64}": (404, b"Not Found"),
            f"action=release&type=../x&sha256={digest}": (404, b"Not Found"),
        }
        for query, (status, body) in expected.items():
            for server in (self.php, self.static):
                with self.subTest(query=query, server=type(server).__name__):
                    got_status, _, got_body = http_get(server.port, f"{UPDATE}?{query}")
                    self.assertEqual((got_status, got_body), (status, body))


if __name__ == "__main__":
    unittest.main()
