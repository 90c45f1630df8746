#!/usr/bin/env python3
"""Writes a zip archive with one stored entry of zero bytes, leaving the entry's data as a
hole in a sparse file, so that a multi-gigabyte package costs no disk space on the server side.

    sparse_zip.py OUT.zip ENTRY_NAME SIZE        (SIZE below 4 GiB: no Zip64 records)
"""
import struct
import sys
import zlib


def zeros_crc(size):
    crc = 0
    chunk = bytes(1 << 24)
    while size > 0:
        piece = min(size, len(chunk))
        crc = zlib.crc32(chunk[:piece] if piece < len(chunk) else chunk, crc)
        size -= piece
    return crc


def main():
    out, name, size = sys.argv[1], sys.argv[2].encode(), int(sys.argv[3])
    assert size < 0xFFFFFFFF
    crc = zeros_crc(size)
    stamp = (12 << 11, (44 << 9) | (5 << 5) | 1)  # 12:00, 2024-05-01
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, stamp[0], stamp[1], crc, size, size,
                        len(name), 0) + name
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 10, 0, 0, stamp[0], stamp[1], crc,
                          size, size, len(name), 0, 0, 0, 0, 0o100644 << 16, 0) + name
    with open(out, "wb") as f:
        f.write(local)
        f.seek(len(local) + size)
        directory_offset = f.tell()
        f.write(central)
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), directory_offset, 0))


if __name__ == "__main__":
    main()
