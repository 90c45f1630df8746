/*
 * Packs chunks as single zstd frames and unpacks them again, where a frame counts only once its
 * declared size, decoded size and SHA-256 all match the index's ChunkRef.
 */
#include "chunks/chunk_codec.h"

#include <zstd.h>

namespace {

// zstd's default: game assets are mostly packed already, where higher levels gain little and
// cost the publisher minutes per gigabyte.
constexpr int packLevel = 3;

}  // namespace

std::string packChunk(const char* raw, std::size_t size) {
    std::string packed(ZSTD_compressBound(size), '\0');
    const std::size_t written = ZSTD_compress(packed.data(), packed.size(), raw, size, packLevel);
    // A failed compression comes back as an empty string, which no real frame is.
    packed.resize(ZSTD_isError(written) ? 0 : written);
    return packed;
}

std::string unpackChunk(const char* packed, std::size_t size, const ChunkRef& chunk, std::string& out) {
    const unsigned long long declared = ZSTD_getFrameContentSize(packed, size);
    // Compared before out is resized; zstd's "unknown" and "error" results lie near 2^64, so they
    // never equal a 32-bit rawSize.
    if (declared != chunk.rawSize) return "a chunk's frame does not declare its size";
    out.resize(chunk.rawSize);
    const std::size_t written = ZSTD_decompress(out.data(), out.size(), packed, size);
    if (ZSTD_isError(written)) return std::string("a chunk does not decode: ") + ZSTD_getErrorName(written);
    if (written != chunk.rawSize) return "a chunk decodes to another size";
    if (sha256Raw(out.data(), out.size()) != chunk.hash) return "a chunk does not match its hash";
    return "";
}
