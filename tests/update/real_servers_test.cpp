// The client against servers nobody here wrote: python3's http.server and nginx, each started
// on a free loopback port and serving a temporary folder.
#include "install/digest.h"
#include "net/http_client.h"
#include "update/package_download.h"

#include "tests/support/server_process.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using testsupport::ServerProcess;
using testsupport::TempDir;

namespace {

// The seed is fixed, so each run serves the same bytes and a failure can be repeated. Each byte
// keeps the low eight bits of one generator value.
std::string randomBytes(std::size_t size) {
    std::mt19937 generator(99);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

// Naming the folder with --directory makes the served root independent of the directory the tests
// run in, and --bind keeps the server on loopback.
std::unique_ptr<ServerProcess> startPython(const TempDir& dir, unsigned short port) {
    return std::make_unique<ServerProcess>(
        std::vector<std::string>{"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                                 "--directory", dir / "www"},
        dir / "python.log");
}

// With "daemon off" nginx stays in the foreground, so the process started here is the server
// itself and not a parent that exits after forking. All five temp paths share one folder, since
// nginx would otherwise create its default ones elsewhere.
std::unique_ptr<ServerProcess> startNginx(const TempDir& dir, unsigned short port) {
    // Everything nginx writes stays in the temporary folder; as root its workers must also run
    // as root to read a folder only root may enter.
    std::string config = std::string(geteuid() == 0 ? "user root;\n" : "") +
                         "daemon off;\nworker_processes 1;\npid " + dir / "nginx.pid" + ";\n" +
                         "error_log " + dir / "error.log" + ";\nevents { worker_connections 64; }\n" +
                         "http {\n  access_log off;\n" +
                         "  client_body_temp_path " + dir / "tmp" + ";\n  proxy_temp_path " + dir / "tmp" +
                         ";\n  fastcgi_temp_path " + dir / "tmp" + ";\n  uwsgi_temp_path " + dir / "tmp" +
                         ";\n  scgi_temp_path " + dir / "tmp" + ";\n" +
                         "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + dir / "www" +
                         ";\n  }\n}\n";
    testsupport::writeFile(dir / "nginx.conf", config);
    // The error log is named here as well as in the configuration because nginx opens a log before
    // it has read that file; -e sends those early messages to the temporary folder too.
    return std::make_unique<ServerProcess>(
        std::vector<std::string>{"nginx", "-p", dir.path(), "-e", dir / "error.log", "-c", dir / "nginx.conf"},
        dir / "nginx.log");
}

// The parameter chooses the server: "nginx" starts nginx, any other value starts python. Each test
// gets a fresh folder, port and process.
class RealServer : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // Both folders must exist before the server starts: www/game holds the package and tmp is
        // named in nginx's configuration. A failed ASSERT in SetUp keeps the test body from
        // running.
        ASSERT_EQ(system(("mkdir -p '" + m_dir / "www/game" + "' '" + m_dir / "tmp" + "'").c_str()), 0);
        testsupport::writeFile(m_dir / "www/game/package.zip", m_package);
        m_port = testsupport::freeLoopbackPort();
        m_server = std::string(GetParam()) == "nginx" ? startNginx(m_dir, m_port) : startPython(m_dir, m_port);
        ASSERT_TRUE(m_server->started());
        // A started process is not yet a listening one, so a request sent without this wait could
        // be refused. If the wait fails, the logs go into the failure message.
        ASSERT_TRUE(testsupport::waitForLoopbackPort(m_port, 30000))
            << testsupport::readFile(m_dir / "error.log") << testsupport::readFile(m_dir / "python.log");
    }

    HttpResponse get(const std::string& target) {
        HttpClient client("http://127.0.0.1", m_port);
        HttpRequest request("/", HttpRequest::Get);
        request.setUri(target);
        request.setHttpVersion(1, 0);
        testsupport::StdoutCapture capture;
        return client.sendRequest(request, sf::Time::Zero);
    }

    // Members are destroyed in reverse order, so the server object goes before the folder it
    // serves from and logs into. Keep m_dir declared ahead of m_server.
    TempDir m_dir;
    const std::string m_package = randomBytes(300 * 1000);
    unsigned short m_port = 0;
    std::unique_ptr<ServerProcess> m_server;
};

}  // namespace

TEST_P(RealServer, FetchesAFileWhole) {
    HttpResponse response = get("/game/package.zip");
    EXPECT_EQ(response.getStatus(), 200);
    EXPECT_EQ(response.getField("content-length"), std::to_string(m_package.size()));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 300000 bytes of binary; the size
    // received is shown instead.
    EXPECT_TRUE(response.getBody() == m_package) << "got " << response.getBody().size() << " bytes";
}

TEST_P(RealServer, StreamsAFile) {
    HttpClient client("http://127.0.0.1", m_port);
    std::string sunk;
    testsupport::StdoutCapture capture;
    // The body may come in several pieces, so the callback appends each one, and the joined result
    // is compared with the package.
    HttpResponse response = client.sendRequest(HttpRequest("/game/package.zip"), sf::Time::Zero,
                                               [&](const char* data, std::size_t size) {
                                                   sunk.append(data, size);
                                                   return true;
                                               });
    EXPECT_EQ(response.getStatus(), 200);
    EXPECT_TRUE(sunk == m_package) << "got " << sunk.size() << " bytes";
}

TEST_P(RealServer, MissingPathIsNotFound) {
    EXPECT_EQ(get("/game/missing.zip").getStatus(), 404);
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServer, ::testing::Values("python", "nginx"));

namespace {

// A loopback hop between the launcher and a server: it forwards both ways, counts the response
// bytes it passes on, and with a cut closes both sides once it has passed that many.
class Relay {
public:
    // A relay of zero cutAfter never cuts. The address leaves its port at 0, so the kernel picks a
    // free one and getsockname reads it back; if any of the three calls fails, port() stays 0. The
    // thread starts last, when the listener and the port are already set.
    Relay(unsigned short upstream, std::uint64_t cutAfter) : m_upstream(upstream), m_cutAfter(cutAfter) {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(m_listener, 4) == 0 &&
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
        m_thread = std::thread([this] { serve(); });
    }
    // The loops in serve and pump look at the flag between polls of at most 50 ms, so an idle
    // relay ends soon after it is set. The listener is closed only after the join, because the
    // thread still polls it until then.
    ~Relay() {
        m_stopping = true;
        m_thread.join();
        close(m_listener);
    }
    // The object owns a socket and a thread that holds its this pointer, so a copy would close the
    // socket twice and could not share the thread.
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    unsigned short port() const { return m_port; }
    // This counts raw bytes, response headers included, summed over every connection the relay has
    // served, as nothing resets the counter.
    std::uint64_t responseBytes() const { return m_passed.load(); }

private:
    // Connections are handled one at a time on this thread; others wait in the listen queue. When
    // the upstream cannot be reached, the client is closed without a byte.
    void serve() {
        while (!m_stopping) {
            pollfd waiting{m_listener, POLLIN, 0};
            if (poll(&waiting, 1, 50) <= 0) continue;
            int client = accept(m_listener, nullptr, nullptr);
            if (client < 0) continue;
            int server = connectUpstream();
            if (server >= 0) pump(client, server);
            if (server >= 0) close(server);
            close(client);
        }
    }

    // Returns a connected socket that the caller must close, or -1 after closing its own.
    int connectUpstream() const {
        int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_upstream);
        if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return server;
        close(server);
        return -1;
    }

    // Forwards until either side closes, or the cut is reached.
    void pump(int client, int server) {
        std::vector<char> buffer(64 * 1024);
        while (!m_stopping) {
            pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(ends, 2, 50) <= 0) continue;
            // Any event counts, not just POLLIN: on a hang-up or an error, recv returns 0 or -1,
            // which ends the forwarding.
            if (ends[0].revents) {
                ssize_t count = recv(client, buffer.data(), buffer.size(), 0);
                if (count <= 0 || !sendAll(server, buffer.data(), count)) return;
            }
            if (ends[1].revents) {
                std::size_t room = buffer.size();
                // Reading no more than what is left before the cut makes it exact. With a cut of
                // 100000 and 65536 passed, room is 34464. A connection made after the cut was
                // reached gets room 0, so count is 0 and it closes as soon as the server has
                // something to send.
                if (m_cutAfter > 0) room = std::min<std::uint64_t>(room, m_cutAfter - m_passed.load());
                ssize_t count = room > 0 ? recv(server, buffer.data(), room, 0) : 0;
                if (count <= 0 || !sendAll(client, buffer.data(), count)) return;
                m_passed += count;
                if (m_cutAfter > 0 && m_passed.load() >= m_cutAfter) return;
            }
        }
    }

    // One send may take only part of the data, so the loop advances until nothing is left.
    // MSG_NOSIGNAL turns writing to a closed peer into an error return; without it SIGPIPE would
    // kill the test process.
    static bool sendAll(int socket, const char* data, std::size_t size) {
        while (size > 0) {
            ssize_t sent = send(socket, data, size, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            data += sent;
            size -= sent;
        }
        return true;
    }

    unsigned short m_upstream;
    std::uint64_t m_cutAfter;
    int m_listener = -1;
    unsigned short m_port = 0;
    // Written by the relay thread and read by the test's thread, hence atomic; m_stopping goes the
    // opposite way.
    std::atomic<std::uint64_t> m_passed{0};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// Reads in pieces of 1 MiB, so a package of over 256 MiB is never held in memory whole. A file
// that does not open gives the digest of no bytes.
std::string md5OfFile(const std::string& path) {
    Digest digest(Digest::Kind::Md5);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    std::vector<char> buffer(1 << 20);
    for (std::size_t count; file && (count = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) {
        digest.update(buffer.data(), count);
    }
    if (file) std::fclose(file);
    return digest.finishHex();
}

// A large package served from a sparse file, fetched through a relay that cuts the first
// transfer at about half of it.
class ResumeOnRealServer : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_EQ(system(("mkdir -p '" + m_dir / "www/game" + "' '" + m_dir / "tmp" + "'").c_str()), 0);
        // The package must exist before expectation() or packageSize() reads it from disk.
        makePackage("big.bin");
        m_port = testsupport::freeLoopbackPort();
        const std::string name = GetParam();
        m_server = name == "lighttpd" ? testsupport::startLighttpd(m_dir.path(), m_dir / "www", m_port)
                   : name == "nginx"  ? startNginx(m_dir, m_port)
                                      : startPython(m_dir, m_port);
        ASSERT_TRUE(m_server && m_server->started()) << testsupport::readFile(m_dir / "error.log");
        ASSERT_TRUE(testsupport::waitForLoopbackPort(m_port, 30000));
    }

    // A zip of one stored entry of zeros, its data a hole in the file.
    void makePackage(const std::string& entryName) {
        const std::string script = std::string(KELVARIN_SOURCE_DIR) + "/tests/update/sparse_zip.py";
        ASSERT_EQ(system(("python3 '" + script + "' '" + served() + "' " + entryName + " " +
                          std::to_string(entrySize)).c_str()), 0);
    }

    std::string served() const { return m_dir / "www/game/package.zip"; }

    // Size and MD5 are read from the served file at each call, so a test that replaces the file
    // must call this again. The version stays "big" for either file.
    PackageExpectation expectation() const {
        PackageExpectation expected;
        expected.announced = static_cast<long long>(packageSize());
        expected.md5 = md5OfFile(served());
        expected.version = "big";
        return expected;
    }

    std::uint64_t packageSize() const {
        std::FILE* file = std::fopen(served().c_str(), "rb");
        std::fseek(file, 0, SEEK_END);
        const long size = std::ftell(file);
        std::fclose(file);
        return static_cast<std::uint64_t>(size);
    }

    // One download through a relay; the bytes of the response it passed on.
    std::uint64_t downloadThroughRelay(const PackageExpectation& expected, std::uint64_t cutAfter,
                                       platform::Result& outcome, std::string& log) {
        // Each run gets its own relay, so the count and the cut start from zero. The client knows
        // only the relay's port.
        Relay relay(m_port, cutAfter);
        HttpClient client("http://127.0.0.1", relay.port());
        std::atomic<std::uint64_t> held{0};
        testsupport::StdoutCapture capture;
        outcome = downloadPackage(client, "/game/package.zip", m_dir / "cache/test.zip", expected, held);
        log = capture.text();
        return relay.responseBytes();
    }

    // cmp exits with 0 only when both files are identical, so a missing download also gives false.
    bool downloadedIsServed() const {
        return system(("cmp -s '" + served() + "' '" + m_dir / "cache/test.zip" + "'").c_str()) == 0;
    }

    // 256 MiB, or 268435456 bytes; the zip file is a little larger for its headers.
    static constexpr std::uint64_t entrySize = 256ull << 20;
    TempDir m_dir;
    unsigned short m_port = 0;
    std::unique_ptr<ServerProcess> m_server;
};

}  // namespace

// nginx and lighttpd answer the Range of the resumed request with the rest of the file (lighttpd
// only to HTTP/1.1); python 3.11's http.server ignores Range and sends the whole file, and the
// launcher starts again from byte 0.
TEST_P(ResumeOnRealServer, CutDownloadIsFinishedByTheNextRun) {
    ASSERT_EQ(system(("mkdir -p '" + m_dir / "cache" + "'").c_str()), 0);
    const PackageExpectation expected = expectation();
    const std::uint64_t size = packageSize();
    platform::Result outcome;
    std::string log;
    // The cut counts the response headers too, so slightly less than half of the file gets
    // through.
    downloadThroughRelay(expected, size / 2, outcome, log);
    // The first run must fail and leave its part behind, or the second would have nothing to
    // resume.
    EXPECT_EQ(outcome.kind, platform::Failure::Failed) << log;
    ASSERT_TRUE(testsupport::fileExists(m_dir / "cache/test.zip.part")) << log;

    const std::uint64_t second = downloadThroughRelay(expected, 0, outcome, log);
    EXPECT_TRUE(outcome.ok) << log;
    EXPECT_TRUE(downloadedIsServed());
    RecordProperty("second_transfer_bytes", std::to_string(second));
    if (std::string(GetParam()) != "python") {
        // The rest is a little over half the file, plus headers. The limit of 52 percent leaves
        // about 5 MB for that, while a full transfer would be far above it.
        EXPECT_LT(second, size * 52 / 100);
        EXPECT_NE(log.find("Resuming the download at byte "), std::string::npos) << log;
    } else {
        // The whole file and its response headers together exceed the file's size.
        EXPECT_GT(second, size);
        EXPECT_NE(log.find("\treason: the server sent the whole package: starting again from byte 0\n"),
                  std::string::npos) << log;
    }
}

// The file replaced on the server between the runs: its validator changed, so If-Range gets
// the whole new file and the launcher starts again from byte 0.
TEST_P(ResumeOnRealServer, ReplacedFileStartsOver) {
    ASSERT_EQ(system(("mkdir -p '" + m_dir / "cache" + "'").c_str()), 0);
    const std::uint64_t size = packageSize();
    platform::Result outcome;
    std::string log;
    downloadThroughRelay(expectation(), size / 2, outcome, log);
    ASSERT_TRUE(testsupport::fileExists(m_dir / "cache/test.zip.part")) << log;

    // The same size, other bytes, an hour later.
    makePackage("new.bin");
    // Last-Modified counts whole seconds and nginx builds its ETag from time and size, so a file
    // of equal size written within the same second could keep its validator. Moving the time an
    // hour ahead rules that out.
    ASSERT_EQ(system(("touch -d '+1 hour' '" + served() + "'").c_str()), 0);
    // Both entry names have seven characters, so the zip keeps its length and the size cannot give
    // the replacement away.
    ASSERT_EQ(packageSize(), size);
    const std::uint64_t second = downloadThroughRelay(expectation(), 0, outcome, log);
    EXPECT_TRUE(outcome.ok) << log;
    // More than the file's size can only mean a full transfer; a resumed one would pass about
    // half. This holds for python too, which sends the whole file in either case.
    EXPECT_GT(second, size);
    EXPECT_EQ(log.find("Resuming the download"), std::string::npos) << log;
    EXPECT_TRUE(downloadedIsServed());
}

INSTANTIATE_TEST_SUITE_P(Servers, ResumeOnRealServer, ::testing::Values("python", "nginx", "lighttpd"));
