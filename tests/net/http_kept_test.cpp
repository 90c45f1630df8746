// HTTP/1.1 requests that keep their connection, against a keep-alive server in python3 that
// closes each connection after a set number of answers, the way servers end idle ones.
#include "net/http_client.h"

#include "tests/support/server_process.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using testsupport::countOccurrences;
using testsupport::ServerProcess;
using testsupport::TempDir;

namespace {

class KeptConnection : public ::testing::Test {
protected:
    // The server answering `answers` requests per connection; its port once it listens.
    unsigned short start(int answers, bool chunked, bool dropPipelined = false) {
        const std::string script = std::string(KELVARIN_SOURCE_DIR) + "/tests/net/keep_alive_server.py";
        std::vector<std::string> argv{"python3", script, m_dir / "port", std::to_string(answers)};
        if (chunked) argv.push_back("chunked");
        if (dropPipelined) argv.push_back("drop-pipelined");
        m_server = std::make_unique<ServerProcess>(argv, m_dir / "server.log");
        testsupport::waitForFile(m_dir / "port", 15000);
        const std::string port = testsupport::readFile(m_dir / "port");
        return port.empty() ? 0 : static_cast<unsigned short>(std::stoi(port));
    }

    std::size_t connectionsServed() const { return countOccurrences(testsupport::readFile(m_dir / "server.log"), "connection\n"); }
    std::size_t pipelinedServed() const { return countOccurrences(testsupport::readFile(m_dir / "server.log"), "pipelined /"); }

    // Asks path in memory, or streamed when streamed is set; its body as it arrived.
    static std::string ask(HttpClient& client, const std::string& path, bool streamed, int& status) {
        if (!streamed) {
            const HttpResponse response = client.sendRequest(kept(path));
            status = response.getStatus();
            return response.getBody();
        }
        std::string body;
        status = client.sendRequest(kept(path), sf::Time::Zero, [&body](const char* data, std::size_t size) {
                            body.append(data, size);
                            return true;
                        }).getStatus();
        return body;
    }

    static std::vector<HttpRequest> keptRequests(const std::vector<std::string>& paths) {
        std::vector<HttpRequest> requests;
        for (const std::string& path : paths) requests.push_back(kept(path));
        return requests;
    }

    static HttpRequest kept(const std::string& path) {
        HttpRequest request(path);
        request.setHttpVersion(1, 1);
        request.setField("Connection", "keep-alive");
        return request;
    }

    static std::string bodyFor(const std::string& path) { return path + ":" + std::string(1000, 'x'); }

    TempDir m_dir;
    std::unique_ptr<ServerProcess> m_server;
};

}  // namespace

// Seven requests over connections that the server closes after three answers: the two closes
// cost one new connection each, and no request fails. Chunked answers are decoded, in memory
// and streamed alike.
TEST_F(KeptConnection, ServerClosingAKeptConnectionCostsOneReconnect) {
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "Content-Length");
        std::remove((m_dir / "port").c_str());
        const unsigned short port = start(3, chunked);
        ASSERT_NE(port, 0) << testsupport::readFile(m_dir / "server.log");
        HttpClient client("http://127.0.0.1", port);
        testsupport::StdoutCapture capture;
        for (int index = 0; index < 7; ++index) {
            const std::string path = "/r" + std::to_string(index);
            int status = 0;
            EXPECT_EQ(ask(client, path, index % 2 == 1, status), bodyFor(path));
            EXPECT_EQ(status, 200) << path;
        }
        const std::string log = capture.text();
        EXPECT_EQ(countOccurrences(log, "Connected to 127.0.0.1:"), 3u) << log;
        EXPECT_EQ(connectionsServed(), 3u);
        m_server.reset();
    }
}

// A request without keep-alive, or one to another origin, ends the kept connection; an HTTP/1.0
// request stays what it was: one connection each.
TEST_F(KeptConnection, OnlyKeptRequestsToTheSameOriginShareAConnection) {
    const unsigned short port = start(100, false);
    ASSERT_NE(port, 0);
    HttpClient client("http://127.0.0.1", port);
    HttpClient other("http://localhost", port);
    testsupport::StdoutCapture capture;
    EXPECT_EQ(client.sendRequest(kept("/a")).getStatus(), 200);
    EXPECT_EQ(client.sendRequest(kept("/b")).getStatus(), 200);  // shares
    HttpRequest closing("/c");
    closing.setHttpVersion(1, 1);
    EXPECT_EQ(client.sendRequest(closing).getBody(), bodyFor("/c"));  // its own, and ends the kept one
    EXPECT_EQ(client.sendRequest(kept("/d")).getStatus(), 200);
    EXPECT_EQ(other.sendRequest(kept("/e")).getStatus(), 200);  // another client: its own
    EXPECT_EQ(client.sendRequest(kept("/f")).getStatus(), 200);  // shares with /d
    const std::string log = capture.text();
    EXPECT_EQ(countOccurrences(log, "Connected to "), 4u) << log;
    EXPECT_EQ(connectionsServed(), 4u);
}

// Twelve announced requests go out ahead of their answers, each answer reaching its own request
// in order, in memory and streamed, framed by length and chunked; the server closing a
// connection after five answers costs a new connection that takes the requests still owed.
TEST_F(KeptConnection, AnnouncedRequestsGoOutAheadAndEachGetsItsOwnAnswer) {
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "Content-Length");
        std::remove((m_dir / "port").c_str());
        const unsigned short port = start(5, chunked);
        ASSERT_NE(port, 0) << testsupport::readFile(m_dir / "server.log");
        HttpClient client("http://127.0.0.1", port);
        std::vector<std::string> paths;
        for (int index = 0; index < 12; ++index) paths.push_back("/p" + std::to_string(index));
        client.announce(keptRequests(paths));
        testsupport::StdoutCapture capture;
        for (std::size_t index = 0; index < paths.size(); ++index) {
            int status = 0;
            EXPECT_EQ(ask(client, paths[index], index % 3 == 1, status), bodyFor(paths[index]));
            EXPECT_EQ(status, 200) << paths[index];
        }
        const std::string log = capture.text();
        EXPECT_EQ(countOccurrences(log, "Connected to 127.0.0.1:"), 3u) << log;
        EXPECT_EQ(connectionsServed(), 3u);
        EXPECT_GE(pipelinedServed(), 4u) << testsupport::readFile(m_dir / "server.log");
        m_server.reset();
    }
}

// A request that is not the next announced one never takes an answer owed to another: the
// connection with answers owed ends, and the rest go one at a time.
TEST_F(KeptConnection, ARequestOutsideTheAnnouncementGetsItsOwnAnswer) {
    const unsigned short port = start(100, false);
    ASSERT_NE(port, 0);
    HttpClient client("http://127.0.0.1", port);
    client.announce(keptRequests({"/a", "/b", "/c", "/d", "/e"}));
    testsupport::StdoutCapture capture;
    for (const std::string path : {"/a", "/b", "/z", "/c", "/d"}) {
        int status = 0;
        EXPECT_EQ(ask(client, path, false, status), bodyFor(path));
        EXPECT_EQ(status, 200) << path;
    }
    const std::string log = capture.text();
    EXPECT_EQ(countOccurrences(log, "Connected to "), 2u) << log;
}

// A server that reads requests sent ahead and drops them unanswered: the request owed goes again
// alone after the receive bound, and every later one is sent after the answer before it.
TEST_F(KeptConnection, AServerThatDropsPipelinedRequestsIsAskedOneAtATime) {
    const unsigned short port = start(100, false, true);
    ASSERT_NE(port, 0);
    HttpClient client("http://127.0.0.1", port);
    HttpBounds bounds = client.bounds();
    bounds.receive = sf::milliseconds(1000);
    client.setBounds(bounds);
    std::vector<std::string> paths{"/d0", "/d1", "/d2", "/d3", "/d4", "/d5"};
    client.announce(keptRequests(paths));
    testsupport::StdoutCapture capture;
    std::vector<std::string> bodies;
    std::vector<int> statuses(paths.size());
    for (std::size_t index = 0; index < paths.size(); ++index) {
        bodies.push_back(ask(client, paths[index], true, statuses[index]));
    }
    const std::string log = capture.text();
    for (std::size_t index = 0; index < paths.size(); ++index) {
        EXPECT_EQ(bodies[index], bodyFor(paths[index])) << log;
        EXPECT_EQ(statuses[index], 200) << paths[index];
    }
    // Had the client gone on sending ahead, the second connection would have lost requests too.
    EXPECT_EQ(countOccurrences(log, "Connected to "), 2u) << log;
}
