// A package transfer that drops picks up again within the run: the schedule of waits, and the
// attempts against a scripted server on loopback that cuts its answers short.
#include "install/digest.h"
#include "tests/support/script_server.h"
#include "tests/support/test_support.h"
#include "update/transfer_retries.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace testsupport;

namespace {

const std::string target = "/files/game.zip";
const std::string etag = "ETag: \"r1\"\r\n";

std::string someBytes(std::size_t size) {
    std::mt19937 generator(11);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

class TransferRetries : public ::testing::Test {
protected:
    TempDir dir;
    ScriptServer server;
    const std::string package = someBytes(200 * 1000);

    // The package from byte from, cut after count bytes (or whole), as a 200 from 0 or a 206.
    ScriptedReply answer(std::size_t from, std::size_t count, const std::string& validators = etag) const {
        const std::string length = "Content-Length: " + std::to_string(package.size() - from) + "\r\n";
        const std::string status = from == 0 ? "200 OK" : "206 Partial Content";
        const std::string range = from == 0 ? "" : "Content-Range: bytes " + std::to_string(from) + "-" +
                                                       std::to_string(package.size() - 1) + "/" +
                                                       std::to_string(package.size()) + "\r\n";
        return rawReply("HTTP/1.0 " + status + "\r\n" + validators + range + length + "\r\n" +
                        package.substr(from, count));
    }

    platform::Result download(DownloadProgress& progress, std::string& log, sf::Time receiveBound = sf::Time::Zero) {
        HttpClient client("http://127.0.0.1", server.port());
        HttpBounds bounds = client.bounds();
        if (receiveBound != sf::Time::Zero) bounds.receive = receiveBound;
        client.setBounds(bounds);
        PackageExpectation expected;
        expected.announced = static_cast<long long>(package.size());
        expected.md5 = hexDigest(Digest::Kind::Md5, package);
        expected.version = "v1";
        StdoutCapture out;
        platform::Result outcome = downloadPackageRetrying(client, target, dir / "test.zip", expected, progress);
        log = out.text();
        return outcome;
    }

    std::vector<std::string> ranges() const {
        std::vector<std::string> found;
        for (const std::string& request : server.requests()) {
            const std::size_t at = request.find("\r\nrange: ");
            found.push_back(at == std::string::npos ? "" : request.substr(at + 9, request.find("\r\n", at + 9) - at - 9));
        }
        return found;
    }
};

}  // namespace

TEST(RetrySchedule, WaitsDoubleFromOneSecondForFiveRetries) {
    const int expected[] = {0, 1, 2, 4, 8, 16, 0, 0};
    for (int retry = 0; retry < 8; ++retry) EXPECT_EQ(retryWaitSeconds(retry), expected[retry]) << retry;
    EXPECT_EQ(retryWaitSeconds(-1), 0);
    EXPECT_EQ(transferRetries, 5);
}

// Cut twice mid-body, then served: each retry asks from the byte the part ends at, and the
// package arrives whole with no byte fetched twice.
TEST_F(TransferRetries, ACutTransferResumesFromThePart) {
    server.route(target, {answer(0, 50000), answer(50000, 70000), answer(120000, std::string::npos)});
    DownloadProgress progress;
    std::string log;
    const platform::Result outcome = download(progress, log);
    ASSERT_TRUE(outcome.ok) << outcome.reason << "\n" << log;
    EXPECT_EQ(readFile(dir / "test.zip"), package);
    EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=50000-", "bytes=120000-"}));
    EXPECT_NE(log.find("Retrying the download in 1 s (attempt 2 of 6)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Retrying the download in 2 s (attempt 3 of 6)\n"), std::string::npos) << log;
    EXPECT_EQ(progress.retryInSeconds.load(), 0);
    EXPECT_EQ(progress.received.load(), package.size());
}

// A transfer that goes silent past the receive bound is closed and resumed like a cut one.
TEST_F(TransferRetries, AStalledTransferResumesFromThePart) {
    ScriptedReply stalled = answer(0, 80000);
    stalled.silenceMs = 60 * 1000;
    server.route(target, std::vector<ScriptedReply>{stalled, answer(80000, std::string::npos)});
    DownloadProgress progress;
    std::string log;
    const platform::Result outcome = download(progress, log, sf::milliseconds(300));
    ASSERT_TRUE(outcome.ok) << outcome.reason << "\n" << log;
    EXPECT_EQ(readFile(dir / "test.zip"), package);
    EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=80000-"}));
}

// Without a validator nothing can be resumed: the retry starts over from byte 0.
TEST_F(TransferRetries, AServerWithoutRangesStartsOverWithinTheAttempts) {
    server.route(target, {answer(0, 50000, ""), answer(0, std::string::npos, "")});
    DownloadProgress progress;
    std::string log;
    const platform::Result outcome = download(progress, log);
    ASSERT_TRUE(outcome.ok) << outcome.reason << "\n" << log;
    EXPECT_EQ(readFile(dir / "test.zip"), package);
    EXPECT_EQ(ranges(), (std::vector<std::string>{"", ""}));
}

// Answers that are not the connection's failing are not asked again.
TEST_F(TransferRetries, OtherFailuresAreNotTriedAgain) {
    server.route(target, httpReply(404, "gone"));
    DownloadProgress progress;
    std::string log;
    EXPECT_FALSE(download(progress, log).ok);
    EXPECT_EQ(server.requestCount(target), 1u);
    EXPECT_EQ(log.find("Retrying"), std::string::npos) << log;
}

// A stop during a wait ends the run at once as stopped, keeping the part.
TEST_F(TransferRetries, AStopDuringTheWaitEndsTheRun) {
    DownloadProgress progress;
    std::string log;
    server.route(target, std::vector<ScriptedReply>{answer(0, 50000), answer(50000, std::string::npos)});
    std::thread stopper([&progress] {
        while (progress.retryInSeconds.load() == 0) std::this_thread::yield();
        progress.stopRequested.store(true);
    });
    const platform::Result outcome = download(progress, log);
    stopper.join();
    EXPECT_EQ(outcome.kind, platform::Failure::Stopped) << outcome.reason;
    EXPECT_EQ(server.requestCount(target), 1u);
    EXPECT_EQ(readFile(dir / "test.zip.part"), package.substr(0, 50000));
}

// Every attempt cut: after the sixth the run fails, its reason naming the attempts, with the
// part kept for the next start. (The waits' 31 s pass as 0.31 s.)
TEST_F(TransferRetries, AllAttemptsCutFailNamingThem) {
    std::vector<ScriptedReply> replies{answer(0, 10000)};
    for (std::size_t from = 10000; from < 60000; from += 10000) replies.push_back(answer(from, 10000));
    server.route(target, replies);
    DownloadProgress progress;
    progress.retrySecond = std::chrono::milliseconds(10);
    std::string log;
    const platform::Result outcome = download(progress, log);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.kind, platform::Failure::Failed);
    EXPECT_EQ(server.requestCount(target), 6u);
    EXPECT_NE(log.find("\treason: the transfer dropped or stalled in all 6 attempts\n"), std::string::npos) << log;
    EXPECT_EQ(readFile(dir / "test.zip.part"), package.substr(0, 60000));
}
