// A package checked against the list of files it was published with, on zips made by Info-ZIP.
#include "install/digest.h"
#include "install/package_check.h"
#include "tests/support/game_package.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// game.exe (755) and levels/one.lvl (644), zipped with their folder entry.
class PackageCheck : public ::testing::Test {
protected:
    TempDir dir;
    std::string archive = dir / "package.zip";
    std::vector<PackageEntry> listed;

    void SetUp() override {
        ASSERT_FALSE(makePackage(dir.path(), {{"game.exe", "the game", 0755},
                                              {"levels/one.lvl", std::string(70000, 'L'), 0644}})
                         .empty());
        listed = {{hexDigest(Digest::Kind::Sha256, "the game"), 8, 0755, "game.exe"},
                  {hexDigest(Digest::Kind::Sha256, std::string(70000, 'L')), 70000, 0644, "levels/one.lvl"}};
    }
};

}  // namespace

TEST_F(PackageCheck, DigestsOfKnownBytes) {
    EXPECT_EQ(hexDigest(Digest::Kind::Sha256, "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexDigest(Digest::Kind::Md5, "abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(PackageCheck, RulesByCase) {
    struct Case {
        const char* label;
        std::function<void(std::vector<PackageEntry>&)> change;
        std::string reason;  // empty: the package passes
    };
    const Case cases[] = {
        {"as published", [](auto&) {}, ""},
        {"other content", [](auto& l) { l[0].sha256 = hexDigest(Digest::Kind::Sha256, "the gamf"); },
         "game.exe: not the listed content"},
        {"other size", [](auto& l) { l[1].size = 69999; }, "levels/one.lvl: not the listed size"},
        {"other mode", [](auto& l) { l[0].mode = 0644; }, "game.exe: not the listed mode"},
        {"an entry not listed", [](auto& l) { l.pop_back(); }, "levels/one.lvl: not listed"},
        {"a listed entry missing", [](auto& l) { l.push_back({std::string(64, '0'), 0, 0644, "save.dat"}); },
         "save.dat: listed but missing"},
    };
    for (const Case& c : cases) {
        std::vector<PackageEntry> entries = listed;
        c.change(entries);
        platform::Result result = checkPackageEntries(archive, entries);
        EXPECT_EQ(result.ok, c.reason.empty()) << c.label;
        EXPECT_EQ(result.reason, c.reason) << c.label;
    }
}

TEST_F(PackageCheck, DamagedOrMissingArchivesFail) {
    std::string bytes = readFile(archive);
    bytes[bytes.find("the game")] ^= 0x20;  // stored: only its checksum can tell
    writeFile(dir / "damaged.zip", bytes);
    EXPECT_EQ(checkPackageEntries(dir / "damaged.zip", listed).reason, "game.exe: damaged");
    EXPECT_EQ(checkPackageEntries(dir / "missing.zip", listed).reason, "not a zip archive");
}

// The extraction makes of an entry what its directory record says: a listed file's record that
// makes it a folder (the MS-DOS attribute, whatever its size) or a link fails the check.
TEST_F(PackageCheck, AListedFileMustBeAPlainFileInTheDirectory) {
    struct Case {
        const char* label;
        void (*tamper)(char* record);
        std::string reason;
    };
    const Case cases[] = {
        {"folder attribute", [](char* record) { record[38] |= 0x10; }, "game.exe: a folder where the release lists a file"},
        {"unix link", [](char* record) { record[41] = static_cast<char>(0xa1); },
         "game.exe: a link where the release lists a file"},
    };
    const std::string bytes = readFile(archive);
    const std::size_t record = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_EQ(bytes.compare(record + 46, 8, "game.exe"), 0);
    for (const Case& c : cases) {
        std::string tampered = bytes;
        c.tamper(&tampered[record]);
        writeFile(dir / "tampered.zip", tampered);
        EXPECT_EQ(checkPackageEntries(dir / "tampered.zip", listed).reason, c.reason) << c.label;
    }
}

// An entry over 4 GiB keeps its sizes in the zip64 extra field of its directory record: it is
// read to its declared end (4 GiB + 1 MiB of zeros, deflated to 4 MB) and checked, and the
// entry after it too. Slow: inflating and hashing 4 GiB takes some 10 to 30 seconds.
TEST(PackageCheckZip64, AnEntryOver4GiBIsReadToItsDeclaredEnd) {
    TempDir dir;
    const std::uint64_t size = (std::uint64_t{4} << 30) + (1 << 20);
    const std::string archive = dir / "big.zip";
    const std::string script = std::string(KELVARIN_SOURCE_DIR) + "/tests/install/big_zero_zip.py";
    ASSERT_EQ(std::system(("python3 '" + script + "' '" + archive + "' big.bin " + std::to_string(size)).c_str()), 0);
    // The SHA-256 of size zero bytes, as `head -c 4295999488 /dev/zero | sha256sum` gives it.
    const std::string zeros = "829816e339ff597ec3ada4c30fc840d3f2298444169d242952a54bcf3fcd7747";
    const std::string after = "after the big one\n";
    std::vector<PackageEntry> listed = {{zeros, size, 0644, "big.bin"},
                                        {hexDigest(Digest::Kind::Sha256, after), after.size(), 0644, "after.txt"}};
    platform::Result checked = checkPackageEntries(archive, listed);
    EXPECT_TRUE(checked.ok) << checked.reason;
    listed[0].size = size - 1;
    EXPECT_EQ(checkPackageEntries(archive, listed).reason, "big.bin: not the listed size");
}
