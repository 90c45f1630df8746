// The parts of files.h that need no system call of their own.
#include "platform/files.h"

#include <cstdio>

namespace platform {

std::string readWholeFile(const std::string& path) {
    std::string bytes;
    if (std::FILE* file = openFile(path, "rb")) {
        char piece[4096];
        for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, file)) > 0;) bytes.append(piece, got);
        std::fclose(file);
    }
    return bytes;
}

}  // namespace platform
