// Finds where the head of a raw HTTP response ends while its bytes are still arriving, so that a
// streamed body can be told apart from the status line and header lines.
//
// The scanner reads exactly as HttpResponse::parse does: optional white space, the version
// token, white space, a signed decimal status, the rest of the status line (through the first
// "\n", at most 10000 bytes), then header lines up to the first "\n"-ended line of 2 bytes or
// fewer. Once it reports the head complete, parse() of those head bytes gives the same status
// and fields as parse() of the whole response would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ResponseHeadScanner {
public:
    enum class State { Reading, Complete, Invalid };

    // Consumes bytes up to the end of the head; returns how many of them belong to the head
    // (all of them while the head goes on). Does nothing once Complete or Invalid.
    std::size_t feed(const char* data, std::size_t size);
    // The text has ended: a token or status cut off by the end counts as read, as a stream
    // extraction at its end would take it. A head that was still Reading ends at the text's end.
    void finish();

    State state() const { return m_state; }
    // Offset of the first header line (valid once the status has been read).
    std::size_t headerBegin() const { return m_headerBegin; }
    // Offset of the first body byte (valid when Complete).
    std::size_t bodyBegin() const { return m_bodyBegin; }
    unsigned int majorVersion() const { return m_majorVersion; }
    unsigned int minorVersion() const { return m_minorVersion; }
    int status() const { return static_cast<int>(m_status); }

private:
    enum class Phase { SpaceBeforeToken, Token, SpaceBeforeStatus, Sign, Digits, StatusRest, Lines };

    void step(char byte);
    void endToken();
    void addDigit(char digit);
    void endDigits();
    void startLines();

    Phase m_phase = Phase::SpaceBeforeToken;
    State m_state = State::Reading;
    std::string m_token;  // its first 8 bytes; the rest only count
    std::size_t m_tokenLength = 0;
    bool m_negative = false;
    std::int64_t m_status = 0;
    bool m_statusOverflow = false;
    std::size_t m_restLength = 0;
    std::size_t m_lineLength = 0;
    std::size_t m_offset = 0;
    std::size_t m_headerBegin = 0;
    std::size_t m_bodyBegin = 0;
    unsigned int m_majorVersion = 0;
    unsigned int m_minorVersion = 0;
};
