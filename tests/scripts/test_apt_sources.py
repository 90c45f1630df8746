"""scripts/lib/apt_sources.sh: the private apt state of scripts/build-windows gets a deb-src
copy of every Debian entry of a machine's apt configuration, run here on folders of the test's
own in place of /etc/apt."""
import os
import subprocess
import tempfile
import unittest

LIBRARY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib", "apt_sources.sh")

DEBIAN = """Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
"""
SECURITY = """Types: deb deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
"""
OTHER = """Types: rpm
URIs: http://example.com/other
"""


class WriteSourceEntries(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.parts = os.path.join(self.work.name, "sources.list.d")
        self.list = os.path.join(self.work.name, "sources.list")
        self.output = os.path.join(self.work.name, "out")
        os.makedirs(self.parts)

    def tearDown(self):
        self.work.cleanup()

    def write(self, path, text):
        with open(path, "w") as f:
            f.write(text)

    def run_function(self):
        script = 'set -euo pipefail; source "$1"; write_source_entries "$2" "$3" "$4"'
        return subprocess.run(["bash", "-c", script, "bash", LIBRARY, self.output, self.parts, self.list],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def written(self):
        result = {}
        for name in sorted(os.listdir(self.output)):
            with open(os.path.join(self.output, name)) as f:
                result[name] = f.read()
        return result

    def test_every_deb822_file_becomes_its_own_deb_src_file(self):
        self.write(os.path.join(self.parts, "debian.sources"), DEBIAN)
        self.write(os.path.join(self.parts, "security.sources"), SECURITY)
        self.write(os.path.join(self.parts, "other.sources"), OTHER)
        self.write(os.path.join(self.parts, "notes.txt"), DEBIAN)
        finished = self.run_function()
        self.assertEqual(finished.returncode, 0, finished.stderr)
        written = self.written()
        self.assertEqual(len(written), 2, written)
        self.assertEqual(sorted(written.values()),
                         sorted([DEBIAN.replace("Types: deb\n", "Types: deb-src\n"),
                                 SECURITY.replace("Types: deb deb-src\n", "Types: deb-src\n")]))
        for name in written:
            self.assertTrue(name.endswith(".sources"), name)

    def test_one_line_entries_become_deb_src_lines(self):
        self.write(self.list, "# a comment\ndeb http://deb.debian.org/debian bookworm main\n"
                              "deb-src http://deb.debian.org/debian bookworm main\n"
                              "deb [arch=amd64] http://example.com/x stable main\n")
        finished = self.run_function()
        self.assertEqual(finished.returncode, 0, finished.stderr)
        self.assertEqual(self.written(), {"src.list": "deb-src http://deb.debian.org/debian bookworm main\n"
                                                      "deb-src [arch=amd64] http://example.com/x stable main\n"})

    def test_entries_of_an_earlier_run_go(self):
        os.makedirs(self.output)
        self.write(os.path.join(self.output, "src-7.sources"), OTHER)
        self.write(os.path.join(self.parts, "debian.sources"), DEBIAN)
        finished = self.run_function()
        self.assertEqual(finished.returncode, 0, finished.stderr)
        self.assertEqual(list(self.written().values()), [DEBIAN.replace("Types: deb\n", "Types: deb-src\n")])

    def test_nothing_to_copy_fails_with_a_message(self):
        self.write(os.path.join(self.parts, "other.sources"), OTHER)
        finished = self.run_function()
        self.assertNotEqual(finished.returncode, 0)
        self.assertIn("no Debian apt entry", finished.stderr)


if __name__ == "__main__":
    unittest.main()
