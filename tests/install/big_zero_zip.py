#!/usr/bin/env python3
"""Writes a zip archive of one entry of zeros, argv[3] bytes named argv[2], deflated, with
zip64 sizes in its local header and central directory record (as every zipper writes an entry
over 4 GiB), to argv[1]; after it a small stored entry "after.txt".

The deflate stream is one fully flushed block of 1 MiB of zeros repeated: no block refers back
past a full flush, so the copies join into one stream without deflating gigabytes here.
"""
import struct
import sys
import zlib

CHUNK = 1 << 20


def deflated_zeros(size):
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = compressor.compress(bytes(CHUNK)) + compressor.flush(zlib.Z_FULL_FLUSH)
    whole, rest = divmod(size, CHUNK)
    tail = zlib.compressobj(9, zlib.DEFLATED, -15)
    last = tail.compress(bytes(rest)) + tail.flush(zlib.Z_FINISH)
    crc = 0
    zeros = bytes(CHUNK)
    for _ in range(whole):
        crc = zlib.crc32(zeros, crc)
    crc = zlib.crc32(bytes(rest), crc)
    return [block] * whole + [last], crc


def main():
    out, name, size = sys.argv[1], sys.argv[2].encode(), int(sys.argv[3])
    pieces, crc = deflated_zeros(size)
    compressed = sum(len(p) for p in pieces)
    unix_file = (0o100644 << 16)
    with open(out, "wb") as f:
        extra = struct.pack("<HHQQ", 1, 16, size, compressed)
        f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 8, 0, 0x5821, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                            len(name), len(extra)) + name + extra)
        for piece in pieces:
            f.write(piece)
        small_at = f.tell()
        small = b"after the big one\n"
        small_crc = zlib.crc32(small)
        f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x5821, small_crc, len(small), len(small),
                            9, 0) + b"after.txt" + small)
        directory_at = f.tell()
        central_extra = struct.pack("<HHQQ", 1, 16, size, compressed)
        records = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 45, 0, 8, 0, 0x5821, crc, 0xFFFFFFFF,
                              0xFFFFFFFF, len(name), len(central_extra), 0, 0, 0, unix_file, 0) + name + central_extra
        records += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 20, 0, 0, 0, 0x5821, small_crc, len(small),
                               len(small), 9, 0, 0, 0, 0, unix_file, small_at) + b"after.txt"
        f.write(records)
        end64_at = f.tell()
        f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 2, 2, len(records), directory_at))
        f.write(struct.pack("<IIQI", 0x07064B50, 0, end64_at, 1))
        # As Info-ZIP writes it: the offset left to the zip64 end record.
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(records), 0xFFFFFFFF, 0))


main()
