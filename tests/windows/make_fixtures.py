#!/usr/bin/env python3
"""Writes the zip archives the Windows tests unpack, with Python's zipfile, into argv[1]."""
import os
import sys
import zipfile


def write(path, entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            # A ZipInfo keeps the name exactly as given, backslashes included.
            archive.writestr(zipfile.ZipInfo(name), data)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write(os.path.join(out, "nested.zip"), [("a/b/c.txt", b"hello")])
    write(os.path.join(out, "folders.zip"), [("folder/", b""), ("folder/inner/", b"")])
    write(os.path.join(out, "escapes.zip"), [
        ("..\\back.txt", b"x"),
        ("a\\..\\..\\back2.txt", b"x"),
        ("sub\\file.txt", b"x"),
        ("../up.txt", b"x"),
        ("a/../../up2.txt", b"x"),
        ("C:\\drive.txt", b"x"),
        ("ok.txt", b"kept"),
    ])


if __name__ == "__main__":
    main()
