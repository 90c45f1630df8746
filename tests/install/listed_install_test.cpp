// The staged install of a package held to the files it was published with: every refusal of
// the check before an unpack holds while the package is unpacked, with the same reason, and a
// refused package leaves the installed version as it was, with no work of the install behind.
#include "install/archive_reader.h"
#include "install/digest.h"
#include "install/package_check.h"
#include "install/staged_install.h"
#include "tests/install/install_fixtures.h"
#include "tests/support/game_package.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace testsupport;
using namespace installtest;

namespace {

const Tree installedGame = {
    {"game.exe", "f:old game"},
    {"levels", "dir"},
    {"levels/one.lvl", "f:old level one"},
    {"version.md5", "f:old-version"},
};

struct Installed {
    platform::Result result;
    std::string log;
};

// game.exe (755), then 8 levels (644) of 70,000 bytes each, zipped by Info-ZIP with their folder.
class ListedInstall : public ::testing::Test {
protected:
    TempDir work;
    std::string data = work / "Kelvarin";
    std::string archive;
    std::vector<PackageFile> files;
    std::vector<PackageEntry> listed;

    void SetUp() override {
        writeTree(data, installedGame);
        files.push_back({"game.exe", "the new game", 0755});
        for (int i = 0; i < 8; ++i) {
            files.push_back({"levels/l" + std::to_string(i) + ".lvl", randomBytes(70000, 7 + i), 0644});
        }
        makePackage(work.path(), files);
        archive = work / "package.zip";
        for (const PackageFile& file : files) {
            listed.push_back({hexDigest(Digest::Kind::Sha256, file.bytes), file.bytes.size(), file.mode, file.name});
        }
    }

    Installed install(const std::string& package, const std::vector<PackageEntry>& listing) {
        StdoutCapture out;
        platform::Result result = installPackage(package, data, {{"version.md5", "new-version"}}, {}, &listing);
        return {result, out.text()};
    }

    std::string tampered(std::function<void(std::string&)> change) {
        std::string bytes = readFile(archive);
        change(bytes);
        writeFile(work / "tampered.zip", bytes);
        return work / "tampered.zip";
    }
};

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

}  // namespace

TEST_F(ListedInstall, AListedPackageInstallsWhole) {
    Installed done = install(archive, listed);
    ASSERT_TRUE(done.result.ok) << done.result.reason << done.log;
    Tree expected = {{"game.exe", "f:the new game"}, {"levels", "dir"}, {"levels/one.lvl", "f:old level one"},
                     {"version.md5", "f:new-version"}};
    for (std::size_t i = 1; i < files.size(); ++i) expected[files[i].name] = "f:" + files[i].bytes;
    EXPECT_EQ(snapshot(data), expected);
    EXPECT_EQ(done.log.find("reason"), std::string::npos) << done.log;
}

// Each case: a listing or a package that is not the published one. The install refuses it with
// the reason the check before an unpack gives, logs that reason once, and installs nothing.
TEST_F(ListedInstall, EveryRefusalOfTheCheckHoldsWhileUnpacking) {
    struct Case {
        const char* label;
        std::function<void(std::vector<PackageEntry>&)> change;
        std::function<void(std::string&)> tamper;  // on the archive's bytes; null: as published
        std::string reason;
    };
    auto keep = [](std::vector<PackageEntry>&) {};
    const std::string last = files.back().name;
    const Case cases[] = {
        {"other content, the last entry", [](auto& l) { l.back().sha256 = hexDigest(Digest::Kind::Sha256, "x"); },
         nullptr, last + ": not the listed content"},
        {"other content, the first entry", [](auto& l) { l[0].sha256 = hexDigest(Digest::Kind::Sha256, "x"); },
         nullptr, "game.exe: not the listed content"},
        {"other size", [](auto& l) { l[3].size -= 1; }, nullptr, files[3].name + ": not the listed size"},
        {"other mode", [](auto& l) { l[0].mode = 0644; }, nullptr, "game.exe: not the listed mode"},
        {"an entry not listed", [](auto& l) { l.pop_back(); }, nullptr, last + ": not listed"},
        {"a listed entry missing", [](auto& l) { l.push_back({std::string(64, '0'), 0, 0644, "save.dat"}); },
         nullptr, "save.dat: listed but missing"},
        {"a damaged entry", keep,
         [](std::string& z) { z[z.find("the new game")] ^= 0x20; }, "game.exe: damaged"},
        {"a folder bit on a listed file", keep,
         [](std::string& z) { z[z.find(std::string("PK\x01\x02", 4)) + 38] |= 0x10; },
         "game.exe: a folder where the release lists a file"},
        {"not a zip", keep, [](std::string& z) { z = "not a zip at all"; }, "not a zip archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<PackageEntry> listing = listed;
        c.change(listing);
        const std::string package = c.tamper ? tampered(c.tamper) : archive;
        ASSERT_EQ(checkPackageEntries(package, listing).reason, c.reason);
        Installed done = install(package, listing);
        EXPECT_FALSE(done.result.ok) << done.log;
        EXPECT_EQ(done.result.kind, platform::Failure::Failed);
        EXPECT_EQ(done.result.reason, c.reason);
        EXPECT_EQ(count(done.log, "\treason: "), 1u) << done.log;
        EXPECT_NE(done.log.find("\treason: " + c.reason + "\n"), std::string::npos) << done.log;
        EXPECT_EQ(snapshot(data), installedGame);
        EXPECT_FALSE(holdsInstallWork(data));
    }
}

// The file entries' names in the archive's directory order.
std::vector<std::string> fileOrder(const std::string& archive) {
    ArchiveReader reader;
    EXPECT_TRUE(reader.open(archive).ok);
    std::vector<std::string> names;
    ZipRecord record;
    while (reader.nextRecord(record) > 0) {
        if (!record.folder) names.push_back(record.name);
    }
    return names;
}

// What the directory alone tells is refused before a byte is written; a file's content only
// once it is read, and the unpack ends there: the entries after it are not read at all.
TEST_F(ListedInstall, DirectoryRefusalsComeFirstAndAContentRefusalEndsTheUnpack) {
    const std::vector<std::string> order = fileOrder(archive);
    ASSERT_EQ(order.size(), listed.size());
    auto listedAs = [&](const std::string& name) -> PackageEntry& {
        return *std::find_if(listed.begin(), listed.end(), [&](const PackageEntry& e) { return e.name == name; });
    };
    const std::string middle = order[order.size() / 2], next = order[order.size() / 2 + 1];

    const PackageEntry published = listedAs(middle);
    listedAs(middle).mode = 0600;
    Installed early = install(archive, listed);
    EXPECT_EQ(early.result.reason, middle + ": not the listed mode");
    EXPECT_EQ(early.log.find("Next File:"), std::string::npos) << early.log;

    listedAs(middle) = published;
    listedAs(middle).sha256 = listedAs(next).sha256;
    Installed late = install(archive, listed);
    EXPECT_EQ(late.result.reason, middle + ": not the listed content");
    const std::size_t refused = late.log.find("\treason: ");
    EXPECT_NE(late.log.rfind("Next File: " + middle + " | ", refused), std::string::npos) << late.log;
    EXPECT_EQ(late.log.find("Next File: ", refused), std::string::npos) << late.log;
    EXPECT_EQ(snapshot(data), installedGame);
    EXPECT_FALSE(holdsInstallWork(data));
}
