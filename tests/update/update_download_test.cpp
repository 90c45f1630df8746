// The update worker against a scripted server on loopback, with packages made by Info-ZIP zip.
#include "tests/support/game_package.h"
#include "tests/support/md5sum.h"
#include "tests/support/script_server.h"
#include "tests/support/server_process.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_support.h"
#include "platform/files.h"
#include "update/package_download.h"
#include "update/update_download.h"
#include "update/update_query.h"
#include "tests/update/update_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <regex>
#include <vector>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string packageTarget = "/files/game.zip";

// A package made by Info-ZIP zip: a game file, a nested level and a folder entry.
std::string makeGamePackage(const TempDir& dir) {
    return makePackage(dir.path(), {{"game.exe", "the game"}, {"levels/one.lvl", std::string(20000, 'L')}});
}

std::string placeholders(const std::string& log) {
    return std::regex_replace(log, std::regex("m_bytesSent: [0-9]+"), "m_bytesSent: *");
}

class UpdateDownloadTest : public ::testing::Test {
protected:
    TempDir home, temp, scratch;
    ScopedEnv xdg{"XDG_DATA_HOME", home.path().c_str()};
    ScopedEnv tmpdir{"TMPDIR", temp.path().c_str()};
    ScopedEnv cache{"XDG_CACHE_HOME", temp.path().c_str()};
    ScriptServer server;
    std::string package = makeGamePackage(scratch);

    unsigned short port = server.port();
    HttpClient downloadClient;
    DownloadProgress progress;
    platform::Result outcome;

    std::string dataFolder() const { return home.path() + "/Kelvarin/"; }
    std::string downloaded(const std::string& name) const { return temp.path() + "/Kelvarin/" + name; }
    UpdatePlaces places() const { return {dataFolder(), temp.path() + "/Kelvarin/"}; }
    std::string query(UpdateAction action) const { return updateQuery(action, "win_lite"); }

    void SetUp() override {
        fs::create_directories(dataFolder());
        port = server.port();
        progress.reset();
        outcome = platform::success();
    }

    // The three answers of a good server; tests replace the ones they are about.
    void serveGoodUpdate() {
        server.route(query(UpdateAction::File), httpReply(200, packageTarget));
        server.route(query(UpdateAction::Size), httpReply(200, std::to_string(package.size())));
        server.route(packageTarget, httpReply(200, package));
    }

    std::string runWorker(const std::string& version = "0123abcd") {
        StdoutCapture out;
        outcome = runUpdate(UpdateServer{"http://127.0.0.1", port, "win_lite"}, places(), version, downloadClient,
                            progress);
        // The connection's own line names a port of the moment; the run's lines are read here.
        return std::regex_replace(out.text(), std::regex("Connected to [^\n]*\n"), "");
    }

    void expectFailedWithoutVersion() {
        EXPECT_FALSE(outcome.ok);
        EXPECT_FALSE(fs::exists(dataFolder() + "version.md5"));
        EXPECT_FALSE(fs::exists(downloaded("test.zip.part")));
    }
};

// The package with one more entry, one the launcher refuses to unpack.
std::string withRefusedEntry(const TempDir& dir) {
    std::string archive = dir / "refused.zip";
    std::string script = "import shutil, sys, zipfile\n"
                         "shutil.copyfile(sys.argv[1], sys.argv[2])\n"
                         "with zipfile.ZipFile(sys.argv[2], 'a') as z: z.writestr('../outside.txt', 'x')\n";
    writeFile(dir / "refuse.py", script);
    std::string command = "python3 '" + dir / "refuse.py" + "' '" + dir / "package.zip" + "' '" + archive + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return readFile(archive);
}

}  // namespace

TEST_F(UpdateDownloadTest, SuccessfulRunSavesUnpacksRecordsAndLogsInOrder) {
    serveGoodUpdate();
    std::string log = runWorker();

    EXPECT_EQ(placeholders(log),
              "m_bytesSent: *\n"
              "m_bytesSent: *\n"
              "Success in obtaining file path: /files/game.zip\n"
              "Download request sent!\n"
              "m_bytesSent: *\n"
              "File saved to: " + downloaded("test.zip") + "\n"
              "Next File: game.exe | 8 bytes\n"
              "Next File: levels/ | 0 bytes\n"
              "MUST MAKE DIRECTORY CALLED: " + dataFolder() + "\n"
              "MUST MAKE DIRECTORY CALLED: " + dataFolder() + "levels/\n"
              "Next File: levels/one.lvl | 20000 bytes\n"
              "Attempting to write MD5 hash: 0123abcd to file: " + dataFolder() + "version.md5\n"
              "MD5 hash is: 0123abcd\n");
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(progress.packageSize.load(), static_cast<int>(package.size()));
    // The progress counts the body alone; the client's own counter takes in the head too.
    EXPECT_EQ(progress.received.load(), package.size());
    EXPECT_GT(downloadClient.getBytesReceived(), package.size());
    EXPECT_NE(outcome.kind, platform::Failure::Refused);
    EXPECT_EQ(readFile(downloaded("test.zip")), package);
    EXPECT_EQ(readFile(dataFolder() + "game.exe"), "the game");
    EXPECT_EQ(readFile(dataFolder() + "levels/one.lvl"), std::string(20000, 'L'));
    EXPECT_EQ(readFile(dataFolder() + "version.md5"), "0123abcd");
    EXPECT_FALSE(fs::exists(downloaded("test.zip.part")));
    EXPECT_EQ(progress.phase.load(), UpdatePhase::Switching);
    EXPECT_EQ(std::distance(fs::directory_iterator(dataFolder()), fs::directory_iterator()), 3);

    std::vector<std::string> targets;
    for (const std::string& request : server.requests()) targets.push_back(requestTarget(request));
    EXPECT_EQ(targets, (std::vector<std::string>{query(UpdateAction::File), query(UpdateAction::Size), packageTarget}));
    EXPECT_EQ(server.requests().back().rfind("GET /files/game.zip HTTP/1.0\r\n", 0), 0u);
}

TEST_F(UpdateDownloadTest, FilePathQueryThatFailsEndsTheRunAtOnce) {
    struct Case {
        const char* label;
        bool serverDown;
    };
    for (const Case& c : {Case{"404", false}, Case{"server down", true}}) {
        SCOPED_TRACE(c.label);
        SetUp();
        if (c.serverDown) port = freeLoopbackPort();
        std::size_t requestsBefore = server.requestCount();
        std::string log = runWorker();

        // Nothing but the queries' own lines: the sent bytes, or why the server was not reached.
        EXPECT_EQ(std::regex_replace(log, std::regex("m_bytesSent: [0-9]+\n|\treason: [^\n]+\n"), ""), "");
        EXPECT_EQ(outcome.kind, platform::Failure::Refused);
        EXPECT_EQ(progress.packageSize.load(), 0);
        EXPECT_EQ(server.requestCount() - requestsBefore, c.serverDown ? 0u : 1u);
        expectFailedWithoutVersion();
        EXPECT_TRUE(fs::is_empty(temp.path()));
        EXPECT_TRUE(fs::is_empty(dataFolder()));
    }
}

// Links planted where the package goes, by another user in a shared temporary folder or left
// in the launcher's own: none is followed, the file they point to stays as it was, and the
// package lands in the launcher's private folder.
TEST_F(UpdateDownloadTest, PlantedLinksAreNotFollowedAndThePackageStaysPrivate) {
    serveGoodUpdate();
    const std::string victim = scratch / "victim.txt";
    writeFile(victim, "the victim's own file");
    fs::create_directories(temp / "Kelvarin");
    fs::permissions(temp / "Kelvarin", fs::perms::owner_all);
    for (const char* name : {"test.zip.part", "test.zip"}) {
        fs::create_symlink(victim, temp / name);
        fs::create_symlink(victim, downloaded(name));
    }
    runWorker();
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(readFile(victim), "the victim's own file");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(downloaded("test.zip"))));
    EXPECT_EQ(readFile(downloaded("test.zip")), package);
    EXPECT_EQ(readFile(dataFolder() + "game.exe"), "the game");
    EXPECT_EQ(fs::status(temp / "Kelvarin").permissions(), fs::perms::owner_all);
}

// The size is read as atoi reads it; when it names a length, the package must have it.
TEST_F(UpdateDownloadTest, SizeAnswerSetsThePackageSizeAndBindsTheLength) {
    struct Case {
        std::string body;
        int packageSize;
        bool failed;
    };
    const std::string exact = std::to_string(package.size());
    const std::vector<Case> cases = {
        {"512", 512, true},       {" 42\n", 42, true}, {"abc", 0, false}, {"", 0, false},
        {exact + "\n", static_cast<int>(package.size()), false},
        {"3000000000", 0, true},  // above 2 GiB: no percentage, and still not this package
    };
    serveGoodUpdate();
    for (const Case& c : cases) {
        SCOPED_TRACE("size body \"" + c.body + "\"");
        SetUp();
        fs::remove(dataFolder() + "version.md5");
        server.route(query(UpdateAction::Size), httpReply(200, c.body));
        runWorker();
        EXPECT_EQ(progress.packageSize.load(), c.packageSize);
        EXPECT_EQ(!outcome.ok, c.failed);
        EXPECT_EQ(fs::exists(dataFolder() + "version.md5"), !c.failed);
    }
}

// The path goes on the request line with the bytes a URI cannot hold as they are escaped; what
// the server already escaped, and the query characters, stay as the server wrote them.
TEST_F(UpdateDownloadTest, FilePathIsRequestedPercentEncoded) {
    struct Case {
        std::string body;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"files/game.zip", "/files/game.zip"},
        {"/files/game 2.zip", "/files/game%202.zip"},
        {"/files/sp%C3%A9cial.zip", "/files/sp%C3%A9cial.zip"},
        {"/files/sp\xC3\xA9" "cial.zip", "/files/sp%C3%A9cial.zip"},
        {"/files/100%.zip", "/files/100%25.zip"},
        {"/files/a%2.zip", "/files/a%252.zip"},
        {"/files/\"a\"<b>{c}|d\\e^f`g#h\ti.zip", "/files/%22a%22%3Cb%3E%7Bc%7D%7Cd%5Ce%5Ef%60g%23h%09i.zip"},
        {"/get.php?name=game.zip&v=1;x=(2)*'3'+!$,~:@", "/get.php?name=game.zip&v=1;x=(2)*'3'+!$,~:@"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        SetUp();
        serveGoodUpdate();
        server.route(query(UpdateAction::File), httpReply(200, c.body));
        server.route(c.target, httpReply(200, package));
        std::string log = runWorker();
        EXPECT_NE(log.find("Success in obtaining file path: " + c.body + "\n"), std::string::npos) << log;
        EXPECT_EQ(requestTarget(server.requests().back()), c.target);
        EXPECT_TRUE(outcome.ok);
    }
}

// A line end in the path would end the request line and add header lines of the server's
// choosing; a NUL would cut it. Such a path names no package: no size query, no request.
TEST_F(UpdateDownloadTest, FilePathWithALineEndOrNulIsRefused) {
    const std::vector<std::string> bodies = {
        "/files/game.zip\n\n",
        "/files/game.zip\r\nX-Injected: yes",
        "/files/game.zip\rfoo",
        std::string("/files/game\0.zip", 16),
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        SetUp();
        serveGoodUpdate();
        server.route(query(UpdateAction::File), httpReply(200, body));
        std::size_t requestsBefore = server.requestCount();
        std::string log = runWorker();
        EXPECT_EQ(outcome.kind, platform::Failure::Refused);
        EXPECT_EQ(server.requestCount() - requestsBefore, 1u);
        EXPECT_EQ(std::regex_replace(log, std::regex("m_bytesSent: [0-9]+\n|\treason: [^\n]+\n"), ""), "");
        EXPECT_NE(log.find("\treason: "), std::string::npos);
        expectFailedWithoutVersion();
    }
}

// The file and size answers as echo or a Windows editor writes them: the one line end after
// the answer is not part of it.
TEST_F(UpdateDownloadTest, FileAndSizeAnswersEndingInALineEndInstall) {
    for (const std::string lineEnd : {"\n", "\r\n"}) {
        SCOPED_TRACE(lineEnd == "\n" ? "LF" : "CRLF");
        SetUp();
        serveGoodUpdate();
        server.route(query(UpdateAction::File), httpReply(200, "/files/game.zip" + lineEnd));
        server.route(query(UpdateAction::Size), httpReply(200, std::to_string(package.size()) + lineEnd));
        runWorker();
        EXPECT_TRUE(outcome.ok) << outcome.reason;
        EXPECT_EQ(progress.packageSize.load(), static_cast<int>(package.size()));
        EXPECT_EQ(readFile(dataFolder() + "game.exe"), "the game");
        EXPECT_EQ(readFile(dataFolder() + "version.md5"), "0123abcd");
    }
}

// The version string the check saw is the package's MD5: a package published meanwhile (or
// any other bytes) is not installed under it. A version of another form is not a digest.
TEST_F(UpdateDownloadTest, PackageMustHaveTheCheckedVersionsMd5) {
    const std::string md5 = md5sumOf(package);
    ASSERT_EQ(md5.size(), 32u);
    std::string upper = md5;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string other = md5sumOf(package + "x");
    struct Case {
        std::string version;
        bool failed;
    };
    const std::vector<Case> cases = {
        {md5, false}, {upper, false}, {other, true}, {"0123abcd", false}, {md5.substr(0, 31), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        fs::remove_all(dataFolder());
        SetUp();
        serveGoodUpdate();
        writeFile(downloaded("test.zip"), "the previous package");
        std::string log = runWorker(c.version);
        EXPECT_EQ(!outcome.ok, c.failed);
        EXPECT_EQ(fs::exists(dataFolder() + "version.md5"), !c.failed);
        EXPECT_EQ(fs::exists(dataFolder() + "game.exe"), !c.failed);
        EXPECT_EQ(readFile(downloaded("test.zip")) == "the previous package", c.failed);
        EXPECT_EQ(log.find("\treason: the package's MD5 is " + md5 + ", not the version " + c.version) !=
                      std::string::npos, c.failed) << log;
    }
}

TEST_F(UpdateDownloadTest, PackageThatIsNotWholeFailsAndRecordsNoVersion) {
    std::string damaged = package;
    damaged[damaged.find("the game")] ^= 0x55;  // a stored entry: only its checksum can tell
    std::string refused = withRefusedEntry(scratch);
    struct Case {
        const char* label;
        ScriptedReply reply;
        std::string size;
        bool replacesTestZip;  // the transfer was whole; only unpacking failed
    };
    const std::vector<Case> cases = {
        {"404 page", httpReply(404, "<html><body>Not Found</body></html>"), "", false},
        {"500 with the package", httpReply(500, package), "", false},
        {"cut short", rawReply("HTTP/1.0 200 OK\r\n\r\n" + package.substr(0, package.size() - 100)),
         std::to_string(package.size()), false},
        {"longer than announced", httpReply(200, package + "trailing"), std::to_string(package.size()), false},
        {"shorter than its content-length", rawReply("HTTP/1.0 200 OK\r\nContent-Length: " +
                                                     std::to_string(package.size()) + "\r\n\r\n" +
                                                     package.substr(0, 500)), "", false},
        {"not a zip", httpReply(200, "just some text"), "", true},
        {"damaged entry", httpReply(200, damaged), "", true},
        {"an entry the launcher refuses", httpReply(200, refused), "", true},
    };
    progress.retrySecond = std::chrono::milliseconds(10);  // a transfer that ends short is tried 6 times
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        serveGoodUpdate();
        server.route(query(UpdateAction::Size), httpReply(200, c.size));
        server.route(packageTarget, c.reply);
        fs::create_directories(temp / "Kelvarin");
        writeFile(downloaded("test.zip"), "the previous package");
        runWorker();
        expectFailedWithoutVersion();
        EXPECT_EQ(readFile(downloaded("test.zip")) == "the previous package", !c.replacesTestZip);
    }
}

// A version record that cannot be put in place (a folder of that name, which even root cannot
// replace with a file) fails the run: the next start offers the update again.
// A damaged entry between good ones fails the run before anything installed changes: the old
// game stays whole with its record, and nothing of the new one is left in the data folder.
TEST_F(UpdateDownloadTest, ADamagedEntryLeavesTheInstalledGameWhole) {
    writeFile(dataFolder() + "game.exe", "the old game");
    fs::create_directories(dataFolder() + "levels");
    writeFile(dataFolder() + "levels/one.lvl", "old level");
    writeFile(dataFolder() + "version.md5", "oldversion");
    writeFile(scratch / "damaged.json",
              "{\"out\": \"" + scratch / "damaged.zip" + "\", \"method\": \"deflated\", \"entries\": ["
              "{\"name\": \"game.exe\", \"text\": \"the new game\"},"
              "{\"name\": \"levels/one.lvl\", \"random\": 50000},"
              "{\"name\": \"levels/two.lvl\", \"text\": \"new level\"}], \"corrupt\": [\"levels/one.lvl\"]}");
    const std::string script = std::string(KELVARIN_SOURCE_DIR) + "/tests/install/make_zip.py";
    ASSERT_EQ(std::system(("python3 '" + script + "' '" + scratch / "damaged.json" + "'").c_str()), 0);
    const std::string damaged = readFile(scratch / "damaged.zip");
    serveGoodUpdate();
    server.route(query(UpdateAction::Size), httpReply(200, std::to_string(damaged.size())));
    server.route(packageTarget, httpReply(200, damaged));

    std::string log = runWorker();
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.kind, platform::Failure::DiskFull);
    EXPECT_NE(log.find("Next File: levels/one.lvl | -"), std::string::npos) << log;
    EXPECT_EQ(log.find("Attempting to write MD5 hash"), std::string::npos) << log;
    EXPECT_EQ(progress.phase.load(), UpdatePhase::Unpacking);
    EXPECT_EQ(readFile(dataFolder() + "game.exe"), "the old game");
    EXPECT_EQ(readFile(dataFolder() + "levels/one.lvl"), "old level");
    EXPECT_EQ(readFile(dataFolder() + "version.md5"), "oldversion");
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dataFolder()), fs::recursive_directory_iterator()), 4);
}

// The record is the install's last step: one that cannot be written undoes the whole install.
TEST_F(UpdateDownloadTest, UnwritableVersionRecordFailsTheRun) {
    serveGoodUpdate();
    fs::create_directory(dataFolder() + "version.md5");
    std::string log = runWorker();
    const std::string attempt = "Attempting to write MD5 hash: 0123abcd to file: " + dataFolder() + "version.md5\n";
    const std::string ending = attempt + "\tAttempt failed.\n\treason: Is a directory\n";
    ASSERT_GE(log.size(), ending.size()) << log;
    EXPECT_EQ(log.substr(log.size() - ending.size()), ending);
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.kind, platform::Failure::Refused);
    EXPECT_TRUE(fs::is_directory(dataFolder() + "version.md5"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dataFolder()), fs::directory_iterator()), 1);
}

// On a disk that the package and the install's journal filled, the record's bytes do not fit:
// the run fails as a full disk, undoes the install and leaves no record, not even an empty one.
TEST_F(UpdateDownloadTest, VersionRecordOnAFullDiskFailsTheRunAndLeavesNoRecord) {
    SmallDisk disk(dataFolder(), 64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    fs::create_directories(scratch / "filler");
    // One page of the disk is left for the journal.
    writeFile(scratch / "filler/fill.bin", std::string(60 * 1024, 'F'));
    ASSERT_EQ(std::system(("cd '" + scratch.path() + "/filler' && zip -q ../filler.zip fill.bin").c_str()), 0);
    std::string filler = readFile(scratch / "filler.zip");
    serveGoodUpdate();
    server.route(query(UpdateAction::Size), httpReply(200, std::to_string(filler.size())));
    server.route(packageTarget, httpReply(200, filler));

    std::string log = runWorker();
    const std::string ending = "Attempting to write MD5 hash: 0123abcd to file: " + dataFolder() +
                               "version.md5\n\tAttempt failed.\n\treason: No space left on device\n";
    ASSERT_GE(log.size(), ending.size()) << log;
    EXPECT_EQ(log.substr(log.size() - ending.size()), ending);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.kind, platform::Failure::DiskFull);
    EXPECT_EQ(std::distance(fs::directory_iterator(dataFolder()), fs::directory_iterator()), 0);
}

// A package above 2 GiB, served by python3's http.server from a sparse file, downloads and
// installs. http.server ignores the query string, so the file and size queries both read
// kelvarin/update.php: the size is then no number (0, no percentage), as the screens allow.
TEST(LargeUpdateDownload, PackageAbove2GiBInstallsWhole) {
    TempDir home, temp, root;
    ScopedEnv xdg{"XDG_DATA_HOME", home.path().c_str()};
    ScopedEnv cache{"XDG_CACHE_HOME", temp.path().c_str()};
    const long long entrySize = (1LL << 31) + (1LL << 20);
    fs::create_directories(root / "kelvarin");
    writeFile(root / "kelvarin/update.php", "/big.zip");
    std::string script = std::string(KELVARIN_SOURCE_DIR) + "/tests/update/sparse_zip.py";
    ASSERT_EQ(std::system(("python3 '" + script + "' '" + root / "big.zip" + "' big.bin " +
                           std::to_string(entrySize)).c_str()), 0);

    unsigned short port = freeLoopbackPort();
    ServerProcess server({"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                          "--directory", root.path()}, temp / "server.log");
    ASSERT_TRUE(waitForLoopbackPort(port, 30000));
    HttpClient downloadClient;
    DownloadProgress progress;
    progress.packageSize = -1;
    platform::Result outcome;
    std::string log;
    const UpdatePlaces places{home.path() + "/Kelvarin/", temp.path() + "/Kelvarin/"};
    fs::create_directories(places.dataFolder);
    {
        StdoutCapture out;
        const UpdateServer updateServer{"http://127.0.0.1", port, "win_lite"};
        outcome = runUpdate(updateServer, places, "big", downloadClient, progress);
        log = out.text();
    }
    EXPECT_TRUE(outcome.ok) << log;
    EXPECT_EQ(progress.packageSize.load(), 0);
    EXPECT_NE(log.find("Next File: big.bin | " + std::to_string(entrySize) + " bytes\n"), std::string::npos) << log;
    EXPECT_EQ(fs::file_size(temp / "Kelvarin/test.zip"), fs::file_size(root / "big.zip"));
    EXPECT_EQ(fs::file_size(home / "Kelvarin/big.bin"), static_cast<std::uintmax_t>(entrySize));
    EXPECT_EQ(readFile(home / "Kelvarin/version.md5"), "big");
}

namespace {

struct PackageRun {
    bool finished = false;
    bool saved = false;
    std::string log;
};

// One package download on a helper thread; a download still running after a generous deadline
// is stopped by stopping the server, and then counts as not finished.
PackageRun downloadWithin(ScriptServer& server, const std::string& target, const std::string& packagePath,
                          const PackageExpectation& expected, std::atomic<std::uint64_t>& received) {
    HttpClient client("http://127.0.0.1", server.port());
    auto running = std::async(std::launch::async, [&] {
        StdoutCapture out;
        bool saved = downloadPackage(client, target, packagePath, expected, received) .ok;
        return std::make_pair(saved, out.text());
    });
    PackageRun run;
    run.finished = running.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!run.finished) server.stop();
    std::tie(run.saved, run.log) = running.get();
    return run;
}

const std::string endlessTarget = "/endless.zip";

ScriptedReply endlessPackage() {
    return endlessReply("HTTP/1.0 200 OK\r\n\r\n", std::string(64 * 1024, 'z'));
}

}  // namespace

// With no size announced and no content-length, a package never ends by itself: the unsized
// limit ends it.
TEST(PackageLimits, PackageOfNoKnownSizeStopsAtTheUnsizedLimit) {
    TempDir dir;
    ScriptServer server;
    server.route(endlessTarget, endlessPackage());
    PackageExpectation expected;
    expected.unsizedLimit = 1024 * 1024;
    std::atomic<std::uint64_t> received{0};
    PackageRun run = downloadWithin(server, endlessTarget, dir / "test.zip", expected, received);
    ASSERT_TRUE(run.finished) << "an endless package was never cut off";
    EXPECT_FALSE(run.saved);
    EXPECT_LE(received.load(), expected.unsizedLimit);
    EXPECT_NE(run.log.find("\treason: the package is longer than 1048576 bytes"), std::string::npos) << run.log;
    EXPECT_FALSE(fs::exists(dir / "test.zip.part"));
    EXPECT_FALSE(fs::exists(dir / "test.zip"));
}

// The download folder's free space bounds the package too: a package announced larger is not
// asked for, and one of no known size stops before the disk is full.
TEST(PackageLimits, PackageStopsAtTheFreeSpaceOfTheDownloadFolder) {
    TempDir dir;
    const std::string diskPath = dir / "disk";
    SmallDisk disk(diskPath, 1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    ScriptServer server;
    server.route(endlessTarget, endlessPackage());
    const long long room = platform::availableSpace(diskPath);
    ASSERT_GT(room, 0);
    struct Case {
        const char* name;
        long long announced;
        std::size_t requests;
    };
    for (const Case& c : {Case{"no_size", 0, 1}, Case{"announced_beyond_the_room", 4 * 1024 * 1024, 0}}) {
        SCOPED_TRACE(c.name);
        std::size_t before = server.requestCount();
        PackageExpectation expected;
        expected.announced = c.announced;
        std::atomic<std::uint64_t> received{0};
        PackageRun run = downloadWithin(server, endlessTarget, diskPath + "/test.zip", expected, received);
        ASSERT_TRUE(run.finished);
        EXPECT_FALSE(run.saved);
        EXPECT_EQ(server.requestCount() - before, c.requests);
        EXPECT_LE(received.load(), static_cast<unsigned long long>(room));
        // Stopped by the check, not by a write that found the disk full.
        EXPECT_NE(run.log.find("\treason: the package "), std::string::npos) << run.log;
        EXPECT_TRUE(fs::is_empty(diskPath));
    }
}
