"""The publisher's check that every entry of a package can be fetched alone by byte ranges, on
packages that server/publish, Python's zipfile and Info-ZIP write, and on damaged layouts."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

from kelvarin_servers import SOURCE_DIR, publish

sys.path.insert(0, os.path.join(SOURCE_DIR, "server"))
import package_layout  # noqa: E402


class PackageLayoutTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.game = os.path.join(self.work.name, "game")
        os.makedirs(os.path.join(self.game, "data"))
        for name, size in (("game.exe", 70000), ("data/one.lvl", 200), ("data/two.lvl", 150000)):
            with open(os.path.join(self.game, name), "wb") as stream:
                stream.write(os.urandom(size))

    def tearDown(self):
        self.work.cleanup()

    def path(self, name):
        return os.path.join(self.work.name, name)

    def python_zip(self, stream_entries=False):
        path = self.path("python.zip")
        with open(path, "wb") as raw:
            sink = raw
            if stream_entries:  # a sink that cannot seek: entries get data descriptors
                sink = Unseekable(raw)
            with zipfile.ZipFile(sink, "w", zipfile.ZIP_DEFLATED) as archive:
                for name in ("game.exe", "data/one.lvl", "data/two.lvl"):
                    archive.write(os.path.join(self.game, name), name)
        return path

    def info_zip(self, *options):
        path = self.path("info.zip")
        subprocess.run(["zip", "-q", "-r", *options, path, "."], cwd=self.game, check=True,
                       stdin=subprocess.DEVNULL)
        return path

    def test_packages_real_zippers_write_serve_ranges(self):
        root = self.path("server")
        result = publish(root, self.game, "win_lite", "NEW")
        self.assertEqual(result.returncode, 0, result.stderr)
        packages = os.path.join(root, "www", "kelvarin", "packages")
        published = [os.path.join(packages, name) for name in os.listdir(packages) if name.endswith(".zip")]
        for package in published + [self.python_zip(), self.python_zip(stream_entries=True),
                                    self.info_zip(), self.info_zip("-fd")]:
            with self.subTest(package=package):
                package_layout.check_entries_fetchable_alone(package)

    def test_layouts_whose_entries_cannot_be_fetched_alone_are_refused(self):
        with open(self.python_zip(), "rb") as stream:
            good = stream.read()
        end = good.rfind(b"PK\x05\x06")
        directory = struct.unpack("<I", good[end + 16:end + 20])[0]
        second = good.index(b"PK\x01\x02", directory + 46)
        shared_span = good[:second + 42] + struct.pack("<I", 0) + good[second + 46:]
        gap_before_end = good[:end] + b"x" * 16 + good[end:]
        trailing = good + b"junk"
        for label, damaged in (("shared span", shared_span), ("gap before the end record", gap_before_end),
                               ("bytes after the end record", trailing)):
            with self.subTest(label):
                path = self.path("damaged.zip")
                with open(path, "wb") as stream:
                    stream.write(damaged)
                with self.assertRaises(package_layout.LayoutError):
                    package_layout.check_entries_fetchable_alone(path)


class Unseekable:
    def __init__(self, raw):
        self.raw = raw

    def write(self, data):
        return self.raw.write(data)

    def flush(self):
        self.raw.flush()


if __name__ == "__main__":
    unittest.main()
