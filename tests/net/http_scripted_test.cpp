// The exchange's own logic against a scripted transport: where redirects lead (to names no
// loopback server could answer for), where they stop, and how an answer that stalls or is cut
// short ends. No socket and no server: the stand-in plays each connection's bytes.
#include "net/http_client.h"

#include "tests/support/scripted_transport.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

using namespace testsupport;

namespace {

// The log without the reason lines and without the line every send writes.
std::string hopsOf(const std::string& log) {
    return std::regex_replace(log, std::regex("\treason: [^\n]*\n"), "");
}

std::string hostFieldIn(const std::string& request) {
    std::smatch found;
    return std::regex_search(request, found, std::regex("\r\nhost: ([^\r]*)\r\n")) ? found[1].str() : "";
}

struct Streamed {
    HttpResponse response;
    std::string body;  // what reached the sink
    std::string log;
};

Streamed stream(HttpClient& client, const std::string& path) {
    Streamed streamed;
    StdoutCapture out;
    streamed.response = client.sendRequest(HttpRequest(path), sf::Time::Zero, [&](const char* data, std::size_t size) {
        streamed.body.append(data, size);
        return true;
    });
    streamed.log = out.text();
    return streamed;
}

HttpResponse ask(HttpClient& client, const std::string& path, std::string& log) {
    StdoutCapture out;
    HttpResponse response = client.sendRequest(HttpRequest(path));
    log = out.text();
    return response;
}

}  // namespace

// Each hop goes to the scheme, host and port its Location names, with that place's Host; the
// client's own place is untouched, and its next request starts there again.
TEST(TransportRedirects, EachHopGoesWhereItsLocationLeadsAndTheClientStaysPut) {
    ScriptedTransport network;
    network.answer("http://origin.example:8080/start", scriptedReply(302, "moved", "https://cdn.example/p?x=1"));
    network.answer("https://cdn.example/p?x=1", scriptedReply(301, "", "//mirror.example:8443/q"));
    network.answer("https://mirror.example:8443/q", scriptedReply(200, "arrived"));
    network.answer("http://origin.example:8080/again", scriptedReply(200, "origin"));
    HttpClient client(network);
    client.setHost("http://Origin.Example", 8080);

    std::string log;
    HttpResponse answer = ask(client, "/start", log);
    EXPECT_EQ(answer.getStatus(), 200);
    EXPECT_EQ(answer.getBody(), "arrived");
    EXPECT_EQ(log, "Redirected to https://cdn.example/p?x=1\nRedirected to https://mirror.example:8443/q\n");
    const std::vector<ScriptedConnection> hops = network.connections();
    ASSERT_EQ(hops.size(), 3u);
    EXPECT_EQ(hostFieldIn(hops[0].sent), "Origin.Example");
    EXPECT_EQ(hostFieldIn(hops[1].sent), "cdn.example");
    EXPECT_EQ(hostFieldIn(hops[2].sent), "mirror.example:8443");
    EXPECT_EQ(hops[2].sent.rfind("GET /q HTTP/1.0\r\n", 0), 0u) << hops[2].sent;

    EXPECT_EQ(client.getHostName(), "Origin.Example");
    EXPECT_EQ(client.getPort(), 8080);
    EXPECT_FALSE(client.speaksTls());
    EXPECT_EQ(ask(client, "/again", log).getBody(), "origin");
    EXPECT_EQ(network.urls().back(), "http://origin.example:8080/again");
    EXPECT_EQ(client.getBytesSent(), network.bytesSent());
}

// A loop ends at the answer that would repeat a place; five hops are followed and a sixth
// redirect is the answer. Nothing past the last followed hop is asked.
TEST(TransportRedirects, ALoopOrASixthHopEndsWithTheAnswerThatWouldGoOn) {
    ScriptedTransport network;
    network.answer("http://a.example/loop", scriptedReply(302, "", "http://b.example/loop"));
    network.answer("http://b.example/loop", scriptedReply(302, "", "http://A.EXAMPLE/loop"));
    // hN leads to h(N-1) on the other host; h1 is at a, h0 at b.
    for (int hop = 1; hop <= 6; ++hop) {
        const std::string next = hop % 2 ? "http://b.example/h" : "http://a.example/h";
        network.answer((hop % 2 ? "http://a.example/h" : "http://b.example/h") + std::to_string(hop),
                       scriptedReply(301, "", next + std::to_string(hop - 1)));
    }
    network.answer("http://b.example/h0", scriptedReply(200, "h0"));
    const struct {
        const char* host;
        const char* path;
        int status;
        std::size_t connections;
    } cases[] = {
        {"http://a.example", "/loop", 302, 2},
        {"http://a.example", "/h5", 200, 6},
        {"http://b.example", "/h6", 301, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HttpClient client(network);
        client.setHost(c.host, 0);
        const std::size_t before = network.connections().size();
        std::string log;
        EXPECT_EQ(ask(client, c.path, log).getStatus(), c.status) << log;
        EXPECT_EQ(network.connections().size() - before, c.connections) << log;
    }
}

// A redirect never takes an exchange from https to http: the answer is the redirect, with
// its reason, and no connection goes to the plain place.
TEST(TransportRedirects, HttpsNeverHopsToHttp) {
    ScriptedTransport network;
    network.answer("https://secure.example/p", scriptedReply(302, "", "http://plain.example/p"));
    network.answer("http://plain.example/p", scriptedReply(200, "plain"));
    HttpClient client(network);
    client.setHost("https://secure.example", 0);
    Streamed streamed = stream(client, "/p");
    EXPECT_EQ(streamed.response.getStatus(), 302);
    EXPECT_EQ(streamed.body, "");
    EXPECT_EQ(streamed.log, "\treason: a redirect from https to http is refused: http://plain.example/p\n");
    EXPECT_EQ(network.urls(), std::vector<std::string>{"https://secure.example/p"});
}

// A streamed transfer hands the sink only the body of the answer it ends with.
TEST(TransportRedirects, ARedirectsBodyNeverReachesTheSink) {
    ScriptedTransport network;
    ScriptedAnswer redirect = scriptedReply(302, "NOT THE PACKAGE", "/package.zip");
    redirect.pieces = {redirect.pieces[0].substr(0, 20), redirect.pieces[0].substr(20)};
    network.answer("http://cdn.example/old.zip", redirect);
    network.answer("http://cdn.example/package.zip", scriptedReply(200, "PK package"));
    HttpClient client(network);
    client.setHost("http://cdn.example", 0);
    Streamed streamed = stream(client, "/old.zip");
    EXPECT_EQ(streamed.response.getStatus(), 200);
    EXPECT_EQ(streamed.body, "PK package");
    EXPECT_EQ(hopsOf(streamed.log), "Redirected to http://cdn.example/package.zip\n");
}

// An answer that ends before its Content-Length, or before any status line, is no answer,
// held in memory or streamed, whatever pieces it came in.
TEST(TransportCuts, AnAnswerCutShortIsInvalidOnBothPaths) {
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n";
    const struct {
        const char* what;
        std::vector<std::string> pieces;
    } cases[] = {
        {"body short of its length", {head, "ab", "cd"}},
        {"head alone, cut in two", {head.substr(0, 20), head.substr(20)}},
        {"nothing at all", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedTransport network;
        ScriptedAnswer answer;
        answer.pieces = c.pieces;
        network.answer("http://cdn.example/p", answer);
        HttpClient client(network);
        client.setHost("http://cdn.example", 0);
        std::string log;
        HttpResponse whole = ask(client, "/p", log);
        EXPECT_EQ(whole.getStatus(), HttpResponse::InvalidResponse);
        EXPECT_EQ(whole.getBody(), "");
        std::size_t delivered = 0;
        for (const std::string& piece : c.pieces) delivered += piece.size();
        EXPECT_EQ(client.getBytesReceived(), delivered);
        EXPECT_EQ(stream(client, "/p").response.getStatus(), HttpResponse::InvalidResponse);
    }
}

// A transfer that stalls after its first bytes ends by the receive bound (held in memory),
// by the floor rate (streamed), or by the stop flag, never by waiting on.
TEST(TransportStalls, AStalledTransferEndsByItsBoundsOrTheStopFlag) {
    const std::string stalled = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nabc";
    enum class Ends { ReceiveBound, FloorRate, StopFlag };
    for (const Ends ends : {Ends::ReceiveBound, Ends::FloorRate, Ends::StopFlag}) {
        SCOPED_TRACE(static_cast<int>(ends));
        ScriptedTransport network;
        network.answer("http://cdn.example/p", scriptedStall(stalled));
        HttpClient client(network);
        client.setHost("http://cdn.example", 0);
        HttpBounds bounds = client.bounds();
        bounds.receive = ends == Ends::ReceiveBound ? sf::milliseconds(300) : sf::seconds(600);
        bounds.deadline = sf::Time::Zero;
        bounds.floorRate = ends == Ends::FloorRate ? 1024 : 0;
        bounds.floorWindow = sf::milliseconds(300);
        client.setBounds(bounds);
        std::atomic<bool> stop{false};
        client.setStopFlag(&stop);
        auto exchange = std::async(std::launch::async, [&] {
            if (ends == Ends::ReceiveBound) {
                StdoutCapture quiet;
                return Streamed{client.sendRequest(HttpRequest("/p")), "", ""};
            }
            return stream(client, "/p");
        });
        if (ends == Ends::StopFlag) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop = true;
        }
        // A missing bound would wait for ten minutes; the flag then frees the test.
        const bool ended = exchange.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        stop = true;
        const Streamed result = exchange.get();
        EXPECT_TRUE(ended);
        EXPECT_EQ(result.response.getStatus(), HttpResponse::InvalidResponse);
        EXPECT_EQ(client.wasStopped(), ends == Ends::StopFlag);
        if (ends != Ends::ReceiveBound) {
            EXPECT_EQ(result.body, "abc");
        }
    }
}
