// Redirects: where a Location leads, and the client following real nginx redirects across
// ports and from http to https, with the package streamed (and resumed) through them.
#include "build_settings.h"
#include "tests/support/script_server.h"
#include "tests/support/server_process.h"
#include "tests/support/test_support.h"
#include "tests/support/tls_site.h"
#include "net/http_client.h"
#include "update/package_download.h"
#include "net/redirects.h"
#include "update/resume_record.h"
#include "update/update_query.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <unistd.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

RequestTarget at(bool tls, const std::string& host, unsigned short port, const std::string& path) {
    RequestTarget target;
    target.tls = tls;
    target.host = host;
    target.port = port;
    target.path = path;
    return target;
}

// The log without the line every send writes: the hops are what these tests read.
// The send counter's lines and the connection's own line ("Connected to ...") are another
// concern's; these tests read the redirect lines and the reasons.
std::string withoutSends(const std::string& log) {
    return std::regex_replace(log, std::regex("m_bytesSent: [0-9]+\n|Connected to [^\n]*\n"), "");
}

int countOf(const std::string& text, const std::string& piece) {
    int count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

}  // namespace

TEST(ResolveLocation, LeadsWhereAReferenceResolves) {
    const RequestTarget from = at(false, "cdn.example", 8080, "/a/b/file.zip?x=1");
    const struct {
        const char* location;
        std::string url;
    } cases[] = {
        {"http://other.example/p", "http://other.example/p"},
        {"HTTPS://Other.Example:8443/p?q#frag", "https://other.example:8443/p?q"},
        {"https://other.example", "https://other.example/"},
        {"http://other.example?q=1", "http://other.example/?q=1"},
        {"//mirror.example/p", "http://mirror.example/p"},
        {"/root.zip", "http://cdn.example:8080/root.zip"},
        {"next.zip", "http://cdn.example:8080/a/b/next.zip"},
        {"../up/./x.zip", "http://cdn.example:8080/a/up/x.zip"},
        {"../../../../x.zip", "http://cdn.example:8080/x.zip"},
        {"?y=2", "http://cdn.example:8080/a/b/file.zip?y=2"},
        {"#only", "http://cdn.example:8080/a/b/file.zip?x=1"},
        {"with space.zip", "http://cdn.example:8080/a/b/with%20space.zip"},
        {"http://127.0.0.1:80/p", "http://127.0.0.1/p"},
    };
    for (const auto& c : cases) {
        std::optional<RequestTarget> to = resolveLocation(from, c.location);
        ASSERT_TRUE(to) << c.location;
        EXPECT_EQ(urlOf(*to), c.url) << c.location;
    }
}

TEST(ResolveLocation, RefusesWhatDoesNotRead) {
    const RequestTarget from = at(true, "cdn.example", 443, "/a/file.zip");
    const std::string refused[] = {
        "",
        "/a\rb",
        "/a\nSet-Cookie: x",
        std::string("/a\0b", 4),
        "/a\tb",
        "ftp://other.example/p",
        "javascript:alert(1)",
        "http://",
        "http://user@other.example/p",
        "http://[::1]/p",
        "http://other.example:0/p",
        "http://other.example:65536/p",
        "http://other.example:80x/p",
        "http://exa mple/p",
    };
    for (const std::string& location : refused) EXPECT_FALSE(resolveLocation(from, location)) << location;
}

namespace {

// A package of random bytes: big enough to take many receives, small enough to be quick.
std::string makePackage() {
    std::mt19937 generator(13);
    std::string bytes(300000, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

// One nginx with two plain servers (A, B) and one TLS server (S, a certificate for localhost
// from a test CA). Every server serves the package at /game/package.zip and answers the
// update queries, and each holds redirects:
// - /hN/<file> (N from 1 to 6) leads to /h(N-1)/<file>, /h0/ serves the package: N hops, in
//   turn 301, 302, 303, 307, 308, 301; /h3/ leads to B by an absolute URL, /h2/ by a path
//   relative to the current one;
// - A: the queries go to B; /game/ goes to B (307); /loop/a and /loop/b lead to each other;
//   /secure/package.zip goes to S over https;
// - S: /down/package.zip goes to B over plain http.
class RedirectSite {
public:
    RedirectSite() : package(makePackage()) {
        fs::create_directories(dir / "www/game");
        fs::create_directories(dir / "tmp");
        made = makeTestCertificates(dir / "certs");
        writeFile(dir / "www/game/package.zip", package);
        a = freeLoopbackPort();
        b = freeLoopbackPort();
        s = freeLoopbackPort();
        writeFile(dir / "nginx.conf", config());
        nginx = std::make_unique<ServerProcess>(
            std::vector<std::string>{"nginx", "-p", dir.path(), "-e", dir / "error.log", "-c", dir / "nginx.conf"},
            dir / "nginx.log");
        for (unsigned short port : {a, b, s}) made = made && waitForLoopbackPort(port, 30000);
    }

    std::string log() const { return readFile(dir / "error.log") + readFile(dir / "nginx.log"); }
    std::string ca() const { return readFile(dir / "certs/ca.pem"); }

    TempDir dir;
    const std::string package;
    unsigned short a = 0, b = 0, s = 0;
    bool made = false;

private:
    std::string chain(unsigned short to) const {
        const int codes[] = {301, 302, 303, 307, 308, 301};
        std::string text = "    location /h0/ { alias " + dir / "www/game/" + "; }\n";
        for (int n = 1; n <= 6; ++n) {
            std::string next = "/h" + std::to_string(n - 1) + "/$1";
            if (n == 3) next = "http://127.0.0.1:" + std::to_string(to) + next;
            if (n == 2) next = "../h1/$1";
            text += "    location ~ ^/h" + std::to_string(n) + "/(.*)$ { return " + std::to_string(codes[n - 1]) +
                    " " + next + "; }\n";
        }
        return text;
    }

    std::string server(unsigned short port, const std::string& tls, const std::string& own) const {
        return "  server {\n    listen 127.0.0.1:" + std::to_string(port) + tls + ";\n    root " + dir / "www" +
               ";\n    absolute_redirect off;\n" + chain(b) + own + "  }\n";
    }

    std::string config() const {
        const std::string answers = "    location = /kelvarin/update.php { default_type text/plain; return 200 $answer; }\n";
        const std::string toB = "http://127.0.0.1:" + std::to_string(b);
        const std::string certificate = dir / "certs/good";
        const std::string temp = dir / "tmp";
        return std::string(geteuid() == 0 ? "user root;\n" : "") + "daemon off;\nworker_processes 1;\npid " +
               dir / "nginx.pid" + ";\nerror_log " + dir / "error.log" +
               ";\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n  client_body_temp_path " + temp +
               ";\n  proxy_temp_path " + temp + ";\n  fastcgi_temp_path " + temp + ";\n  uwsgi_temp_path " + temp +
               ";\n  scgi_temp_path " + temp + ";\n  map $arg_action $answer {\n    md5 from-b;\n    default other;\n  }\n" +
               server(a, "",
                      "    location = /kelvarin/update.php { return 302 " + toB + "/kelvarin/update.php?$args; }\n" +
                          "    location /game/ { return 307 " + toB + "$request_uri; }\n" +
                          "    location = /loop/a { return 302 /loop/b; }\n" +
                          "    location = /loop/b { return 302 http://127.0.0.1:" + std::to_string(a) + "/loop/a; }\n" +
                          "    location = /secure/package.zip { return 301 https://localhost:" + std::to_string(s) +
                          "/game/package.zip; }\n") +
               server(b, "", answers) +
               server(s, " ssl;\n    ssl_certificate " + certificate + ".pem;\n    ssl_certificate_key " + certificate + ".key",
                      answers + "    location = /down/package.zip { return 302 " + toB + "/game/package.zip; }\n") +
               "}\n";
    }

    std::unique_ptr<ServerProcess> nginx;
};

RedirectSite& site() {
    static RedirectSite instance;
    return instance;
}

class Redirects : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(site().made) << site().log(); }

    std::unique_ptr<HttpClient> client(bool tls, unsigned short port) {
        auto made = std::make_unique<HttpClient>(tls ? "https://localhost" : "http://127.0.0.1", port);
        made->setTrustedCertificates(site().ca());
        return made;
    }

    HttpResponse get(HttpClient& http, const std::string& path, std::string& log) {
        HttpRequest request(path, HttpRequest::Get);
        StdoutCapture out;
        HttpResponse response = http.sendRequest(request);
        log = withoutSends(out.text());
        return response;
    }

    // Streams path into test.zip in a folder of the test's own.
    platform::Result download(HttpClient& http, const std::string& path, std::string& log) {
        PackageExpectation expected;
        expected.announced = static_cast<long long>(site().package.size());
        expected.version = "v1";
        std::atomic<std::uint64_t> held{0};
        StdoutCapture out;
        platform::Result outcome = downloadPackage(http, path, packagePath(), expected, held);
        log = withoutSends(out.text());
        return outcome;
    }

    std::string packagePath() const { return downloads / "test.zip"; }

    TempDir downloads;
};

}  // namespace

TEST_F(Redirects, AQueryFollowsToAnotherPortAndTheClientStaysWhereItWas) {
    UpdateServer server{"http://127.0.0.1", site().a, "win_lite"};
    HttpResponse answer;
    std::string log;
    {
        StdoutCapture out;
        answer = askUpdateServer(server, UpdateAction::Md5);
        log = withoutSends(out.text());
    }
    EXPECT_EQ(answer.getStatus(), 200);
    EXPECT_EQ(answer.getBody(), "from-b");
    EXPECT_EQ(log, "Redirected to http://127.0.0.1:" + std::to_string(site().b) +
                              "/kelvarin/update.php?action=md5&type=win_lite\n");

    auto http = client(false, site().a);
    EXPECT_EQ(get(*http, "/loop/a", log).getStatus(), 302);
    EXPECT_EQ(http->getPort(), site().a);
    EXPECT_FALSE(http->speaksTls());
    EXPECT_EQ(http->getHostName(), "127.0.0.1");
}

// Five hops of every followed status, across two ports and through a relative Location, bring
// the package; a sixth redirect is the answer the request ends with.
TEST_F(Redirects, FiveHopsAreFollowedAndASixthEndsTheRequest) {
    auto http = client(false, site().a);
    std::string log;
    ASSERT_TRUE(download(*http, "/h5/package.zip", log).ok) << log;
    EXPECT_EQ(readFile(packagePath()), site().package);
    const std::string b = "http://127.0.0.1:" + std::to_string(site().b);
    EXPECT_EQ(log, "Download request sent!\n"
                   "Redirected to http://127.0.0.1:" + std::to_string(site().a) + "/h4/package.zip\n"
                   "Redirected to http://127.0.0.1:" + std::to_string(site().a) + "/h3/package.zip\n"
                   "Redirected to " + b + "/h2/package.zip\n"
                   "Redirected to " + b + "/h1/package.zip\n"
                   "Redirected to " + b + "/h0/package.zip\n"
                   "File saved to: " + packagePath() + "\n");

    HttpResponse sixth = get(*http, "/h6/package.zip", log);
    EXPECT_EQ(sixth.getStatus(), 301);
    EXPECT_EQ(sixth.getField("location"), "/h0/package.zip");
    EXPECT_EQ(countOf(log, "Redirected to "), 5);

    fs::remove(packagePath());
    EXPECT_EQ(download(*http, "/h6/package.zip", log).kind, platform::Failure::Failed);
    EXPECT_FALSE(fileExists(packagePath()));
    EXPECT_FALSE(fileExists(packagePath() + ".part"));
}

TEST_F(Redirects, ALoopEndsWithTheAnswerThatWouldRepeatIt) {
    auto http = client(false, site().a);
    std::string log;
    HttpResponse answer = get(*http, "/loop/a", log);
    EXPECT_EQ(answer.getStatus(), 302);
    EXPECT_EQ(log, "Redirected to http://127.0.0.1:" + std::to_string(site().a) + "/loop/b\n");
}

TEST_F(Redirects, ThePackageComesFromAnotherPortAndFromHttpToHttps) {
    auto http = client(false, site().a);
    std::string log;
    ASSERT_TRUE(download(*http, "/game/package.zip", log).ok) << log;
    EXPECT_EQ(readFile(packagePath()), site().package);

    fs::remove(packagePath());
    ASSERT_TRUE(download(*http, "/secure/package.zip", log).ok) << log;
    EXPECT_EQ(readFile(packagePath()), site().package);
    EXPECT_NE(log.find("Redirected to https://localhost:" + std::to_string(site().s) + "/game/package.zip\n"),
              std::string::npos) << log;
}

TEST_F(Redirects, AHopFromHttpsToHttpIsRefused) {
    auto https = client(true, site().s);
    std::string log;
    HttpResponse answer = get(*https, "/down/package.zip", log);
    EXPECT_EQ(answer.getStatus(), 302);
    EXPECT_EQ(log, "\treason: a redirect from https to http is refused: http://127.0.0.1:" +
                       std::to_string(site().b) + "/game/package.zip\n");

    EXPECT_EQ(download(*https, "/down/package.zip", log).kind, platform::Failure::Failed);
    EXPECT_EQ(countOf(log, "Redirected to "), 0);
    EXPECT_FALSE(fileExists(packagePath()));
    EXPECT_FALSE(fileExists(packagePath() + ".part"));
}

// The part's record holds the validator of the host that served it (B); asked at A, the
// Range and If-Range go along the redirect and B continues the part.
TEST_F(Redirects, APartIsResumedThroughTheRedirect) {
    auto direct = client(false, site().b);
    HttpResponse validators;
    {
        StdoutCapture quiet;
        validators = direct->sendRequest(HttpRequest("/game/package.zip", HttpRequest::Head));
    }
    ASSERT_EQ(validators.getStatus(), 200);
    ASSERT_FALSE(validators.getField("etag").empty());
    const std::size_t half = site().package.size() / 2;
    writeFile(packagePath() + ".part", site().package.substr(0, half));
    ASSERT_TRUE(writeResumeRecord(packagePath() + ".resume", {"v1", site().package.size(), validators.getField("etag"),
                                                              validators.getField("last-modified"), ""}));

    auto http = client(false, site().a);
    std::string log;
    ASSERT_TRUE(download(*http, "/game/package.zip", log).ok) << log;
    EXPECT_EQ(readFile(packagePath()), site().package);
    EXPECT_NE(log.find("Resuming the download at byte " + std::to_string(half) + " of " +
                       std::to_string(site().package.size()) + "\n"),
              std::string::npos) << log;
}

// A Location that does not read, or would put its bytes into the next request line, is not
// followed: the request ends with that answer.
TEST(ScriptedRedirects, ALocationThatDoesNotReadIsTheAnswer) {
    ScriptServer server;
    server.route("/next", httpReply(200, "followed"));
    const std::string locations[] = {
        "/next\rX-Evil: 1",
        std::string("/next\0.zip", 10),
        "ftp://127.0.0.1/next",
        "http://127.0.0.1:99999/next",
        "",
    };
    for (const std::string& location : locations) {
        server.route("/start", rawReply("HTTP/1.0 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n"));
        HttpClient http("http://127.0.0.1", server.port());
        const std::size_t before = server.requestCount();
        HttpResponse answer;
        std::string log;
        {
            StdoutCapture out;
            answer = http.sendRequest(HttpRequest("/start"));
            log = withoutSends(out.text());
        }
        EXPECT_EQ(answer.getStatus(), 302);
        EXPECT_EQ(server.requestCount(), before + 1);
        EXPECT_EQ(log, "\treason: the redirect's Location does not read as a URL\n");
    }
}

// A 303 asks again with GET and no body; a 307 repeats the method, the body and every field.
TEST(ScriptedRedirects, A303AsksWithGetA307RepeatsTheRequest) {
    ScriptServer server;
    server.route("/see", rawReply("HTTP/1.0 303 See Other\r\nLocation: /other\r\n\r\nignored"));
    server.route("/temporary", rawReply("HTTP/1.0 307 Temporary Redirect\r\nLocation: /other\r\n\r\n"));
    server.route("/other", httpReply(200, "here"));
    HttpClient http("http://127.0.0.1", server.port());
    HttpRequest post("/see", HttpRequest::Post, "a=1");
    post.setField("Range", "bytes=5-");
    std::string bodies;
    {
        StdoutCapture out;
        bodies = http.sendRequest(post).getBody();
        post.setUri("/temporary");
        bodies += http.sendRequest(post).getBody();
    }
    EXPECT_EQ(bodies, "herehere");
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    // A hop names the port beside the host, as the Location did.
    const std::string host = "host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    EXPECT_EQ(requests[1], "GET /other HTTP/1.0\r\ncontent-length: 0\r\nfrom: " + std::string(KELVARIN_CONTACT_EMAIL) +
                               "\r\n" + host + "range: bytes=5-\r\nuser-agent: libsfml-network/2.x\r\n\r\n");
    EXPECT_EQ(requests[3].substr(0, 21), "POST /other HTTP/1.0\r");
    EXPECT_EQ(requests[3].substr(requests[3].size() - 3), "a=1");
}

// The deadline of a query covers its hops together: two answers that each come in time, but
// not both, end the request as one that came too late.
TEST(ScriptedRedirects, TheDeadlineCoversEveryHop) {
    ScriptServer server;
    const std::string redirect = "HTTP/1.0 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n";
    const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\ndone";
    server.route("/a", piecesReply(redirect, (redirect.size() + 1) / 2, 700));
    server.route("/b", piecesReply(answer, (answer.size() + 1) / 2, 700));
    HttpClient http("http://127.0.0.1", server.port());
    HttpBounds bounds = http.bounds();
    bounds.deadline = sf::milliseconds(1200);
    http.setBounds(bounds);
    HttpResponse whole, late;
    {
        StdoutCapture quiet;
        whole = http.sendRequest(HttpRequest("/b"));
        late = http.sendRequest(HttpRequest("/a"));
    }
    EXPECT_EQ(whole.getStatus(), 200);
    EXPECT_EQ(late.getStatus(), HttpResponse::InvalidResponse);
    EXPECT_EQ(server.requestCount("/b"), 2u);
}
