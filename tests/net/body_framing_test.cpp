// Where a body ends on a connection that may carry more: every framing, fed whole and a byte
// at a time.
#include "net/body_framing.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Callers pass the status line and fields, each ended by its own CRLF; the CRLF added here makes
// the empty line that ends a head.
HttpResponse headOf(const std::string& text) {
    HttpResponse head;
    head.parse(text + "\r\n");
    return head;
}

struct Fed {
    BodyFraming::State state;
    std::string body;
    std::size_t consumed = 0;
};

// Starts from the state the framing has before any byte, which is what settles "length zero": its
// input is empty, so the loop never runs and Complete must already stand. A length of "5, 5" must
// likewise be Invalid from the start, with nothing passed to the body.
Fed feed(const std::string& head, bool headRequest, const std::string& bytes, std::size_t piece, bool close) {
    BodyFraming framing(headOf(head), headRequest);
    Fed fed{framing.state(), "", 0};
    const auto out = [&fed](const char* data, std::size_t size) {
        fed.body.append(data, size);
        return true;
    };
    // The offset moves on by the piece size, not by what was consumed, so a framing that is still
    // Going has to use up each piece whole. Leaving Going stops the loop: with pieces of 7,
    // "helloHTTP/1.1" arrives as "helloHT", 5 bytes are consumed and the rest is never offered.
    for (std::size_t at = 0; at < bytes.size() && fed.state == BodyFraming::State::Going; at += piece) {
        std::size_t consumed = 0;
        fed.state = framing.feed(bytes.data() + at, std::min(piece, bytes.size() - at), out, consumed);
        fed.consumed += consumed;
    }
    // The verdict at close replaces the last one from feeding. A body without a length becomes
    // Complete only here, while "hel" out of 5 bytes becomes Invalid.
    if (close) fed.state = framing.closed();
    return fed;
}

}  // namespace

TEST(BodyFraming, EndsWhereTheHeadSays) {
    using State = BodyFraming::State;
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string chunked = ok + "Transfer-Encoding: chunked\r\n";
    const struct {
        const char* name;
        std::string head;
        bool headRequest;
        std::string bytes;
        bool close;
        State state;
        std::string body;
        // Bytes up to the end of the body, framing included. For the trailer case that is 10 for
        // the first chunk, 11 for the size line with its extension, 8 for " world" and its CRLF, 3
        // for the zero size, 10 for the trailer field and 2 for the empty line: 44, with "GET"
        // left over.
        std::size_t consumed;
    } cases[] = {
        {"length, then a next answer", ok + "Content-Length: 5\r\n", false, "helloHTTP/1.1", false, State::Complete, "hello", 5},
        {"length cut short", ok + "Content-Length: 5\r\n", false, "hel", true, State::Invalid, "hel", 3},
        {"length zero", ok + "Content-Length: 0\r\n", false, "", false, State::Complete, "", 0},
        {"length not a number", ok + "Content-Length: 5, 5\r\n", false, "hello", false, State::Invalid, "", 0},
        {"until close", ok, false, "all of it", true, State::Complete, "all of it", 9},
        {"HEAD owes no body", ok + "Content-Length: 9\r\n", true, "", false, State::Complete, "", 0},
        {"204 owes no body", "HTTP/1.1 204 No Content\r\n", false, "", false, State::Complete, "", 0},
        {"chunks, extensions, trailer", chunked, false,
         "5\r\nhello\r\n6;ext=\"a\"\r\n world\r\n0\r\nX-Sum: 1\r\n\r\nGET", false, State::Complete, "hello world", 44},
        {"upper-case hex size", chunked, false, "A\r\n0123456789\r\n0\r\n\r\n", false, State::Complete, "0123456789", 20},
        {"chunks cut short", chunked, false, "5\r\nhel", true, State::Invalid, "hel", 6},
        {"no last chunk", chunked, false, "5\r\nhello\r\n", true, State::Invalid, "hello", 10},
        {"size not hex", chunked, false, "zz\r\nhello\r\n", false, State::Invalid, "", 4},
        {"data longer than its size", chunked, false, "2\r\nhello\r\n0\r\n\r\n", false, State::Invalid, "he", 6},
        {"size past 60 bits", chunked, false, "1000000000000000\r\n", false, State::Invalid, "", 18},
        {"another coding", ok + "Transfer-Encoding: gzip\r\n", false, "abc", true, State::Invalid, "", 0},
        {"chunked wins over a length", chunked + "Content-Length: 100\r\n", false, "1\r\na\r\n0\r\n\r\n", false,
         State::Complete, "a", 11},
    };
    for (const auto& c : cases) {
        // Pieces of 1 split every CRLF, 7 cuts inside chunk data ("5\r\nhell"), and 4096 holds
        // each of these inputs whole; the result must not depend on the cuts.
        for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const Fed fed = feed(c.head, c.headRequest, c.bytes, piece, c.close);
            EXPECT_EQ(fed.state, c.state);
            EXPECT_EQ(fed.body, c.body);
            // The count matters only where a next answer could follow, so the figures in the
            // Invalid rows are not compared.
            if (c.state == State::Complete) {
                EXPECT_EQ(fed.consumed, c.consumed);
            }
        }
    }
}

TEST(BodyFraming, OnlyASelfEndingBodyLeavesTheConnectionUsable) {
    EXPECT_TRUE(BodyFraming(headOf("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n"), false).delimited());
    EXPECT_TRUE(BodyFraming(headOf("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"), false).delimited());
    EXPECT_FALSE(BodyFraming(headOf("HTTP/1.1 200 OK\r\n"), false).delimited());
}
