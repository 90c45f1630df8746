// The client over TLS against nginx on loopback, with a test CA and server certificates made
// by openssl when the tests start (tests/update/make_test_certificates.sh).
#include "tests/support/game_package.h"
#include "tests/support/script_server.h"
#include "tests/support/server_process.h"
#include "tests/support/test_support.h"
#include "tests/support/tls_site.h"
#include "net/http_client.h"
#include "update/mirror_list.h"
#include "update/update_download.h"
#include "update/update_query.h"

#include "tests/update/update_run.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <random>
#include <regex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string version = "0123abcd";

// The package: a game file and 200 KB of random bytes (they do not shrink in the zip, so the
// package is larger than many TLS records), zipped by Info-ZIP.
std::string makeGamePackage(const TempDir& dir) {
    return makePackage(dir.path(), {{"game.exe", "the game"}, {"data.bin", randomBytes(200000, 7)}});
}

// One site for the whole program: making the certificates and starting nginx is the slow part.
TlsSite& site() {
    static TempDir scratch;
    static TlsSite instance(makeGamePackage(scratch), version);
    return instance;
}

HttpRequest query(UpdateAction action) {
    HttpRequest request("/", HttpRequest::Get);
    request.setUri(updateQuery(action, "win_lite"));
    request.setHttpVersion(1, 0);
    return request;
}

std::vector<std::string> reasonLines(const std::string& log) {
    std::vector<std::string> lines;
    const std::regex reason("\treason: [^\n]*\n");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), reason); it != std::sregex_iterator(); ++it) {
        lines.push_back(it->str());
    }
    return lines;
}

class Https : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(site().ready()) << site().log(); }

    // A client of the site's server, trusting the test CA.
    std::unique_ptr<HttpClient> client(const std::string& baseUrl, Served served) {
        auto made = std::make_unique<HttpClient>(baseUrl, site().port(served));
        made->setTrustedCertificates(site().ca());
        return made;
    }
};

}  // namespace

// A good chain, by name and by address: the queries and the streamed package come through.
TEST_F(Https, GoodChainCarriesQueriesAndAStreamedPackage) {
    for (const std::string baseUrl : {"https://localhost", "https://127.0.0.1", "HTTPS://localhost/"}) {
        SCOPED_TRACE(baseUrl);
        auto https = client(baseUrl, Served::Good);
        EXPECT_TRUE(https->speaksTls());
        StdoutCapture out;
        HttpResponse md5 = https->sendRequest(query(UpdateAction::Md5));
        std::string streamed;
        HttpResponse package = https->sendRequest(HttpRequest("/game/package.zip"), sf::Time::Zero,
                                                  [&](const char* data, std::size_t size) {
                                                      streamed.append(data, size);
                                                      return true;
                                                  });
        const std::string log = out.text();
        EXPECT_EQ(md5.getStatus(), 200);
        EXPECT_EQ(md5.getBody(), version);
        EXPECT_EQ(package.getStatus(), 200);
        EXPECT_TRUE(streamed == site().package()) << "got " << streamed.size() << " bytes";
        // The counter counts the response's plain bytes, head and body, not the TLS records.
        const std::string headEnd = "\r\n\r\n";
        EXPECT_GT(https->getBytesReceived(), streamed.size() + headEnd.size());
        EXPECT_LT(https->getBytesReceived(), streamed.size() + 1000);
        EXPECT_TRUE(reasonLines(log).empty()) << log;
    }
}

// The system's roots come through OpenSSL's default verify paths, which take the CA file that
// SSL_CERT_FILE names in place of the distribution's bundle: with the test CA there, a client
// given no certificates of its own trusts the server.
TEST_F(Https, SystemRootsComeFromOpenSslDefaultPaths) {
    ScopedEnv caFile("SSL_CERT_FILE", site().caFile().c_str());
    HttpClient https("https://localhost", site().port(Served::Good));
    https.setTrustedCertificates("");
    StdoutCapture out;
    HttpResponse response = https.sendRequest(query(UpdateAction::Md5));
    const std::string log = out.text();
    EXPECT_EQ(response.getStatus(), 200) << log;
    EXPECT_EQ(response.getBody(), version);
}

// Handshakes share what their trusted certificates make, but only while those stay the same:
// a client that trusts the test CA, then one that trusts nothing, then the first again.
TEST_F(Https, EachClientIsJudgedByItsOwnTrustedCertificates) {
    for (const bool trusts : {true, false, true, false}) {
        HttpClient https("https://localhost", site().port(Served::Good));
        https.setTrustedCertificates(trusts ? site().ca() : "");
        StdoutCapture out;
        const int status = https.sendRequest(query(UpdateAction::Md5)).getStatus();
        const std::string log = out.text();
        EXPECT_EQ(status, trusts ? 200 : int(HttpResponse::ConnectionFailed)) << log;
    }
}

// Every connection that cannot be trusted, or speaks no TLS, fails as a connection failure
// with one reason line that names why.
TEST_F(Https, UntrustedOrNonTlsServerIsAConnectionFailureWithItsReason) {
    struct Case {
        const char* what;
        std::string baseUrl;
        Served served;
        bool trustTestCa;
        std::string reason;
    };
    const Case cases[] = {
        {"certificate for another address", "https://127.0.0.1", Served::OtherHost, true,
         "the server's certificate did not verify: IP address mismatch"},
        {"certificate for another name", "https://localhost", Served::OtherHost, true,
         "the server's certificate did not verify: hostname mismatch"},
        {"expired certificate", "https://localhost", Served::Expired, true,
         "the server's certificate did not verify: certificate has expired"},
        {"self-signed certificate", "https://localhost", Served::SelfSigned, true,
         "the server's certificate did not verify: self-signed certificate"},
        {"CA not trusted", "https://localhost", Served::Good, false,
         "the server's certificate did not verify: unable to get local issuer certificate"},
        {"plain HTTP server", "https://localhost", Served::Plain, true, "TLS handshake failed: wrong version number\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpClient https(c.baseUrl, site().port(c.served));
        if (c.trustTestCa) https.setTrustedCertificates(site().ca());
        StdoutCapture out;
        HttpResponse response = https.sendRequest(query(UpdateAction::Md5));
        const std::string log = out.text();
        EXPECT_EQ(response.getStatus(), HttpResponse::ConnectionFailed);
        EXPECT_EQ(https.getBytesReceived(), 0u);
        const std::vector<std::string> reasons = reasonLines(log);
        ASSERT_EQ(reasons.size(), 1u) << log;
        EXPECT_EQ(reasons[0].rfind("\treason: " + c.reason, 0), 0u) << reasons[0];
    }
}

// A numeric host is checked as the address it connects to, however it is written: a
// certificate for that address is trusted, one for another name is not. A host whose last
// label is a number but that names no address is refused before any connection.
TEST_F(Https, NumericHostIsCheckedAsTheAddressItConnectsTo) {
    for (const std::string host : {"127.1", "127.0.1", "2130706433", "0x7f.1", "127.0.0.1."}) {
        SCOPED_TRACE(host);
        for (const Served served : {Served::Good, Served::OtherHost}) {
            auto https = client("https://" + host, served);
            StdoutCapture out;
            HttpResponse response = https->sendRequest(query(UpdateAction::Md5));
            const std::string log = out.text();
            if (served == Served::Good) {
                EXPECT_EQ(response.getStatus(), 200) << log;
                EXPECT_EQ(response.getBody(), version);
            } else {
                EXPECT_EQ(response.getStatus(), HttpResponse::ConnectionFailed);
                EXPECT_EQ(reasonLines(log), std::vector<std::string>{
                                                "\treason: the server's certificate did not verify: IP address mismatch\n"});
            }
        }
    }
    auto https = client("https://127.0.0.256", Served::Good);
    StdoutCapture out;
    EXPECT_EQ(https->sendRequest(query(UpdateAction::Md5)).getStatus(), HttpResponse::ConnectionFailed);
    EXPECT_EQ(reasonLines(out.text()),
              std::vector<std::string>{"\treason: the host \"127.0.0.256\" is neither a name nor an IPv4 address\n"});
}

// Redirect targets and mirrors go through the same check: "127.1" with a certificate for
// another name is refused there too, and nothing of the package arrives.
TEST_F(Https, NumericRedirectTargetsAndMirrorsAreCheckedToo) {
    const std::string numeric = "https://127.1:" + std::to_string(site().port(Served::OtherHost));
    ScriptServer server;
    server.route("/moved", rawReply("HTTP/1.0 302 Found\r\nLocation: " + numeric + "/game/package.zip\r\n\r\n"));
    HttpClient http("http://127.0.0.1", server.port());
    http.setTrustedCertificates(site().ca());
    std::string log;
    {
        StdoutCapture out;
        EXPECT_EQ(http.sendRequest(HttpRequest("/moved")).getStatus(), HttpResponse::ConnectionFailed);
        log = out.text();
    }
    EXPECT_EQ(reasonLines(log),
              std::vector<std::string>{"\treason: the server's certificate did not verify: IP address mismatch\n"})
        << log;

    TempDir downloads;
    std::atomic<std::uint64_t> held{0};
    PackageExpectation expected;
    expected.announced = static_cast<long long>(site().package().size());
    platform::Result outcome;
    {
        StdoutCapture out;
        outcome = fetchFromMirrors(http, {numeric}, "game/package.zip", downloads / "test.zip", expected, held, nullptr);
        log = out.text();
    }
    EXPECT_EQ(outcome.kind, platform::Failure::Failed) << log;
    EXPECT_NE(log.find("\treason: the server's certificate did not verify: IP address mismatch\n"), std::string::npos)
        << log;
    EXPECT_FALSE(fileExists(downloads / "test.zip"));
}

// A TLS server behind an http:// URL: the request goes out as plain text and nginx answers it
// in plain text with 400; the client reports that answer as it is.
TEST_F(Https, TlsServerBehindAnHttpUrlAnswersBadRequest) {
    HttpClient plain("http://127.0.0.1", site().port(Served::Good));
    EXPECT_FALSE(plain.speaksTls());
    StdoutCapture out;
    HttpResponse response = plain.sendRequest(query(UpdateAction::Md5));
    out.text();
    EXPECT_EQ(response.getStatus(), 400);
}

// The in-memory bound holds over TLS as over plain TCP.
TEST_F(Https, MemoryBoundHoldsOverTls) {
    auto https = client("https://localhost", Served::Good);
    HttpBounds bounds = https->bounds();
    ASSERT_GT(site().package().size(), 200u * 1000);
    bounds.memory = 100 * 1000;
    https->setBounds(bounds);
    StdoutCapture out;
    HttpResponse response = https->sendRequest(HttpRequest("/game/package.zip"));
    out.text();
    EXPECT_EQ(response.getStatus(), HttpResponse::InvalidResponse);
    EXPECT_TRUE(response.getBody().empty());
}

// The floor rate and the stop flag hold for a package streamed over TLS: nginx sends it at
// 16 KiB/s, under a floor of 64 KiB/s over half a second, or until the flag is set.
TEST_F(Https, FloorRateAndStopFlagHoldForASlowTlsTransfer) {
    struct Case {
        const char* what;
        bool floor;
        bool stop;
    };
    for (const Case& c : {Case{"floor rate", true, false}, Case{"stop flag", false, true}}) {
        SCOPED_TRACE(c.what);
        auto https = client("https://localhost", Served::Good);
        HttpBounds bounds = https->bounds();
        if (c.floor) {
            bounds.floorRate = 64 * 1024;
            bounds.floorWindow = sf::milliseconds(500);
        }
        https->setBounds(bounds);
        std::atomic<bool> stop{false};
        https->setStopFlag(&stop);
        std::size_t sunk = 0;
        StdoutCapture out;
        auto exchange = std::async(std::launch::async, [&] {
            return https->sendRequest(HttpRequest("/slow/package.zip"), sf::Time::Zero,
                                      [&](const char*, std::size_t size) {
                                          sunk += size;
                                          return true;
                                      });
        });
        if (c.stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            stop = true;
        }
        // Whole, the package would take over 12 s at this rate.
        const bool ended = exchange.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!ended) stop = true;
        const int status = exchange.get().getStatus();
        out.text();
        EXPECT_TRUE(ended);
        EXPECT_EQ(status, HttpResponse::InvalidResponse);
        EXPECT_EQ(https->wasStopped(), c.stop);
        EXPECT_GT(sunk, 0u);
        EXPECT_LT(sunk, site().package().size());
    }
}

namespace {

// A loopback port whose backlog takes TCP connections that nobody ever answers: a server that
// never starts its side of the handshake.
class SilentListener {
public:
    SilentListener() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(m_fd, 8) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }
    ~SilentListener() { close(m_fd); }
    unsigned short port() const { return m_port; }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

}  // namespace

// The connect bound covers the handshake: a server that accepts and stays silent fails the
// connection once the bound is over, and a stop flag ends the wait early.
TEST(HttpsBounds, HandshakeIsInsideTheConnectBoundAndTheStopFlag) {
    SilentListener silent;
    ASSERT_NE(silent.port(), 0);
    {
        HttpClient https("https://127.0.0.1", silent.port());
        StdoutCapture out;
        HttpResponse response = https.sendRequest(query(UpdateAction::Md5), sf::milliseconds(300));
        const std::string log = out.text();
        EXPECT_EQ(response.getStatus(), HttpResponse::ConnectionFailed);
        EXPECT_EQ(reasonLines(log), std::vector<std::string>{"\treason: no TLS handshake within 300 ms of connecting\n"});
    }
    {
        HttpClient https("https://127.0.0.1", silent.port());
        std::atomic<bool> stop{false};
        https.setStopFlag(&stop);
        StdoutCapture out;
        auto exchange = std::async(std::launch::async, [&] { return https.sendRequest(query(UpdateAction::Md5)); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
        // The default connect bound is 10 s; the flag ends the handshake long before.
        const bool ended = exchange.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        const int status = exchange.get().getStatus();
        const std::string log = out.text();
        EXPECT_TRUE(ended);
        EXPECT_EQ(status, HttpResponse::ConnectionFailed);
        EXPECT_TRUE(https.wasStopped());
        EXPECT_EQ(reasonLines(log), std::vector<std::string>{"\treason: stopped during the TLS handshake\n"});
    }
}

namespace {

class HttpsUpdate : public Https {
protected:
    TempDir home, temp;
    ScopedEnv xdg{"XDG_DATA_HOME", home.path().c_str()};
    ScopedEnv tmpdir{"TMPDIR", temp.path().c_str()};
    ScopedEnv cache{"XDG_CACHE_HOME", temp.path().c_str()};

    std::string dataFolder() const { return home.path() + "/Kelvarin/"; }
};

}  // namespace

// The whole update worker over https: a trusted server installs the package; an untrusted one,
// or a TLS server behind http://, installs nothing and records no version.
TEST_F(HttpsUpdate, InstallsOnlyFromATrustedTlsServer) {
    struct Case {
        const char* what;
        std::string baseUrl;
        Served served;
        bool installs;
    };
    const Case cases[] = {
        {"good chain", "https://localhost", Served::Good, true},
        {"expired certificate", "https://localhost", Served::Expired, false},
        {"certificate for another name", "https://localhost", Served::OtherHost, false},
        {"plain HTTP server behind https", "https://localhost", Served::Plain, false},
        {"TLS server behind http", "http://localhost", Served::Good, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dataFolder());
        fs::create_directories(dataFolder());
        UpdateServer server{c.baseUrl, site().port(c.served), "win_lite"};
        server.trustedCertificates = site().ca();
        HttpClient downloadClient;
        DownloadProgress progress;
        progress.reset();
        StdoutCapture out;
        const UpdatePlaces places{dataFolder(), temp.path() + "/Kelvarin/"};
        platform::Result outcome = runUpdate(server, places, version, downloadClient, progress);
        const std::string log = out.text();
        EXPECT_EQ(!outcome.ok, !c.installs) << log;
        EXPECT_EQ(fs::exists(dataFolder() + "version.md5"), c.installs) << log;
        EXPECT_EQ(fs::exists(dataFolder() + "game.exe"), c.installs) << log;
    }
}
