// Repair of an installed game of 1,000 files from its release's package on nginx: the damage
// is found by the checks the launcher runs, mended by ranges from the package, and counted at
// the server (nginx's $bytes_sent): only the damaged entries and the package's directory cross
// the wire. A save file the record does not list stays as it was.
#include "install/digest.h"
#include "install/installed_files.h"
#include "tests/support/counting_site.h"
#include "tests/support/game_package.h"
#include "tests/support/release_signing.h"
#include "tests/support/test_support.h"
#include "update/installed_release.h"
#include "update/installed_repair.h"
#include "update/update_download.h"
#include "tests/update/update_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr int fileCount = 1000;
constexpr std::size_t fileSize = 16 * 1024;

// Bytes that deflate cannot shrink, different for every seed.
std::string noise(std::uint32_t seed, std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

std::string fileName(int i) {
    char name[40];
    std::snprintf(name, sizeof name, "data/pack%02d/file%04d.bin", i / 100, i);
    return name;
}

std::uint32_t little(const std::string& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Where a zip keeps its entries (an archive without a comment, below 4 GiB): each entry's span
// from its local header to the end of its data, and the central directory's size.
struct ZipLayout {
    std::map<std::string, std::uint64_t> spans;
    std::uint64_t directorySize = 0;
};

ZipLayout layoutOf(const std::string& zip) {
    ZipLayout layout;
    const std::size_t end = zip.size() - 22;
    layout.directorySize = little(zip, end + 12, 4);
    for (std::size_t at = little(zip, end + 16, 4); at < end;) {
        const std::uint32_t packed = little(zip, at + 20, 4), nameLength = little(zip, at + 28, 2);
        const std::uint32_t offset = little(zip, at + 42, 4);
        const std::string name = zip.substr(at + 46, nameLength);
        const std::uint32_t localHead = 30 + little(zip, offset + 26, 2) + little(zip, offset + 28, 2);
        layout.spans[name] = localHead + packed;
        at += 46 + nameLength + little(zip, at + 30, 2) + little(zip, at + 32, 2);
    }
    return layout;
}

class RepairFromPackage : public ::testing::Test {
protected:
    TempDir home, cache, scratch;
    ScopedEnv xdg{"XDG_DATA_HOME", home.path().c_str()};
    ScopedEnv cacheHome{"XDG_CACHE_HOME", cache.path().c_str()};
    CountingSite site;
    SigningKey key;
    std::string zip, version, record;

    std::string dataFolder() const { return home / "Kelvarin/"; }
    UpdateServer server() const { return {"http://127.0.0.1", site.port(), "win_lite", {key.rawPublicKey()}}; }
    UpdatePlaces places() const { return {dataFolder(), cache / "Kelvarin/"}; }

    void SetUp() override {
        ASSERT_TRUE(site.ready()) << site.log();
        std::vector<PackageFile> files;
        std::string entries;  // sorted by name, as the publisher writes them
        for (int i = 0; i < fileCount; ++i) {
            files.push_back({fileName(i), noise(i, fileSize), 0644});
            entries += recordEntryLine(files.back().bytes, "644", fileName(i));
        }
        zip = makePackage(scratch.path(), files);
        ASSERT_FALSE(zip.empty());
        version = hexDigest(Digest::Kind::Md5, zip);
        const std::string path = "/kelvarin/packages/win_lite-" + version + ".zip";
        const std::string body = "kelvarin-release 1\ntype=win_lite\nversion=" + version +
                                 "\nserial=1\nexpires=never\nfile=" + path + "\nsize=" + std::to_string(zip.size()) +
                                 "\nsha256=" + hexDigest(Digest::Kind::Sha256, zip) + "\ntext=T\n" + entries;
        record = body + key.signatureLine(body);
        site.put(path, zip);

        HttpClient client;
        DownloadProgress progress;
        StdoutCapture out;
        fs::create_directories(dataFolder());
        const platform::Result installed = runUpdate(server(), places(), version, client, progress, record);
        ASSERT_TRUE(installed.ok) << out.text();
    }
};

}  // namespace

TEST_F(RepairFromPackage, DamagedFilesAloneAreFoundAndFetched) {
    const std::vector<std::string> corrupted = {fileName(10), fileName(300), fileName(950)};
    const std::string deleted = fileName(600);
    for (const std::string& name : corrupted) {
        std::string bytes = readFile(dataFolder() + name);
        bytes[fileSize / 2] ^= 0x20;
        writeFile(dataFolder() + name, bytes);
    }
    fs::remove(dataFolder() + deleted);
    const std::string save = "slot 1: level 7, 300 gold";
    fs::create_directories(dataFolder() + "saves");
    writeFile(dataFolder() + "saves/slot1.sav", save);

    // What the launcher runs: the record read back, the sizes, then the contents.
    std::optional<VerifiedRelease> release =
        readInstalledRelease(dataFolder(), {key.rawPublicKey()}, "win_lite", version);
    ASSERT_TRUE(release);
    const std::optional<InstalledRecord> installed = installedFilesOf(*release, dataFolder());
    EXPECT_EQ(filesOfWrongSize(dataFolder(), installed->entries), std::vector<std::string>{deleted});
    std::atomic<bool> stop{false};
    const ContentCheck found = checkInstalledContent(dataFolder(), *installed, 0, stop);
    ASSERT_TRUE(found.finished);
    std::vector<std::string> expected = corrupted;
    expected.push_back(deleted);
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(found.damaged, expected);

    site.takeResponses();  // the install's
    HttpClient client;
    DownloadProgress progress;
    StdoutCapture out;
    const platform::Result repaired =
        repairInstalledFiles(*release, found.damaged, server(), places(), client, progress);
    const std::string log = out.text();
    ASSERT_TRUE(repaired.ok) << log;
    EXPECT_EQ(log.find("Fetching the whole package"), std::string::npos) << log;

    EXPECT_EQ(checkInstalledContent(dataFolder(), *installed, 0, stop).damaged, std::vector<std::string>{});
    EXPECT_EQ(readFile(dataFolder() + "saves/slot1.sav"), save);
    EXPECT_EQ(readFile(dataFolder() + "release.txt"), record);
    EXPECT_EQ(readFile(dataFolder() + "version.md5"), version);

    // Counted at the server: the damaged entries, the directory and the end records it is found
    // by (a tail of at most 64 KiB), and the heads of the responses.
    const ZipLayout layout = layoutOf(zip);
    std::uint64_t entryBytes = 0;
    for (const std::string& name : expected) entryBytes += layout.spans.at(name);
    std::uint64_t sent = 0, body = 0;
    std::string requests;
    const std::vector<LoggedResponse> responses = site.takeResponses();
    for (const LoggedResponse& response : responses) {
        sent += response.bytesSent;
        body += response.bodyBytes;
        requests += response.request + " " + response.range + " " + std::to_string(response.bytesSent) + "\n";
        EXPECT_EQ(response.status, 206) << requests;
    }
    const std::uint64_t allowed = entryBytes + layout.directorySize + 64 * 1024 + 512 * responses.size();
    EXPECT_GE(body, entryBytes) << requests;
    EXPECT_LE(sent, allowed) << requests;
    std::printf("repair of 4 of %d files: %llu bytes sent of a %zu-byte package (entries %llu, directory %llu)\n",
                fileCount, static_cast<unsigned long long>(sent), zip.size(),
                static_cast<unsigned long long>(entryBytes), static_cast<unsigned long long>(layout.directorySize));
}

// Another launcher installed another release after the check: its files are not put back.
TEST_F(RepairFromPackage, ARecordReplacedSinceTheCheckFailsUntouched) {
    std::optional<VerifiedRelease> installed =
        readInstalledRelease(dataFolder(), {key.rawPublicKey()}, "win_lite", version);
    ASSERT_TRUE(installed);
    fs::remove(dataFolder() + fileName(5));
    // An install since writes the record and its second copy in one step.
    writeFile(dataFolder() + "release.txt", record + "\n");
    writeFile(dataFolder() + "release-floor.txt", record + "\n");
    site.takeResponses();
    HttpClient client;
    DownloadProgress progress;
    StdoutCapture out;
    const platform::Result repaired =
        repairInstalledFiles(*installed, {fileName(5)}, server(), places(), client, progress);
    const std::string log = out.text();
    EXPECT_FALSE(repaired.ok);
    EXPECT_NE(log.find("\treason: the installed release changed since its files were checked\n"), std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(dataFolder() + fileName(5)));
    EXPECT_TRUE(site.takeResponses().empty());
}

// The repair fetches from a package whose directory bytes a server on the path changed: the
// MS-DOS folder attribute on a damaged file's record. The repair is refused before the entry
// is fetched; the damaged file stays as it was (never an empty folder), the record unchanged.
TEST_F(RepairFromPackage, ADirectoryRecordThatMakesAFileAFolderIsRefused) {
    const std::string name = fileName(10);
    std::string damaged = readFile(dataFolder() + name);
    damaged[0] ^= 0x20;
    writeFile(dataFolder() + name, damaged);
    std::string tampered = zip;
    const std::size_t end = zip.size() - 22;
    for (std::size_t at = little(zip, end + 16, 4); at < end;) {
        const std::uint32_t nameLength = little(zip, at + 28, 2);
        if (zip.compare(at + 46, nameLength, name) == 0) tampered[at + 38] |= 0x10;
        at += 46 + nameLength + little(zip, at + 30, 2) + little(zip, at + 32, 2);
    }
    ASSERT_NE(tampered, zip);
    site.put("/kelvarin/packages/win_lite-" + version + ".zip", tampered);

    std::optional<VerifiedRelease> installed =
        readInstalledRelease(dataFolder(), {key.rawPublicKey()}, "win_lite", version);
    ASSERT_TRUE(installed);
    HttpClient client;
    DownloadProgress progress;
    StdoutCapture out;
    const platform::Result repaired = repairInstalledFiles(*installed, {name}, server(), places(), client, progress);
    const std::string log = out.text();
    EXPECT_FALSE(repaired.ok) << log;
    EXPECT_NE(log.find("\treason: the package's directory does not describe " + name +
                       " as signed: a folder where the release lists a file\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(fs::is_regular_file(dataFolder() + name));
    EXPECT_TRUE(readFile(dataFolder() + name) == damaged);
    EXPECT_EQ(readFile(dataFolder() + "release.txt"), record);
}
