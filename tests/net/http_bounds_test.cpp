// The client's waits and memory are bounded: a silent server, one that never stops sending,
// a connect nobody answers, and a peer that resets the connection mid-send. Each exchange runs
// on a helper thread and is given a generous deadline, so a missing bound fails the test
// instead of hanging it.
#include "net/http_client.h"

#include "tests/support/os_calls.h"
#include "tests/support/script_server.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>

using testsupport::ScriptServer;

namespace {

const auto generousDeadline = std::chrono::seconds(60);
const int longSilenceMs = 10 * 60 * 1000;  // far beyond any deadline here

HttpBounds shortBounds(std::size_t memory = 64 * 1024) {
    return {sf::milliseconds(500), sf::milliseconds(500), memory};
}

struct Outcome {
    int status = -1;
    std::string body;
    std::uint32_t received = 0;
    bool finished = false;
};

// Runs one exchange on a helper thread. When it outlives the deadline, giveUp is called to
// unblock it (for instance by stopping the server) and finished is false.
Outcome exchangeWithin(HttpClient& client, const HttpRequest& request, const std::function<void()>& giveUp,
                       sf::Time timeout = sf::Time::Zero) {
    auto running = std::async(std::launch::async, [&] {
        testsupport::StdoutCapture capture;
        return client.sendRequest(request, timeout);
    });
    Outcome outcome;
    if (running.wait_for(generousDeadline) != std::future_status::ready) {
        giveUp();
        running.wait();
        return outcome;
    }
    HttpResponse response = running.get();
    outcome = {response.getStatus(), response.getBody(), client.getBytesReceived(), true};
    return outcome;
}

}  // namespace

TEST(HttpBounds, SilentServerEndsTheResponse) {
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n";
    struct Case {
        const char* name;
        testsupport::ScriptedReply reply;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"silent_from_the_start", testsupport::stallReply("", longSilenceMs), 1000, ""},
        // What arrived before the silence is shorter than its content-length: no answer.
        {"silent_after_part", testsupport::stallReply(head + "partial", longSilenceMs), 1000, ""},
        {"silent_after_whole", testsupport::stallReply("HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\npartial",
                                                       longSilenceMs), 200, "partial"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer server;
        server.route("/slow", c.reply);
        HttpClient client("http://127.0.0.1", server.port());
        client.setBounds(shortBounds());
        Outcome outcome = exchangeWithin(client, HttpRequest("/slow"), [&] { server.stop(); });
        ASSERT_TRUE(outcome.finished) << "the receive bound did not end the wait";
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.body, c.body);
    }
}

TEST(HttpBounds, PausesShorterThanTheBoundAreWaitedFor) {
    const std::string reply = "HTTP/1.0 200 OK\r\n\r\n" + std::string(40, 'z');
    ScriptServer server;
    server.route("/drip", testsupport::piecesReply(reply, 10, 100));
    HttpClient client("http://127.0.0.1", server.port());
    client.setBounds({sf::seconds(10), sf::seconds(10), 1024});
    Outcome outcome = exchangeWithin(client, HttpRequest("/drip"), [&] { server.stop(); });
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(outcome.body, std::string(40, 'z'));
}

TEST(HttpBounds, EndlessDataEndsWithInvalidResponseAndBoundedMemory) {
    struct Case {
        const char* name;
        std::size_t memory;
        std::string head;
    };
    const Case cases[] = {
        {"short_bound", 64 * 1024, "HTTP/1.0 200 OK\r\n\r\n"},
        {"default_bound", defaultHttpBounds().memory, "HTTP/1.0 200 OK\r\n\r\n"},
        {"endless_head", 64 * 1024, "HTTP/1.0 200 OK\r\nX: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer server;
        server.route("/flood", testsupport::endlessReply(c.head, std::string(16 * 1024, 'f')));
        HttpClient client("http://127.0.0.1", server.port());
        client.setBounds({sf::seconds(10), sf::seconds(10), c.memory});
        Outcome outcome = exchangeWithin(client, HttpRequest("/flood"), [&] { server.stop(); });
        ASSERT_TRUE(outcome.finished) << "endless data was never cut off";
        EXPECT_EQ(outcome.status, HttpResponse::InvalidResponse);
        EXPECT_EQ(outcome.body, "");
        EXPECT_GT(outcome.received, c.memory);
        EXPECT_LE(outcome.received, c.memory + 1024);
    }
}

TEST(HttpBounds, UnansweredConnectGivesUp) {
    testsupport::UnansweredPort unanswered;
    if (!unanswered.isFull()) GTEST_SKIP() << "this system answers every loopback connect";
    // The zero time-out every caller passes means the client's connect bound; a time-out of the
    // caller's own is taken as given.
    for (sf::Time timeout : {sf::Time::Zero, sf::milliseconds(300)}) {
        SCOPED_TRACE(timeout.asMilliseconds());
        HttpClient client("http://127.0.0.1", unanswered.port());
        client.setBounds({sf::milliseconds(500), sf::seconds(10), 1024});
        // Nothing can unblock a connect that ignores its bound but the system's own time-out.
        Outcome outcome = exchangeWithin(client, HttpRequest("/"), [] {}, timeout);
        ASSERT_TRUE(outcome.finished) << "the connect bound did not end the wait";
        EXPECT_EQ(outcome.status, HttpResponse::ConnectionFailed);
        EXPECT_EQ(client.getBytesSent(), 0);
    }
}

TEST(HttpBounds, PeerResettingMidSendIsConnectionFailed) {
    namespace os = testsupport::os;
    unsigned short port = 0;
    os::Socket listener = os::listenOnLoopback(port, 4);
    ASSERT_NE(listener, os::invalidSocket);

    // Accept and reset at once: the client's large send then meets a closed peer.
    std::thread resetter([listener] {
        if (!os::waitReadable(listener, 60000)) return;
        os::Socket connection = os::acceptConnection(listener);
        if (connection != os::invalidSocket) os::resetSocket(connection);
    });
    HttpClient client("http://127.0.0.1", port);
    HttpRequest request("/upload", HttpRequest::Post, std::string(32 * 1024 * 1024, 'u'));
    Outcome outcome = exchangeWithin(client, request, [] {});
    resetter.join();
    os::closeSocket(listener);

    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.status, HttpResponse::ConnectionFailed);
    EXPECT_LT(client.getBytesSent(), 32 * 1024 * 1024);
}

// A server that sends a byte now and then never trips the receive bound; the query's deadline
// ends the exchange as a failure all the same.
TEST(HttpBounds, QueryDeadlineEndsADrip) {
    const std::string body(40, 'd');
    const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 40\r\n\r\n" + body;
    struct Case {
        const char* name;
        int pauseMs;
        sf::Time deadline;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"drip_past_the_deadline", 100, sf::seconds(1), HttpResponse::InvalidResponse, ""},
        {"whole_within_the_deadline", 5, sf::seconds(20), 200, body},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer server;
        server.route("/drip", testsupport::piecesReply(reply, 1, c.pauseMs));
        HttpClient client("http://127.0.0.1", server.port());
        client.setBounds({sf::seconds(10), sf::seconds(2), 1024, c.deadline});
        Outcome outcome = exchangeWithin(client, HttpRequest("/drip"), [&] { server.stop(); });
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.body, c.body);
        if (c.status != 200) {
            EXPECT_LT(outcome.received, reply.size());
        }
    }
}

// A streamed transfer fails once it averages under the floor rate over a window, whether it
// drips from the start or stalls after a fast part; pauses that keep the average up are waited for.
TEST(HttpBounds, StreamUnderTheFloorRateFails) {
    const std::string body(64 * 1024, 'p');
    const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 65536\r\n\r\n" + body;
    struct Case {
        const char* name;
        testsupport::ScriptedReply reply;
        bool whole;
    };
    const Case cases[] = {
        {"drip", testsupport::piecesReply(reply, 10, 100), false},                 // 100 bytes/s
        {"stall_after_half", testsupport::piecesReply(reply, reply.size() / 2, 1500), false},
        {"fast_with_short_pauses", testsupport::piecesReply(reply, 8 * 1024, 50), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer server;
        server.route("/pkg", c.reply);
        HttpClient client("http://127.0.0.1", server.port());
        // 1000 bytes/s over 500 ms; the gap bound alone would wait for every one of these.
        client.setBounds({sf::seconds(10), sf::seconds(10), 1024, sf::Time::Zero, 1000, sf::milliseconds(500)});
        std::string sunk;
        auto running = std::async(std::launch::async, [&] {
            testsupport::StdoutCapture capture;
            return client.sendRequest(HttpRequest("/pkg"), sf::Time::Zero, [&](const char* data, std::size_t size) {
                sunk.append(data, size);
                return true;
            });
        });
        if (running.wait_for(generousDeadline) != std::future_status::ready) server.stop();
        HttpResponse response = running.get();
        EXPECT_EQ(response.getStatus(), c.whole ? 200 : HttpResponse::InvalidResponse);
        EXPECT_EQ(sunk == body, c.whole) << sunk.size() << " of " << body.size();
    }
}

// The launcher's own clients carry every bound: without one, a server decides how long it waits.
TEST(HttpBounds, DefaultsBoundEverything) {
    HttpBounds bounds = HttpClient().bounds();
    EXPECT_GT(bounds.connect, sf::Time::Zero);
    EXPECT_GT(bounds.receive, sf::Time::Zero);
    EXPECT_GT(bounds.deadline, sf::Time::Zero);
    EXPECT_GT(bounds.floorRate, 0u);
    EXPECT_GT(bounds.floorWindow, sf::Time::Zero);
}
