/*
 * Runs nginx over a temporary folder and reads back from its access log what each response sent.
 * Files written under www become what the server hands out, while update queries are rewritten to
 * files under www/answers. To collect responses, the code sends a marker request of its own, waits
 * until that shows up in the log and parses the lines before it. The log format written into the
 * configuration and the parser must stay in step.
 */
#include "tests/support/counting_site.h"

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

std::string config(const std::string& dir, unsigned short port) {
    const std::string temp = dir + "/tmp";
    // Started as root, nginx would by default run its worker as an unprivileged user, which may be
    // unable to read the test's folder.
    std::string text = geteuid() == 0 ? "user root;\n" : "";
    text += "daemon off;\nworker_processes 1;\npid " + dir + "/nginx.pid;\nerror_log " + dir + "/error.log;\n";
    text += "events { worker_connections 64; }\nhttp {\n";
    // parseLine reads these fields in exactly this order; the quotes keep the spaces in the
    // request line and the range from splitting a field.
    text += "  log_format counted '\"$request\" $status \"$http_range\" $bytes_sent $body_bytes_sent';\n";
    text += "  access_log " + dir + "/access.log counted;\n";
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        text += std::string("  ") + kind + "_temp_path " + temp + ";\n";
    }
    text += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + dir + "/www;\n";
    // The query string picks the answer file; "?" keeps it off the rewritten path.
    text += "    location = /kelvarin/update.php { rewrite ^ /answers/$arg_action? last; }\n";
    text += "    location /answers/ { internal; default_type text/plain; }\n  }\n}\n";
    return text;
}

// One plain GET on a loopback port, its answer read to the end.
void fetch(unsigned short port, const std::string& path) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // HTTP/1.0 without keep-alive makes nginx close the connection after its answer, which is
        // what ends the read loop below.
        const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
        if (write(s, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            while (read(s, buffer, sizeof buffer) > 0) {
            }
        }
    }
    close(s);
}

// Expects a complete line in the counted format: "GET /a.zip HTTP/1.1" 206 "bytes=0-99" 350 100
// gives status 206, range bytes=0-99, 350 bytes sent and 100 of body.
LoggedResponse parseLine(const std::string& line) {
    LoggedResponse response;
    const std::size_t requestEnd = line.find("\" ");
    response.request = line.substr(1, requestEnd - 1);
    std::istringstream rest(line.substr(requestEnd + 2));
    rest >> response.status;
    rest >> std::ws;
    std::string range;
    // The first getline only consumes the opening quote; the second takes the text up to the
    // closing one.
    std::getline(rest, range, '"');
    std::getline(rest, range, '"');
    response.range = range;
    rest >> response.bytesSent >> response.bodyBytes;
    return response;
}

}  // namespace

CountingSite::CountingSite() : m_port(freeLoopbackPort()) {
    fs::create_directories(m_dir / "www/answers");
    fs::create_directories(m_dir / "tmp");
    writeFile(m_dir / "nginx.conf", config(m_dir.path(), m_port));
    m_nginx = std::make_unique<ServerProcess>(
        std::vector<std::string>{"nginx", "-p", m_dir.path(), "-e", m_dir / "error.log", "-c", m_dir / "nginx.conf"},
        m_dir / "nginx.log");
    m_ready = m_nginx->started() && waitForLoopbackPort(m_port, 30000);
}

std::string CountingSite::log() const {
    return readFile(m_dir / "error.log") + readFile(m_dir / "nginx.log");
}

void CountingSite::put(const std::string& path, const std::string& bytes) {
    const std::string file = m_dir / ("www" + path);
    fs::create_directories(fs::path(file).parent_path());
    writeFile(file, bytes);
}

void CountingSite::answer(const std::string& action, const std::string& body) {
    writeFile(m_dir / ("www/answers/" + action), body);
}

std::vector<LoggedResponse> CountingSite::takeResponses() {
    // A new number for each call tells this mark from those of earlier calls.
    const std::string mark = "/end-of-count-" + std::to_string(++m_marks);
    fetch(m_port, mark);
    std::string text;
    // Waits up to about 30 seconds (3000 tries of 10 ms), since the log line can appear after the
    // client has its answer.
    for (int tries = 0; tries < 3000; ++tries) {
        text = readFile(m_dir / "access.log");
        if (text.find(mark, m_logRead) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<LoggedResponse> responses;
    std::istringstream lines(text.substr(m_logRead));
    // Also passes the mark's own line, so the next call starts behind it.
    m_logRead = text.size();
    for (std::string line; std::getline(lines, line);) {
        if (line.find(mark) != std::string::npos) break;
        responses.push_back(parseLine(line));
    }
    return responses;
}

}  // namespace testsupport
