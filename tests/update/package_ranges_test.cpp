// The package's directory read from its last bytes alone, and chosen entries put together as a
// zip of their own from the merged ranges, for archives that real zippers write: the result
// must unpack to exactly the chosen files.
#include "install/extract_package.h"
#include "tests/install/install_fixtures.h"
#include "tests/support/shell_command.h"
#include "tests/support/test_support.h"
#include "tests/support/release_signing.h"
#include "tests/support/script_server.h"
#include "update/package_ranges.h"
#include "update/range_install.h"
#include "update/update_download.h"
#include "update/update_plan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

using installtest::Tree;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

// The standard fixes mt19937's sequence, so one seed gives the same bytes on each call. The tests
// rely on that: the tree is built once for the archive and again for the comparison. Such bytes
// hardly deflate, so an entry takes about its full size in the package as well.
std::string seededBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

// Big random files between the small ones, so that some spans lie farther apart than the
// merge gap and others closer.
Tree gameTree() {
    // A value of "dir" makes a folder, and "f:" is followed by a file's content. In an archive
    // that keeps this order, save.dat with its 70,000 bytes parts music/theme.ogg from zz.bin by
    // more than the 65,536 of the merge gap, while only the small music folder entry lies between
    // levels/two.lvl and music/theme.ogg.
    return {{"levels", "dir"},
            {"levels/one.lvl", "f:" + seededBytes(150000, 1)},
            {"levels/two.lvl", "f:level two"},
            {"music", "dir"},
            {"music/theme.ogg", "f:" + seededBytes(90000, 2)},
            {"readme.txt", "f:" + std::string(3000, 'r')},
            {"save.dat", "f:" + seededBytes(70000, 3)},
            {"zz.bin", "f:" + seededBytes(20000, 4)}};
}

// Only files are chosen, no folder entries. Each name must be a key of gameTree, as chosenTree
// looks its content up there.
const std::vector<std::string> chosenNames = {"levels/two.lvl", "music/theme.ogg", "zz.bin"};

// The two folders are expected although no entry of theirs is chosen: unpacking has to create them
// for the files below them.
Tree chosenTree() {
    Tree full = gameTree(), chosen;
    for (const std::string& name : chosenNames) chosen[name] = full[name];
    chosen["levels"] = chosen["music"] = "dir";
    return chosen;
}

// Zipping from inside the folder keeps the stored names relative, as chosenNames has them, and the
// archive lies beside the folder, so it does not take itself in. The options go into the command
// unquoted, so they may be empty or several. Standard input is /dev/null so that zip cannot wait
// for an answer.
std::string infoZip(const TempDir& dir, const std::string& options) {
    installtest::writeTree(dir / "izip", gameTree());
    const std::string archive = dir / "izip.zip";
    const std::string command = "cd " + testsupport::shellQuoted(dir / "izip") + " && zip -q -r " + options + " " +
                                testsupport::shellQuoted(archive) + " . < /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return archive;
}

// The label becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores. The archive is made within the test that uses it, in that test's own folder.
struct Made {
    const char* label;
    std::string (*make)(const TempDir& dir);
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a parameter; without
// it a failure would show the struct's raw bytes.
void PrintTo(const Made& made, std::ostream* out) {
    *out << made.label;
}

const Made archives[] = {
    {"python_deflated", [](const TempDir& dir) { return installtest::packageOf(dir, "p.zip", gameTree()); }},
    {"python_stored", [](const TempDir& dir) { return installtest::packageOf(dir, "p.zip", gameTree(), "\"method\": \"stored\""); }},
    {"python_data_descriptors",
     [](const TempDir& dir) { return installtest::packageOf(dir, "p.zip", gameTree(), "\"stream\": true"); }},
    {"python_zip64", [](const TempDir& dir) { return installtest::packageOf(dir, "p.zip", gameTree(), "\"zip64\": true"); }},
    {"infozip", [](const TempDir& dir) { return infoZip(dir, ""); }},
    {"infozip_data_descriptors", [](const TempDir& dir) { return infoZip(dir, "-fd"); }},
    {"infozip_with_comment", [](const TempDir& dir) {
         // zip -z reads the comment from standard input and adds it to the finished archive. The
         // end record is then no longer the last 22 bytes, so it has to be searched for in the
         // tail.
         const std::string archive = infoZip(dir, "");
         EXPECT_EQ(std::system(("echo 'a comment' | zip -q -z " + testsupport::shellQuoted(archive)).c_str()), 0);
         return archive;
     }},
};

// The directory as the launcher finds it from the package's last bytes.
struct ReadPackage {
    // The directory can be set while the entries are not: the end record was found, but the
    // records it points to were refused. The reason then tells why.
    std::optional<ZipDirectoryPlace> directory;
    std::optional<std::vector<DirectoryEntry>> entries;
    std::string reason;
};

ReadPackage readPackage(const std::string& package) {
    ReadPackage read;
    // A package shorter than zipTailSize is its own tail; without the minimum the subtraction
    // below would wrap around.
    const std::size_t tailSize = std::min<std::size_t>(package.size(), zipTailSize);
    read.directory = findZipDirectory(package.substr(package.size() - tailSize), package.size(), read.reason);
    if (read.directory) {
        // The place's offset counts from the package's start, not the tail's, so the directory is
        // cut from the whole package.
        read.entries = readCentralDirectory(package.substr(read.directory->offset, read.directory->size),
                                            *read.directory, read.reason);
    }
    return read;
}

// Feeds the ranges' bytes in pieces of an odd size, as a network delivers them.
std::string subsetArchive(const TempDir& dir, const std::string& package, const std::vector<DirectoryEntry>& entries,
                          const std::vector<std::string>& names) {
    // These are pointers into the caller's entries, which must stay in place until the writer has
    // finished. A name without an entry is passed over here and shows up as a missing file when
    // the trees are compared.
    std::vector<const DirectoryEntry*> chosen;
    for (const DirectoryEntry& entry : entries) {
        if (std::find(names.begin(), names.end(), entry.name) != names.end()) chosen.push_back(&entry);
    }
    // Two orders are kept: the writer and the ranges take the entries by offset, as their bytes
    // arrive, while finish gets them in the order of the package's directory.
    std::vector<const DirectoryEntry*> byOffset = chosen;
    std::sort(byOffset.begin(), byOffset.end(), [](auto a, auto b) { return a->offset < b->offset; });
    const std::string path = dir / "subset.zip";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    SubsetArchiveWriter writer(file, byOffset);
    for (const ByteRange& range : mergedRanges(byOffset)) {
        // The last byte of a range is inclusive, hence the + 1: a range from 0 to 2499 goes in as
        // pieces of 1000, 1000 and 500 bytes. Pieces ignore entry borders, so one may hold the end
        // of an entry, gap bytes and the start of the next.
        for (std::uint64_t at = range.first; at <= range.last; at += 1000) {
            const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(1000, range.last + 1 - at));
            EXPECT_TRUE(writer.put(at, package.data() + at, size));
        }
    }
    // The writer must finish while the file is open, and the file must be closed before it is
    // unpacked, or buffered bytes could be absent from the disk.
    platform::Result finished = writer.finish(chosen);
    EXPECT_TRUE(finished.ok) << finished.reason;
    std::fclose(file);
    return path;
}

class ChosenEntries : public ::testing::TestWithParam<Made> {};

TEST_P(ChosenEntries, PutTogetherFromTheirRangesUnpackToExactlyThoseFiles) {
    TempDir dir;
    const std::string package = testsupport::readFile(GetParam().make(dir));
    ASSERT_FALSE(package.empty());
    ReadPackage read = readPackage(package);
    ASSERT_TRUE(read.entries) << read.reason;
    const std::string subset = subsetArchive(dir, package, *read.entries, chosenNames);
    ASSERT_TRUE(extractPackage(subset, dir / "out"));
    // The whole tree is compared, so a file too many fails as much as a missing or altered one.
    EXPECT_EQ(installtest::snapshot(dir / "out"), chosenTree());
}

TEST_P(ChosenEntries, SpansCoverEveryEntryWithoutOverlapUpToTheDirectory) {
    TempDir dir;
    const std::string package = testsupport::readFile(GetParam().make(dir));
    ReadPackage read = readPackage(package);
    ASSERT_TRUE(read.entries) << read.reason;
    // Each span must end exactly where the next begins. Whatever follows an entry's data, such as
    // a data descriptor, thus belongs to that entry's span and is fetched with it.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    for (const DirectoryEntry& entry : *read.entries) spans.push_back({entry.offset, entry.spanEnd});
    std::sort(spans.begin(), spans.end());
    EXPECT_EQ(spans.front().first, 0u);
    for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_EQ(spans[i].first, spans[i - 1].second);
    EXPECT_EQ(spans.back().second, read.directory->offset);
}

INSTANTIATE_TEST_SUITE_P(Zippers, ChosenEntries, ::testing::ValuesIn(archives),
                         [](const auto& info) { return std::string(info.param.label); });

// Spans closer than 64 KiB are one range, gap included; 64 KiB apart or more, two.
TEST(MergedRanges, JoinSpansWhoseGapIsUnder64KiB) {
    struct Case {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // offset, span end
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // first, last
    };
    // Spans exclude their end and ranges include their last byte, so {0, 100} becomes 0 to 99. A
    // gap of 65,535 bytes joins into 0 to 65,644; one byte more gives 0 to 99 and 65,636 to
    // 65,645. The last case passes its spans out of order and still expects the ranges sorted by
    // offset.
    const Case cases[] = {
        {{{0, 100}}, {{0, 99}}},
        {{{0, 100}, {100, 200}}, {{0, 199}}},
        {{{0, 100}, {100 + 65535, 100 + 65535 + 10}}, {{0, 100 + 65535 + 9}}},
        {{{0, 100}, {100 + 65536, 100 + 65536 + 10}}, {{0, 99}, {100 + 65536, 100 + 65536 + 9}}},
        {{{500000, 500010}, {0, 10}, {20, 30}}, {{0, 29}, {500000, 500009}}},
    };
    for (const Case& c : cases) {
        std::vector<DirectoryEntry> entries;
        for (auto [offset, end] : c.spans) {
            DirectoryEntry entry;
            entry.offset = offset;
            entry.spanEnd = end;
            entries.push_back(entry);
        }
        std::vector<const DirectoryEntry*> chosen;
        // The pointers are taken only once the vector is complete, since a push_back may move its
        // elements.
        for (const DirectoryEntry& entry : entries) chosen.push_back(&entry);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> found;
        for (const ByteRange& range : mergedRanges(chosen)) found.push_back({range.first, range.last});
        EXPECT_EQ(found, c.ranges);
    }
}

// Overwrites four bytes in place, lowest byte first as zip fields are stored; the string must
// already reach to at + 4.
void writeLe32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Packages that cannot be fetched entry by entry are told apart, not misread.
TEST(PackageDirectory, RefusesPackagesWhoseEntriesCannotBeFetchedAlone) {
    TempDir dir;
    const std::string good = testsupport::readFile(installtest::packageOf(dir, "p.zip", gameTree()));
    const std::size_t end = good.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    ReadPackage read = readPackage(good);
    ASSERT_TRUE(read.entries);
    const std::size_t directoryAt = static_cast<std::size_t>(read.directory->offset);

    std::string trailing = good + "junk";
    // The end record still gives the old offset and size, so the directory now ends 16 bytes
    // before the end record instead of right at it.
    std::string gapBeforeEnd = good.substr(0, end) + std::string(16, 'x') + good.substr(end);
    std::string sharedSpan = good;  // the second record points at the first entry's header
    // The search starts past the 46 fixed bytes of the first record, so it cannot find that
    // record's own signature again. The local header's offset is at byte 42 of a record.
    const std::size_t secondRecord = good.find(std::string("PK\x01\x02", 4), directoryAt + 46);
    writeLe32(sharedSpan, secondRecord + 42, 0);
    std::string wrongCount = good;
    // Both counts of the end record, the total and the one for this disk, are raised together.
    // They still agree with each other, so only the records actually present can show that one is
    // lacking.
    wrongCount[end + 10] = static_cast<char>(wrongCount[end + 10] + 1);
    wrongCount[end + 8] = static_cast<char>(wrongCount[end + 8] + 1);
    std::string notAZip = seededBytes(5000, 9);

    for (const std::string* bad : {&trailing, &gapBeforeEnd, &sharedSpan, &wrongCount, &notAZip}) {
        // A package may be refused at its end record or later in its directory; either way there
        // must be no entries and a reason.
        ReadPackage refused = readPackage(*bad);
        EXPECT_FALSE(refused.entries.has_value());
        EXPECT_FALSE(refused.reason.empty());
    }
}

// A span that did not come whole (a range cut short) fails the archive instead of writing it.
TEST(SubsetArchive, FailsWhenASpanDidNotComeWhole) {
    TempDir dir;
    const std::string package = testsupport::readFile(installtest::packageOf(dir, "p.zip", gameTree()));
    ReadPackage read = readPackage(package);
    ASSERT_TRUE(read.entries);
    std::vector<const DirectoryEntry*> chosen = {&read.entries->back()};
    std::FILE* file = std::fopen((dir / "cut.zip").c_str(), "wb");
    SubsetArchiveWriter writer(file, chosen);
    const DirectoryEntry& entry = *chosen.front();
    // All but the span's last byte goes in. Taking it is no error, as more could still follow;
    // only finish can tell that the byte never came.
    EXPECT_TRUE(writer.put(entry.offset, package.data() + entry.offset, entry.spanEnd - entry.offset - 1));
    EXPECT_FALSE(writer.finish(chosen).ok);
    std::fclose(file);
}

}  // namespace

// A tail whose zip64 locator names an offset below the tail's start by wrapping around when
// the tail's start is subtracted: the record is refused as misplaced, never read from before
// the tail's bytes.
TEST(PackageDirectory, RefusesAZip64LocatorWhoseOffsetWrapsAround) {
    // The tail is laid out from its end: the 22 bytes of the end record begin at 178 and the 20
    // bytes of the locator at 158. What is not written below stays zero, including the comment
    // length.
    std::string tail(200, '\0');
    const std::size_t locatorAt = tail.size() - 22 - 20;
    for (std::uint64_t tailStart : {std::uint64_t{0}, std::uint64_t{5000}}) {
        SCOPED_TRACE(tailStart);
        writeLe32(tail, locatorAt, 0x07064b50);
        // For a start of 0 the offset itself wraps to 2^64 - 10. For 5000 it is a plain 4990, and
        // the wrap comes when the start is subtracted from it.
        const std::uint64_t wrapping = tailStart - 10;  // the tail's start minus 10, modulo 2^64
        writeLe32(tail, locatorAt + 8, static_cast<std::uint32_t>(wrapping));
        writeLe32(tail, locatorAt + 12, static_cast<std::uint32_t>(wrapping >> 32));
        writeLe32(tail, tail.size() - 22, 0x06054b50);
        // Fills bytes 10 to 19 of the end record, its total count, directory size and directory
        // offset, with ones: the zip64 mark that the real values are in the zip64 record. The two
        // bytes left after them are the comment length.
        for (std::size_t at = tail.size() - 12; at < tail.size() - 2; ++at) tail[at] = '\xff';
        std::string reason;
        EXPECT_FALSE(findZipDirectory(tail, tailStart + tail.size(), reason));
        EXPECT_EQ(reason, "the zip64 end record does not lie just before the end record");
    }
}

// A signed record of a 500 MB package with two small files, and a server whose end records
// claim a central directory of 294 MB: no honest directory of two files takes that much, so the
// claim is neither fetched nor held; the whole package (held to its SHA-256) is asked for.
TEST(RangeInstall, ADirectoryLargerThanTheListedFilesCanTakeIsNeverFetched) {
    TempDir home;
    ScopedEnv data("XDG_DATA_HOME", (home / "data").c_str());
    ScopedEnv cache("XDG_CACHE_HOME", (home / "cache").c_str());
    testsupport::SigningKey key;
    // Both numbers fit the 32-bit fields of a plain end record, so no zip64 record is needed.
    const std::uint64_t packageSize = 500000000, claimed = 294000000;
    const std::string target = "/kelvarin/packages/win_lite-big.zip";
    const std::string body = "kelvarin-release 1\ntype=win_lite\nversion=" + std::string(32, 'a') +
                             "\nserial=1\nexpires=never\nfile=" + target + "\nsize=" + std::to_string(packageSize) +
                             "\nsha256=" + std::string(64, '0') + "\ntext=T\nentry=" + std::string(64, '1') +
                             " 10 644 a.bin\nentry=" + std::string(64, '2') + " 10 644 b.bin\n";
    const std::string record = body + key.signatureLine(body);

    std::string tail(zipTailSize, '\0');
    const std::size_t end = tail.size() - 22;
    // 500,000,000 - 22 - 294,000,000 = 205,999,978: the claimed directory ends exactly where the
    // end record begins. Its place is consistent, and only its size is left to give it away.
    const std::uint64_t directoryOffset = packageSize - 22 - claimed;
    writeLe32(tail, end, 0x06054b50);
    // The count agrees with the two files of the signed record, so it is not the reason for the
    // refusal.
    tail[end + 8] = tail[end + 10] = 2;
    writeLe32(tail, end + 12, static_cast<std::uint32_t>(claimed));
    writeLe32(tail, end + 16, static_cast<std::uint32_t>(directoryOffset));
    const std::uint64_t tailFirst = packageSize - zipTailSize;
    testsupport::ScriptServer server;
    // The first answer is a proper 206 whose total equals the signed size, so the tail is accepted
    // and its claim gets read. After it the connection is closed without an answer.
    server.route(target, std::vector<testsupport::ScriptedReply>{
                             testsupport::rawReply("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                                   std::to_string(tailFirst) + "-" + std::to_string(packageSize - 1) +
                                                   "/" + std::to_string(packageSize) + "\r\nContent-Length: " +
                                                   std::to_string(tail.size()) + "\r\n\r\n" + tail),
                             testsupport::closeReply()});

    HttpClient client;
    DownloadProgress progress;
    progress.retrySecond = std::chrono::milliseconds(10);  // the whole package's attempts all fail
    testsupport::StdoutCapture capture;
    const UpdateServer updateServer{"http://127.0.0.1", server.port(), "win_lite", {key.rawPublicKey()}};
    const std::optional<VerifiedRelease> release = signedRecordOfType(record, updateServer.releaseKeys, "win_lite");
    ASSERT_TRUE(release);
    std::filesystem::create_directories(home / "data/Kelvarin");
    const UpdatePlaces places{home / "data/Kelvarin/", home / "cache/Kelvarin/"};
    (void)downloadUpdate(planRepair(*release, {"a.bin"}), updateServer, places, client, progress);
    // The update's outcome is not looked at, since the whole package cannot be had from this
    // server. The log shows which way was taken, and the server's requests show what was asked
    // for.
    const std::string log = capture.text();
    EXPECT_NE(log.find("Fetching the whole package: the central directory claims 294000000 bytes"), std::string::npos)
        << log;
    // Only the start of the range is matched, so a request for any part beginning at the claimed
    // directory would be noticed, whatever its length. The closing hyphen keeps a longer number
    // from matching.
    const std::string directoryRange = "range: bytes=" + std::to_string(directoryOffset) + "-";
    for (const std::string& request : server.requests()) {
        EXPECT_EQ(request.find(directoryRange), std::string::npos) << request;
    }
}
