// Cutting a byte stream into content-defined chunks: a boundary lies where a rolling hash of the
// last 64 bytes meets a condition, so an insertion or deletion moves only the boundaries near it
// and every chunk further on stays byte for byte the same (and keeps its hash).
#pragma once

#include <cstddef>
#include <cstdint>

// Chunk sizes in bytes: no chunk is shorter than min (but a stream's last one) or longer than max;
// boundaries are placed so that chunks average about avg. avg is a power of two, min < avg < max.
struct ChunkLimits {
    std::size_t min = 8 * 1024;
    std::size_t avg = 32 * 1024;
    std::size_t max = 128 * 1024;
};

// The limits every chunk store is written with and read against. An edit costs the chunks it
// touches plus, at each end, the rest of the chunk it falls in: measured on 128 MiB of random
// bytes with a 1 MiB edit, 16/64/256 KiB chunks fetched 1.11 MiB in place but 1.49 MiB inserted,
// above the 1.2 MiB aimed at; halving them halves that slack while the index a change fetches
// (the top index, about 1 KiB per 64 MiB, and ~3 KiB per changed group) stays far below it.
inline constexpr ChunkLimits storeChunkLimits{};

// The length of the chunk that starts at data, of the available bytes. When fewer than
// limits.max bytes are available and atEnd is false, the boundary may lie beyond them: returns
// 0, and the caller calls again with more bytes from the same start. With atEnd, the rest is
// the last chunk when no boundary lies in it.
std::size_t chunkLength(const unsigned char* data, std::size_t available, bool atEnd,
                        const ChunkLimits& limits = storeChunkLimits);
