"""The launcher's own releases: server/publish --type launcher-* --app-version, the signed
app_version field, and the launcher record served beside the game's by update.php and the static
copy, without touching the game's answers."""

import base64
import os
import tempfile
import unittest

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

from kelvarin_servers import PhpBuiltinServer, http_get, keygen, publish

LAUNCHER_TYPE = "launcher-linux-x86_64"
PACKAGES = os.path.join("www", "kelvarin", "packages")


def write_files(folder, files):
    os.makedirs(folder, exist_ok=True)
    for name, content in files.items():
        path = os.path.join(folder, name)
        with open(path, "wb") as stream:
            stream.write(content)
        os.chmod(path, 0o755)


class LauncherReleaseTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.work.name, "server")
        self.key = os.path.join(self.work.name, "key.pem")
        made = keygen(self.key)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.verifier = Ed25519PublicKey.from_public_bytes(base64.b64decode(made.stdout))
        self.game = os.path.join(self.work.name, "game")
        self.launcher = os.path.join(self.work.name, "launcher")
        write_files(self.game, {"Kelvarin Lite.exe": b"game"})
        write_files(self.launcher, {"kelvarin-launcher": b"\x7fELF launcher 1.0.1"})

    def tearDown(self):
        self.work.cleanup()

    def publish_game(self, text="GAME TEXT"):
        result = publish(self.root, self.game, "win_lite", text, ["--key", self.key])
        self.assertEqual(result.returncode, 0, result.stderr)

    def publish_launcher(self, *options, package_type=LAUNCHER_TYPE):
        return publish(self.root, self.launcher, package_type, "LAUNCHER 1.0.1", list(options))

    def read(self, *parts):
        with open(os.path.join(self.root, *parts), "rb") as stream:
            return stream.read()

    def test_record_signs_app_version_and_leaves_the_game_answers_alone(self):
        self.publish_game()
        result = self.publish_launcher("--app-version", "1.0.1", "--key", self.key)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("(launcher 1.0.1)", result.stdout)
        record = self.read(PACKAGES, LAUNCHER_TYPE + "-release.txt")
        signed = record[:record.index(b"\nsignature=") + 1]
        lines = signed.decode().splitlines()
        # Right after the text, inside the signed part.
        self.assertEqual(lines[lines.index("text=LAUNCHER 1.0.1") + 1], "app_version=1.0.1")
        self.assertIn(f"type={LAUNCHER_TYPE}", lines)
        signature = record[len(signed):].decode().splitlines()[0][len("signature="):]
        self.verifier.verify(base64.b64decode(signature), signed)
        # The game's text stays the text query's answer; the launcher record is served beside it.
        self.assertEqual(self.read("static", "kelvarin", "answers", "text.txt"), b"GAME TEXT")
        self.assertEqual(self.read("static", "kelvarin", "answers", f"release-{LAUNCHER_TYPE}.txt"), record)
        with PhpBuiltinServer(self.root) as server:
            self.assertEqual(http_get(server.port, f"/kelvarin/update.php?action=release&type={LAUNCHER_TYPE}")[2],
                             record)
            self.assertEqual(http_get(server.port, "/kelvarin/update.php?action=text")[2], b"GAME TEXT")

    def test_game_records_carry_no_app_version(self):
        self.publish_game()
        self.assertNotIn(b"app_version=", self.read(PACKAGES, "win_lite-release.txt"))

    def test_refused_launcher_publishes_change_nothing(self):
        self.publish_game()
        before = self.read("manifest.json")
        for options, package_type, why in [
            (["--key", self.key], LAUNCHER_TYPE, "needs --app-version"),
            (["--app-version", "1.0.1"], LAUNCHER_TYPE, "needs --key"),
            (["--app-version", "1.0.1", "--key", self.key], "win_lite", "for the launcher types only"),
            (["--app-version", "1.0", "--key", self.key], LAUNCHER_TYPE, "three decimal numbers"),
            (["--app-version", "1.01.0", "--key", self.key], LAUNCHER_TYPE, "three decimal numbers"),
            (["--app-version", "1.0.1\n", "--key", self.key], LAUNCHER_TYPE, "three decimal numbers"),
        ]:
            with self.subTest(options=options, package_type=package_type):
                result = self.publish_launcher(*options, package_type=package_type)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(why, result.stderr)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertEqual(self.read("manifest.json"), before)


if __name__ == "__main__":
    unittest.main()
