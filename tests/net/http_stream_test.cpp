// The streaming path used for the package: body bytes go to a sink as they arrive, the head is
// parsed as usual, and the received-bytes counter can be watched from another thread.
#include "net/http_client.h"

#include "tests/support/script_server.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using testsupport::ScriptServer;

namespace {

std::string randomBytes(std::size_t size) {
    std::mt19937 generator(1234);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

struct Streamed {
    HttpResponse response;
    std::string sunk;
    std::size_t sinkCalls = 0;
};

Streamed streamFrom(HttpClient& client, const std::string& target, std::size_t stopAfter = std::string::npos) {
    Streamed result;
    testsupport::StdoutCapture capture;
    result.response = client.sendRequest(HttpRequest(target), sf::Time::Zero, [&](const char* data, std::size_t size) {
        result.sunk.append(data, size);
        ++result.sinkCalls;
        return result.sunk.size() < stopAfter;
    });
    return result;
}

}  // namespace

TEST(HttpStream, BodyGoesToTheSinkHeadIsParsed) {
    const std::string package = randomBytes(3 * 1024 * 1024 + 17);
    struct Case {
        const char* name;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"package", 200, package},
        {"error_page", 404, "<html>not here</html>\n"},
        {"empty_body", 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer server;
        testsupport::ScriptedReply reply = testsupport::httpReply(c.status, c.body);
        server.route("/pkg.zip", reply);
        HttpClient client("http://127.0.0.1", server.port());
        // The memory bound holds the head only: a body far beyond it still streams whole.
        client.setBounds({sf::seconds(10), sf::seconds(10), 64 * 1024});
        Streamed streamed = streamFrom(client, "/pkg.zip");
        EXPECT_EQ(streamed.response.getStatus(), c.status);
        EXPECT_EQ(streamed.response.getField("content-length"), std::to_string(c.body.size()));
        EXPECT_EQ(streamed.response.getBody(), "");
        EXPECT_TRUE(streamed.sunk == c.body) << "streamed " << streamed.sunk.size() << " of " << c.body.size();
        EXPECT_EQ(client.getBytesReceived(), reply.bytes.size());
    }
}

TEST(HttpStream, HeadAndBodySplitAnywhere) {
    const std::string raw = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";
    ScriptServer server;
    server.route("/pieces", testsupport::piecesReply(raw, 3, 5));
    HttpClient client("http://127.0.0.1", server.port());
    Streamed streamed = streamFrom(client, "/pieces");
    EXPECT_EQ(streamed.response.getStatus(), 200);
    EXPECT_EQ(streamed.sunk, "0123456789");
    EXPECT_GE(streamed.sinkCalls, 2u);
    EXPECT_EQ(client.getBytesReceived(), raw.size());
}

TEST(HttpStream, FailuresEndAsInvalidResponse) {
    struct Case {
        const char* name;
        testsupport::ScriptedReply reply;
        std::size_t stopAfter;
        bool sinkCalled;
    };
    const std::string bigBody = randomBytes(1024 * 1024);
    const Case cases[] = {
        {"sink_stops", testsupport::httpReply(200, bigBody), 100 * 1024, true},
        {"not_http", testsupport::endlessReply("garbage ", std::string(4096, 'g')), std::string::npos, false},
        {"endless_head", testsupport::endlessReply("HTTP/1.0 200 OK\r\nX: ", std::string(4096, 'h')),
         std::string::npos, false},
        {"closed_before_a_byte", testsupport::closeReply(), std::string::npos, false},
        {"shorter_than_its_length",
         testsupport::rawReply("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(bigBody.size()) + "\r\n\r\n" +
                               bigBody.substr(0, 1000)),
         std::string::npos, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer server;
        server.route("/bad", c.reply);
        HttpClient client("http://127.0.0.1", server.port());
        client.setBounds({sf::seconds(10), sf::seconds(10), 64 * 1024});
        Streamed streamed = streamFrom(client, "/bad", c.stopAfter);
        EXPECT_EQ(streamed.response.getStatus(), HttpResponse::InvalidResponse);
        EXPECT_EQ(streamed.sinkCalls > 0, c.sinkCalled);
        EXPECT_LT(streamed.sunk.size(), bigBody.size());
    }
}

TEST(HttpStream, CounterRisesWhileTheTransferRuns) {
    const std::string body = randomBytes(512 * 1024);
    const std::string raw = testsupport::httpReply(200, body).bytes;
    ScriptServer server;
    server.route("/slow.zip", testsupport::piecesReply(raw, 32 * 1024, 20));
    HttpClient client("http://127.0.0.1", server.port());

    std::atomic<bool> done{false};
    std::vector<std::uint32_t> seen;
    std::thread watcher([&] {
        while (!done.load()) {
            seen.push_back(client.getBytesReceived());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    Streamed streamed = streamFrom(client, "/slow.zip");
    done = true;
    watcher.join();

    EXPECT_TRUE(streamed.sunk == body);
    ASSERT_FALSE(seen.empty());
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]);
    std::size_t between = 0;
    for (std::uint32_t value : seen) between += (value > 0 && value < raw.size()) ? 1 : 0;
    EXPECT_GT(between, 0u) << "no reading saw a transfer in progress";
    EXPECT_EQ(client.getBytesReceived(), raw.size());
}
