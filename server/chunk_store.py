"""The chunk store of a release, written beside its zip for launchers that fetch only the chunks
they lack (see chunks/chunk_index.h for the format):

    www/kelvarin/packages/chunks/SHA256.pack    every chunk, each a zstd frame
    www/kelvarin/packages/chunks/SHA256.lists   every group's chunk list
    www/kelvarin/packages/chunks/SHA256.top     the top index, which the signed record names

Each file is named by the SHA-256 of its bytes, so it never changes once written and a store of
an unchanged release is the same files. Old releases' stores stay, as old packages do.

The cutting and packing is done by kelvarin-chunk-store, the project's own tool built with the
launcher (CMake target kelvarin-chunk-store), from the environment's KELVARIN_CHUNK_STORE or
else the PATH: Debian's python3 has no zstd module, and a chunker in Python would take minutes
per gigabyte.
"""

import hashlib
import os
import shutil
import subprocess

import release_record

CHUNKS_URL = "/kelvarin/packages/chunks/"
TOOL_NAME = "kelvarin-chunk-store"


class ChunkStoreError(Exception):
    pass


def find_tool():
    """The tool's path, or None when it is not built or not on the PATH."""
    named = os.environ.get("KELVARIN_CHUNK_STORE")
    if named:
        return named if os.access(named, os.X_OK) else None
    return shutil.which(TOOL_NAME)


def unique_contents(paths):
    """One path per content: the store keeps each content once."""
    seen = {}
    for path in paths:
        seen.setdefault(release_record.file_sha256(path), path)
    return seen


def write_store(tool, paths, packages_folder, entry_hashes):
    """Writes the store of the files at paths into packages_folder/chunks and returns
    (top sha256 hex, top size, top server path, the store's three server paths).
    entry_hashes are the signed record's content hashes: each must be in the store, or the folder
    changed under the publisher."""
    folder = os.path.join(packages_folder, "chunks")
    os.makedirs(folder, exist_ok=True)
    contents = unique_contents(paths)
    missing = set(entry_hashes) - set(contents)
    if missing:
        raise ChunkStoreError("the game folder changed while it was published")
    result = subprocess.run([tool, folder, *contents.values()], capture_output=True, text=True)
    words = result.stdout.split()
    if result.returncode != 0 or len(words) != 4 or words[0] != "top":
        raise ChunkStoreError(f"{TOOL_NAME} failed: {result.stderr.strip() or result.stdout.strip()}")
    _, digest, size, name = words
    with open(os.path.join(folder, name), "rb") as stream:
        top = stream.read()
    if hashlib.sha256(top).hexdigest() != digest or len(top) != int(size):
        raise ChunkStoreError(f"{TOOL_NAME} wrote a top index other than it named")
    names = [name, top[8:40].hex() + ".pack", top[48:80].hex() + ".lists"]
    for each in names:
        os.chmod(os.path.join(folder, each), 0o644)
    return digest, int(size), CHUNKS_URL + name, [CHUNKS_URL + each for each in names]
