// Incremental updates against servers nobody here wrote: version 1 of a game of 1,000 files
// (about 200 MB) is installed, version 2 changes 50 of them and adds 3, both published and
// signed by server/publish. The update through downloadUpdate (the worker's path) must leave
// the data folder equal to a fresh whole install of version 2, modes included, and from nginx
// move at most 8% of the package (counted in nginx's access log); python3's http.server, which
// ignores Range, gives the whole download; a package that is not its record's fails and leaves
// version 1 whole. The releases and the installs to compare with are made once for a run
// (incremental_releases.h).
#include "install/digest.h"
#include "install/staged_install.h"
#include "tests/support/server_process.h"
#include "tests/support/test_support.h"
#include "tests/update/incremental_releases.h"
#include "tests/update/update_run.h"
#include "update/update_download.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <sys/stat.h>

using incremental::Digests;
using incremental::digestsOf;
using incremental::fileName;
using incremental::packageType;
using incremental::startNginx;
using testsupport::ScopedEnv;
using testsupport::ServerProcess;
using testsupport::StdoutCapture;
using testsupport::TempDir;
using testsupport::runUpdate;
using testsupport::verifiedRelease;
namespace fs = std::filesystem;

namespace {

// The statuses and bytes nginx logged, from the access log's line 'from' on.
struct Served {
    std::uint64_t bytes = 0;
    std::vector<int> statuses;
};

Served servedSince(const std::string& accessLog, std::size_t from) {
    std::istringstream lines(testsupport::readFile(accessLog));
    Served served;
    std::size_t index = 0;
    for (std::string line; std::getline(lines, line); ++index) {
        if (index < from) continue;
        std::istringstream fields(line);
        int status = 0;
        std::uint64_t bytes = 0;
        fields >> status >> bytes;
        served.statuses.push_back(status);
        served.bytes += bytes;
    }
    return served;
}

unsigned umaskNow() {
    const mode_t old = umask(0);
    umask(old);
    return static_cast<unsigned>(old);
}

std::size_t logLines(const std::string& accessLog) {
    const std::string text = testsupport::readFile(accessLog);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class IncrementalUpdate : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();

    // A data folder (below the test's own home) holding the installed version 1.
    void SetUp() override {
        fs::create_directories(home / "data");
        fs::copy(shared->releases.installedV1, home / "data/Kelvarin", fs::copy_options::recursive);
        dataEnv = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (home / "data").c_str());
        cacheEnv = std::make_unique<ScopedEnv>("XDG_CACHE_HOME", (home / "cache").c_str());
    }

    std::string dataFolder() const { return home / "data/Kelvarin"; }
    UpdatePlaces places() const { return {dataFolder() + "/", home / "cache/Kelvarin/"}; }

    // Everything but the release's own records, which differ between versions only there.
    Digests installedGame() const { return digestsOf(dataFolder()); }

    platform::Result updateToV2(unsigned short port, std::string& log) {
        const UpdateServer server{"http://127.0.0.1", port, packageType, {shared->publicKey}};
        HttpClient client;
        StdoutCapture capture;
        platform::Result outcome = runUpdate(server, places(), shared->v2.version, client, progress, shared->v2.record);
        log = capture.text();
        return outcome;
    }

    struct Shared {
        TempDir work;  // the releases when no folder of made ones is named
        incremental::Releases releases;
        const incremental::Release& v1 = releases.v1;
        const incremental::Release& v2 = releases.v2;
        const std::string& publicKey = releases.publicKey;
        const Digests& v1Game = releases.v1Game;
        const Digests& freshV2Game = releases.freshV2Game;
        unsigned short nginxPort = 0;
        std::unique_ptr<ServerProcess> nginx;
        std::string accessLog;
    };
    static Shared* shared;

    TempDir home;
    std::unique_ptr<ScopedEnv> dataEnv, cacheEnv;
    DownloadProgress progress;
};

IncrementalUpdate::Shared* IncrementalUpdate::shared = nullptr;

// The releases are made once for a CTest run, in the folder KELVARIN_INCREMENTAL_RELEASES
// names; a run of this program alone makes its own.
void IncrementalUpdate::SetUpTestSuite() {
    shared = new Shared;
    const char* made = std::getenv("KELVARIN_INCREMENTAL_RELEASES");
    std::string folder = made ? made : shared->work / "releases";
    if (!made) {
        ASSERT_EQ(incremental::makeIncrementalReleases(folder), "");
    }
    ASSERT_TRUE(incremental::loadIncrementalReleases(folder, shared->releases)) << "nothing made in " << folder;
    ASSERT_EQ(shared->publicKey.size(), 32u);
    ASSERT_FALSE(shared->v1.version.empty());
    ASSERT_FALSE(shared->v2.version.empty());
    ASSERT_TRUE(fs::exists(shared->v1.package)) << "the publisher keeps earlier packages";
    ASSERT_EQ(shared->freshV2Game.count("release.txt"), 1u);

    shared->nginxPort = testsupport::freeLoopbackPort();
    shared->nginx = startNginx(shared->work / "nginx", shared->releases.serverRoot, shared->nginxPort);
    ASSERT_TRUE(shared->nginx) << testsupport::readFile(shared->work / "nginx/error.log");
    shared->accessLog = shared->work / "nginx/access.log";
}

void IncrementalUpdate::TearDownTestSuite() {
    delete shared;
    shared = nullptr;
}

TEST_F(IncrementalUpdate, FromNginxMovesOnlyTheChangedFilesAndEqualsAFreshInstall) {
    const std::size_t before = logLines(shared->accessLog);
    std::string log;
    platform::Result outcome = updateToV2(shared->nginxPort, log);
    EXPECT_TRUE(outcome.ok) << log;
    EXPECT_EQ(log.find("Fetching the whole package"), std::string::npos) << log;
    EXPECT_EQ(installedGame(), shared->freshV2Game);

    const Served served = servedSince(shared->accessLog, before);
    const std::uint64_t packageSize = fs::file_size(shared->v2.package);
    EXPECT_LE(served.bytes * 100, packageSize * 8) << served.bytes << " of " << packageSize;
    for (int status : served.statuses) EXPECT_EQ(status, 206);
    // The screen counts the bytes needed: entries and directory, no more than the server sent.
    EXPECT_GT(progress.packageTotal.load(), 0u);
    EXPECT_EQ(progress.received.load(), progress.packageTotal.load());
    EXPECT_LE(progress.packageTotal.load(), served.bytes);
    EXPECT_EQ(static_cast<std::uint64_t>(progress.packageSize.load()), progress.packageTotal.load());
}

// A switch to version 2 cut short, its journal then damaged: one changed file is new already, an
// unchanged one lies in the backup. The start-up recovery sets the data folder aside, and the
// signed update finds by the record what is missing or differs and ends as a fresh install.
TEST_F(IncrementalUpdate, AfterADamagedJournalTheNextUpdateBringsTheHalfSwitchedGameToItsRecord) {
    const std::string data = dataFolder() + "/";
    fs::copy_file(shared->releases.v2Tree + "/" + fileName(0), data + fileName(0), fs::copy_options::overwrite_existing);
    fs::create_directories(data + ".kelvarin-backup/data7");
    fs::rename(data + fileName(7), data + ".kelvarin-backup/" + fileName(7));
    testsupport::writeFile(data + ".kelvarin-journal", "kelvarin install journal 1\nF 15:data0/fi");
    {
        StdoutCapture log;
        ASSERT_TRUE(recoverInterruptedInstall(data).ok) << log.text();
    }
    EXPECT_FALSE(fs::exists(data + ".kelvarin-backup"));
    EXPECT_FALSE(fs::exists(data + "version.md5"));

    std::string log;
    platform::Result outcome = updateToV2(shared->nginxPort, log);
    EXPECT_TRUE(outcome.ok) << log;
    EXPECT_EQ(log.find("Fetching the whole package"), std::string::npos) << log;
    EXPECT_EQ(installedGame(), shared->freshV2Game);
}

// lighttpd answers a range only to an HTTP/1.1 request (to 1.0 it sends the whole file): the
// update moves only the changed files, and all its ranges go over one kept connection.
TEST_F(IncrementalUpdate, FromLighttpdMovesOnlyTheChangedFilesOverOneConnection) {
    const unsigned short port = testsupport::freeLoopbackPort();
    fs::create_directories(home / "lighttpd");
    auto lighttpd = testsupport::startLighttpd(home / "lighttpd", shared->releases.serverRoot, port);
    ASSERT_TRUE(lighttpd) << testsupport::readFile(home / "lighttpd/error.log");
    std::string log;
    platform::Result outcome = updateToV2(port, log);
    EXPECT_TRUE(outcome.ok) << log;
    EXPECT_EQ(log.find("Fetching the whole package"), std::string::npos) << log;
    EXPECT_EQ(installedGame(), shared->freshV2Game);

    lighttpd.reset();  // its access log is complete once it has stopped
    const Served served = servedSince(home / "lighttpd/access.log", 0);
    const std::uint64_t packageSize = fs::file_size(shared->v2.package);
    EXPECT_LE(served.bytes * 100, packageSize * 8) << served.bytes << " of " << packageSize;
    EXPECT_GT(served.statuses.size(), 2u);
    for (int status : served.statuses) EXPECT_EQ(status, 206);
    std::size_t connections = 0;
    for (std::size_t at = log.find("Connected to "); at != std::string::npos; at = log.find("Connected to ", at + 1)) {
        ++connections;
    }
    EXPECT_EQ(connections, 1u) << log;
    RecordProperty("ranges", static_cast<int>(served.statuses.size()));
}

TEST_F(IncrementalUpdate, FromAServerThatIgnoresRangeIsTheWholeDownloadWithTheSameResult) {
    const unsigned short port = testsupport::freeLoopbackPort();
    ServerProcess python({"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1", "--directory",
                          shared->releases.serverRoot},
                         home / "python.log");
    ASSERT_TRUE(testsupport::waitForLoopbackPort(port, 10000));
    std::string log;
    platform::Result outcome = updateToV2(port, log);
    EXPECT_TRUE(outcome.ok) << log;
    EXPECT_NE(log.find("Fetching the whole package: the server answers a range with the whole file\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(installedGame(), shared->freshV2Game);
}

// The server's package is not the one signed: another size (the Content-Range total tells),
// or the same size with a changed byte in an entry that is fetched (its hash tells). Ranges
// give way to the whole download, whose SHA-256 fails it; version 1 stays whole.
TEST_F(IncrementalUpdate, APackageThatIsNotItsRecordsFailsAndLeavesTheOldGameWhole) {
    struct Case {
        const char* label;
        std::function<void(const std::string& package)> spoil;
    };
    const Case cases[] = {
        {"another size", [](const std::string& package) { fs::copy_file(shared->v1.package, package); }},
        {"one byte changed",
         [](const std::string& package) {
             fs::copy_file(shared->v2.package, package);
             std::fstream file(package, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(100);  // inside the first entry's data, which version 2 changed
             file.put('\x5a' ^ static_cast<char>(testsupport::readFile(shared->v2.package)[100]));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir site;
        const std::string packages = site / "www/kelvarin/packages";
        fs::create_directories(packages);
        c.spoil(packages + "/" + fs::path(shared->v2.package).filename().string());
        const unsigned short port = testsupport::freeLoopbackPort();
        auto nginx = startNginx(site / "nginx", site / "www", port);
        EXPECT_TRUE(nginx) << testsupport::readFile(site / "nginx/error.log");
        std::string log;
        platform::Result outcome = updateToV2(port, log);
        EXPECT_FALSE(outcome.ok);
        EXPECT_NE(log.find("Fetching the whole package: "), std::string::npos) << log;
        EXPECT_EQ(installedGame(), shared->v1Game);
    }
}

// The package's bytes with tamper applied to the central directory record of name (a package
// below 4 GiB without a comment, as the publisher writes these).
std::string withRecordTampered(const std::string& package, const std::string& name,
                               const std::function<void(char* record)>& tamper) {
    std::string bytes = testsupport::readFile(package);
    auto field = [&](std::size_t at, int width) {
        std::size_t value = 0;
        for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    const std::size_t end = bytes.size() - 22;
    for (std::size_t at = field(end + 16, 4); at < end;) {
        const std::size_t nameLength = field(at + 28, 2);
        if (bytes.compare(at + 46, nameLength, name) == 0) {
            tamper(&bytes[at]);
            return bytes;
        }
        at += 46 + nameLength + field(at + 30, 2) + field(at + 32, 2);
    }
    ADD_FAILURE() << name << " is not in " << package;
    return bytes;
}

// A server on the path changes what a needed entry is in the directory bytes it serves to
// ranges, entries' data left honest: the MS-DOS folder attribute (the extraction would make
// the signed file an empty folder), a Unix link, wider permission bits. The update is refused
// before any entry is fetched, and version 1 stays whole.
TEST_F(IncrementalUpdate, AnEntryTheDirectoryMakesOtherThanTheSignedFileRefusesTheUpdate) {
    struct Case {
        const char* label;
        void (*tamper)(char* record);
        const char* mismatch;
    };
    const Case cases[] = {
        {"folder attribute", [](char* record) { record[38] |= 0x10; }, "a folder where the release lists a file"},
        {"unix link", [](char* record) { record[41] = static_cast<char>(0xa1); }, "a link where the release lists a file"},
        {"mode 0777", [](char* record) { record[40] = static_cast<char>(0xff); record[41] |= 0x01; },
         "not the listed mode"},
    };
    const std::string name = fileName(0);  // changed in version 2: an executable
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir site;
        const std::string packages = site / "www/kelvarin/packages";
        fs::create_directories(packages);
        testsupport::writeFile(packages + "/" + fs::path(shared->v2.package).filename().string(),
                               withRecordTampered(shared->v2.package, name, c.tamper));
        const unsigned short port = testsupport::freeLoopbackPort();
        auto nginx = startNginx(site / "nginx", site / "www", port);
        std::string log;
        platform::Result outcome = updateToV2(port, log);
        EXPECT_FALSE(outcome.ok) << log;
        EXPECT_NE(log.find("\treason: the package's directory does not describe " + name + " as signed: " +
                           c.mismatch + "\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(installedGame(), shared->v1Game);
    }
}

// The repair's path: damaged and deleted files of the installed version 1 fetched from its
// package, which the publisher kept after version 2; a save file the record does not list, and
// every other file, stay as they were.
TEST_F(IncrementalUpdate, RepairsDamagedFilesOfAnOlderVersionFromItsKeptPackage) {
    const std::vector<std::string> damaged = {fileName(3), fileName(500), fileName(999)};
    for (const std::string& name : damaged) {
        const std::string path = dataFolder() + "/" + name;
        testsupport::writeFile(path, std::string(fs::file_size(path), 'x'));
    }
    const std::string deleted = fileName(97);  // an executable: its mode comes back too
    fs::remove(dataFolder() + "/" + deleted);
    testsupport::writeFile(dataFolder() + "/save.dat", "my progress");

    const std::size_t before = logLines(shared->accessLog);
    const UpdateServer server{"http://127.0.0.1", shared->nginxPort, packageType, {shared->publicKey}};
    HttpClient client;
    std::vector<std::string> needed = damaged;
    needed.push_back(deleted);
    StdoutCapture capture;
    const UpdatePlan plan = planRepair(*verifiedRelease(shared->v1.record, server), needed);
    platform::Result outcome = downloadUpdate(plan, server, places(), client, progress);
    const std::string log = capture.text();
    EXPECT_TRUE(outcome.ok) << log;

    Digests expected = shared->v1Game;
    expected["save.dat"] = hexDigest(Digest::Kind::Sha256, "my progress") + " " + std::to_string(0644 & ~umaskNow());
    EXPECT_EQ(installedGame(), expected);
    const Served served = servedSince(shared->accessLog, before);
    const std::uint64_t packageSize = fs::file_size(shared->v1.package);
    EXPECT_LE(served.bytes * 100, packageSize * 2) << served.bytes << " of " << packageSize;
    for (int status : served.statuses) EXPECT_EQ(status, 206);
}

// Above 60% of the package the whole download costs less than the ranges; with nothing
// needed the records are still written, after one small entry fetched again.
TEST_F(IncrementalUpdate, ChoosesTheWholePackageAbove60PercentAndFetchesLittleWhenNothingIsNeeded) {
    const UpdateServer server{"http://127.0.0.1", shared->nginxPort, packageType, {shared->publicKey}};
    const std::uint64_t packageSize = fs::file_size(shared->v1.package);
    struct Case {
        int files;
        bool whole;
    };
    for (const Case c : {Case{700, true}, Case{0, false}}) {
        SCOPED_TRACE(c.files);
        std::vector<std::string> needed;
        for (int index = 0; index < c.files; ++index) needed.push_back(fileName(index));
        const std::size_t before = logLines(shared->accessLog);
        HttpClient client;
        StdoutCapture capture;
        const UpdatePlan plan = planRepair(*verifiedRelease(shared->v1.record, server), needed);
        platform::Result outcome = downloadUpdate(plan, server, places(), client, progress);
        const std::string log = capture.text();
        EXPECT_TRUE(outcome.ok) << log;
        EXPECT_EQ(log.find("Fetching the whole package: the needed entries take ") != std::string::npos, c.whole)
            << log;
        EXPECT_EQ(installedGame(), shared->v1Game);
        const Served served = servedSince(shared->accessLog, before);
        if (c.whole) {
            EXPECT_EQ(served.statuses.back(), 200);
        } else {
            EXPECT_LE(served.bytes * 100, packageSize);
        }
    }
}

}  // namespace
