// Response parsing: the parse rules on raw texts, the same texts cut at every byte as the
// streaming path meets them, and a few delivered by a loopback server.
#include "net/http_client.h"
#include "net/response_head.h"

#include "tests/support/script_server.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <map>

using testsupport::ScriptServer;
using Fields = std::map<std::string, std::string>;

namespace {

// One raw text with the outcome both parse tests expect, so each row is checked parsed whole and
// cut at every byte.
struct ParseCase {
    const char* name;
    std::string text;
    int status;
    // Both are 0 in the rows with status 1000, even for "HTTP/1.0 OK", where the version itself is
    // readable.
    unsigned int major, minor;
    // Keys are lower case and limited to the names fieldsOf() asks for.
    Fields fields;
    std::string body;
};

const ParseCase parseCases[] = {
    {"ok_with_length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", 200, 1, 1, {{"content-length", "3"}}, "abc"},
    {"not_found_empty_body", "HTTP/1.0 404 Not Found\r\n\r\n", 404, 1, 0, {}, ""},
    {"token_too_short", "HTTP/1.\r\n\r\n", 1000, 0, 0, {}, ""},
    {"token_without_dot", "HTTP/1-0 200 OK\r\n\r\nx", 1000, 0, 0, {}, ""},
    {"token_not_http", "HTTX/1.0 200 OK\r\n\r\nx", 1000, 0, 0, {}, ""},
    {"token_version_not_digits", "HTTP/a.0 200 OK\r\n\r\nx", 1000, 0, 0, {}, ""},
    {"token_any_case", "hTtP/1.0 200 OK\r\n\r\nx", 200, 1, 0, {}, "x"},
    {"empty", "", 1000, 0, 0, {}, ""},
    {"only_space", " \r\n\r\n", 1000, 0, 0, {}, ""},
    {"garbage", "<html>garbage</html>\r\n\r\n", 1000, 0, 0, {}, ""},
    {"status_not_a_number", "HTTP/1.0 OK\r\n\r\nx", 1000, 0, 0, {}, ""},
    {"status_too_large", "HTTP/1.0 99999999999 Big\r\n\r\nx", 1000, 0, 0, {}, ""},
    {"status_any_number", "HTTP/1.0 -7 Odd\r\n\r\nx", -7, 1, 0, {}, "x"},
    {"status_line_only", "HTTP/1.0 500", 500, 1, 0, {}, ""},
    {"leading_blank_lines", "\r\n HTTP/1.0 200 OK\r\nA: 1\r\n\r\nx", 200, 1, 0, {{"a", "1"}}, "x"},
    {"line_without_separator_skipped", "HTTP/1.0 200 OK\r\nBroken:nospace\r\nA: b\r\nSET: 1\r\nset: 2\r\n\r\nbody",
     200, 1, 0, {{"a", "b"}, {"set", "2"}}, "body"},
    {"short_line_ends_head", "HTTP/1.0 200 OK\r\nA: 1\r\nxy\nB: 2\r\n\r\n", 200, 1, 0, {{"a", "1"}}, "B: 2\r\n\r\n"},
    {"body_longer_than_length_keeps_line_feed", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nabcdef\n", 200, 1, 0,
     {{"content-length", "2"}}, "abcdef\n"},
    {"value_keeps_inner_colons", "HTTP/1.0 302 Found\r\nLocation: http://x: y\r\n\n", 302, 1, 0,
     {{"location", "http://x: y"}}, ""},
    {"head_cut_short", "HTTP/1.0 200 OK\r\nA: 1\r\nB: tw", 200, 1, 0, {{"a", "1"}, {"b", "tw"}}, ""},
};

// Looks up a fixed list of names. A row expecting a field outside the list would fail, and a stray
// field outside it would go unseen. "broken" is listed though no row expects it, so a line wrongly
// taken as a field shows up.
Fields fieldsOf(const HttpResponse& response) {
    Fields fields;
    for (const char* name : {"content-length", "a", "b", "set", "location", "broken"}) {
        // An absent field stays out of the map, which keeps it distinct from one with an empty
        // value.
        if (response.hasField(name)) fields[name] = response.getField(name);
    }
    return fields;
}

// The body comes separately because the cut test parses the head alone and takes the body from the
// rest of the text.
void expectMatches(const HttpResponse& response, const ParseCase& c, const std::string& body) {
    EXPECT_EQ(response.getStatus(), c.status);
    EXPECT_EQ(response.getMajorHttpVersion(), c.major);
    EXPECT_EQ(response.getMinorHttpVersion(), c.minor);
    EXPECT_EQ(fieldsOf(response), c.fields);
    EXPECT_EQ(body, c.body);
}

}  // namespace

TEST(HttpResponseParse, Cases) {
    for (const ParseCase& c : parseCases) {
        SCOPED_TRACE(c.name);
        HttpResponse response;
        response.parse(c.text);
        expectMatches(response, c, response.getBody());
    }
}

// The streaming path decides where the body starts while bytes still arrive; wherever a
// receive happens to cut the text, the head must parse as the whole text does.
TEST(HttpResponseParse, HeadFoundAtEveryCut) {
    for (const ParseCase& c : parseCases) {
        // Both ends are included, so either piece can be empty: the 12 characters of "HTTP/1.0
        // 500" give 13 cuts.
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
            ResponseHeadScanner scanner;
            std::string head;
            std::size_t used = scanner.feed(c.text.data(), cut);
            head.append(c.text, 0, used);
            // Fewer bytes used than given means the head ended inside the first piece. With
            // ok_with_length, whose head is 38 of 41 bytes, a cut at 40 uses 38 and skips this
            // feed. A cut at 38 uses all 38, and this feed must then take nothing.
            if (used == cut) head.append(c.text, cut, scanner.feed(c.text.data() + cut, c.text.size() - cut));
            // Rows such as "HTTP/1.0 500" end without a blank line, so only the end of input can
            // complete their head.
            scanner.finish();
            // An invalid text has no body start to compare, so the state is the whole check.
            if (c.status == HttpResponse::InvalidResponse) {
                EXPECT_EQ(scanner.state(), ResponseHeadScanner::State::Invalid);
                continue;
            }
            ASSERT_EQ(scanner.state(), ResponseHeadScanner::State::Complete);
            HttpResponse response;
            response.parse(head);
            EXPECT_EQ(response.getBody(), "");
            // A head one byte too long or too short shifts this remainder and fails the body
            // comparison.
            expectMatches(response, c, c.text.substr(head.size()));
        }
    }
}

TEST(HttpResponseOverNetwork, RepliesAsTheyArrive) {
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
    // Guards the 41 in the rows below: 17 for the status line, 19 for the length field, 2 for the
    // blank line, 3 for the body.
    ASSERT_EQ(ok.size(), 41u);
    struct Case {
        const char* name;
        testsupport::ScriptedReply reply;
        int status;
        std::string body;
        // Counts head and body bytes as they arrived, including those of an answer that is then
        // rejected.
        std::uint32_t received;
    };
    const Case cases[] = {
        {"whole", testsupport::rawReply(ok), 200, "abc", 41},
        {"byte_by_byte", testsupport::piecesReply(ok, 1, 2), 200, "abc", 41},
        {"closed_before_a_byte", testsupport::closeReply(), 1000, "", 0},
        {"garbage", testsupport::rawReply("\x01\x02garbage\r\n\r\nmore"), 1000, "", 17},
        // A body that ends before its content-length is no answer; the counter still counts it.
        {"cut_in_the_body", testsupport::rawReply("HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nabc"), 1000, "", 41},
        {"cut_in_the_body_of_an_error", testsupport::rawReply("HTTP/1.0 404 No\r\nContent-Length: 9\r\n\r\nabc"), 1000,
         "", 41},
        {"longer_than_its_length", testsupport::rawReply("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nabc"), 200, "abc",
         41},
        {"length_not_a_number", testsupport::rawReply("HTTP/1.0 200 OK\r\nContent-Length: x9\r\n\r\nabc"), 200, "abc",
         42},
        // These statuses never carry a body, whatever the length field says.
        {"not_modified", testsupport::rawReply("HTTP/1.0 304 Not Modified\r\nContent-Length: 9\r\n\r\n"), 304, "", 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer server;
        server.route("/x", c.reply);
        // A new client for each case keeps the received count to that one exchange.
        HttpClient client("http://127.0.0.1", server.port());
        testsupport::StdoutCapture capture;
        HttpResponse response = client.sendRequest(HttpRequest("/x"));
        capture.text();
        EXPECT_EQ(response.getStatus(), c.status);
        EXPECT_EQ(response.getBody(), c.body);
        EXPECT_EQ(client.getBytesReceived(), c.received);
    }
}

// A HEAD answer's length is that of the body a GET would have: no body is owed.
TEST(HttpResponseOverNetwork, HeadAnswerOwesNoBody) {
    ScriptServer server;
    server.route("/x", testsupport::rawReply("HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\n"));
    HttpClient client("http://127.0.0.1", server.port());
    testsupport::StdoutCapture capture;
    HttpResponse response = client.sendRequest(HttpRequest("/x", HttpRequest::Head));
    // None of the 9 announced bytes arrive, yet the status stands; the same shortfall on a GET
    // gives 1000.
    EXPECT_EQ(response.getStatus(), 200);
    EXPECT_EQ(response.getField("content-length"), "9");
}
