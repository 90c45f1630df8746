// Bytes embedded into the executable at build time: the window icon and the font atlas.
#pragma once

#include <cstddef>

namespace platform {

// The block lives as long as the process and is never copied; {nullptr, 0} when there is no
// resource with that number.
struct ResourceBlock {
    const void* data;
    std::size_t size;
};
constexpr int iconResource = 203;
constexpr int atlasResource = 300;
ResourceBlock embeddedResource(int id);

}  // namespace platform
