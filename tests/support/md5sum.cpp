/*
 * Writes the bytes to a temporary file and keeps the first 32 characters md5sum prints about it; a
 * shorter output gives an empty string.
 */
#include "tests/support/md5sum.h"

#include "tests/support/test_support.h"

#include <cstdio>

namespace testsupport {

std::string md5sumOf(const std::string& bytes) {
    TempDir dir;
    writeFile(dir / "bytes", bytes);
    std::FILE* tool = popen(("md5sum '" + dir / "bytes" + "'").c_str(), "r");
    if (!tool) return "";
    char digest[33] = {};
    const std::size_t read = std::fread(digest, 1, 32, tool);
    pclose(tool);
    return read == 32 ? std::string(digest, 32) : "";
}

}  // namespace testsupport
