"""scripts/demo as CI runs it: no display, a demo folder of its own, this test build's launcher.
It must end with the sample game started from the launcher's data folder, a PNG of each screen,
and the server stopped."""

import glob
import json
import os
import re
import socket
import struct
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def png_size(path):
    with open(path, "rb") as stream:
        head = stream.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


class HeadlessDemoTest(unittest.TestCase):
    def test_demo_installs_and_starts_the_game(self):
        with tempfile.TemporaryDirectory(prefix="kelvarin-demo-") as demo:
            environment = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
            environment["KELVARIN_DEMO_DIR"] = demo
            environment.setdefault("KELVARIN_DEMO_BUILD_DIR", os.path.join(demo, "build"))
            result = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "demo")],
                                    env=environment, capture_output=True, text=True)
            print(result.stdout[-4000:], result.stderr[-4000:])
            self.assertEqual(result.returncode, 0)

            screens = {name: glob.glob(os.path.join(demo, "screens", f"*-{name}.png"))
                       for name in ("new-update-available", "success", "game")}
            for name, (width, height) in [("new-update-available", (720, 432)),
                                          ("success", (720, 432)), ("game", (640, 384))]:
                with self.subTest(screen=name):
                    self.assertEqual(len(screens[name]), 1)
                    self.assertEqual(png_size(screens[name][0]), (width, height))
                    self.assertIn(screens[name][0], result.stdout)

            data = os.path.join(demo, "data", "Kelvarin")
            with open(os.path.join(demo, "server", "manifest.json")) as stream:
                version = json.load(stream)["packages"]["win_lite"]["version"]
            with open(os.path.join(data, "version.md5")) as stream:
                self.assertEqual(stream.read(), version)
            with open(os.path.join(data, "sample-game-ran.txt")) as stream:
                self.assertEqual(stream.read(), "1.0\n")
            self.assertTrue(os.access(os.path.join(data, "Kelvarin Lite.exe"), os.X_OK))

            port = int(re.search(r"update server on 127\.0\.0\.1:(\d+)", result.stdout).group(1))
            with self.assertRaises(OSError, msg="the update server outlived the demo"):
                socket.create_connection(("127.0.0.1", port), timeout=5).close()


if __name__ == "__main__":
    unittest.main()
