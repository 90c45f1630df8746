/*
 * Turns the two-level chunk index into bytes and back, and refuses bytes whose numbers contradict
 * each other. Parsing goes top down: parseTopIndex settles the total length, then the groups, then
 * the files that refer to them, and its TopIndex is what parseGroupList later measures one group's
 * chunks against. The encoders check nothing, so a caller's wrong numbers surface only when the
 * result is parsed. The hash and hex helpers at the end share the raw 32-byte form that the
 * records store.
 */
#include "chunks/chunk_index.h"

#include "chunks/content_chunker.h"

#include <openssl/evp.h>
#include <zstd.h>

#include <limits>

namespace {

const std::string topMagic = "KLVCHTOP";

// Shifts the low byte out first, so the result does not depend on the machine's byte order: 300
// (0x12c) becomes 2c 01 00 00.
void putU32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void putU64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Reads fixed-size fields in order; the caller has checked the length first.
class FieldReader {
public:
    // Keeps a reference to bytes, so the string must outlive the reader.
    FieldReader(const std::string& bytes, std::size_t at) : m_bytes(bytes), m_at(at) {}
    std::string hash() {
        m_at += 32;
        return m_bytes.substr(m_at - 32, 32);
    }
    std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
    std::uint64_t u64() { return number(8); }

private:
    // Walks from the last byte down to the first, undoing putU32 and putU64: 2c 01 00 00 gives
    // 0x12c, 300. The cast to unsigned char keeps bytes above 0x7f from being sign-extended into
    // the value.
    std::uint64_t number(int size) {
        std::uint64_t value = 0;
        for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(m_bytes[m_at + i]);
        m_at += size;
        return value;
    }
    const std::string& m_bytes;
    std::size_t m_at;
};

// a + b, or nothing when it does not fit.
std::optional<std::uint64_t> sum(std::uint64_t a, std::uint64_t b) {
    // Compares by subtraction, which cannot wrap, where a + b could.
    if (b > std::numeric_limits<std::uint64_t>::max() - a) return std::nullopt;
    return a + b;
}

// Returns the reason for refusal, or an empty string when the group fits. It reads listsSize and
// packSize from top, so the header must be parsed first.
std::string checkGroup(const ChunkGroup& group, const TopIndex& top) {
    if (group.chunkCount == 0 || group.chunkCount > maxGroupChunks) return "a group holds " + std::to_string(group.chunkCount) + " chunks";
    // With 44-byte chunk records, a group of 3 chunks needs a listSize of exactly 132.
    if (group.listSize != static_cast<std::uint64_t>(group.chunkCount) * chunkRecordSize) return "a group list's size does not fit its chunks";
    std::optional<std::uint64_t> listEnd = sum(group.listOffset, group.listSize);
    if (!listEnd || *listEnd > top.listsSize) return "a group list lies outside the lists file";
    // A base equal to packSize still passes here; where each chunk ends is judged in
    // parseGroupList, once the list itself is at hand.
    if (group.packBase > top.packSize) return "a group's chunks lie outside the pack";
    if (group.rawSize == 0 || group.rawSize > static_cast<std::uint64_t>(group.chunkCount) * storeChunkLimits.max) {
        return "a group's size does not fit its chunks";
    }
    return "";
}

// Needs the whole group table in top. A file without groups passes only when its size is 0.
std::string checkFile(const ChunkedFile& file, const TopIndex& top) {
    // The first test guards the second: firstGroup is known not to exceed the table before it is
    // subtracted. Together they also keep firstGroup + groupCount in the loop below within the
    // table.
    if (file.firstGroup > top.groups.size() || file.groupCount > top.groups.size() - file.firstGroup) {
        return "a file's groups lie outside the group table";
    }
    std::uint64_t total = 0;
    for (std::uint32_t index = file.firstGroup; index < file.firstGroup + file.groupCount; ++index) {
        std::optional<std::uint64_t> next = sum(total, top.groups[index].rawSize);
        if (!next) return "a file's groups overflow";
        total = *next;
    }
    if (total != file.size) return "a file's groups do not add up to its size";
    return "";
}

}  // namespace

// The field order here must stay in step with parseTopIndex, and the byte counts with the record
// sizes in the header file, since nothing in the format marks where a field begins.
std::string encodeTopIndex(const TopIndex& top) {
    std::string out = topMagic + top.packHash;
    putU64(out, top.packSize);
    out += top.listsHash;
    putU64(out, top.listsSize);
    putU32(out, static_cast<std::uint32_t>(top.files.size()));
    putU32(out, static_cast<std::uint32_t>(top.groups.size()));
    for (const ChunkedFile& file : top.files) {
        out += file.hash;
        putU64(out, file.size);
        putU32(out, file.firstGroup);
        putU32(out, file.groupCount);
    }
    for (const ChunkGroup& group : top.groups) {
        out += group.listHash;
        putU64(out, group.listOffset);
        putU32(out, group.listSize);
        putU32(out, group.chunkCount);
        putU64(out, group.packBase);
        putU64(out, group.rawSize);
    }
    return out;
}

std::string encodeGroupList(const std::vector<ChunkRef>& chunks) {
    std::string out;
    for (const ChunkRef& chunk : chunks) {
        out += chunk.hash;
        putU32(out, chunk.rawSize);
        putU32(out, chunk.packedSize);
        putU32(out, chunk.offset);
    }
    return out;
}

std::optional<TopIndex> parseTopIndex(const std::string& bytes, std::string& reason) {
    if (bytes.size() < topHeaderSize || bytes.compare(0, topMagic.size(), topMagic) != 0) {
        reason = "the top index does not begin as one";
        return std::nullopt;
    }
    FieldReader header(bytes, topMagic.size());
    TopIndex top;
    top.packHash = header.hash();
    top.packSize = header.u64();
    top.listsHash = header.hash();
    top.listsSize = header.u64();
    // Held in 64 bits so that the products below cannot wrap, even with both counts at their
    // 32-bit maximum.
    const std::uint64_t fileCount = header.u32(), groupCount = header.u32();
    // This exact match is what lets FieldReader run without bounds checks, and it stops a forged
    // count from growing the vectors past what the bytes hold. For 2 files and 3 groups: 96 + 2 *
    // 48 + 3 * 64 = 384 bytes.
    if (bytes.size() != topHeaderSize + fileCount * fileRecordSize + groupCount * groupRecordSize) {
        reason = "the top index's length does not fit its counts";
        return std::nullopt;
    }
    FieldReader records(bytes, topHeaderSize);
    for (std::uint64_t i = 0; i < fileCount; ++i) {
        ChunkedFile file;
        file.hash = records.hash();
        file.size = records.u64();
        file.firstGroup = records.u32();
        file.groupCount = records.u32();
        top.files.push_back(file);
    }
    for (std::uint64_t i = 0; i < groupCount; ++i) {
        ChunkGroup group;
        group.listHash = records.hash();
        group.listOffset = records.u64();
        group.listSize = records.u32();
        group.chunkCount = records.u32();
        group.packBase = records.u64();
        group.rawSize = records.u64();
        reason = checkGroup(group, top);
        if (!reason.empty()) return std::nullopt;
        top.groups.push_back(group);
    }
    // Files come before groups in the bytes but are checked last, because checkFile adds up
    // rawSize over the finished group table.
    for (const ChunkedFile& file : top.files) {
        reason = checkFile(file, top);
        if (!reason.empty()) return std::nullopt;
    }
    return top;
}

std::optional<std::vector<ChunkRef>> parseGroupList(const std::string& bytes, const ChunkGroup& group,
                                                    const TopIndex& top, std::string& reason) {
    // Checked against the count before any field is read, as FieldReader requires.
    if (bytes.size() != static_cast<std::uint64_t>(group.chunkCount) * chunkRecordSize) {
        reason = "a group list's length does not fit its chunk count";
        return std::nullopt;
    }
    std::vector<ChunkRef> chunks;
    FieldReader records(bytes, 0);
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < group.chunkCount; ++i) {
        ChunkRef chunk;
        chunk.hash = records.hash();
        chunk.rawSize = records.u32();
        chunk.packedSize = records.u32();
        chunk.offset = records.u32();
        // ZSTD_COMPRESSBOUND is the largest size zstd may need for rawSize bytes, so a bigger
        // packedSize cannot be an honest frame from packChunk.
        if (chunk.rawSize == 0 || chunk.rawSize > storeChunkLimits.max || chunk.packedSize == 0 ||
            chunk.packedSize > ZSTD_COMPRESSBOUND(chunk.rawSize)) {
            reason = "a chunk's sizes are out of bounds";
            return std::nullopt;
        }
        const std::uint64_t end = group.packBase + chunk.offset + chunk.packedSize;  // below 2^64: base <= pack size
        if (end > top.packSize) {
            reason = "a chunk lies outside the pack";
            return std::nullopt;
        }
        total += chunk.rawSize;
        chunks.push_back(chunk);
    }
    // checkFile has already tied the groups' sizes to the file's size, so this closes the chain
    // from chunks up to the whole file.
    if (total != group.rawSize) {
        reason = "a group's chunks do not add up to its size";
        return std::nullopt;
    }
    return chunks;
}

bool isGroupEnd(const std::string& chunkHash, std::size_t chunksInGroup) {
    if (chunksInGroup >= maxGroupChunks) return true;
    // Below 8 chunks no hash ends a group, which keeps lists from becoming tiny.
    if (chunksInGroup < 8 || chunkHash.size() < 2) return false;
    // Looks at the low six bits of the first hash byte: 00, 40, 80 and c0 end a group, 4 of 256
    // values or one in 64, while 41 does not.
    return (static_cast<unsigned char>(chunkHash[0]) & 63) == 0;
}

std::string sha256Raw(const void* data, std::size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string hexOf(const std::string& raw) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Iterating as unsigned char keeps byte >> 4 between 0 and 15, a valid index into digits.
    for (unsigned char byte : raw) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 15]);
    }
    return hex;
}

// Returns nothing for an odd length or any character outside 0-9 and a-f, so uppercase hex is
// refused too. An empty input gives an empty string.
std::optional<std::string> rawOfHex(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    // Maps a digit to 0-15 and anything else to -1; "c0" gives 12 and 0, hence 12 * 16 + 0 = 192.
    auto value = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    std::string raw;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = value(hex[i]), low = value(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        raw.push_back(static_cast<char>(high * 16 + low));
    }
    return raw;
}
