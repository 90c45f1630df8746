// HTTP/1.1 requests that keep their connection, against a keep-alive server in python3 that
// closes each connection after a set number of answers, the way servers end idle ones.
#include "net/http_client.h"

#include "tests/support/server_process.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

using testsupport::ServerProcess;
using testsupport::TempDir;

namespace {

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class KeptConnection : public ::testing::Test {
protected:
    // The server answering `answers` requests per connection; its port once it listens.
    unsigned short start(int answers, bool chunked) {
        const std::string script = std::string(KELVARIN_SOURCE_DIR) + "/tests/net/keep_alive_server.py";
        std::vector<std::string> argv{"python3", script, m_dir / "port", std::to_string(answers)};
        if (chunked) argv.push_back("chunked");
        m_server = std::make_unique<ServerProcess>(argv, m_dir / "server.log");
        for (int wait = 0; wait < 300 && !testsupport::fileExists(m_dir / "port"); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const std::string port = testsupport::readFile(m_dir / "port");
        return port.empty() ? 0 : static_cast<unsigned short>(std::stoi(port));
    }

    std::size_t connectionsServed() const { return countOf(testsupport::readFile(m_dir / "server.log"), "connection\n"); }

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
            if (index % 2 == 0) {
                const HttpResponse response = client.sendRequest(kept(path));
                EXPECT_EQ(response.getStatus(), 200) << path;
                EXPECT_EQ(response.getBody(), bodyFor(path));
            } else {
                std::string streamed;
                const HttpResponse response = client.sendRequest(kept(path), sf::Time::Zero,
                                                                 [&streamed](const char* data, std::size_t size) {
                                                                     streamed.append(data, size);
                                                                     return true;
                                                                 });
                EXPECT_EQ(response.getStatus(), 200) << path;
                EXPECT_EQ(streamed, bodyFor(path));
            }
        }
        const std::string log = capture.text();
        EXPECT_EQ(countOf(log, "Connected to 127.0.0.1:"), 3u) << log;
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
    EXPECT_EQ(countOf(log, "Connected to "), 4u) << log;
    EXPECT_EQ(connectionsServed(), 4u);
}
