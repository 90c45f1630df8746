/*
 * Answers a client from memory instead of from sockets. ScriptedTransport::open looks up the
 * answer for a URL and hands out a ScriptedChannel, which plays its own copy of that answer and
 * reports each send back through record. The transport's mutex guards the answers, the connection
 * list and the byte count, so the test can read them while clients run.
 */
#include "tests/support/scripted_transport.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace testsupport {

ScriptedAnswer scriptedBytes(const std::string& bytes) {
    ScriptedAnswer answer;
    answer.pieces.push_back(bytes);
    return answer;
}

ScriptedAnswer scriptedReply(int status, const std::string& body, const std::string& location) {
    std::string head = "HTTP/1.0 " + std::to_string(status) + " Scripted\r\n";
    if (!location.empty()) head += "Location: " + location + "\r\n";
    return scriptedBytes(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

ScriptedAnswer scriptedStall(const std::string& bytes) {
    ScriptedAnswer answer = scriptedBytes(bytes);
    answer.stallAtEnd = true;
    return answer;
}

// Plays one answer to the client and records what the client sends.
class ScriptedChannel : public ByteChannel {
public:
    // Holds a reference to the transport, which must therefore outlive the channel. The answer is
    // copied, so scripting the URL anew does not change a connection already open.
    ScriptedChannel(ScriptedTransport& transport, std::size_t index, const ScriptedAnswer& answer)
        : m_transport(transport), m_index(index), m_answer(answer) {}

    sf::Socket::Status send(const char* data, std::size_t size) override {
        m_transport.record(m_index, data, size);
        return sf::Socket::Done;
    }

    // Returns true only when the connection has closed; false with received at 0 means that
    // nothing came in time.
    bool receive(char* buffer, std::size_t size, sf::Time wait, std::size_t& received) override {
        received = 0;
        if (m_piece < m_answer.pieces.size()) {
            const std::string& piece = m_answer.pieces[m_piece];
            // A receive does not reach into the next piece: a 6-byte piece read with size 4 gives
            // 4 bytes, then 2.
            received = std::min(size, piece.size() - m_offset);
            std::memcpy(buffer, piece.data() + m_offset, received);
            m_offset += received;
            if (m_offset == piece.size()) {
                ++m_piece;
                m_offset = 0;
            }
            return false;
        }
        if (!m_answer.stallAtEnd) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(wait.asMicroseconds()));
        return false;
    }

private:
    ScriptedTransport& m_transport;
    std::size_t m_index;
    ScriptedAnswer m_answer;
    std::size_t m_piece = 0;
    std::size_t m_offset = 0;
};

void ScriptedTransport::answer(const std::string& url, const ScriptedAnswer& answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers[url] = answer;
}

Connection ScriptedTransport::open(const RequestTarget& target, const ConnectOptions&) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string url = urlOf(target);
    // Noted before the lookup, so refused connections appear in connections() and urls() as well.
    m_connections.push_back({target, ""});
    auto found = m_answers.find(url);
    if (found == m_answers.end()) return {platform::failure("nothing answers at " + url), nullptr};
    if (!found->second.refusal.empty()) return {platform::failure(found->second.refusal), nullptr};
    return {platform::success(), std::make_unique<ScriptedChannel>(*this, m_connections.size() - 1, found->second)};
}

int ScriptedTransport::bytesSent() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytesSent;
}

std::vector<ScriptedConnection> ScriptedTransport::connections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

// Takes no lock itself, because connections() does and the mutex is not recursive.
std::vector<std::string> ScriptedTransport::urls() const {
    std::vector<std::string> urls;
    for (const ScriptedConnection& connection : connections()) urls.push_back(urlOf(connection.target));
    return urls;
}

// The connection is named by its index, which stays right when the vector grows and moves its
// elements.
void ScriptedTransport::record(std::size_t connection, const char* data, std::size_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections[connection].sent.append(data, size);
    m_bytesSent += static_cast<int>(size);
}

}  // namespace testsupport
