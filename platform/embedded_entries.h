// The table of assets that the build compiles into the executable where Windows resources
// are not available (see cmake/embed_files.cmake). The table ends with an entry of id 0.
#pragma once

#include <cstddef>

namespace platform {

struct EmbeddedEntry {
    int id;
    const unsigned char* data;
    std::size_t size;
};

extern const EmbeddedEntry embeddedEntries[];

}  // namespace platform
