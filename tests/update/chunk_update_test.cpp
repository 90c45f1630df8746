// Updates and repairs from a release's chunk store on nginx (counted at the server): a table of
// files changed in place, by insertion, deletion, appending, truncation, left untouched and
// added, rebuilt from the installed chunks and the fetched ones; every kind of bad store refused
// with its reason and the update finished by ranges instead; a damaged installed file's chunks
// fetched, not reused; a server without ranges giving the whole package.
#include "chunks/chunk_index.h"
#include "chunks/chunk_store_writer.h"
#include "chunks/content_chunker.h"
#include "install/digest.h"
#include "tests/support/counting_site.h"
#include "tests/support/game_package.h"
#include "tests/support/release_signing.h"
#include "tests/support/server_process.h"
#include "tests/support/test_support.h"
#include "tests/update/update_run.h"
#include "update/chunk_install.h"
#include "update/installed_repair.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;  // name -> bytes

// What a published release is: its record and its store's files as served.
struct Published {
    // The top index, lists and pack are kept as plain bytes so that a test can damage them and
    // serve them again. The package itself is found only in served, under its path.
    std::string version, record;
    std::string topPath, listsPath, packPath;
    std::string top, lists, pack;
    Files served;  // server path -> bytes
};

// Six data files, each made with its own seed, and a readme. Every data file but the untouched one
// is there for one kind of change in version2().
const Files& version1() {
    static const Files files = {
        {"data/inplace.bin", randomBytes(2 << 20, 1)},   {"data/inserted.bin", randomBytes(2 << 20, 2)},
        {"data/deleted.bin", randomBytes(2 << 20, 3)},   {"data/appended.bin", randomBytes(1 << 20, 4)},
        {"data/truncated.bin", randomBytes(2 << 20, 5)}, {"data/untouched.bin", randomBytes(1 << 20, 6)},
        {"readme.txt", "version 1\n"},
    };
    return files;
}

// Changes six of the seven files and adds one, so 7 of the 8 files here differ from version 1. The
// insertion and the deletion at 900 KiB shift all that follows by 100 KiB, which only chunks cut
// by content can match again. The same patch goes into three files, so some of its chunks may be
// shared.
Files version2() {
    Files files = version1();
    const std::string patch = randomBytes(100 << 10, 7);
    std::string& inplace = files["data/inplace.bin"];
    inplace.replace(700 << 10, patch.size(), patch);
    files["data/inserted.bin"].insert(900 << 10, patch);
    files["data/deleted.bin"].erase(900 << 10, patch.size());
    files["data/appended.bin"] += patch;
    files["data/truncated.bin"].resize(1 << 20);
    files["data/added.bin"] = randomBytes(300 << 10, 8);
    files["readme.txt"] = "version 2\n";
    return files;
}

// Publishes releases on the counting site and installs them into a data folder of its own. A test
// calls publish(), then update(), then reads what the server logged. published numbers the
// releases and is also the serial in their records, so each later release has a higher one.
class ChunkUpdate : public ::testing::Test {
protected:
    TempDir home, cache, scratch, www;
    ScopedEnv xdg{"XDG_DATA_HOME", home.path().c_str()};
    ScopedEnv cacheHome{"XDG_CACHE_HOME", cache.path().c_str()};
    CountingSite site;
    SigningKey key;
    int published = 0;

    std::string dataFolder() const { return home / "Kelvarin/"; }
    // Port 0 stands for the counting site; another port sends the same update to a different
    // server.
    UpdateServer server(unsigned short port = 0) const {
        return {"http://127.0.0.1", port ? port : site.port(), "win_lite", {key.rawPublicKey()}};
    }
    UpdatePlaces places() const { return {dataFolder(), cache / "Kelvarin/"}; }

    void serve(Published& release, const std::string& path, const std::string& bytes) {
        release.served[path] = bytes;
        site.put(path, bytes);
        fs::create_directories(fs::path(www / path.substr(1)).parent_path());
        writeFile(www / path.substr(1), bytes);
    }

    // The record of release (its store as it is now), signed, with chunks= naming its top index.
    void sign(Published& release, const std::string& zipPath, const std::string& zip, const std::string& entries) {
        // The hash and size of the top index are taken from release.top as it is at this moment.
        // Signing after a damage therefore gives a valid record of a bad index, while a damage
        // without signing leaves the record naming the good one.
        const std::string body = "kelvarin-release 1\ntype=win_lite\nversion=" + release.version + "\nserial=" +
                                 std::to_string(published) + "\nexpires=never\nfile=" + zipPath +
                                 "\nsize=" + std::to_string(zip.size()) + "\nsha256=" +
                                 hexDigest(Digest::Kind::Sha256, zip) + "\ntext=T\nchunks=" +
                                 hexDigest(Digest::Kind::Sha256, release.top) + " " +
                                 std::to_string(release.top.size()) + " " + release.topPath + "\n" + entries;
        release.record = body + key.signatureLine(body);
    }

    // Builds the package, its chunk store and its signed record from one set of files, and serves
    // them. The package, the record's entries and the store all take the files in the map's order,
    // by name.
    Published publish(const Files& files) {
        const std::string folder = scratch / ("v" + std::to_string(++published));
        std::vector<PackageFile> packageFiles;
        std::vector<std::string> paths;
        std::string entries;
        for (const auto& [name, bytes] : files) {
            packageFiles.push_back({name, bytes, 0644});
            entries += recordEntryLine(bytes, "644", name);
            paths.push_back(folder + "/tree/" + name);
        }
        Published release;
        // Has to run before writeChunkStore, which reads the files from the folder tree that the
        // packaging leaves behind.
        const std::string zip = makePackage(folder, packageFiles);
        // A release's version is the MD5 of its package, so it follows from the files and need not
        // be passed in.
        release.version = hexDigest(Digest::Kind::Md5, zip);
        const std::string store = folder + "/store";
        fs::create_directories(store);
        WrittenStore written;
        EXPECT_TRUE(writeChunkStore(paths, store, written));
        release.top = readFile(store + "/" + written.topName);
        release.lists = readFile(store + "/" + hexOf(written.top.listsHash) + ".lists");
        release.pack = readFile(store + "/" + hexOf(written.top.packHash) + ".pack");
        const std::string base = "/kelvarin/packages/chunks/";
        release.topPath = base + written.topName;
        release.listsPath = base + hexOf(written.top.listsHash) + ".lists";
        release.packPath = base + hexOf(written.top.packHash) + ".pack";
        const std::string zipPath = "/kelvarin/packages/win_lite-" + release.version + ".zip";
        serve(release, zipPath, zip);
        serve(release, release.topPath, release.top);
        serve(release, release.listsPath, release.lists);
        serve(release, release.packPath, release.pack);
        sign(release, zipPath, zip, entries);
        return release;
    }

    DownloadProgress progress;

    // The progress is reset and the client is new on each call, so the counts belong to this
    // update alone. log is replaced, not added to.
    platform::Result update(const Published& release, std::string& log, unsigned short port = 0) {
        HttpClient client;
        progress.reset();
        StdoutCapture out;
        fs::create_directories(dataFolder());
        platform::Result result = runUpdate(server(port), places(), release.version, client, progress, release.record);
        log = out.text();
        return result;
    }

    // Version 1 installed (whole: nothing was installed before).
    void installVersion1() {
        Published v1 = publish(version1());
        std::string log;
        ASSERT_TRUE(update(v1, log).ok) << log;
        (void)site.takeResponses();
    }

    // Compares inside EXPECT_TRUE so that a mismatch prints the file's name and not megabytes of
    // random bytes. Only the files given are checked; others in the data folder go unnoticed.
    void expectGame(const Files& files) {
        for (const auto& [name, bytes] : files) EXPECT_TRUE(readFile(dataFolder() + name) == bytes) << name;
    }
};

std::uint64_t bodyBytes(const std::vector<LoggedResponse>& responses) {
    std::uint64_t total = 0;
    for (const LoggedResponse& response : responses) total += response.bodyBytes;
    return total;
}

// Every chunk a release's store lists.
std::vector<ChunkRef> chunksOf(const Published& release) {
    std::string reason;
    // Takes the index without a check, so the release has to have an undamaged store. Each group's
    // list is then cut out of the lists file by the offset and size its group gives.
    const TopIndex top = *parseTopIndex(release.top, reason);
    std::vector<ChunkRef> chunks;
    for (const ChunkGroup& group : top.groups) {
        std::optional<std::vector<ChunkRef>> list =
            parseGroupList(release.lists.substr(group.listOffset, group.listSize), group, top, reason);
        EXPECT_TRUE(list) << reason;
        if (list) chunks.insert(chunks.end(), list->begin(), list->end());
    }
    return chunks;
}

// The packed bytes of the chunks of after that before does not hold.
std::uint64_t newChunkBytes(const Published& before, const Published& after) {
    // Starts with the hashes of before and adds those of after as they come; insert reports true
    // only for a hash not yet in the set. With A and B before and A, C, C after, C is counted once
    // and A not at all, as a chunk needs fetching only once.
    std::set<std::string> old;
    for (const ChunkRef& chunk : chunksOf(before)) old.insert(chunk.hash);
    std::uint64_t total = 0;
    for (const ChunkRef& chunk : chunksOf(after)) {
        if (old.insert(chunk.hash).second) total += chunk.packedSize;
    }
    return total;
}

TEST_F(ChunkUpdate, EveryKindOfChangeIsRebuiltFromInstalledAndFetchedChunks) {
    Published v1 = publish(version1());
    std::string log;
    ASSERT_TRUE(update(v1, log).ok) << log;
    (void)site.takeResponses();
    const Files files = version2();
    Published v2 = publish(files);
    ASSERT_TRUE(update(v2, log).ok) << log;
    expectGame(files);
    // Seven is every file of version 2 except data/untouched.bin, which is the same in both
    // versions.
    EXPECT_NE(log.find("Fetching 7 files by chunks from: " + v2.topPath + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Fetching the changed files by range"), std::string::npos) << log;
    // The index is kept beside the game, so that the next update knows which chunks are installed.
    // The third release below relies on it.
    EXPECT_TRUE(readFile(dataFolder() + chunkTopName) == v2.top);
    EXPECT_TRUE(readFile(dataFolder() + chunkListsName) == v2.lists);
    EXPECT_EQ(readFile(dataFolder() + "release.txt"), v2.record);

    // At the server: ranges only, the chunks version 1 lacks, the indexes and little more
    // (each merged range may carry up to one gap of chunks not needed).
    const std::vector<LoggedResponse> responses = site.takeResponses();
    // Status 206 is a partial answer; a 200 would mean that a file was sent whole.
    for (const LoggedResponse& response : responses) EXPECT_EQ(response.status, 206) << response.request;
    // The index of version 1 is allowed for as well: the first install took the whole package and
    // left no index in the data folder.
    const std::uint64_t indexes = v1.top.size() + v1.lists.size() + v2.top.size() + v2.lists.size();
    EXPECT_LE(bodyBytes(responses), newChunkBytes(v1, v2) + indexes + responses.size() * (64 << 10)) << site.log();
    // A bound that does not depend on the chunk lists: 300 KiB for the added file and 1200 KiB for
    // the rest, 1500 KiB in all, where the files of version 2 hold about 9.4 MiB.
    EXPECT_LT(bodyBytes(responses), (version2().at("data/added.bin").size() + (1200 << 10)));
    // The progress counts what came over the wire, not what was written.
    EXPECT_EQ(progress.received.load(), bodyBytes(responses)) << site.log();
    // The total has to end up equal to the bytes received, or a finished update would not show as
    // complete.
    EXPECT_EQ(progress.packageTotal.load(), progress.received.load());

    // The next update reads the installed index from the data folder, not from the server.
    Files third = files;
    // Only the readme differs, so any request for the index of version 2 would come from looking
    // up what is installed.
    third["readme.txt"] = "version 3\n";
    Published v3 = publish(third);
    ASSERT_TRUE(update(v3, log).ok) << log;
    expectGame(third);
    for (const LoggedResponse& response : site.takeResponses()) {
        EXPECT_EQ(response.request.find(v2.topPath), std::string::npos) << response.request;
        EXPECT_EQ(response.request.find(v2.listsPath), std::string::npos) << response.request;
    }
}

TEST_F(ChunkUpdate, ADamagedInstalledFileHasItsChunksFetchedNotReused) {
    installVersion1();
    // Damage where version 2 keeps version 1's bytes.
    std::string damaged = readFile(dataFolder() + "data/inplace.bin");
    // 1500 KiB lies beyond the patch, which covers 700 to 800 KiB, so version 2 expects version
    // 1's byte here. The XOR with a value other than zero is sure to change the byte and keeps the
    // file's size, so only the content gives the damage away.
    damaged[1500 << 10] ^= 0x55;
    writeFile(dataFolder() + "data/inplace.bin", damaged);
    const Files files = version2();
    Published v2 = publish(files);
    std::string log;
    ASSERT_TRUE(update(v2, log).ok) << log;
    expectGame(files);
    // One damaged file must not end the update by chunks; the chunks that fail are fetched and the
    // others are still reused.
    EXPECT_EQ(log.find("Fetching the changed files by range"), std::string::npos) << log;
}

// A bad store: each damage, the reason logged, nothing of it installed, and the next way taken
// (by range; here the changed entries take most of the package, so that way fetches it whole).
TEST_F(ChunkUpdate, ABadStoreIsRefusedWithItsReasonAndTheUpdateGoesByRange) {
    struct Case {
        const char* name;
        std::function<void(Published&)> damage;
        const char* reason;
        bool resign;  // the damage is signed: the record names the damaged top index
    };
    // Changes one bit and no length, so sizes still agree and a hash has to find it.
    auto flip = [](std::string& bytes, std::size_t at) { bytes[at] ^= 0x20; };
    const Case cases[] = {
        {"top index not its hash", [&](Published& p) { flip(p.top, 100); }, "the top index does not match its signed SHA-256", false},
        {"group list not its hash", [&](Published& p) { flip(p.lists, p.lists.size() - 3); }, "a group list does not match its hash", false},
        {"chunk not its hash", [&](Published& p) { flip(p.pack, 100); }, "a chunk", false},  // of data/added.bin
        {"pack shorter than a range", [&](Published& p) { p.pack.resize(p.pack.size() / 2); }, "", false},
        {"chunks outside the pack", [&](Published& p) { p.top[8 + 32] = 1; p.top[8 + 33] = 0; p.top[8 + 34] = 0; p.top[8 + 35] = 0;
             // Clears the upper four of the eight bytes that start at 40, which leaves 1 and seven
             // zeros. The index is signed again, so its hash fits and the refusal has to come from
             // the check against the pack.
             for (int i = 4; i < 8; ++i) p.top[8 + 32 + i] = 0; }, "outside the pack", true},
        {"overflowing sizes", [&](Published& p) { for (int i = 0; i < 8; ++i) p.top[topHeaderSize + 32 + i] = '\xff'; },
         "the top index does not hold together", true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Each case starts from nothing and installs version 1 again, or it would find version 2
        // already there from the case before.
        fs::remove_all(dataFolder());
        installVersion1();
        const Files files = version2();
        Published v2 = publish(files);
        // Built the same way as in publish(), because it is both the path in the record and the
        // key to the package in served.
        const std::string zipPath = "/kelvarin/packages/win_lite-" + v2.version + ".zip";
        // publish() has already served the good store, so the damage reaches the server only
        // through the serve calls further down.
        each.damage(v2);
        if (each.resign) {
            // The top index is named after its hash, so the damaged one gets a new path, and the
            // record has to name it. The entries are made again just as publish() made them.
            v2.topPath = "/kelvarin/packages/chunks/" + hexDigest(Digest::Kind::Sha256, v2.top) + ".top";
            std::string entries;
            for (const auto& [name, bytes] : files) entries += recordEntryLine(bytes, "644", name);
            sign(v2, zipPath, v2.served[zipPath], entries);
        }
        serve(v2, v2.topPath, v2.top);
        serve(v2, v2.listsPath, v2.lists);
        serve(v2, v2.packPath, v2.pack);
        std::string log;
        ASSERT_TRUE(update(v2, log).ok) << log;
        // The later searches start from this line, so a reason logged earlier for something else
        // does not count.
        const std::size_t line = log.find("Fetching the changed files by range: ");
        ASSERT_NE(line, std::string::npos) << log;
        EXPECT_NE(log.find(each.reason, line), std::string::npos) << log;
        EXPECT_NE(log.find("Fetching 7 files by range from: ", line), std::string::npos) << log;
        expectGame(files);
        // An update by range leaves no chunk index behind, so nothing of the refused store can be
        // taken for an installed one.
        EXPECT_FALSE(fileExists(dataFolder() + chunkTopName));
    }
}

TEST_F(ChunkUpdate, AServerWithoutRangesGivesTheWholePackage) {
    installVersion1();
    const Files files = version2();
    Published v2 = publish(files);
    const unsigned short port = freeLoopbackPort();
    // Python's plain file server ignores the Range header and answers with the whole file, which
    // makes it the server without ranges. It serves www, which serve() filled with the same files
    // as the counting site.
    ServerProcess python({"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1", "--directory",
                          www.path()},
                         scratch / "python.log");
    // The update must not start before the server listens, or it would fail to connect and never
    // get to the missing ranges.
    ASSERT_TRUE(waitForLoopbackPort(port, 10000));
    std::string log;
    ASSERT_TRUE(update(v2, log, port).ok) << log;
    // The update steps down twice, from chunks to ranges and from ranges to the whole package, and
    // gives the same reason both times.
    EXPECT_NE(log.find("Fetching the changed files by range: the server answers a range with the whole file\n"),
              std::string::npos) << log;
    EXPECT_NE(log.find("Fetching the whole package: the server answers a range with the whole file\n"),
              std::string::npos) << log;
    expectGame(files);
}

TEST(ChunkStoreLine, TheRecordNamesItsStoreAndALineThatDoesNotReadNamesNone) {
    const std::string head = "kelvarin-release 1\ntype=t\nversion=v\nserial=1\nexpires=never\nfile=/p.zip\nsize=1\n"
                             "sha256=" + std::string(64, 'a') + "\ntext=x\n";
    // Parsing takes no key, so the signature here need not fit the record.
    const std::string tail = "signature=AAAA\n";
    // The path has a space in it on purpose: it is all that follows the size, up to the end of the
    // line.
    std::optional<ReleaseRecord> record =
        parseReleaseRecord(head + "chunks=" + std::string(64, 'b') + " 544 /kelvarin/packages/chunks/b b.top\n" + tail);
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->chunks);
    EXPECT_EQ(record->chunks->sha256, std::string(64, 'b'));
    EXPECT_EQ(record->chunks->size, 544u);
    EXPECT_EQ(record->chunks->path, "/kelvarin/packages/chunks/b b.top");
    // A hash one digit short, a size with a letter in it and a line without a path. Each leaves
    // the record readable and only its store unnamed, so the release can still be installed in
    // another way.
    for (const std::string& bad : {"chunks=" + std::string(63, 'b') + " 544 /x.top\n", "chunks=" + std::string(64, 'b') + " 5x4 /x.top\n",
                                  "chunks=" + std::string(64, 'b') + " 544\n"}) {
        record = parseReleaseRecord(head + bad + tail);
        ASSERT_TRUE(record) << bad;
        EXPECT_FALSE(record->chunks) << bad;
    }
}

TEST_F(ChunkUpdate, RepairOfADamagedLargeFileFetchesOnlyItsDamagedChunks) {
    const Files files = {{"data/big.bin", randomBytes(64 << 20, 11)}, {"readme.txt", "big\n"}};
    Published release = publish(files);
    std::string log;
    ASSERT_TRUE(update(release, log).ok) << log;
    (void)site.takeResponses();
    std::string damaged = readFile(dataFolder() + "data/big.bin");
    // The two damaged bytes are about 30 MiB apart, so they fall in different chunks, too far from
    // each other to be fetched as one range.
    damaged[10 << 20] ^= 1;
    damaged[(40 << 20) + 7] ^= 1;
    writeFile(dataFolder() + "data/big.bin", damaged);

    const UpdateServer updateServer = server();
    // The repair takes a release whose signature has been checked, not the bare text of its
    // record.
    std::optional<VerifiedRelease> installed = verifiedRelease(release.record, updateServer);
    ASSERT_TRUE(installed);
    HttpClient client;
    progress.reset();
    StdoutCapture out;
    const platform::Result repaired =
        repairInstalledFiles(*installed, {"data/big.bin"}, updateServer, places(), client, progress);
    log = out.text();
    ASSERT_TRUE(repaired.ok) << log;
    expectGame(files);
    // Two chunks of the pack, each alone, and the release's index (none was installed yet).
    std::uint64_t packBytes = 0, packRequests = 0, otherBytes = 0;
    for (const LoggedResponse& response : site.takeResponses()) {
        EXPECT_EQ(response.status, 206) << response.request;
        // Requests for the pack are told apart by its path; all else, here the top index and the
        // lists, is counted under otherBytes.
        const bool pack = response.request.find(release.packPath) != std::string::npos;
        (pack ? packBytes : otherBytes) += response.bodyBytes;
        packRequests += pack ? 1 : 0;
    }
    EXPECT_EQ(packRequests, 2u);
    // Random bytes do not compress, so a packed chunk can be a little larger than the chunk
    // itself. The bound is zstd's worst case for two chunks of the largest size.
    EXPECT_LE(packBytes, 2 * ZSTD_COMPRESSBOUND(storeChunkLimits.max));
    // An exact match: the top index and the lists are each fetched once, and nothing else is.
    EXPECT_EQ(otherBytes, release.top.size() + release.lists.size());
}

}  // namespace
