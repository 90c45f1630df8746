// Connecting over both address families: the order of the attempts, a race that a dead first
// address does not hold up, failures that name every address tried, and IPv6 literals end to end.
#include "net/connect_race.h"
#include "net/http_client.h"

#include "platform/socket_addresses.h"
#include "tests/support/script_server.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::SocketAddress;
using testsupport::ScriptServer;
using testsupport::UnansweredPort;
namespace os = testsupport::os;

namespace {

SocketAddress v4(std::uint32_t last, unsigned short port = 80) {
    return platform::ipv4Address(0x7f000000u | last, port);
}

// Sets only the sixteenth byte, so v6(3) is ::3. Of these only ::1 is a loopback address; the
// others are fit for comparing, not for connecting.
SocketAddress v6(unsigned char last, unsigned short port = 80) {
    std::array<unsigned char, 16> bytes{};
    bytes[15] = last;
    return platform::ipv6Address(bytes, port);
}

// Keeps the order given, since order is what the caller checks, and lets a failed comparison print
// readable addresses.
std::vector<std::string> textsOf(const std::vector<SocketAddress>& addresses) {
    std::vector<std::string> texts;
    for (const SocketAddress& address : addresses) texts.push_back(platform::addressText(address));
    return texts;
}

const SocketAddress loopback6(unsigned short port) {
    return v6(1, port);
}

}  // namespace

TEST(ConnectRace, AttemptsLeadWithTheResolversChoiceThenAlternateFamilies) {
    const struct {
        const char* name;
        std::vector<SocketAddress> resolved;
        std::vector<std::string> order;
    } cases[] = {
        {"one", {v4(1)}, {"127.0.0.1:80"}},
        {"IPv6 first", {v6(1), v6(2), v4(1), v4(2)}, {"[::1]:80", "127.0.0.1:80", "[::2]:80", "127.0.0.2:80"}},
        {"IPv4 first", {v4(1), v6(1), v6(2), v6(3)}, {"127.0.0.1:80", "[::1]:80", "[::2]:80", "[::3]:80"}},
        {"one family", {v6(3), v6(1)}, {"[::3]:80", "[::1]:80"}},
        {"none", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(textsOf(attemptOrder(c.resolved)), c.order);
    }
}

// The dead address is the first one tried; the next one starts one stagger later and wins,
// and the log line names the attempt that lost with how it stood.
TEST(ConnectRace, UnansweredFirstAddressLosesToTheNextOne) {
    UnansweredPort dead(0, os::Loopback::Ipv6);
    // If the port could still answer, the first address might win and the test would prove
    // nothing.
    ASSERT_TRUE(dead.isFull());
    ScriptServer live;
    const RaceOutcome race = raceConnects({loopback6(dead.port()), v4(1, live.port())}, sf::seconds(10), nullptr);
    ASSERT_TRUE(race.result) << race.result.reason;
    // The winning socket is handed over open, so the caller has to close it.
    platform::closeSocket(race.socket);
    EXPECT_EQ(platform::addressText(race.winner), "127.0.0.1:" + std::to_string(live.port()));
    EXPECT_EQ(race.lost, std::vector<std::string>{"[::1]:" + std::to_string(dead.port()) + " (no answer yet)"});
    // The time only goes into the test report; no limit is checked, as it varies with the machine.
    RecordProperty("connected_after_ms", race.connectedAfterMs);
}

TEST(ConnectRace, FailureNamesEveryAddressTriedInOrder) {
    unsigned short refused4 = 0;
    // The inner block ends both servers after their ports are noted, leaving ports where nothing
    // listens, so that connects are refused rather than left waiting.
    unsigned short refused6 = 0;
    {
        ScriptServer gone4;
        ScriptServer gone6(0, os::Loopback::Ipv6);
        refused4 = gone4.port();
        refused6 = gone6.port();
    }
    UnansweredPort dead4;
    UnansweredPort dead6(0, os::Loopback::Ipv6);
    ASSERT_TRUE(dead4.isFull() && dead6.isFull());
    const std::string r6 = "[::1]:" + std::to_string(refused6);
    const std::string r4 = "127.0.0.1:" + std::to_string(refused4);
    const std::string d6 = "[::1]:" + std::to_string(dead6.port());
    const std::string d4 = "127.0.0.1:" + std::to_string(dead4.port());
    // When every address has refused, the reason is just the list. One attempt still pending at
    // 600 ms puts "no answer within 600 ms" in front, and an address that refused earlier keeps
    // its own cause in the list. Entries follow the order of the attempts.
    const struct {
        const char* name;
        std::vector<SocketAddress> order;
        std::string reason;
    } cases[] = {
        {"refused", {loopback6(refused6), v4(1, refused4)},
         r6 + " (Connection refused); " + r4 + " (Connection refused)"},
        {"unanswered", {loopback6(dead6.port()), v4(1, dead4.port())},
         "no answer within 600 ms: " + d6 + " (no answer yet); " + d4 + " (no answer yet)"},
        {"refused, then unanswered", {v4(1, refused4), loopback6(dead6.port())},
         "no answer within 600 ms: " + r4 + " (Connection refused); " + d6 + " (no answer yet)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RaceOutcome race = raceConnects(c.order, sf::milliseconds(600), nullptr);
        EXPECT_FALSE(race.result);
        EXPECT_EQ(race.result.reason, c.reason);
    }
}

TEST(ConnectRace, StopFlagEndsTheRace) {
    UnansweredPort dead(0, os::Loopback::Ipv6);
    ASSERT_TRUE(dead.isFull());
    // Set before the race begins, so no second thread or timing is needed. If the flag were
    // ignored, the 30 seconds would run out and the reason would start differently.
    std::atomic<bool> stop{true};
    const RaceOutcome race = raceConnects({loopback6(dead.port())}, sf::seconds(30), &stop);
    EXPECT_FALSE(race.result);
    // Finding the text at position 0 is a prefix check; whatever follows it in the reason is left
    // open.
    EXPECT_EQ(race.result.reason.rfind("stopped while connecting", 0), 0u) << race.result.reason;
}

// An IPv6 literal base URL reaches the server over IPv6; the Host field keeps the brackets and
// the log names the address and its family.
TEST(ConnectRace, Ipv6LiteralReachesTheServer) {
    ScriptServer server(0, os::Loopback::Ipv6);
    ASSERT_TRUE(server.isListening());
    server.route("/v", testsupport::httpReply(200, "6"));
    HttpClient client("http://[::1]", server.port());
    // The log goes to standard output, so the capture has to be in place before the request is
    // sent.
    testsupport::StdoutCapture capture;
    const HttpResponse response = client.sendRequest(HttpRequest("/v"));
    const std::string log = capture.text();
    EXPECT_EQ(response.getStatus(), 200);
    EXPECT_EQ(response.getBody(), "6");
    // Stops the test here if no request came, since the next line indexes the first one.
    ASSERT_EQ(server.requests().size(), 1u);
    // The line breaks on both sides pin the whole field: brackets kept, and no port after them
    // although the server's port is passed to the client.
    EXPECT_NE(server.requests()[0].find("\r\nhost: [::1]\r\n"), std::string::npos) << server.requests()[0];
    EXPECT_NE(log.find("Connected to [::1]:" + std::to_string(server.port()) + " (IPv6)\n"), std::string::npos) << log;
}
