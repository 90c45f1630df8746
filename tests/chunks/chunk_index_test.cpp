// The chunk store as written and read back: files rebuilt whole from it, unchanged groups kept
// byte for byte across an edit, and every index and chunk that does not hold together refused.
#include "chunks/chunk_codec.h"
#include "chunks/chunk_index.h"
#include "chunks/chunk_store_writer.h"
#include "chunks/content_chunker.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// The same seed gives the same bytes in each run. Words are laid down low byte first, so the
// machine's byte order does not matter, and a size that is not a multiple of 8 takes only part of
// the last word: for 10 bytes, two from the second.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::string bytes(size, '\0');
    for (std::size_t at = 0; at < size; at += 8) {
        const std::uint64_t word = generator();
        for (std::size_t i = 0; i < 8 && at + i < size; ++i) bytes[at + i] = static_cast<char>(word >> (8 * i));
    }
    return bytes;
}

// What the writer reported, beside the three files as read back from disk, so that a test can hold
// one against the other.
struct Store {
    WrittenStore written;
    std::string pack, lists, top;
};

// The input files lie in the same folder as the store, and name keeps the inputs of two stores in
// one folder apart. The check is an EXPECT because a gtest ASSERT cannot be used in a function
// that returns a value.
Store storeOf(const TempDir& dir, const std::vector<std::string>& contents, const std::string& name) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        paths.push_back(dir / (name + std::to_string(i)));
        writeFile(paths.back(), contents[i]);
    }
    Store store;
    EXPECT_TRUE(writeChunkStore(paths, dir.path(), store.written));
    store.top = readFile(dir / store.written.topName);
    store.pack = readFile(dir / (hexOf(store.written.top.packHash) + ".pack"));
    store.lists = readFile(dir / (hexOf(store.written.top.listsHash) + ".lists"));
    return store;
}

// The file's bytes put together from the store as a launcher would read it.
std::string rebuild(const Store& store, const TopIndex& top, const ChunkedFile& file) {
    std::string out, raw, reason;
    for (std::uint32_t g = file.firstGroup; g < file.firstGroup + file.groupCount; ++g) {
        const ChunkGroup& group = top.groups[g];
        // Each group's list is a slice of the one lists file and is checked against its own hash
        // before it is parsed.
        const std::string list = store.lists.substr(group.listOffset, group.listSize);
        EXPECT_EQ(sha256Raw(list.data(), list.size()), group.listHash);
        auto chunks = parseGroupList(list, group, top, reason);
        EXPECT_TRUE(chunks) << reason;
        // The EXPECT above does not stop the function, so this return keeps an empty optional from
        // being dereferenced.
        if (!chunks) return "";
        for (const ChunkRef& chunk : *chunks) {
            // Chunk offsets count from the group's packBase, not from the start of the pack. An
            // empty string from unpackChunk means success.
            EXPECT_EQ(unpackChunk(store.pack.data() + group.packBase + chunk.offset, chunk.packedSize, chunk, raw), "");
            out += raw;
        }
    }
    return out;
}

TEST(ChunkStore, EveryFileIsRebuiltWholeFromTheStoreItsTopIndexNames) {
    TempDir dir;
    const std::string repeated = randomBytes(100000, 7);
    // A file of 3 MiB, an empty one, one of 10 bytes, and one of 300000 bytes that holds the same
    // 100000 three times.
    const std::vector<std::string> contents = {randomBytes(3 << 20, 6), "", "small file", repeated + repeated + repeated};
    Store store = storeOf(dir, contents, "file");
    // topHash is kept as hex text, the pack and lists hashes as raw bytes, hence hexOf on this
    // line only.
    EXPECT_EQ(hexOf(sha256Raw(store.top.data(), store.top.size())), store.written.topHash);
    EXPECT_EQ(sha256Raw(store.pack.data(), store.pack.size()), store.written.top.packHash);
    EXPECT_EQ(sha256Raw(store.lists.data(), store.lists.size()), store.written.top.listsHash);
    std::string reason;
    std::optional<TopIndex> top = parseTopIndex(store.top, reason);
    ASSERT_TRUE(top) << reason;
    ASSERT_EQ(top->files.size(), contents.size());
    for (std::size_t i = 0; i < contents.size(); ++i) {
        EXPECT_EQ(top->files[i].hash, sha256Raw(contents[i].data(), contents[i].size()));
        EXPECT_EQ(rebuild(store, *top, top->files[i]), contents[i]) << i;
    }
    // A chunk repeated within a group is packed once.
    std::size_t total = 0;
    for (const std::string& content : contents) total += content.size();
    // The contents are 3445738 bytes in all, so the pack must stay below 3395738. Random bytes do
    // not compress, so the saving has to come from the repeated chunks.
    EXPECT_LT(store.pack.size(), total - repeated.size() / 2);
}

TEST(ChunkStore, AnInsertionLeavesTheOtherGroupListsAsTheyWere) {
    TempDir dir;
    const std::string before = randomBytes(48 << 20, 8);
    // 1 MiB of new bytes goes in at 9 MiB, so everything behind it moves. Since a list's offsets
    // are relative to its group, a group that only lies further along the pack can keep the same
    // list, and so the same hash.
    const std::string after = before.substr(0, 9 << 20) + randomBytes(1 << 20, 9) + before.substr(9 << 20);
    Store first = storeOf(dir, {before}, "before");
    Store second = storeOf(dir, {after}, "after");
    std::set<std::string> old;
    for (const ChunkGroup& group : first.written.top.groups) old.insert(group.listHash);
    std::size_t changed = 0;
    for (const ChunkGroup& group : second.written.top.groups) changed += old.count(group.listHash) ? 0 : 1;
    // With fewer groups, the limit of two changed lists below would say little about the rest
    // being kept.
    EXPECT_GE(second.written.top.groups.size(), 4u);
    EXPECT_LE(changed, 2u);
}

// A valid top index of one file in two groups, to break one field at a time.
TopIndex sampleTop() {
    // The numbers agree with each other: the groups' 100 and 200 raw bytes make the file's 300,
    // the two lists of one record each fill listsSize, and pack base 500 lies within the pack's
    // 1000. The hashes are only fillers of the right length.
    TopIndex top;
    top.packHash = std::string(32, 'p');
    top.packSize = 1000;
    top.listsHash = std::string(32, 'l');
    top.listsSize = 2 * chunkRecordSize;
    top.groups = {{std::string(32, 'a'), 0, chunkRecordSize, 1, 0, 100},
                  {std::string(32, 'b'), chunkRecordSize, chunkRecordSize, 1, 500, 200}};
    top.files = {{std::string(32, 'f'), 300, 0, 2}};
    return top;
}

TEST(ChunkIndex, TopIndexesThatDoNotHoldTogetherAreRefused) {
    std::string reason;
    // The unbroken sample must parse first, otherwise the cases below could be refused for a
    // reason they all share.
    ASSERT_TRUE(parseTopIndex(encodeTopIndex(sampleTop()), reason)) << reason;
    const std::string good = encodeTopIndex(sampleTop());
    struct Case {
        const char* name;
        std::function<std::string()> bytes;
    };
    // The returned function holds its own copy of change, because it runs after this call has
    // ended. It starts from a fresh sample, so no case sees another's change.
    auto changed = [](std::function<void(TopIndex&)> change) {
        return [change] {
            TopIndex top = sampleTop();
            change(top);
            return encodeTopIndex(top);
        };
    };
    // Several cases sit just past a limit: a list at chunkRecordSize + 1 ends one byte beyond the
    // lists file. The overflowing ones would look small if added without care: group 0xffffffff
    // plus a count of 2 wraps to 1 in 32 bits.
    const Case cases[] = {
        {"cut short", [&] { return good.substr(0, good.size() - 1); }},
        {"a byte too many", [&] { return good + "x"; }},
        {"another magic", [&] { return "KLVCHTOQ" + good.substr(8); }},
        {"groups past the table", changed([](TopIndex& t) { t.files[0].groupCount = 3; })},
        {"group index overflowing", changed([](TopIndex& t) { t.files[0].firstGroup = 0xffffffffu; })},
        {"sizes not adding up", changed([](TopIndex& t) { t.files[0].size = 301; })},
        {"overflowing sizes", changed([](TopIndex& t) {
             t.groups[0].rawSize = t.groups[1].rawSize = 1ull << 63;
             t.groups[0].chunkCount = t.groups[1].chunkCount = 0;
         })},
        {"list past the lists file", changed([](TopIndex& t) { t.groups[1].listOffset = chunkRecordSize + 1; })},
        {"list offset overflowing", changed([](TopIndex& t) { t.groups[1].listOffset = ~0ull - 10; })},
        {"list size not its chunks'", changed([](TopIndex& t) { t.groups[0].listSize = chunkRecordSize + 1; })},
        {"no chunks", changed([](TopIndex& t) { t.groups[0].chunkCount = 0; })},
        {"raw size past its chunks", changed([](TopIndex& t) { t.groups[0].rawSize = 300 * 1024; })},
        {"pack base past the pack", changed([](TopIndex& t) { t.groups[1].packBase = 1001; })},
    };
    for (const Case& each : cases) {
        // Cleared so that the message of an earlier case cannot pass for this one's.
        reason.clear();
        EXPECT_FALSE(parseTopIndex(each.bytes(), reason)) << each.name;
        EXPECT_FALSE(reason.empty()) << each.name;
    }
}

TEST(ChunkIndex, GroupListsThatDoNotHoldTogetherAreRefused) {
    const TopIndex top = sampleTop();
    const ChunkGroup& group = top.groups[1];  // at pack base 500, 200 raw bytes
    const ChunkRef good{std::string(32, 'c'), 200, 100, 0};
    std::string reason;
    ASSERT_TRUE(parseGroupList(encodeGroupList({good}), group, top, reason)) << reason;
    struct Case {
        const char* name;
        std::function<void(ChunkRef&)> change;
    };
    // Offset 401 is the first that fails: 500 + 401 + 100 is 1001, one past the pack's 1000 bytes,
    // while 400 would end exactly at its end. Offset 0xffffffff plus the packed 100 would wrap to
    // 99 in 32 bits.
    const Case cases[] = {
        {"empty chunk", [](ChunkRef& c) { c.rawSize = 0; }},
        {"chunk above the maximum", [](ChunkRef& c) { c.rawSize = storeChunkLimits.max + 1; }},
        {"packed into nothing", [](ChunkRef& c) { c.packedSize = 0; }},
        {"packed far above its size", [](ChunkRef& c) { c.packedSize = 100000; }},
        {"ending past the pack", [](ChunkRef& c) { c.offset = 401; }},
        {"offset overflowing", [](ChunkRef& c) { c.offset = 0xffffffffu; }},
        {"sizes not the group's", [](ChunkRef& c) { c.rawSize = 199; }},
    };
    for (const Case& each : cases) {
        ChunkRef chunk = good;
        each.change(chunk);
        reason.clear();
        EXPECT_FALSE(parseGroupList(encodeGroupList({chunk}), group, top, reason)) << each.name;
        EXPECT_FALSE(reason.empty()) << each.name;
    }
    // The record itself is good; the extra byte makes the list longer than the listSize its group
    // names.
    EXPECT_FALSE(parseGroupList(encodeGroupList({good}) + "x", group, top, reason));
}

TEST(ChunkCodec, APackedChunkIsTakenOnlyWithItsSizeAndHash) {
    // Half random and half one repeated byte, so the chunk has a part that does not compress and a
    // part that does.
    const std::string raw = randomBytes(5000, 10) + std::string(5000, 'a');
    const std::string packed = packChunk(raw.data(), raw.size());
    ChunkRef chunk{sha256Raw(raw.data(), raw.size()), static_cast<std::uint32_t>(raw.size()),
                   static_cast<std::uint32_t>(packed.size()), 0};
    std::string out;
    ASSERT_EQ(unpackChunk(packed.data(), packed.size(), chunk, out), "");
    EXPECT_EQ(out, raw);

    ChunkRef otherHash = chunk;
    // The packed bytes are intact and unpack to the right size, so only the comparison of hashes
    // can refuse this one, and its exact message is expected. The cases below ask for just some
    // message, whichever check catches them.
    otherHash.hash[0] ^= 1;
    EXPECT_EQ(unpackChunk(packed.data(), packed.size(), otherHash, out), "a chunk does not match its hash");
    ChunkRef otherSize = chunk;
    otherSize.rawSize -= 1;
    EXPECT_NE(unpackChunk(packed.data(), packed.size(), otherSize, out), "");
    EXPECT_NE(unpackChunk(packed.data(), packed.size() - 1, chunk, out), "");
    std::string flipped = packed;
    // One bit is flipped in the middle and the length stays the same, so the sizes alone cannot
    // show the damage.
    flipped[flipped.size() / 2] ^= 0x40;
    EXPECT_NE(unpackChunk(flipped.data(), flipped.size(), chunk, out), "");
}

}  // namespace
