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

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <thread>
#include <vector>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string target = "/files/game.zip";

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

// The value of a request's header field (names are sent lower-cased); empty when absent.
std::string requestField(const std::string& request, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const std::size_t at = request.find(key);
    if (at == std::string::npos) return "";
    const std::size_t begin = at + key.size();
    return request.substr(begin, request.find("\r\n", begin) - begin);
}

std::string head(const std::string& statusLine, const std::string& fields) {
    return "HTTP/1.0 " + statusLine + "\r\n" + fields + "\r\n";
}

class ResumeTest : public ::testing::Test {
protected:
    TempDir dir;
    ScriptServer server;
    const std::string package = randomBytes(300 * 1000, 7);
    const std::string packagePath = dir / "test.zip";
    const std::size_t cut = 120 * 1000;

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

    PackageOutcome download(const PackageExpectation& expected, std::string* log = nullptr,
                            std::atomic<std::uint64_t>* heldOut = nullptr) {
        HttpClient client("http://127.0.0.1", server.port());
        std::atomic<std::uint64_t> held{0};
        StdoutCapture out;
        PackageOutcome outcome = downloadPackage(client, target, packagePath, expected, held);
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
        const std::size_t before = packageRequests().size();

        EXPECT_EQ(download(expectation()), PackageOutcome::Failed);
        const bool kept = !c.firstValidators.empty() && c.firstValidators.find("W/") == std::string::npos;
        EXPECT_EQ(fs::exists(packagePath + ".part"), kept);
        if (kept) EXPECT_EQ(fs::file_size(packagePath + ".part"), cut);

        std::string log;
        std::atomic<std::uint64_t> held{0};
        PackageExpectation second = expectation(c.secondVersion);
        EXPECT_EQ(download(second, &log, &held), PackageOutcome::Saved) << log;
        EXPECT_TRUE(readFile(packagePath) == package);
        EXPECT_EQ(held.load(), package.size());
        EXPECT_FALSE(fs::exists(packagePath + ".part"));
        EXPECT_FALSE(fs::exists(packagePath + ".resume"));
        const std::string resumeLine =
            "Resuming the download at byte " + std::to_string(cut) + " of " + std::to_string(package.size()) + "\n";
        EXPECT_EQ(log.find(resumeLine) != std::string::npos, c.resumed) << log;

        std::vector<std::string> requests = packageRequests();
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
    damaged[cut + 10] ^= 0x01;
    struct Case {
        const char* label;
        ScriptedReply reply;
        bool kept;
    };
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
        EXPECT_EQ(download(expectation()), PackageOutcome::Failed);
        ASSERT_EQ(fs::file_size(packagePath + ".part"), cut);
        std::string log;
        EXPECT_EQ(download(expectation(), &log), PackageOutcome::Failed) << log;
        EXPECT_EQ(fs::exists(packagePath + ".part"), c.kept);
        EXPECT_EQ(fs::exists(packagePath + ".resume"), c.kept);
        if (c.kept) EXPECT_TRUE(readFile(packagePath + ".part") == package.substr(0, cut));
        EXPECT_FALSE(fs::exists(packagePath));
    }
}
