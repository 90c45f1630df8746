#!/usr/bin/env python3
"""Writes zip archives with Python's zipfile, one from each JSON description named in argv.

Keys: "out" (path), "method" ("deflated" or "stored", the default for every entry),
"stream" (write to a stream that cannot seek, so entries carry data descriptors),
"zip64" (force Zip64 records), "tree" (a folder whose files become entries, with their
modes; "dirs" adds folder entries), "entries" (a list of {"name", one of "text",
"random" (byte count), "zeros" (byte count), "symlink" (link target), optional "method",
"mode" (Unix mode bits), "host" (the "version made by" system: 0 MS-DOS, 3 Unix (the
default), 11 NTFS, 14 VFAT), "attributes" (the external attributes as stored, in place of
those made from the mode) and "declared_size" (the size the central directory claims; with
a smaller claim the checksum is that of the claimed part, so only the size can tell; use it
with "stream", whose local headers leave sizes to the central directory)}), "corrupt"
(names whose stored data is damaged afterwards) and "break_directory_at" (index of a
central directory record whose signature is damaged).
"""
import io
import json
import os
import random
import struct
import sys
import zipfile
import zlib

METHODS = {"deflated": zipfile.ZIP_DEFLATED, "stored": zipfile.ZIP_STORED}


class OneWayStream(io.RawIOBase):
    """A writable stream without seek or tell, as a pipe would be."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def entry_bytes(entry):
    if "text" in entry:
        return entry["text"].encode()
    if "random" in entry:
        return random.Random(entry["name"]).randbytes(entry["random"])
    if "zeros" in entry:
        return bytes(entry["zeros"])
    return entry["symlink"].encode()


def make_info(entry, default_method):
    info = zipfile.ZipInfo(entry["name"], date_time=(2024, 5, 1, 12, 0, 0))
    info.compress_type = METHODS[entry.get("method", default_method)]
    info.create_system = entry.get("host", 3)
    if "attributes" in entry:
        info.external_attr = entry["attributes"]
    elif "symlink" in entry:
        info.external_attr = 0o120777 << 16
    elif entry["name"].endswith("/"):
        info.external_attr = (0o40755 << 16) | 0x10
    elif "mode" in entry:
        info.external_attr = (0o100000 | entry["mode"]) << 16
    return info


def tree_entries(root, with_dirs):
    entries = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        rel = os.path.relpath(folder, root)
        if with_dirs and rel != ".":
            entries.append({"name": rel + "/"})
        for name in sorted(files):
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                data = f.read()
            entries.append({"name": os.path.relpath(path, root), "bytes": data,
                            "mode": os.stat(path).st_mode & 0o7777})
    return entries


def write_archive(recipe, sink):
    default_method = recipe.get("method", "deflated")
    entries = list(recipe.get("entries", []))
    if "tree" in recipe:
        entries = tree_entries(recipe["tree"], recipe.get("dirs", False)) + entries
    with zipfile.ZipFile(sink, "w") as archive:
        for entry in entries:
            info = make_info(entry, default_method)
            data = entry["bytes"] if "bytes" in entry else (
                b"" if entry["name"].endswith("/") and "symlink" not in entry else entry_bytes(entry))
            with archive.open(info, "w", force_zip64=recipe.get("zip64", False)) as out:
                out.write(data)
            if "declared_size" in entry:
                declare_size(info, data, entry["declared_size"])


def declare_size(info, data, size):
    """Makes the central directory, written when the archive closes, claim size bytes."""
    if size < len(data):
        info.CRC = zlib.crc32(data[:size])
    info.file_size = size


def data_offset(blob, info):
    name_len, extra_len = struct.unpack_from("<HH", blob, info.header_offset + 26)
    return info.header_offset + 30 + name_len + extra_len


def damage_entries(blob, names):
    with zipfile.ZipFile(io.BytesIO(bytes(blob))) as archive:
        for name in names:
            info = archive.getinfo(name)
            start = data_offset(blob, info)
            if info.compress_type == zipfile.ZIP_DEFLATED:
                blob[start] = 0xFF  # a reserved block type: inflate must refuse it
            else:
                blob[start + info.compress_size // 2] ^= 0xFF  # only the checksum can tell


def damage_directory_record(blob, index):
    with zipfile.ZipFile(io.BytesIO(bytes(blob))) as archive:
        offset = archive.start_dir
        for _ in range(index):
            name_len, extra_len, comment_len = struct.unpack_from("<HHH", blob, offset + 28)
            offset += 46 + name_len + extra_len + comment_len
    blob[offset:offset + 4] = b"XXXX"


def make(recipe_path):
    with open(recipe_path) as f:
        recipe = json.load(f)
    if recipe.get("stream"):
        sink = OneWayStream()
        write_archive(recipe, sink)
        blob = bytearray(sink.data)
    else:
        sink = io.BytesIO()
        write_archive(recipe, sink)
        blob = bytearray(sink.getvalue())
    damage_entries(blob, recipe.get("corrupt", []))
    if "break_directory_at" in recipe:
        damage_directory_record(blob, recipe["break_directory_at"])
    with open(recipe["out"], "wb") as f:
        f.write(blob)


if __name__ == "__main__":
    for path in sys.argv[1:]:
        make(path)
