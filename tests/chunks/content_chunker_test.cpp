// The content-defined chunker: sizes within bounds, the same cuts however the bytes arrive, and
// an edit that moves only the boundaries near it.
#include "chunks/content_chunker.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::string bytes(size, '\0');
    for (std::size_t at = 0; at < size; at += 8) {
        const std::uint64_t word = generator();
        for (std::size_t i = 0; i < 8 && at + i < size; ++i) bytes[at + i] = static_cast<char>(word >> (8 * i));
    }
    return bytes;
}

// The chunks of bytes, handed to the chunker whole.
std::vector<std::string> chunksOf(const std::string& bytes) {
    std::vector<std::string> chunks;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = chunkLength(data + at, bytes.size() - at, true);
        chunks.push_back(bytes.substr(at, length));
        at += length;
    }
    return chunks;
}

std::set<std::string> asSet(const std::vector<std::string>& chunks) {
    return std::set<std::string>(chunks.begin(), chunks.end());
}

TEST(ContentChunker, ChunksStayWithinTheLimitsAndAverageNearTheTarget) {
    const std::string bytes = randomBytes(8 << 20, 1);
    const std::vector<std::string> chunks = chunksOf(bytes);
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
        EXPECT_GE(chunks[i].size(), storeChunkLimits.min);
        EXPECT_LE(chunks[i].size(), storeChunkLimits.max);
    }
    const std::size_t average = bytes.size() / chunks.size();
    EXPECT_GT(average, storeChunkLimits.avg / 2);
    EXPECT_LT(average, storeChunkLimits.avg * 2);
}

TEST(ContentChunker, BytesArrivingInPiecesAreCutWhereWholeBytesAre) {
    const std::string bytes = randomBytes(2 << 20, 2);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::vector<std::string> pieces;
    // The caller offers more bytes each time the chunker asks: 1000 at a time.
    for (std::size_t start = 0, available = 0; start < bytes.size();) {
        available = std::min(bytes.size() - start, available + 1000);
        const bool atEnd = start + available == bytes.size();
        const std::size_t length = chunkLength(data + start, available, atEnd);
        if (length == 0) continue;
        pieces.push_back(bytes.substr(start, length));
        start += length;
        available = 0;
    }
    EXPECT_EQ(pieces, chunksOf(bytes));
}

TEST(ContentChunker, UniformBytesAreCutAtTheMaximum) {
    const std::string zeros(1 << 20, '\0');
    for (const std::string& chunk : chunksOf(zeros)) EXPECT_EQ(chunk.size(), storeChunkLimits.max);
}

TEST(ContentChunker, ShortStreamsAreOneChunkOnlyAtTheirEnd) {
    const std::string bytes = randomBytes(1000, 3);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    EXPECT_EQ(chunkLength(data, bytes.size(), true), bytes.size());
    EXPECT_EQ(chunkLength(data, bytes.size(), false), 0u);
}

// An edit changes the chunks around it only: the rest of the file is the same chunks.
TEST(ContentChunker, EditsChangeOnlyTheChunksNearThem) {
    const std::string before = randomBytes(16 << 20, 4);
    const std::string patch = randomBytes(1 << 20, 5);
    const std::size_t at = (5 << 20) + 12345;
    struct Edit {
        const char* name;
        std::string after;
    };
    const Edit edits[] = {
        {"in place", before.substr(0, at) + patch + before.substr(at + patch.size())},
        {"inserted", before.substr(0, at) + patch + before.substr(at)},
        {"deleted", before.substr(0, at) + before.substr(at + patch.size())},
        {"appended", before + patch},
        {"truncated", before.substr(0, at)},
    };
    const std::set<std::string> old = asSet(chunksOf(before));
    for (const Edit& edit : edits) {
        std::size_t newBytes = 0;
        for (const std::string& chunk : chunksOf(edit.after)) {
            if (!old.count(chunk)) newBytes += chunk.size();
        }
        const std::size_t changed = edit.after.size() >= before.size() ? edit.after.size() - before.size() : 0;
        const std::size_t expected = std::string(edit.name) == "in place" ? patch.size() : changed;
        // The edit itself and at most a few chunks around it.
        EXPECT_LE(newBytes, expected + 4 * storeChunkLimits.max) << edit.name;
        EXPECT_GE(newBytes, expected) << edit.name;
    }
}

// What an edit costs beyond its own bytes is the rest of the chunk it starts in and the chunks
// cut after it until the cuts fall where they fell before: averaged over edits across a file,
// about a chunk and a half. A chunker whose cuts depend on where the chunk began (normalised
// cut conditions, a minimum far above the spacing of cut points) takes several chunks to fall
// back in step, and fetched about 90 KiB more than the edit.
TEST(ContentChunker, EditsCostAboutAChunkAndAHalfBeyondThemselves) {
    const std::string before = randomBytes(16 << 20, 6);
    const std::set<std::string> old = asSet(chunksOf(before));
    std::mt19937_64 generator(7);
    const std::size_t edit = 1 << 20;
    std::size_t beyond = 0, edits = 0;
    for (int trial = 0; trial < 12; ++trial) {
        const std::size_t at = (1 << 20) + generator() % (before.size() - (3 << 20));
        const std::string patch = randomBytes(edit, 100 + trial);
        for (bool inserted : {false, true}) {
            const std::string after = before.substr(0, at) + patch + before.substr(inserted ? at : at + edit);
            std::size_t newBytes = 0;
            for (const std::string& chunk : chunksOf(after)) {
                if (!old.count(chunk)) newBytes += chunk.size();
            }
            ASSERT_GE(newBytes, edit);
            beyond += newBytes - edit;
            ++edits;
        }
    }
    EXPECT_LE(beyond / edits, 2 * storeChunkLimits.avg) << "bytes beyond each edit, averaged";
}

}  // namespace
