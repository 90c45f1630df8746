#include "net/body_framing.h"

#include "net/http_request.h"

#include <algorithm>

namespace {

// A chunk-size line, or a trailer line, is never this long from a server worth waiting for.
const std::size_t longestLine = 4096;

std::string trimmed(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

bool readDecimal(const std::string& text, std::uint64_t& value) {
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoull(text);
    return true;
}

}  // namespace

BodyFraming::BodyFraming(const HttpResponse& head, bool headRequest) {
    const int status = head.getStatus();
    if (headRequest || (status >= 100 && status < 200) || status == 204 || status == 304) {
        m_kind = Kind::None;
        m_state = State::Complete;
        return;
    }
    const std::string coding = toLower(trimmed(head.getField("transfer-encoding")));
    if (!coding.empty()) {
        // Only chunked alone is read; a body under another coding has no end we can find.
        m_kind = Kind::Chunked;
        if (coding != "chunked") m_state = State::Invalid;
        return;
    }
    if (!head.hasField("content-length")) return;
    // The parser keeps the last of repeated fields; a list of lengths reads as no number.
    if (!readDecimal(trimmed(head.getField("content-length")), m_left)) {
        m_state = State::Invalid;
        return;
    }
    m_kind = Kind::Length;
    if (m_left == 0) m_state = State::Complete;
}

BodyFraming::State BodyFraming::feed(const char* data, std::size_t size,
                                     const std::function<bool(const char*, std::size_t)>& out, std::size_t& consumed) {
    consumed = 0;
    if (m_state != State::Going) return m_state;
    if (m_kind == Kind::UntilClose || m_kind == Kind::Length) {
        const std::size_t taken =
            m_kind == Kind::UntilClose ? size : static_cast<std::size_t>(std::min<std::uint64_t>(m_left, size));
        consumed = taken;
        if (taken > 0 && !out(data, taken)) return m_state = State::Invalid;
        if (m_kind == Kind::Length && (m_left -= taken) == 0) m_state = State::Complete;
        return m_state;
    }
    consumed = feedChunked(data, size, out);
    return m_state;
}

BodyFraming::State BodyFraming::closed() {
    if (m_state == State::Going) m_state = m_kind == Kind::UntilClose ? State::Complete : State::Invalid;
    return m_state;
}

// Gathers a line up to its LF; true once it is whole (CR dropped).
bool BodyFraming::takeLine(const char* data, std::size_t size, std::size_t& at, std::string& line) {
    while (at < size) {
        const char byte = data[at++];
        if (byte == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        line += byte;
        if (line.size() > longestLine) {
            m_state = State::Invalid;
            return false;
        }
    }
    return false;
}

// "<hex size>[;extensions]": the size of the chunk to come; 0 starts the trailer.
bool BodyFraming::endSizeLine() {
    const std::string size = trimmed(m_line.substr(0, m_line.find(';')));
    m_line.clear();
    if (size.empty() || size.size() > 15 || size.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    m_left = std::stoull(size, nullptr, 16);
    m_chunk = m_left == 0 ? Chunk::Trailer : Chunk::Data;
    return true;
}

std::size_t BodyFraming::feedChunked(const char* data, std::size_t size,
                                     const std::function<bool(const char*, std::size_t)>& out) {
    std::size_t at = 0;
    while (at < size && m_state == State::Going) {
        switch (m_chunk) {
        case Chunk::SizeLine:
            if (takeLine(data, size, at, m_line) && !endSizeLine()) m_state = State::Invalid;
            break;
        case Chunk::Data: {
            const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(m_left, size - at));
            if (!out(data + at, taken)) m_state = State::Invalid;
            at += taken;
            m_left -= taken;
            if (m_left == 0) m_chunk = Chunk::DataEnd;
            break;
        }
        case Chunk::DataEnd:
            if (takeLine(data, size, at, m_line)) {
                if (!m_line.empty()) m_state = State::Invalid;
                m_chunk = Chunk::SizeLine;
            }
            break;
        case Chunk::Trailer:
            // Trailer fields are read past, not kept; the empty line ends the body.
            if (takeLine(data, size, at, m_line)) {
                if (m_line.empty()) m_state = State::Complete;
                m_line.clear();
            }
            break;
        }
    }
    return at;
}
