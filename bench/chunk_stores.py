"""Reading the chunk stores kelvarin-chunk-store writes (the layout chunks/chunk_index.h gives),
for the least an update between two releases can cost: the chunks the new release holds and the
old one does not, at their packed size, and the group lists that differ. The benchmarks set what
the launcher fetched against these.
"""
import os
import struct

TOP_HEADER = struct.Struct("<8s32sQ32sQII")
FILE_RECORD = struct.Struct("<32sQII")
GROUP_RECORD = struct.Struct("<32sQIIQQ")
CHUNK_RECORD = struct.Struct("<32sIII")


class Store:
    """A store's top index: top_size, files [(hash, size, first group, group count)], groups
    [(list hash, list offset, list size, chunk count, pack base, raw size)], and every chunk
    {hash: packed size}."""

    def __init__(self, folder, top_name):
        with open(os.path.join(folder, top_name), "rb") as stream:
            top = stream.read()
        magic, _, self.pack_size, lists_hash, self.lists_size, file_count, group_count = TOP_HEADER.unpack_from(top)
        if magic != b"KLVCHTOP":
            raise ValueError(top_name + " is not a top index")
        self.top_size = len(top)
        at = TOP_HEADER.size
        self.files = [FILE_RECORD.unpack_from(top, at + i * FILE_RECORD.size) for i in range(file_count)]
        at += file_count * FILE_RECORD.size
        self.groups = [GROUP_RECORD.unpack_from(top, at + i * GROUP_RECORD.size) for i in range(group_count)]
        with open(os.path.join(folder, lists_hash.hex() + ".lists"), "rb") as stream:
            lists = stream.read()
        self.chunks = {}
        for group in self.groups:
            for i in range(group[3]):
                digest, _, packed, _ = CHUNK_RECORD.unpack_from(lists, group[1] + i * CHUNK_RECORD.size)
                self.chunks[digest] = packed

    def chunk_count(self):
        return sum(group[3] for group in self.groups)


def least_cost(old, new):
    """{"chunks": packed bytes of the chunks new holds and old does not, "changed_chunks": their
    count, "lists": bytes of new's group lists old does not hold, "changed_groups": their count,
    "top": new's top index size}."""
    fresh = {digest: packed for digest, packed in new.chunks.items() if digest not in old.chunks}
    old_lists = {group[0] for group in old.groups}
    changed = [group for group in new.groups if group[0] not in old_lists]
    return {"chunks": sum(fresh.values()), "changed_chunks": len(fresh),
            "lists": sum(group[2] for group in changed), "changed_groups": len(changed), "top": new.top_size}
