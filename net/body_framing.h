// Where a response's body ends on a connection that may carry another response after it: at
// its Content-Length, at the last chunk of the chunked transfer coding (decoded here), at once
// for an answer that owes no body, or at the connection's close when the head says neither.
// Only a body that ends by itself leaves the connection fit for the next request.
#pragma once

#include "net/http_response.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class BodyFraming {
public:
    enum class State { Going, Complete, Invalid };

    // The framing of the answer to a request (headRequest: it was a HEAD): no body for HEAD,
    // 1xx, 204 and 304; chunked when Transfer-Encoding ends in "chunked"; else Content-Length
    // when it is a decimal number; else until the close. Two different lengths, or a transfer
    // coding other than chunked, read as Invalid: the body's end is unknown.
    BodyFraming(const HttpResponse& head, bool headRequest);

    // Takes the bytes that follow the head, as they arrive, and hands the body's bytes (decoded)
    // to out; consumed is how many of the bytes belonged to this response (the rest would be
    // a next response's, which a kept connection must not carry). out returning false ends it
    // as Invalid.
    State feed(const char* data, std::size_t size, const std::function<bool(const char*, std::size_t)>& out,
               std::size_t& consumed);
    // The connection closed: a body that runs until the close is complete, any other not.
    State closed();

    State state() const { return m_state; }
    // Whether the body ends without the connection's close.
    bool delimited() const { return m_kind != Kind::UntilClose; }

private:
    enum class Kind { None, Length, Chunked, UntilClose };
    enum class Chunk { SizeLine, Data, DataEnd, Trailer };

    std::size_t feedChunked(const char* data, std::size_t size, const std::function<bool(const char*, std::size_t)>& out);
    bool takeLine(const char* data, std::size_t size, std::size_t& at, std::string& line);
    bool endSizeLine();

    Kind m_kind = Kind::UntilClose;
    State m_state = State::Going;
    std::uint64_t m_left = 0;  // Length: body bytes to come; Chunked: bytes of the chunk to come
    Chunk m_chunk = Chunk::SizeLine;
    std::string m_line;  // a chunk-size or trailer line so far
};
