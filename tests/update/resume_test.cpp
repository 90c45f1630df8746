// Taking up a download that an earlier run left unfinished, stopping a download, and the disk
// check before it, against a scripted server on loopback.
#include "install/digest.h"
#include "tests/support/release_signing.h"
#include "tests/support/script_server.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_support.h"
#include "update/package_download.h"
#include "update/update_download.h"
#include "update/update_query.h"

#include "tests/update/update_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <future>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string target = "/files/game.zip";

// mt19937 gives the same sequence on every platform, so a seed stands for fixed bytes and a
// failure can be repeated. The cast keeps the low 8 bits of each 32-bit number.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

// The value of a request's header field (names are sent lower-cased); empty when absent.
std::string requestField(const std::string& request, const std::string& name) {
    // The leading line break ties the name to the start of a line: range is not found inside
    // if-range, which can be sent in the same request.
    const std::string key = "\r\n" + name + ": ";
    const std::size_t at = request.find(key);
    if (at == std::string::npos) return "";
    const std::size_t begin = at + key.size();
    return request.substr(begin, request.find("\r\n", begin) - begin);
}

// Each field passed in must end with its own line break, because the one added here forms the
// blank line before the body. Under HTTP/1.0 a body without Content-Length ends when the
// connection closes, which one case uses to send more than was announced.
std::string head(const std::string& statusLine, const std::string& fields) {
    return "HTTP/1.0 " + statusLine + "\r\n" + fields + "\r\n";
}

// The first 120,000 of the package's 300,000 bytes arrive in a cut transfer, so a resumed run has
// to fetch bytes 120000 to 299999. packagePath is built from dir, so dir has to stay declared
// before it.
class ResumeTest : public ::testing::Test {
protected:
    TempDir dir;
    ScriptServer server;
    const std::string package = randomBytes(300 * 1000, 7);
    const std::string packagePath = dir / "test.zip";
    const std::size_t cut = 120 * 1000;

    // The version can be changed while size and MD5 stay right, so a case can show that the
    // version alone keeps an old part from being used.
    PackageExpectation expectation(const std::string& version = "v1") const {
        PackageExpectation expected;
        expected.announced = static_cast<long long>(package.size());
        expected.md5 = hexDigest(Digest::Kind::Md5, package);
        expected.version = version;
        return expected;
    }

    // A 200 whose body stops after cut bytes: the first run fails and leaves a part.
    ScriptedReply cutReply(const std::string& validators) const {
        return rawReply(head("200 OK", validators + "Content-Length: " + std::to_string(package.size()) + "\r\n") +
                        package.substr(0, cut));
    }

    // With from = 120000 and total = 300000 the header reads bytes 120000-299999/300000 and the
    // length is 180000. A total one higher changes the Content-Range to 120000-300000/300001 but
    // neither the length nor the body, so the reply disagrees with the part in that header alone.
    ScriptedReply partialReply(const std::string& validators, std::size_t from, std::size_t total) const {
        return rawReply(head("206 Partial Content", validators + "Content-Range: bytes " + std::to_string(from) +
                                                        "-" + std::to_string(total - 1) + "/" +
                                                        std::to_string(total) + "\r\nContent-Length: " +
                                                        std::to_string(package.size() - from) + "\r\n") +
                        package.substr(from));
    }

    ScriptedReply wholeReply(const std::string& validators) const {
        return rawReply(head("200 OK", validators + "Content-Length: " + std::to_string(package.size()) + "\r\n") +
                        package);
    }

    // A new client and counter for each call make it stand for a separate run of the program: what
    // carries over is the files beside packagePath. The log has to be read while the capture is
    // still alive.
    platform::Result download(const PackageExpectation& expected, std::string* log = nullptr,
                            std::atomic<std::uint64_t>* heldOut = nullptr) {
        HttpClient client("http://127.0.0.1", server.port());
        std::atomic<std::uint64_t> held{0};
        StdoutCapture out;
        platform::Result outcome = downloadPackage(client, target, packagePath, expected, held);
        if (log) *log = out.text();
        if (heldOut) heldOut->store(held.load());
        return outcome;
    }

    std::vector<std::string> packageRequests() const {
        std::vector<std::string> found;
        for (const std::string& request : server.requests()) {
            if (requestTarget(request) == target) found.push_back(request);
        }
        return found;
    }
};

}  // namespace

// A cut transfer keeps its part and record when the response named a validator; the next run
// asks for the rest and takes what the server answers only when it continues that part.
TEST_F(ResumeTest, SecondRunContinuesThePartOnlyWhenTheAnswerFitsIt) {
    const std::string etag = "ETag: \"v1-etag\"\r\n";
    const std::string modified = "Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT\r\n";
    const std::string range = "bytes=" + std::to_string(cut) + "-";
    struct Case {
        const char* label;
        std::string firstValidators;
        std::vector<ScriptedReply> laterReplies;
        std::string secondVersion;
        std::vector<std::string> ranges;  // Range of each later request ("": none)
        std::string ifRange;              // If-Range of the first later request
        bool resumed;
    };
    // A 206 that does not continue the part costs one more request, sent without Range, hence two
    // entries in ranges; a 200 already brings the whole package and needs no second request. A
    // weak ETag leaves no part, since HTTP allows only a strong one in If-Range. In the last case
    // the part exists but the version differs, so the first request of the second run already goes
    // without Range.
    const std::vector<Case> cases = {
        {"206 continuing the part", etag, {partialReply(etag, cut, package.size())}, "v1", {range}, "\"v1-etag\"", true},
        {"Last-Modified alone", modified, {partialReply(modified, cut, package.size())}, "v1", {range},
         "Tue, 01 Dec 2026 10:00:00 GMT", true},
        {"200: the whole package again", etag, {wholeReply(etag)}, "v1", {range}, "\"v1-etag\"", false},
        {"206 of a replaced file", etag,
         {partialReply("ETag: \"v2-etag\"\r\n", cut, package.size()), wholeReply(etag)}, "v1", {range, ""},
         "\"v1-etag\"", false},
        {"206 from another byte", etag, {partialReply(etag, cut - 1, package.size()), wholeReply(etag)}, "v1",
         {range, ""}, "\"v1-etag\"", false},
        {"206 of another total", etag, {partialReply(etag, cut, package.size() + 1), wholeReply(etag)}, "v1",
         {range, ""}, "\"v1-etag\"", false},
        {"no validator: nothing to resume", "", {wholeReply("")}, "v1", {""}, "", false},
        {"weak ETag: nothing to resume", "ETag: W/\"weak\"\r\n", {wholeReply("")}, "v1", {""}, "", false},
        {"part of another version", etag, {wholeReply(etag)}, "v2", {""}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        std::vector<ScriptedReply> replies{cutReply(c.firstValidators)};
        replies.insert(replies.end(), c.laterReplies.begin(), c.laterReplies.end());
        server.route(target, replies);
        // The server lives through all the cases, so this case's requests are counted from here.
        const std::size_t before = packageRequests().size();

        EXPECT_EQ(download(expectation()).kind, platform::Failure::Failed);
        // Without a validator, or with a W/ tag alone, a later run could not make sure that the
        // rest belongs to the same file, so no part is expected.
        const bool kept = !c.firstValidators.empty() && c.firstValidators.find("W/") == std::string::npos;
        EXPECT_EQ(fs::exists(packagePath + ".part"), kept);
        if (kept) {
            EXPECT_EQ(fs::file_size(packagePath + ".part"), cut);
        }

        std::string log;
        std::atomic<std::uint64_t> held{0};
        PackageExpectation second = expectation(c.secondVersion);
        EXPECT_TRUE(download(second, &log, &held).ok) << log;
        EXPECT_TRUE(readFile(packagePath) == package);
        // Bytes from the earlier run count as well: a resumed run ends at 120,000 + 180,000, not
        // at the 180,000 it fetched.
        EXPECT_EQ(held.load(), package.size());
        EXPECT_FALSE(fs::exists(packagePath + ".part"));
        EXPECT_FALSE(fs::exists(packagePath + ".resume"));
        const std::string resumeLine =
            "Resuming the download at byte " + std::to_string(cut) + " of " + std::to_string(package.size()) + "\n";
        // The line is expected only when the part was really continued; a run that asked for a
        // range and got a 200 must not print it.
        EXPECT_EQ(log.find(resumeLine) != std::string::npos, c.resumed) << log;

        std::vector<std::string> requests = packageRequests();
        // The 1 is the first run's cut request. ASSERT, because the loop below indexes by this
        // count.
        ASSERT_EQ(requests.size() - before, 1 + c.ranges.size());
        for (std::size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_EQ(requestField(requests[before + 1 + i], "range"), c.ranges[i]) << i;
        }
        EXPECT_EQ(requestField(requests[before + 1], "if-range"), c.ifRange);
    }
}

// A package that came whole but with another digest, or longer than announced, can never become
// right: its part goes. A server error or a connection lost keeps a part that can.
TEST_F(ResumeTest, PartIsKeptOnlyWhenItCanStillBecomeThePackage) {
    const std::string etag = "ETag: \"v1-etag\"\r\n";
    std::string damaged = package;
    // Flips one bit behind the cut, so that the damage comes with the second reply: the length
    // adds up to 300,000 and only the digest can tell. Before the cut the change would be lost, as
    // damaged.substr(cut) would equal the good bytes.
    damaged[cut + 10] ^= 0x01;
    struct Case {
        const char* label;
        ScriptedReply reply;
        bool kept;
    };
    // The longer reply carries no Content-Length, so its size shows only as the bytes arrive:
    // 300,004 against the announced 300,000.
    const std::vector<Case> cases = {
        {"continued with other bytes", rawReply(head("206 Partial Content", etag + "Content-Range: bytes " +
                                                                                std::to_string(cut) + "-" +
                                                                                std::to_string(package.size() - 1) +
                                                                                "/" + std::to_string(package.size()) +
                                                                                "\r\n") + damaged.substr(cut)),
         false},
        {"longer than announced", rawReply(head("200 OK", etag) + package + "more"), false},
        {"server error", httpReply(503, "busy"), true},
        {"connection closed at once", closeReply(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        server.route(target, std::vector<ScriptedReply>{cutReply(etag), c.reply});
        EXPECT_EQ(download(expectation()).kind, platform::Failure::Failed);
        ASSERT_EQ(fs::file_size(packagePath + ".part"), cut);
        std::string log;
        EXPECT_EQ(download(expectation(), &log).kind, platform::Failure::Failed) << log;
        EXPECT_EQ(fs::exists(packagePath + ".part"), c.kept);
        EXPECT_EQ(fs::exists(packagePath + ".resume"), c.kept);
        if (c.kept) {
            // The text of the 503 must not end up behind the kept bytes.
            EXPECT_TRUE(readFile(packagePath + ".part") == package.substr(0, cut));
        }
        EXPECT_FALSE(fs::exists(packagePath));
    }
}

// A link put in the part's place while the server holds back its 206: the part was opened before
// the request, so nothing reaches what the link points to, and the link never becomes the package.
TEST_F(ResumeTest, ALinkSwappedInForThePartIsNeitherWrittenThroughNorKept) {
    const std::string etag = "ETag: \"v1-etag\"\r\n";
    const std::string part = packagePath + ".part";
    TempDir elsewhere;
    const std::string victim = elsewhere / "victim.bin";
    // Longer than the 120,000 bytes of the part: writing at that offset would change the contents
    // and appending would change the length, and the comparison below notices both.
    const std::string victimBytes = randomBytes(200 * 1000, 3);
    writeFile(victim, victimBytes);
    // A 206 that would complete the package, so the swap is the one thing that can make this run
    // fail.
    ScriptedReply swapThenContinue = partialReply(etag, cut, package.size());
    swapThenContinue.beforeReply = [&] {
        // Removing the name leaves the already opened file alive for the downloader; from here on
        // the path and the open file are two different things.
        fs::remove(part);
        fs::create_symlink(victim, part);
    };
    server.route(target, std::vector<ScriptedReply>{cutReply(etag), swapThenContinue});
    EXPECT_EQ(download(expectation()).kind, platform::Failure::Failed);
    ASSERT_EQ(fs::file_size(part), cut);

    std::string log;
    EXPECT_EQ(download(expectation(), &log).kind, platform::Failure::Failed) << log;
    EXPECT_TRUE(readFile(victim) == victimBytes) << "the victim grew to " << fs::file_size(victim) << " bytes";
    // symlink_status looks at the link itself; exists() on the plain path would follow it and miss
    // one whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(packagePath)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
    EXPECT_NE(log.find("\treason: something else was put in the place of " + part + " while it was written\n"),
              std::string::npos) << log;
}

namespace {

// The worker as the launcher runs it, with its folders in temporary ones.
class WorkerTest : public ::testing::Test {
protected:
    TempDir home, temp, scratch;
    // The variables take their values from home and temp, so those have to stay declared above.
    ScopedEnv xdg{"XDG_DATA_HOME", home.path().c_str()};
    ScopedEnv cache{"XDG_CACHE_HOME", temp.path().c_str()};
    ScriptServer server;
    // Shared by the runs of a test and by the test's own thread, which watches received and sets
    // stopRequested while the worker runs.
    DownloadProgress progress;

    std::string dataFolder() const { return home.path() + "/Kelvarin/"; }
    std::string downloaded(const std::string& name) const { return temp.path() + "/Kelvarin/" + name; }
    std::string query(UpdateAction action) const { return updateQuery(action, "win_lite"); }

    void SetUp() override { fs::create_directories(dataFolder()); }

    // A zip of one stored file of random bytes, made by python's zipfile.
    std::string storedZip(std::size_t size) {
        writeFile(scratch / "level.bin", randomBytes(size, 11));
        // Changing into the folder keeps its path out of the entry's name. zipfile stores without
        // compression by default, so the archive is a little larger than size and a cut in its
        // middle falls inside the random bytes.
        const std::string command = "cd '" + scratch.path() +
                                    "' && python3 -c \"import zipfile; zipfile.ZipFile('stored.zip', 'w')"
                                    ".write('level.bin')\"";
        // EXPECT rather than ASSERT, which returns without a value and so cannot be used in a
        // function that returns a string.
        EXPECT_EQ(std::system(command.c_str()), 0);
        return readFile(scratch / "stored.zip");
    }

    // The run learns the package's path and its size from two separate queries, so both have to be
    // routed before a worker starts.
    void serveQueries(const std::string& size) {
        server.route(query(UpdateAction::File), httpReply(200, target));
        server.route(query(UpdateAction::Size), httpReply(200, size));
    }

    // releaseRecord, when given, is signed by one of keys.
    platform::Result runWorker(const std::string& version, std::string* log = nullptr,
                               const std::string& releaseRecord = "", const std::vector<std::string>& keys = {}) {
        HttpClient client;
        StdoutCapture out;
        const UpdateServer updateServer{"http://127.0.0.1", server.port(), "win_lite", keys};
        platform::Result outcome = runUpdate(updateServer, {dataFolder(), temp.path() + "/Kelvarin/"}, version, client,
                                             progress, releaseRecord);
        if (log) *log = out.text();
        return outcome;
    }
};

}  // namespace

// The player closes the window while the server sends nothing: the run ends at once, keeps what
// came, and the next run asks for the rest.
TEST_F(WorkerTest, StopEndsASilentTransferAndTheNextRunResumes) {
    const std::string zip = storedZip(400 * 1000);
    const std::string version = hexDigest(Digest::Kind::Md5, zip);
    const std::size_t cut = 150 * 1000;
    const std::string etag = "ETag: \"zip-1\"\r\n";
    serveQueries(std::to_string(zip.size()));
    // The first reply sends 150,000 bytes and then stays silent for 60 seconds, far beyond the one
    // second allowed after the stop, so the server's end cannot be mistaken for the stop's effect.
    server.route(target, std::vector<ScriptedReply>{
        stallReply(head("200 OK", etag + "Content-Length: " + std::to_string(zip.size()) + "\r\n") +
                       zip.substr(0, cut), 60000),
        rawReply(head("206 Partial Content", etag + "Content-Range: bytes " + std::to_string(cut) + "-" +
                                                 std::to_string(zip.size() - 1) + "/" + std::to_string(zip.size()) +
                                                 "\r\n") + zip.substr(cut)),
    });

    auto running = std::async(std::launch::async, [&] { return runWorker(version); });
    // Waiting for exactly cut bytes places the stop in the silence after them rather than in the
    // middle of arriving data.
    ASSERT_TRUE(waitUntil([&] { return progress.received.load() == cut; }, 20000)) << progress.received.load();
    progress.stopRequested = true;
    const auto stoppedAt = std::chrono::steady_clock::now();
    // get() would block for as long as the run lasts, so the time limit is checked first.
    const bool ended = running.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "still running 1 s after the stop";
    platform::Result stopped = running.get();
    const auto took = std::chrono::steady_clock::now() - stoppedAt;
    EXPECT_FALSE(stopped.ok);
    EXPECT_NE(stopped.kind, platform::Failure::DiskFull);
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_TRUE(readFile(downloaded("test.zip.part")) == zip.substr(0, cut));
    EXPECT_TRUE(fs::exists(downloaded("test.zip.resume")));
    EXPECT_FALSE(fs::exists(dataFolder() + "version.md5"));

    // Clears the stop request and the count of the first run, which the fixture's progress would
    // otherwise carry into the second.
    progress.reset();
    std::string log;
    platform::Result resumed = runWorker(version, &log);
    EXPECT_TRUE(resumed.ok) << log;
    EXPECT_NE(log.find("Resuming the download at byte " + std::to_string(cut) + " of " +
                       std::to_string(zip.size()) + "\n"), std::string::npos) << log;
    // The 150,000 bytes already on disk are part of this count, so it reaches the full size
    // although the second run fetched less.
    EXPECT_EQ(progress.received.load(), zip.size());
    EXPECT_TRUE(readFile(downloaded("test.zip")) == zip);
    EXPECT_TRUE(readFile(dataFolder() + "level.bin") == readFile(scratch / "level.bin"));
    EXPECT_EQ(readFile(dataFolder() + "version.md5"), version);
    EXPECT_EQ(requestField(server.requests().back(), "range"), "bytes=" + std::to_string(cut) + "-");
}

// A server that never answers the connection: the stop ends the wait, not the 10 s bound.
TEST(StoppingTheDownload, StopEndsAConnectThatIsNeverAnswered) {
    UnansweredPort unanswered;
    if (!unanswered.isFull()) GTEST_SKIP() << "the listen queue could not be filled";
    TempDir dir;
    HttpClient client("http://127.0.0.1", unanswered.port());
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> held{0};
    PackageExpectation expected;
    expected.announced = 1000;
    // The objects used by reference are declared before the future. If an ASSERT leaves the test
    // early, the future is destroyed first and its destructor waits for the thread, so they
    // outlive it.
    auto running = std::async(std::launch::async, [&] {
        StdoutCapture out;
        return downloadPackage(client, target, dir / "test.zip", expected, held, &stop);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Still running after 300 ms shows that the connect is waiting; a connection refused at once
    // would end the run without testing the stop.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    stop = true;
    EXPECT_EQ(running.wait_for(std::chrono::seconds(1)), std::future_status::ready) << "still connecting";
    EXPECT_EQ(running.get().kind, platform::Failure::Stopped);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The data folder's disk must take the bytes still to fetch and the unpacked files: the signed
// record's entries when there is one, else twice the package. Too little: DISK FULL before a
// byte is asked for or written.
TEST_F(WorkerTest, DataFolderWithoutRoomForTheUpdateFailsWithDiskFull) {
    SmallDisk disk(dataFolder(), 1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    SigningKey key;
    struct Case {
        const char* label;
        std::size_t packageSize;
        long long entriesSize;  // below 0: no record
        bool diskFull;
    };
    // The disk holds 1,048,576 bytes. Twice 600,000 is 1,200,000 and does not fit. With a record,
    // entries of 900,000 would fit alone but not with the 200,000 of the package (1,100,000);
    // 600,000 and 100,000 make 700,000 and fit.
    const std::vector<Case> cases = {
        {"no record, twice the package does not fit", 600 * 1000, -1, true},
        {"no record, twice the package fits", 200 * 1000, -1, false},
        {"record entries that do not fit", 200 * 1000, 900 * 1000, true},
        {"record entries that fit where twice the package would not", 600 * 1000, 100 * 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string package = randomBytes(c.packageSize, 3);
        serveQueries(std::to_string(package.size()));
        server.route(target, httpReply(200, package));
        std::string record;
        if (c.entriesSize >= 0) {
            // Path, version, size and SHA-256 agree with what is served, so the room on the disk
            // is what the case turns on. The entry's hash only has the right form.
            record = "kelvarin-release 1\ntype=win_lite\nversion=v1\nserial=1\nexpires=never\nfile=" + target +
                     "\nsize=" + std::to_string(package.size()) + "\nsha256=" +
                     hexDigest(Digest::Kind::Sha256, package) + "\ntext=T\nentry=" + std::string(64, 'a') + " " +
                     std::to_string(c.entriesSize) + " 644 level.bin\n";
            // The signature line is built from the text before it is appended, so it covers just
            // the lines above.
            record += key.signatureLine(record);
        }
        const std::size_t before = server.requestCount(target);
        std::string log;
        platform::Result outcome = runWorker("v1", &log, record, {key.rawPublicKey()});
        EXPECT_FALSE(outcome.ok);  // the bytes are no zip, or not the record's
        EXPECT_EQ(outcome.kind == platform::Failure::DiskFull, c.diskFull) << log;
        EXPECT_EQ(server.requestCount(target) - before, c.diskFull ? 0u : 1u);
        if (c.diskFull) {
            EXPECT_FALSE(fs::exists(downloaded("test.zip.part")));
            EXPECT_TRUE(fs::is_empty(dataFolder()));
            EXPECT_NE(log.find("\treason: the update needs "), std::string::npos) << log;
            // First and last match at the same place mean a single match, as the check above has
            // shown that there is one.
            EXPECT_EQ(log.find("\treason: "), log.rfind("\treason: ")) << "one reason line: " << log;
        }
    }
}

// A package of no known size that fills the download folder's disk is cut off: DISK FULL too.
TEST_F(WorkerTest, DownloadFolderThatFillsUpFailsWithDiskFull) {
    fs::create_directories(temp / "Kelvarin");
    SmallDisk disk(temp / "Kelvarin", 512 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    // After the mount this path is the root of the small disk, so the mode has to be set now; set
    // earlier, it would apply to the folder underneath.
    fs::permissions(temp / "Kelvarin", fs::perms::owner_all);
    serveQueries("");
    // No Content-Length tells where the body ends, so the download goes on until the disk stops
    // it. The 64 KiB block is sent over and over, and eight of them already make up the disk's 512
    // KiB.
    server.route(target, endlessReply(head("200 OK", "ETag: \"endless\"\r\n"), std::string(64 * 1024, 'z')));
    std::string log;
    platform::Result outcome = runWorker("v1", &log);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.kind, platform::Failure::DiskFull) << log;
    EXPECT_FALSE(fs::exists(dataFolder() + "version.md5"));
    EXPECT_FALSE(fs::exists(downloaded("test.zip")));
}

// A download folder of another user's is not used: the run fails before the package is asked
// for, and nothing lands in that folder or in the working directory.
TEST_F(WorkerTest, ADownloadFolderOfAnotherUserIsNotUsed) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give the folder to another user";
    // A proper zip whose size and MD5 match, so the folder's owner is the one thing left to
    // refuse.
    const std::string zip = storedZip(1000);
    serveQueries(std::to_string(zip.size()));
    server.route(target, httpReply(200, zip));
    const std::string folder = temp / "Kelvarin";
    fs::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    // Open to everyone, so the refusal has to come from the owner and not from a missing
    // permission.
    chmod(folder.c_str(), 0777);
    std::string log;
    platform::Result outcome = runWorker(hexDigest(Digest::Kind::Md5, zip), &log);
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(log.find("\treason: " + folder + " belongs to another user\n"), std::string::npos) << log;
    EXPECT_EQ(server.requestCount(target), 0u);
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_FALSE(fs::exists("test.zip"));
    EXPECT_FALSE(fs::exists(dataFolder() + "version.md5"));
}
