// The zip directory reader and range planner on any package tail a server may send: the input
// is the package's last bytes, its first 8 bytes (little-endian) how many bytes lie before
// them. The directory, where the tail holds it, is read into entries and spans, the spans are
// merged into ranges, and those must lie inside the package, in order, each whole.
#include "install/zip_directory.h"
#include "update/package_ranges.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    const std::uint64_t before = readZipField(reinterpret_cast<const char*>(data), 8) % (std::uint64_t{1} << 40);
    const std::string tail(reinterpret_cast<const char*>(data) + 8, size - 8);
    const std::uint64_t packageSize = before + tail.size();
    std::string reason;
    std::optional<ZipDirectoryPlace> directory = findZipDirectory(tail, packageSize, reason);
    if (!directory) return 0;
    if (directory->offset + directory->size > packageSize) std::abort();
    if (directory->offset < before) return 0;  // the directory lies before the tail: not here
    const std::string bytes = tail.substr(directory->offset - before, directory->size);
    std::optional<std::vector<DirectoryEntry>> entries = readCentralDirectory(bytes, *directory, reason);
    if (!entries) return 0;
    std::vector<const DirectoryEntry*> chosen;
    for (const DirectoryEntry& entry : *entries) chosen.push_back(&entry);
    std::uint64_t last = 0;
    bool first = true;
    for (const ByteRange& range : mergedRanges(chosen)) {
        if (range.last < range.first || range.last >= directory->offset) std::abort();
        if (!first && range.first <= last) std::abort();
        last = range.last;
        first = false;
    }
    return 0;
}
