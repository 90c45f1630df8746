#!/usr/bin/env python3
"""Writes the zip archives the Windows tests unpack, with Python's zipfile, into argv[1]."""
import os
import sys
import zipfile


def write(path, entries, host=3):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            # A ZipInfo keeps the name exactly as given, backslashes included.
            info = zipfile.ZipInfo(name)
            info.create_system = host  # 3 Unix, 0 MS-DOS: "version made by"
            archive.writestr(info, data)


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
    # As some Windows tools write them: "\\" between folders, made on MS-DOS.
    write(os.path.join(out, "dos-names.zip"), [("dir\\sub\\file.txt", b"dos"), ("empty\\", b"")], host=0)


if __name__ == "__main__":
    main()
