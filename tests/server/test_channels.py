"""The publisher's channels, rollouts, halts and minimum versions: the records it writes, the
serials it counts across channels, and what it refuses without changing anything."""

import base64
import json
import os
import subprocess
import sys
import tempfile
import unittest

from kelvarin_servers import PUBLISH, keygen
from test_publish import make_game
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

PACKAGES = os.path.join("www", "kelvarin", "packages")


class ChannelPublishTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.work.name, "server")
        self.key = os.path.join(self.work.name, "key.pem")
        result = keygen(self.key)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.public_key = Ed25519PublicKey.from_public_bytes(base64.b64decode(result.stdout))

    def tearDown(self):
        self.work.cleanup()

    def run_publish(self, *options, content=b"build", folder=True):
        """Publishes a game folder of its own for each content, made once, so that publishing
        the same content again is publishing the same folder again."""
        game = os.path.join(self.work.name, "game-" + content.hex())
        if not os.path.exists(game):
            make_game(game, {"game.exe": (content, 0o755)})
        arguments = [sys.executable, PUBLISH, "--root", self.root, "--type", "win_lite", *options]
        if folder:
            arguments += ["--text", "T", game]
        return subprocess.run(arguments, capture_output=True, text=True)

    def published(self, *options, content=b"build", folder=True):
        result = self.run_publish("--key", self.key, *options, content=content, folder=folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def record(self, channel=None):
        parts = [self.root, PACKAGES] + (["channels", channel] if channel else []) + ["win_lite-release.txt"]
        with open(os.path.join(*parts), "rb") as stream:
            return stream.read()

    def lines(self, record):
        signed = record[:record.index(b"\nsignature=") + 1]
        self.public_key.verify(base64.b64decode(record[len(signed) + len(b"signature="):].split(b"\n")[0]), signed)
        return signed.decode().splitlines()

    def field(self, record, name):
        values = [line.split("=", 1)[1] for line in self.lines(record) if line.startswith(name + "=")]
        return values[0] if values else None

    def manifest(self):
        with open(os.path.join(self.root, "manifest.json")) as stream:
            return json.load(stream)

    def test_a_channel_has_its_own_record_and_leaves_the_stable_answers(self):
        self.published(content=b"stable one")
        stable_record, stable_entry = self.record(), self.manifest()["packages"]["win_lite"]
        self.published("--channel", "beta", content=b"beta two")
        self.assertEqual(self.record(), stable_record)
        manifest = self.manifest()
        self.assertEqual(manifest["packages"]["win_lite"], stable_entry)
        beta = self.record("beta")
        self.assertEqual((self.field(beta, "channel"), self.field(beta, "serial")), ("beta", "2"))
        self.assertEqual(manifest["channels"]["beta"]["win_lite"]["release"],
                         "/kelvarin/packages/channels/beta/win_lite-release.txt")
        self.assertNotEqual(self.field(beta, "version"), self.field(stable_record, "version"))
        # Serials count across channels: a launcher moving back to stable never meets a lower one.
        self.published(content=b"stable three")
        self.assertEqual(self.field(self.record(), "serial"), "3")
        self.assertIsNone(self.field(self.record(), "channel"))

    def test_rollout_and_minimum_lines_are_signed_as_given(self):
        schedule = "1%@2026-12-20T00:00:00Z 10%@2026-12-21T00:00:00Z 100%@2026-12-23T00:00:00Z"
        self.published("--rollout", schedule, "--min-launcher", "1.2.0", "--min-game-serial", "1")
        record = self.record()
        self.assertEqual([self.field(record, name) for name in ("rollout", "min_launcher", "min_game_serial")],
                         [schedule, "1.2.0", "1"])
        self.published("--critical", content=b"fix")
        self.assertIsNone(self.field(self.record(), "rollout"))

    def test_refused_options_change_nothing(self):
        self.published()
        before = (self.record(), self.manifest())
        key = ["--key", self.key]
        for options in [
            [*key, "--rollout", "10%@2026-12-21T00:00:00Z 5%@2026-12-22T00:00:00Z"],
            [*key, "--rollout", "10%@2026-12-21T00:00:00Z 50%@2026-12-21T00:00:00Z"],
            [*key, "--rollout", "101%@2026-12-21T00:00:00Z"],
            [*key, "--rollout", "100.5%@2026-12-21T00:00:00Z"],
            [*key, "--rollout", "10%@2026-02-30T00:00:00Z"],
            [*key, "--rollout", "10% 2026-12-21"],
            [*key, "--rollout", "10%@2026-12-21T00:00:00Z", "--critical"],
            ["--rollout", "10%@2026-12-21T00:00:00Z"],
            ["--channel", "beta"],
            [*key, "--channel", "../beta"],
            [*key, "--channel", "Beta"],
            [*key, "--channel", "b" * 33],
            [*key, "--min-launcher", "1.2"],
        ]:
            with self.subTest(options=options):
                result = self.run_publish(*options, content=b"other")
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertEqual((self.record(), self.manifest()), before)
        self.assertFalse(os.path.exists(os.path.join(self.root, PACKAGES, "channels")))

    def test_halt_re_signs_under_a_higher_serial_and_a_publish_resumes(self):
        self.published(content=b"good build")
        good_version = self.field(self.record(), "version")
        self.published("--rollout", "10%@2026-12-20T00:00:00Z", content=b"bad build")
        self.published("--channel", "beta", content=b"beta build")
        before = self.lines(self.record())
        result = self.published("--halt", folder=False)
        self.assertIn("halted win_lite", result.stdout)
        after = self.lines(self.record())
        self.assertEqual(after, [line if not line.startswith("serial=") else "serial=4" for line in before]
                         + ["halt=1"])
        self.assertEqual(self.manifest()["packages"]["win_lite"]["serial"], 4)
        self.assertIsNone(self.field(self.record("beta"), "halt"))
        static = os.path.join(self.root, "static", "kelvarin", "answers", "release-win_lite.txt")
        with open(static, "rb") as stream:
            self.assertEqual(stream.read(), self.record())

        again = self.run_publish("--key", self.key, "--halt", folder=False)
        self.assertNotEqual(again.returncode, 0)
        self.assertIn("halted already", again.stderr)
        nothing = self.run_publish("--key", self.key, "--halt", "--channel", "nightly", folder=False)
        self.assertIn("no signed release of win_lite on channel nightly", nothing.stderr)
        self.assertNotEqual(self.run_publish("--halt", folder=False).returncode, 0)

        # A rollback is the old folder published again: the old version under a higher serial.
        self.published(content=b"good build")
        self.assertEqual(self.field(self.record(), "version"), good_version)
        self.assertEqual((self.field(self.record(), "serial"), self.field(self.record(), "halt")), ("5", None))


if __name__ == "__main__":
    unittest.main()
