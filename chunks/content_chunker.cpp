#include "chunks/content_chunker.h"

#include <array>

namespace {

// 256 fixed pseudo-random 64-bit values, one per byte value, from a splitmix64 sequence: the
// same table on every build, since the publisher's boundaries must not depend on the machine.
std::array<std::uint64_t, 256> makeGearTable() {
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = 0x4b656c766172696eull;
    for (std::uint64_t& value : table) {
        state += 0x9e3779b97f4a7c15ull;
        std::uint64_t mixed = state;
        mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9ull;
        mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111ebull;
        value = mixed ^ (mixed >> 31);
    }
    return table;
}

const std::array<std::uint64_t, 256> gear = makeGearTable();

unsigned log2Of(std::size_t value) {
    unsigned bits = 0;
    while ((std::size_t{1} << (bits + 1)) <= value) ++bits;
    return bits;
}

// A mask of the hash's top bits: after a shift left per byte, bit k of the hash depends on the
// last k + 1 bytes only, so the top bits see a 64-byte window.
std::uint64_t topBits(unsigned count) {
    return count == 0 ? 0 : ~std::uint64_t{0} << (64 - count);
}

}  // namespace

std::size_t chunkLength(const unsigned char* data, std::size_t available, bool atEnd, const ChunkLimits& limits) {
    if (available <= limits.min) return atEnd ? available : 0;
    const std::uint64_t condition = topBits(log2Of(limits.avg - limits.min));
    const std::size_t end = available < limits.max ? available : limits.max;
    std::uint64_t hash = 0;
    // The window before min counts for nothing: boundaries below min are never taken.
    std::size_t at = limits.min > 64 ? limits.min - 64 : 0;
    for (; at < limits.min; ++at) hash = (hash << 1) + gear[data[at]];
    for (; at < end; ++at) {
        hash = (hash << 1) + gear[data[at]];
        if ((hash & condition) == 0) return at + 1;
    }
    if (end == limits.max || atEnd) return end;
    return 0;
}
