// What the client puts on the wire, read back by a loopback server, and where setHost points it.
#include "net/http_client.h"

#include "net/counting_socket.h"
#include "net/host_address.h"

#include "build_settings.h"
#include "tests/support/script_server.h"
#include "tests/support/test_support.h"

#include <SFML/System/Err.hpp>

#include <gtest/gtest.h>

#include <regex>

#include <sstream>

using testsupport::ScriptServer;

namespace {

const std::string contact = KELVARIN_CONTACT_EMAIL;

// A host name glibc rejects before any query leaves the machine (a label over 63 bytes), so
// resolving it fails without network traffic.
const std::string unresolvableHost(70, 'q');

struct WireCase {
    const char* name;
    std::string baseUrl;
    unsigned int minorVersion;
    HttpRequest::Method method;
    std::string body;
    std::vector<std::pair<std::string, std::string>> callerFields;
    std::string expected;
};

std::vector<WireCase> wireCases() {
    const std::string text = "/kelvarin/update.php?action=text";
    return {
        {"http10", "http://127.0.0.1", 0, HttpRequest::Get, "", {},
         "GET " + text + " HTTP/1.0\r\ncontent-length: 0\r\nfrom: " + contact +
             "\r\nhost: 127.0.0.1\r\nuser-agent: libsfml-network/2.x\r\n\r\n"},
        // From HTTP/1.1 on the Host names the port too when it is not the scheme's ("PORT": the server's).
        {"http11_closes", "http://127.0.0.1", 1, HttpRequest::Get, "", {},
         "GET " + text + " HTTP/1.1\r\nconnection: close\r\ncontent-length: 0\r\nfrom: " + contact +
             "\r\nhost: 127.0.0.1:PORT\r\nuser-agent: libsfml-network/2.x\r\n\r\n"},
        {"caller_agent_and_host_case", "http://LocalHost", 0, HttpRequest::Get, "",
         {{"uSER-aGENT", "Kelvarin/1"}},
         "GET " + text + " HTTP/1.0\r\ncontent-length: 0\r\nfrom: " + contact +
             "\r\nhost: LocalHost\r\nuser-agent: Kelvarin/1\r\n\r\n"},
        {"post_with_body", "http://127.0.0.1", 0, HttpRequest::Post, "a=1&b=2", {{"X-Extra", "yes"}},
         "POST " + text + " HTTP/1.0\r\ncontent-length: 7\r\ncontent-type: application/x-www-form-urlencoded\r\n"
             "from: " + contact + "\r\nhost: 127.0.0.1\r\nuser-agent: libsfml-network/2.x\r\nx-extra: yes\r\n\r\na=1&b=2"},
    };
}

}  // namespace

TEST(HttpRequestWire, SendsExactlyTheseBytes) {
    for (const WireCase& wire : wireCases()) {
        SCOPED_TRACE(wire.name);
        ScriptServer server;
        ASSERT_TRUE(server.isListening());
        HttpClient client(wire.baseUrl, server.port());
        HttpRequest request("/", HttpRequest::Get);
        request.setMethod(wire.method);
        request.setUri("kelvarin/update.php?action=text");  // the missing "/" is put in front
        request.setHttpVersion(1, wire.minorVersion);
        request.setBody(wire.body);
        for (const auto& field : wire.callerFields) request.setField(field.first, field.second);
        const std::string callerCopy = request.prepare();

        testsupport::StdoutCapture capture;
        HttpResponse response = client.sendRequest(request, sf::Time::Zero);
        capture.text();

        EXPECT_EQ(response.getStatus(), 404);  // the server's fallback
        ASSERT_EQ(server.requestCount(), 1u);
        std::string expected = wire.expected;
        if (expected.find(":PORT\r\n") != std::string::npos) {
            expected.replace(expected.find(":PORT\r\n") + 1, 4, std::to_string(server.port()));
        }
        EXPECT_EQ(server.requests()[0], expected);
        EXPECT_EQ(request.prepare(), callerCopy) << "the caller's request must not change";
    }
}

TEST(HttpRequestWire, BytesSentIsALifetimeTotalPrintedPerSend) {
    ScriptServer server;
    HttpClient client("http://127.0.0.1", server.port());
    HttpRequest request("/kelvarin/update.php?action=text");
    testsupport::StdoutCapture capture;
    client.sendRequest(request);
    client.sendRequest(request);
    std::string out = capture.text();

    ASSERT_EQ(server.requestCount(), 2u);
    int length = static_cast<int>(server.requests()[0].size());
    const std::string connected = "Connected to 127.0.0.1:" + std::to_string(server.port()) + " (IPv4)\n";
    EXPECT_EQ(out, connected + "m_bytesSent: " + std::to_string(length) + "\n" + connected +
                       "m_bytesSent: " + std::to_string(2 * length) + "\n");
    EXPECT_EQ(client.getBytesSent(), 2 * length);
}

TEST(HttpRequestWire, CountingSendRefusesNothingToSend) {
    std::ostringstream errors;
    std::streambuf* previous = sf::err().rdbuf(errors.rdbuf());
    CountingSocket socket;
    sf::Socket::Status empty = socket.sendCounting("x", 0);
    sf::Socket::Status null = socket.sendCounting(nullptr, 5);
    sf::err().rdbuf(previous);

    EXPECT_EQ(empty, sf::Socket::Error);
    EXPECT_EQ(null, sf::Socket::Error);
    EXPECT_EQ(errors.str(), "Cannot send data over the network (no data to send)\n"
                            "Cannot send data over the network (no data to send)\n");
    EXPECT_EQ(socket.getBytesSent(), 0);
}

TEST(HttpSetHost, SchemePortAndTrailingSlash) {
    using Kind = HostAddress::Kind;
    struct Case {
        std::string baseUrl;
        unsigned short port;
        std::string host;
        unsigned short expectedPort;
        Kind kind;  // what the connection will take the host for
    };
    const Case cases[] = {
        {"HTTP://LocalHost", 0, "LocalHost", 80, Kind::Name},
        {"http://127.0.0.1/", 0, "127.0.0.1", 80, Kind::Address},
        {"http://127.0.0.1", 8080, "127.0.0.1", 8080, Kind::Address},
        {"hTTpS://127.0.0.1", 0, "127.0.0.1", 443, Kind::Address},
        {"https://127.0.0.1/", 444, "127.0.0.1", 444, Kind::Address},
        {"127.0.0.1", 0, "127.0.0.1", 80, Kind::Address},
        {"ftp://127.0.0.1", 0, "ftp://127.0.0.1", 80, Kind::Refused},
        {"http://" + unresolvableHost + "//", 0, unresolvableHost + "/", 80, Kind::Refused},
        {"http://", 0, "", 80, Kind::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baseUrl);
        HttpClient client;
        client.setHost(c.baseUrl, c.port);
        EXPECT_EQ(client.getHostName(), c.host);
        EXPECT_EQ(client.getPort(), c.expectedPort);
        EXPECT_EQ(readHost(c.host).kind, c.kind);
    }
}

// An https:// base URL never sends the request in plain text: against a server that speaks no
// TLS the handshake gets no answer and the connection fails within the connect bound.
TEST(HttpSetHost, HttpsSchemeNeverSpeaksPlainHttp) {
    ScriptServer server;
    HttpClient client("HTTPS://127.0.0.1/", server.port());
    EXPECT_TRUE(client.speaksTls());
    testsupport::StdoutCapture capture;
    HttpResponse response = client.sendRequest(HttpRequest("/plain"), sf::milliseconds(500));
    const std::string log = capture.text();
    EXPECT_EQ(response.getStatus(), HttpResponse::ConnectionFailed);
    EXPECT_NE(log.find("\treason: no TLS handshake within 500 ms of connecting\n"), std::string::npos) << log;
    for (const std::string& request : server.requests()) EXPECT_EQ(request.find("GET /plain"), std::string::npos);
}

// A host that is no name, and a name that does not resolve, fail every request without
// connecting, each with its reason.
TEST(HttpSetHost, UnresolvedNameFailsEveryRequestWithoutConnecting) {
    // The port has a listener: connecting to the unresolved placeholder address would reach it.
    ScriptServer server;
    const struct {
        std::string baseUrl;
        std::string reason;
    } cases[] = {
        {"http://" + unresolvableHost, "no address for the host name \"" + unresolvableHost + "\""},
        {"http://" + unresolvableHost + "//",
         "the host \"" + unresolvableHost + "/\" is neither a name nor an IPv4 address"},
        {"http://", "the host \"\" is neither a name nor an IPv4 address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baseUrl);
        HttpClient client(c.baseUrl, server.port());
        testsupport::StdoutCapture capture;
        for (int attempt = 0; attempt < 2; ++attempt) {
            HttpResponse response = client.sendRequest(HttpRequest("/"));
            EXPECT_EQ(response.getStatus(), HttpResponse::ConnectionFailed);
            EXPECT_EQ(client.getBytesReceived(), 0u);
        }
        const std::string reason = "\treason: " + c.reason + "\n";
        EXPECT_EQ(capture.text(), reason + reason);
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(HttpClientFailures, RefusedConnectionIsConnectionFailed) {
    unsigned short port = 0;
    {
        ScriptServer gone;  // a port that was just in use and now has no listener
        port = gone.port();
    }
    HttpClient client("http://127.0.0.1", port);
    testsupport::StdoutCapture capture;
    HttpResponse response = client.sendRequest(HttpRequest("/"));
    // Only the system's reason, in one line: nothing was sent.
    EXPECT_TRUE(std::regex_match(capture.text(), std::regex("\treason: [^\n]+\n"))) << capture.text();
    EXPECT_EQ(response.getStatus(), HttpResponse::ConnectionFailed);
    EXPECT_EQ(client.getBytesSent(), 0);
}
