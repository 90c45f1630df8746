// The atlas image as an OpenGL texture: decoded from PNG bytes in memory, flipped so that the
// image's bottom row is texture row 0, sampled with nearest filtering.
#pragma once

#include <cstddef>
#include <cstdint>

struct AtlasTexture {
    std::uint32_t textureId = 0;  // 0 while nothing is uploaded
    std::uint32_t width = 0;      // texels; 0 while nothing is uploaded
    std::uint32_t height = 0;
    bool loaded = false;          // set by the first load attempt, successful or not

    // A texture that has not tried to load yet.
    AtlasTexture() = default;
    // Loads at once. The block is neither copied nor kept; the current thread must own an
    // OpenGL context.
    AtlasTexture(const void* data, std::size_t size);

    // Decodes and uploads. Logs "Loading from memory." and, when the block does not decode,
    // "Error loading memory: " with the block's address (neither line has a line end); the
    // texture then stays empty. Later calls do nothing: a failed load is not retried.
    void load(const void* data, std::size_t size);
};
