// The client against servers nobody here wrote: python3's http.server and nginx, each started
// on a free loopback port and serving a temporary folder.
#include "update/http_client.h"

#include "tests/support/server_process.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <unistd.h>

using testsupport::ServerProcess;
using testsupport::TempDir;

namespace {

std::string randomBytes(std::size_t size) {
    std::mt19937 generator(99);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

std::unique_ptr<ServerProcess> startPython(const TempDir& dir, unsigned short port) {
    return std::make_unique<ServerProcess>(
        std::vector<std::string>{"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                                 "--directory", dir / "www"},
        dir / "python.log");
}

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
    return std::make_unique<ServerProcess>(
        std::vector<std::string>{"nginx", "-p", dir.path(), "-e", dir / "error.log", "-c", dir / "nginx.conf"},
        dir / "nginx.log");
}

class RealServer : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_EQ(system(("mkdir -p '" + m_dir / "www/game" + "' '" + m_dir / "tmp" + "'").c_str()), 0);
        testsupport::writeFile(m_dir / "www/game/package.zip", m_package);
        m_port = testsupport::freeLoopbackPort();
        m_server = std::string(GetParam()) == "nginx" ? startNginx(m_dir, m_port) : startPython(m_dir, m_port);
        ASSERT_TRUE(m_server->started());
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
    EXPECT_TRUE(response.getBody() == m_package) << "got " << response.getBody().size() << " bytes";
}

TEST_P(RealServer, StreamsAFile) {
    HttpClient client("http://127.0.0.1", m_port);
    std::string sunk;
    testsupport::StdoutCapture capture;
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
