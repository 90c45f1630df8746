// Writing a release's chunk store: every file cut into content-defined chunks, each chunk packed
// with zstd into one pack file, the chunk lists in groups (one lists file) and the top index
// that names both (see chunk_index.h). Each file is named by its SHA-256 and kept once: the
// same content is the same name, so a store is never changed once written.
#pragma once

#include "chunks/chunk_index.h"
#include "platform/result.h"

#include <string>
#include <vector>

struct WrittenStore {
    std::string topName;  // the top index's file name in the folder: "<sha256 hex>.top"
    std::string topHash;  // lowercase hex
    std::uint64_t topSize = 0;
    TopIndex top;
};

// Writes the store of files (paths; each file's content once) into folder (which exists), as
// "<sha256>.pack", "<sha256>.lists" and "<sha256>.top", each through a temporary file renamed
// into place once flushed. Memory stays bounded by the lists (about 44 bytes per 64 KiB of
// content) whatever the files' sizes.
platform::Result writeChunkStore(const std::vector<std::string>& files, const std::string& folder,
                                 WrittenStore& written);
