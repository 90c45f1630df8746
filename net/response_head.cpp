/*
 * Runs a byte-by-byte state machine over a response head. feed hands bytes to step, which moves
 * m_phase from the version token through the status to the header lines and sets m_state once the
 * head is complete or invalid. State lives in the members, so the head may be split between calls
 * at any byte. finish is for a text that ends early and settles the phase it stopped in.
 */
#include "net/response_head.h"

#include "net/http_request.h"

#include <cctype>
#include <limits>

namespace {

// White space as the "C" locale's stream extraction skips it.
bool isSpace(char byte) {
    return std::isspace(static_cast<unsigned char>(byte)) != 0;
}

bool isDigit(char byte) {
    return byte >= '0' && byte <= '9';
}

// The rest of the status line is skipped through its "\n", but never more than this.
const std::size_t statusRestLimit = 10000;

}  // namespace

std::size_t ResponseHeadScanner::feed(const char* data, std::size_t size) {
    std::size_t used = 0;
    while (used < size && m_state == State::Reading) {
        step(data[used]);
        ++used;
        // Raised after step, so inside step m_offset is the current byte's own position and
        // m_offset + 1 that of the next byte, counted over all calls.
        ++m_offset;
    }
    return used;
}

void ResponseHeadScanner::step(char byte) {
    switch (m_phase) {
    case Phase::SpaceBeforeToken:
        if (isSpace(byte)) return;
        m_phase = Phase::Token;
        // The byte that ends the white space is already the token's first, so it must be handled
        // in the same call; the later fallthroughs pass their byte on likewise.
        [[fallthrough]];
    case Phase::Token:
        if (isSpace(byte)) return endToken();
        if (m_token.size() < 8) m_token += byte;
        ++m_tokenLength;
        return;
    case Phase::SpaceBeforeStatus:
        if (isSpace(byte)) return;
        if (byte == '+' || byte == '-') {
            m_negative = byte == '-';
            m_phase = Phase::Sign;
            return;
        }
        [[fallthrough]];
    case Phase::Sign:
        if (!isDigit(byte)) {
            m_state = State::Invalid;
            return;
        }
        m_phase = Phase::Digits;
        [[fallthrough]];
    case Phase::Digits:
        if (isDigit(byte)) {
            addDigit(byte);
            return;
        }
        // The byte after the digits belongs to the rest of the line. In "200\n" it is the "\n"
        // itself, which starts the header lines at once.
        endDigits();
        if (m_state != State::Reading) return;
        [[fallthrough]];
    case Phase::StatusRest:
        ++m_restLength;
        if (byte == '\n' || m_restLength == statusRestLimit) startLines();
        return;
    case Phase::Lines:
        if (byte != '\n') {
            ++m_lineLength;
            return;
        }
        // The "\n" is not counted, so an empty line ended by "\r\n" has length 1.
        if (m_lineLength <= 2) {
            m_bodyBegin = m_offset + 1;
            m_state = State::Complete;
            return;
        }
        m_lineLength = 0;
        return;
    }
}

void ResponseHeadScanner::endToken() {
    // The length is tested first because the index operations need eight characters. A longer
    // token is judged by its first eight.
    bool valid = m_tokenLength >= 8 && m_token[6] == '.' && toLower(m_token.substr(0, 5)) == "http/" &&
                 isDigit(m_token[5]) && isDigit(m_token[7]);
    if (!valid) {
        m_state = State::Invalid;
        return;
    }
    m_majorVersion = static_cast<unsigned int>(m_token[5] - '0');
    m_minorVersion = static_cast<unsigned int>(m_token[7] - '0');
    m_phase = Phase::SpaceBeforeStatus;
}

void ResponseHeadScanner::addDigit(char digit) {
    if (m_statusOverflow) return;
    // A negative status may reach one further, to -2147483648, as a 32-bit integer can.
    const std::int64_t limit = std::int64_t(std::numeric_limits<std::int32_t>::max()) + (m_negative ? 1 : 0);
    m_status = m_status * 10 + (digit - '0');
    // Later digits are ignored once this is set, so the 64-bit m_status cannot overflow however
    // many follow.
    if (m_status > limit) m_statusOverflow = true;
}

void ResponseHeadScanner::endDigits() {
    // A status beyond the 32-bit range cannot be read as a number.
    if (m_statusOverflow) {
        m_state = State::Invalid;
        return;
    }
    if (m_negative) m_status = -m_status;
    m_phase = Phase::StatusRest;
}

void ResponseHeadScanner::startLines() {
    m_phase = Phase::Lines;
    m_lineLength = 0;
    m_headerBegin = m_offset + 1;
}

void ResponseHeadScanner::finish() {
    if (m_state != State::Reading) return;
    switch (m_phase) {
    case Phase::Token:
        endToken();
        // A valid token leaves the state at Reading, but a text ending here has no status and is
        // still refused.
        if (m_state == State::Reading) m_state = State::Invalid;  // no status after the token
        return;
    case Phase::Digits:
        endDigits();
        if (m_state == State::Invalid) return;
        // The text ended before a header line, so headers and body both begin at its end and are
        // empty.
        m_headerBegin = m_offset;
        break;
    case Phase::StatusRest:
        m_headerBegin = m_offset;
        break;
    case Phase::Lines:
        break;
    default:
        m_state = State::Invalid;  // no token, or no digits after it
        return;
    }
    m_bodyBegin = m_offset;
    m_state = State::Complete;
}
