/*
 * Starts the Python server with a settings file and learns everything else from files in the same
 * temporary directory: the port it listens on and a log that grows as it sends. The constructor
 * waits for the port, so ready must be true before the port is used. Each query reads the log
 * again from the start, so results are snapshots that a running transfer soon outdates.
 * bytesQueued asks the kernel instead, for bytes the log counts as sent but no reader has taken.
 */
#include "tests/support/paced_site.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

// Escapes only quotes and backslashes, so a"b becomes "a\"b"; the settings must hold no control
// characters.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string settingsJson(const PacedSiteSettings& settings) {
    std::ostringstream json;
    json << "{\"md5\": " << quoted(settings.md5) << ", \"path\": " << quoted(settings.path);
    // A file name wins over size; size is written only when there is no file.
    if (!settings.file.empty()) json << ", \"file\": " << quoted(settings.file);
    else json << ", \"size\": " << settings.size;
    json << ", \"rate\": " << settings.rate << ", \"ranges\": " << (settings.ranges ? "true" : "false");
    json << ", \"cuts\": [";
    for (std::size_t i = 0; i < settings.cuts.size(); ++i) json << (i ? ", " : "") << settings.cuts[i];
    json << "]}";
    return json.str();
}

// The port of an address of /proc/net/tcp ("0100007F:9C4F"), or 0.
unsigned portOf(const std::string& address) {
    const std::size_t colon = address.rfind(':');
    // The digits after the last colon are hexadecimal: 9C4F gives 40015.
    return colon == std::string::npos ? 0 : static_cast<unsigned>(std::stoul(address.substr(colon + 1), nullptr, 16));
}

}  // namespace

double steadyNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::uint64_t PacedResponse::bytes() const {
    std::uint64_t total = 0;
    for (const auto& send : sends) total += send.second;
    return total;
}

PacedSite::PacedSite(const PacedSiteSettings& settings) {
    // The settings must be on disk before the child starts, since it gets only their path.
    writeFile(m_dir / "settings.json", settingsJson(settings));
    m_process = std::make_unique<ServerProcess>(
        std::vector<std::string>{"python3", std::string(KELVARIN_SOURCE_DIR) + "/tests/support/paced_site.py",
                                 m_dir / "settings.json", m_dir / "site.log", m_dir / "port"},
        m_dir / "output.log");
    // Looks every 20 ms for about 10 seconds at most, and gives up early when the child has ended.
    // The port then stays 0 and ready returns false.
    for (int waited = 0; waited < 10000 && m_port == 0 && m_process->running(); waited += 20) {
        const std::string port = readFile(m_dir / "port");
        if (!port.empty()) m_port = static_cast<unsigned short>(std::stoi(port));
        else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<PacedResponse> PacedSite::responses() const {
    std::vector<PacedResponse> found;
    std::istringstream log(readFile(m_dir / "site.log"));
    std::string line;
    while (std::getline(log, line)) {
        std::istringstream words(line);
        std::string kind, value;
        std::size_t conn = 0;
        double time = 0;
        if (!(words >> kind >> conn >> time >> value) || conn == 0) continue;
        // Responses are numbered from 1 and their lines may interleave, so the number, not the
        // line order, picks the entry. A number skipped so far leaves an entry with default
        // values.
        if (found.size() < conn) found.resize(conn);
        PacedResponse& response = found[conn - 1];
        if (kind == "request") {
            response.requested = time;
            response.range = value;
        } else if (kind == "send") {
            response.sends.emplace_back(time, std::stoull(value));
        } else if (kind == "end") {
            response.end = value;
        }
    }
    return found;
}

std::uint64_t PacedSite::bytesBetween(double from, double to) const {
    std::uint64_t total = 0;
    for (const PacedResponse& response : responses()) {
        for (const auto& send : response.sends) {
            // Open at the start and closed at the end, so adjoining spans count no send twice: one
            // at 2.0 belongs to (1, 2], not to (2, 3].
            if (send.first > from && send.first <= to) total += send.second;
        }
    }
    return total;
}

std::uint64_t PacedSite::bytesQueued() const {
    const std::string established = "01";
    std::uint64_t total = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string slot, local, remote, state, queues;
            if (!(words >> slot >> local >> remote >> state >> queues) || state != established) continue;
            const std::size_t colon = queues.find(':');
            if (colon == std::string::npos) continue;
            // The field is send queue, colon, receive queue, both in hexadecimal:
            // 00000400:00000000 means 1024 bytes to send. On loopback both ends of a connection
            // have a row; the site's row adds its send queue, the client's its receive queue.
            if (portOf(local) == m_port) total += std::stoull(queues.substr(0, colon), nullptr, 16);
            if (portOf(remote) == m_port) total += std::stoull(queues.substr(colon + 1), nullptr, 16);
        }
    }
    return total;
}

}  // namespace testsupport
