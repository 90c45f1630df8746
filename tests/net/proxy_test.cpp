// Through real proxies from a network namespace where direct connections are blocked: the client
// runs in a namespace whose only link leads to the proxies' address; the origins (nginx with TLS,
// a scripted server) listen on the host's loopback, which only the proxies reach. tinyproxy and
// squid as http and CONNECT proxies, with and without Basic authentication, Dante as a SOCKS5
// proxy that resolves the names, NO_PROXY, a proxy that stalls and one that refuses.
#include "net/http_client.h"

#include "tests/support/script_server.h"
#include "tests/support/server_process.h"
#include "tests/support/test_support.h"
#include "tests/support/tls_site.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

using testsupport::ScopedEnv;
using testsupport::ScriptServer;
using testsupport::ServerProcess;
using testsupport::Served;
using testsupport::TempDir;
using testsupport::TlsSite;

namespace {

const std::string proxyAddress = "10.26.0.1";

bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// A namespace joined to the host by a veth pair: the host's end is proxyAddress, the namespace
// has no other route, so nothing in it reaches the host's loopback.
class BlockedNamespace {
public:
    BlockedNamespace() : m_name("kv26-" + std::to_string(getpid())), m_host("kvh" + std::to_string(getpid())) {
        m_ready = run("ip netns add " + m_name) &&
                  run("ip link add " + m_host + " type veth peer name kvc" + std::to_string(getpid())) &&
                  run("ip link set kvc" + std::to_string(getpid()) + " netns " + m_name) &&
                  run("ip addr add " + proxyAddress + "/24 dev " + m_host) && run("ip link set " + m_host + " up") &&
                  run("ip -n " + m_name + " addr add 10.26.0.2/24 dev kvc" + std::to_string(getpid())) &&
                  run("ip -n " + m_name + " link set kvc" + std::to_string(getpid()) + " up") &&
                  run("ip -n " + m_name + " link set lo up");
    }
    ~BlockedNamespace() {
        run("ip netns del " + m_name + " 2>/dev/null");
        run("ip link del " + m_host + " 2>/dev/null");
    }
    bool ready() const { return m_ready; }

    // Runs work on a thread that has joined the namespace: its sockets are the namespace's.
    template <typename Work>
    void runInside(Work work) const {
        std::thread inside([&] {
            const int fd = open(("/var/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(setns(fd, CLONE_NEWNET), 0);
            close(fd);
            work();
        });
        inside.join();
    }

private:
    std::string m_name;
    std::string m_host;
    bool m_ready = false;
};

std::unique_ptr<ServerProcess> startTinyproxy(const TempDir& dir, const std::string& name, unsigned short port,
                                              const std::string& auth) {
    testsupport::writeFile(dir / (name + ".conf"), "Port " + std::to_string(port) + "\nListen " + proxyAddress +
                                                       "\nTimeout 30\nAllow 10.26.0.0/24\nLogLevel Info\n" + auth);
    return std::make_unique<ServerProcess>(std::vector<std::string>{"tinyproxy", "-d", "-c", dir / (name + ".conf")},
                                           dir / (name + ".log"));
}

// squid on port; with a user, it asks every request for Basic credentials that its own helper,
// basic_ncsa_auth, checks against an htpasswd file (an APR1 hash made by openssl).
std::unique_ptr<ServerProcess> startSquid(const TempDir& dir, const std::string& name, unsigned short port,
                                          const std::string& user = "", const std::string& password = "") {
    const std::string folder = dir / name;
    run("mkdir -p '" + folder + "' && chmod 777 '" + folder + "'");
    std::string access = "http_access allow all\n";
    if (!user.empty()) {
        run("printf '%s:%s\\n' " + user + " \"$(openssl passwd -apr1 " + password + ")\" > '" + folder +
            "/htpasswd' && chmod 644 '" + folder + "/htpasswd'");
        access = "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + folder +
                 "/htpasswd\nauth_param basic realm kelvarin\nacl players proxy_auth REQUIRED\n"
                 "http_access allow players\nhttp_access deny all\n";
    }
    testsupport::writeFile(folder + "/squid.conf",
                           "http_port " + proxyAddress + ":" + std::to_string(port) + "\n" + access +
                               "cache deny all\npid_filename " + folder + "/squid.pid\ncache_log " + folder +
                               "/cache.log\naccess_log " + folder + "/access.log\ncoredump_dir " + folder +
                               "\nshutdown_lifetime 0 seconds\n");
    return std::make_unique<ServerProcess>(std::vector<std::string>{"squid", "-N", "-n", name, "-f", folder + "/squid.conf"},
                                           folder + "/out.log");
}

// Dante, a SOCKS5 server, on port, reaching out over the host's loopback; with logIn it asks
// for a user name and password (of the system's users), which no row gives. It runs with a hosts
// file of its own where update.kelvarin.test is the loopback address: a name only the proxy can
// resolve.
std::unique_ptr<ServerProcess> startDante(const TempDir& dir, const std::string& name, unsigned short port,
                                          bool logIn) {
    const std::string folder = dir / name;
    run("mkdir -p '" + folder + "'");
    testsupport::writeFile(folder + "/danted.conf",
                           "logoutput: " + folder + "/danted.log\ninternal: " + proxyAddress + " port = " +
                               std::to_string(port) + "\nexternal: lo\nclientmethod: none\nsocksmethod: " +
                               (logIn ? "username" : "none") +
                               "\nuser.privileged: root\nuser.unprivileged: nobody\n"
                               "client pass {\n  from: 0.0.0.0/0 to: 0.0.0.0/0\n}\n"
                               "socks pass {\n  from: 0.0.0.0/0 to: 0.0.0.0/0\n  command: connect\n  log: connect\n}\n");
    testsupport::writeFile(folder + "/hosts", "127.0.0.1 localhost\n127.0.0.1 update.kelvarin.test\n");
    const std::string start = "mount --bind '" + folder + "/hosts' /etc/hosts && exec danted -f '" + folder +
                              "/danted.conf' -p '" + folder + "/danted.pid'";
    return std::make_unique<ServerProcess>(std::vector<std::string>{"unshare", "-m", "sh", "-c", start},
                                           folder + "/out.log");
}

// Accepts connections and never answers: a proxy that stalls.
std::unique_ptr<ServerProcess> startStall(const TempDir& dir, unsigned short port) {
    const std::string script = "import socket\ns = socket.socket()\ns.bind(('" + proxyAddress + "', " +
                               std::to_string(port) + "))\ns.listen(8)\nheld = []\nwhile True:\n    held.append(s.accept())\n";
    testsupport::writeFile(dir / "stall.py", script);
    return std::make_unique<ServerProcess>(std::vector<std::string>{"python3", dir / "stall.py"}, dir / "stall.log");
}

bool waitForPort(unsigned short port) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (run("python3 -c \"import socket; socket.create_connection(('" + proxyAddress + "', " + std::to_string(port) +
                "), 1)\" 2>/dev/null")) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace

TEST(Proxies, FromABlockedNetworkEveryRequestGoesThroughTheChosenProxy) {
    BlockedNamespace blocked;
    ASSERT_TRUE(blocked.ready());
    TempDir dir;
    const std::string package(100000, 'p');
    TlsSite site(package, "v1");
    ASSERT_TRUE(site.ready()) << site.log();
    ScriptServer plain;
    plain.route("/plain", testsupport::httpReply(200, "plain"));

    const unsigned short tiny = 18600 + getpid() % 200, tinyAuth = tiny + 200, squid = tiny + 400, stall = tiny + 600,
                         refusing = tiny + 800, squidAuth = tiny + 1000,
                         dante = tiny + 1200, danteLogIn = tiny + 1400;
    auto tinyproxy = startTinyproxy(dir, "tiny", tiny, "");
    auto tinyproxyAuth = startTinyproxy(dir, "tinyauth", tinyAuth, "BasicAuth kelvarin s3cret\n");
    auto squidProxy = startSquid(dir, "squid", squid);
    auto squidAuthProxy = startSquid(dir, "squidauth", squidAuth, "kelvarin", "s3cret");
    auto staller = startStall(dir, stall);
    auto danteProxy = startDante(dir, "dante", dante, false);
    auto danteLogInProxy = startDante(dir, "dantelogin", danteLogIn, true);
    for (unsigned short port : {tiny, tinyAuth, squid, squidAuth, stall, dante, danteLogIn}) {
        ASSERT_TRUE(waitForPort(port)) << port;
    }

    auto at = [](unsigned short port, const std::string& credentials = "") {
        return "http://" + credentials + proxyAddress + ":" + std::to_string(port);
    };
    auto socksAt = [](unsigned short port) { return "socks5h://" + proxyAddress + ":" + std::to_string(port); };
    const std::string plainUrl = "http://127.0.0.1";
    const std::string tlsUrl = "https://127.0.0.1";
    const std::string tlsByName = "https://localhost";
    const std::string plainByProxysName = "http://update.kelvarin.test";  // only the SOCKS proxy resolves it
    const int failed = HttpResponse::ConnectionFailed;
    const struct {
        const char* name;
        const char* variable;
        std::string proxy;
        std::string baseUrl;
        unsigned short port;
        int status;
        std::string logged;  // a line the log must hold
    } cases[] = {
        {"tinyproxy, http", "http_proxy", at(tiny), plainUrl, plain.port(), 200,
         "Using the proxy " + proxyAddress + ":" + std::to_string(tiny) + " for http://127.0.0.1\n"},
        {"tinyproxy, https by CONNECT", "https_proxy", at(tiny), tlsUrl, site.port(Served::Good), 200,
         "Connected to " + proxyAddress + ":" + std::to_string(tiny) + " (IPv4)\n"},
        {"tinyproxy, https to a certificate for another host", "https_proxy", at(tiny), tlsUrl,
         site.port(Served::OtherHost), failed, "\treason: the server's certificate did not verify"},
        {"squid, http", "ALL_PROXY", at(squid), plainUrl, plain.port(), 200, "Using the proxy"},
        {"squid, https by CONNECT", "HTTPS_PROXY", at(squid), tlsUrl, site.port(Served::Good), 200, "Using the proxy"},
        {"tinyproxy with Basic, http", "http_proxy", at(tinyAuth, "kelvarin:s3cret@"), plainUrl, plain.port(), 200, ""},
        {"tinyproxy with Basic, https", "https_proxy", at(tinyAuth, "kelvarin:s3cret@"), tlsUrl,
         site.port(Served::Good), 200, ""},
        {"tinyproxy with Basic, http, no credentials", "http_proxy", at(tinyAuth), plainUrl, plain.port(), 407, ""},
        {"tinyproxy with Basic, https, no credentials", "https_proxy", at(tinyAuth), tlsUrl, site.port(Served::Good), 407,
         " (it wants credentials)\n"},
        {"tinyproxy with Basic, wrong password", "https_proxy", at(tinyAuth, "kelvarin:wrong@"), tlsUrl,
         site.port(Served::Good), 407, "(it refused the credentials)"},
        {"squid with Basic, http", "http_proxy", at(squidAuth, "kelvarin:s3cret@"), plainUrl, plain.port(), 200, ""},
        {"squid with Basic, https by CONNECT", "https_proxy", at(squidAuth, "kelvarin:s3cret@"), tlsUrl,
         site.port(Served::Good), 200, ""},
        {"squid with Basic, http, no credentials", "http_proxy", at(squidAuth), plainUrl, plain.port(), 407, ""},
        {"squid with Basic, https, wrong password", "https_proxy", at(squidAuth, "kelvarin:wrong@"), tlsUrl,
         site.port(Served::Good), 407, "(it refused the credentials)"},
        {"dante, socks5h, http to a name only it resolves", "http_proxy", socksAt(dante), plainByProxysName,
         plain.port(), 200, "Using the proxy " + proxyAddress + ":" + std::to_string(dante) + " for http://update.kelvarin.test\n"},
        {"dante, socks5h, https to a name", "https_proxy", socksAt(dante), tlsByName, site.port(Served::Good), 200, ""},
        {"dante, socks5h, https to a certificate for another host", "https_proxy", socksAt(dante), tlsByName,
         site.port(Served::OtherHost), failed, "\treason: the server's certificate did not verify"},
        {"dante asking for a login", "https_proxy", socksAt(danteLogIn), tlsUrl, site.port(Served::Good), 407,
         " (it wants credentials)\n"},
        {"NO_PROXY sends it direct, which is blocked", "http_proxy", at(tiny), plainUrl, plain.port(), failed,
         "\treason: 127.0.0.1:"},
        {"a stalling proxy, https", "https_proxy", at(stall), tlsUrl, site.port(Served::Good), failed,
         "\treason: the proxy did not answer within 1500 ms\n"},
        {"a stalling proxy, http", "http_proxy", at(stall), plainUrl, plain.port(), HttpResponse::InvalidResponse, ""},
        {"a refusing proxy", "https_proxy", at(refusing), tlsUrl, site.port(Served::Good), failed, "(Connection refused)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv variable(c.variable, c.proxy.c_str());
        const bool direct = std::string(c.name).find("NO_PROXY") != std::string::npos;
        ScopedEnv noProxy("NO_PROXY", direct ? "localhost,127.0.0.1" : nullptr);
        const bool plainOrigin = c.baseUrl.rfind("http://", 0) == 0;
        const bool stalls = std::string(c.name).rfind("a stalling proxy", 0) == 0;
        std::optional<HttpResponse> response;
        std::string log;
        blocked.runInside([&] {
            HttpClient client(c.baseUrl, c.port);
            client.setTrustedCertificates(site.ca());
            // Short bounds only where the proxy stalls, so those rows end soon; the others keep the
            // product's bounds, since a TLS handshake through a proxy on a loaded machine can take
            // longer than the stall rows wait.
            if (stalls) {
                HttpBounds bounds = client.bounds();
                bounds.connect = sf::milliseconds(1500);
                bounds.receive = sf::milliseconds(1500);
                client.setBounds(bounds);
            }
            testsupport::StdoutCapture capture;
            HttpRequest request(plainOrigin ? "/plain" : "/game/package.zip");
            response = client.sendRequest(request);
            log = capture.text();
        });
        ASSERT_TRUE(response);
        EXPECT_EQ(response->getStatus(), c.status) << log;
        if (c.status == 200) {
            EXPECT_EQ(response->getBody(), plainOrigin ? "plain" : package);
        }
        if (!c.logged.empty()) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("s3cret"), std::string::npos) << "credentials never reach the log";
        EXPECT_EQ(log.find("kelvarin:"), std::string::npos);
    }
    // The plain origin heard only the proxies: the HTTP proxies' requests name them in Via, and
    // the one through SOCKS came as the client sent it.
    EXPECT_EQ(plain.requestCount(), 5u);
    std::size_t viaProxy = 0;
    for (const std::string& request : plain.requests()) viaProxy += toLower(request).find("\r\nvia: ") != std::string::npos;
    EXPECT_EQ(viaProxy, 4u);
}
