"""Whether a zip package lets a launcher fetch each entry alone by HTTP byte ranges.

An entry's span runs from its local header to the next entry's local header, or to the central
directory for the last one. A package serves ranges when no two entries share a span (each
starts at its own offset, with room for its header, name and data before the next) and the
central directory runs from the last span's end to the end records, so that the package's last
bytes find it. Python's zipfile writes packages so; an archive rewritten in place or with data
between the directory and its end record would not be.
"""

import struct
import zipfile

LOCAL_HEADER_SIZE = 30
END_SIGNATURE = b"PK\x05\x06"
ZIP64_END_SIGNATURE = b"PK\x06\x06"
ZIP64_LOCATOR_SIZE = 20


class LayoutError(Exception):
    pass


def directory_end(path):
    """Where the central directory must end: at the zip64 end record when there is one, else at
    the end record (found from the package's last bytes, its comment included)."""
    with open(path, "rb") as stream:
        stream.seek(0, 2)
        size = stream.tell()
        tail_size = min(size, 22 + 65535 + ZIP64_LOCATOR_SIZE)
        stream.seek(size - tail_size)
        tail = stream.read()
    at = len(tail) - 22
    while at >= 0:
        if tail[at:at + 4] == END_SIGNATURE and at + 22 + struct.unpack("<H", tail[at + 20:at + 22])[0] == len(tail):
            break
        at -= 1
    if at < 0:
        raise LayoutError("no end of central directory record at the package's end")
    locator = at - ZIP64_LOCATOR_SIZE
    if locator >= 0 and tail[locator:locator + 4] == b"PK\x06\x07":
        return struct.unpack("<Q", tail[locator + 8:locator + 16])[0]
    return size - tail_size + at


def check_entries_fetchable_alone(path):
    """Raises LayoutError naming the first rule the package at path breaks."""
    try:
        with zipfile.ZipFile(path) as archive:
            entries = sorted(archive.infolist(), key=lambda info: info.header_offset)
            directory_start = archive.start_dir
            directory_size = sum(46 + len(info.orig_filename.encode("utf-8")) + len(info.extra) +
                                 len(info.comment) for info in archive.infolist())
    except zipfile.BadZipFile as error:
        raise LayoutError(f"the package does not read as a zip: {error}")
    for index, info in enumerate(entries):
        end = entries[index + 1].header_offset if index + 1 < len(entries) else directory_start
        least = LOCAL_HEADER_SIZE + len(info.orig_filename.encode("utf-8")) + info.compress_size
        if end - info.header_offset < least:
            raise LayoutError(f"the entry {info.orig_filename} shares its bytes with the next entry or the directory")
    if entries and entries[0].header_offset != 0:
        raise LayoutError("the package does not begin with its first entry")
    if directory_start + directory_size != directory_end(path):
        raise LayoutError("the central directory does not run to the end records")
