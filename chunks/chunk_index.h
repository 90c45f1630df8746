// The chunk store's index, in two levels, as the publisher writes it and the launcher reads it.
//
// The top index (named by SHA-256 and size in the signed release record) names the release's
// pack file (every chunk, each a zstd frame) and its lists file (every group's chunk list), and
// lists each file's groups. A group is a run of a file's chunks cut by content (see
// isGroupEnd), so that an insertion changes the lists of the groups around it only: the other
// groups' lists stay byte for byte the same, hash included, and a launcher holding the last
// release's lists fetches only the lists that changed. All numbers little-endian:
//
//   top index:   "KLVCHTOP" | pack sha256 (32) | u64 pack size | lists sha256 (32) | u64 lists size
//                | u32 file count | u32 group count | files | groups
//   file:        content sha256 (32) | u64 size | u32 first group | u32 group count
//   group:       list sha256 (32) | u64 list offset | u32 list size | u32 chunk count
//                | u64 pack base | u64 raw size
//   group list:  one chunk after another (no header):
//   chunk:       content sha256 (32) | u32 raw size | u32 packed size | u32 offset from pack base
//
// A file's groups follow each other in the group table and hold its chunks in order; a group
// list's chunks lie in the pack at the group's pack base plus their offsets. Hashes are raw
// 32-byte strings here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr std::size_t topHeaderSize = 8 + 32 + 8 + 32 + 8 + 4 + 4;
inline constexpr std::size_t fileRecordSize = 32 + 8 + 4 + 4;
inline constexpr std::size_t groupRecordSize = 32 + 8 + 4 + 4 + 8 + 8;
inline constexpr std::size_t chunkRecordSize = 32 + 4 + 4 + 4;
// No group holds more chunks than this (the publisher cuts there whatever the content).
inline constexpr std::uint32_t maxGroupChunks = 1024;

struct ChunkRef {
    std::string hash;  // of the raw bytes
    std::uint32_t rawSize = 0;
    std::uint32_t packedSize = 0;
    std::uint32_t offset = 0;  // from the group's pack base
};

struct ChunkGroup {
    std::string listHash;
    std::uint64_t listOffset = 0;
    std::uint32_t listSize = 0;
    std::uint32_t chunkCount = 0;
    std::uint64_t packBase = 0;
    std::uint64_t rawSize = 0;
};

struct ChunkedFile {
    std::string hash;  // of the whole file, as the release record's entry line gives it
    std::uint64_t size = 0;
    std::uint32_t firstGroup = 0;
    std::uint32_t groupCount = 0;
};

struct TopIndex {
    std::string packHash;
    std::uint64_t packSize = 0;
    std::string listsHash;
    std::uint64_t listsSize = 0;
    std::vector<ChunkedFile> files;
    std::vector<ChunkGroup> groups;
};

std::string encodeTopIndex(const TopIndex& top);
std::string encodeGroupList(const std::vector<ChunkRef>& chunks);

// Reads a top index and holds it to its own numbers: nothing (with reason) when it is cut short
// or too long, a file's groups lie outside the table or do not add up to its size, a group's
// list lies outside the lists file or does not fit its chunk count, a group's pack base lies
// outside the pack, or a sum overflows.
std::optional<TopIndex> parseTopIndex(const std::string& bytes, std::string& reason);

// Reads group's list (bytes already held to group.listHash) against top: nothing (with reason)
// when its size is not its chunk count's, a chunk is empty, longer than a chunk may be or packed
// into more than its raw size can take, lies outside the pack, or the raw sizes do not add up
// to the group's.
std::optional<std::vector<ChunkRef>> parseGroupList(const std::string& bytes, const ChunkGroup& group,
                                                    const TopIndex& top, std::string& reason);

// Whether a group ends after a chunk of this hash (once it holds at least a few chunks): about
// one chunk in 64, decided by the chunk's content alone.
bool isGroupEnd(const std::string& chunkHash, std::size_t chunksInGroup);

// The SHA-256 of bytes, raw; and raw hashes to and from lowercase hex.
std::string sha256Raw(const void* data, std::size_t size);
std::string hexOf(const std::string& raw);
std::optional<std::string> rawOfHex(const std::string& hex);
