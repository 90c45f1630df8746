// Cutting a byte stream into content-defined chunks: a boundary lies where a rolling hash of the
// last 64 bytes meets a condition, so an insertion or deletion moves only the boundaries near it
// and every chunk further on stays byte for byte the same (and keeps its hash).
#pragma once

#include <cstddef>
#include <cstdint>

// Chunk sizes in bytes: no chunk is shorter than min (but a stream's last one) or longer than max.
// Past min, every byte ends a chunk with the same chance, one in (avg - min) (a power of two),
// whatever came before: a cut depends on the last 64 bytes and on the chunk's start only through
// min, so that after an edit the cuts fall back where they were within a chunk or two.
struct ChunkLimits {
    std::size_t min = 16 * 1024;
    std::size_t avg = 32 * 1024;
    std::size_t max = 128 * 1024;
};

// The limits every chunk store is written with and read against. Measured on 24 MiB of random
// bytes, 40 edits of 1 MiB each in place and inserted, the bytes of new chunks beyond the edit:
// min 16 KiB and one cut in 16 KiB past it (33 KiB chunks) took 47 KiB on average, 115 KiB at
// most; the normalised cuts used before (8/32/128 KiB, stricter before 32 KiB, 37 KiB chunks)
// took 82 KiB on average and 301 KiB at most, since cuts that depend on where the chunk began
// need several chunks to fall back in step; min 24 KiB with one cut in 8 KiB took 89 KiB, and
// 8 KiB with one in 8 KiB (17 KiB chunks, twice the index) 26 KiB.
inline constexpr ChunkLimits storeChunkLimits{};

// The length of the chunk that starts at data, of the available bytes. When fewer than
// limits.max bytes are available and atEnd is false, the boundary may lie beyond them: returns
// 0, and the caller calls again with more bytes from the same start. With atEnd, the rest is
// the last chunk when no boundary lies in it.
std::size_t chunkLength(const unsigned char* data, std::size_t available, bool atEnd,
                        const ChunkLimits& limits = storeChunkLimits);
