// The version check against a scripted loopback update server, with the data folder in a
// temporary folder (on Windows, where no variable moves it, the roaming folder's own).
#include "update/version_check.h"

#include "install/data_folder.h"
#include "update/update_query.h"

#include "tests/support/script_server.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>

using testsupport::ScriptedReply;
using testsupport::ScriptServer;
using testsupport::httpReply;

namespace {

// Written out in full because PathsOfTheFourActions compares updateQuery's result with it and the
// other tests route their scripted replies by it. A change in the query's form therefore fails
// here first.
const std::string md5Query = "/kelvarin/update.php?action=md5&type=win_lite";
const std::string textQuery = "/kelvarin/update.php?action=text";

// check() asks the server at m_port and leaves the outcome in m_result. The data folder has to be
// known before a version can be written, so SetUp settles it first.
class VersionCheck : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // Made here, so that no check below logs its making.
            testsupport::StdoutCapture quiet;
            m_folder = getDataFolder();
            // Anything printed by getDataFolder() is taken as the sign that it created the folder.
            // TearDown then deletes the whole folder only in that case, so a roaming folder that
            // was already there stays.
            m_madeFolder = !quiet.text().empty();
        }
        // The folder may have existed before the test, and a version file left in it would turn
        // the missing-file tests into file-present ones.
        removeVersion();
        pointAt(m_server.port());
    }

    void TearDown() override {
        removeVersion();
        // With an error code to fill, remove_all reports a failed deletion there instead of
        // throwing out of TearDown.
        std::error_code ignored;
        if (m_madeFolder) std::filesystem::remove_all(m_folder, ignored);
    }

    // Affects the next check() only; a test that starts its own server must call this before
    // checking.
    void pointAt(unsigned short port) { m_port = port; }

    std::string versionFile() const { return m_folder + "version.md5"; }
    void writeVersion(const std::string& bytes) { testsupport::writeFile(versionFile(), bytes); }
    void removeVersion() { std::remove(versionFile().c_str()); }

    // Runs the check into m_result; returns its log with every failure's reason as "*", which
    // is the system's own text.
    std::string check() {
        testsupport::StdoutCapture capture;
        // The whole result is replaced, so fields from an earlier check in the same test cannot
        // satisfy a later expectation.
        m_result = checkVersion(UpdateServer{"http://127.0.0.1", m_port, "win_lite"}, UpdatePlaces{m_folder, ""});
        // The connection's own line names a port of the moment; the check's lines are read here.
        const std::string log = std::regex_replace(capture.text(), std::regex("Connected to [^\n]*\n"), "");
        return std::regex_replace(log, std::regex("\treason: [^\n]*\n"), "\treason: *\n");
    }

    // Declaration order matters: m_home must exist before the next two members take its path. All
    // three are built before SetUp runs, so getDataFolder() already sees the changed environment.
    testsupport::TempDir m_home;
    testsupport::ScopedEnv m_dataHome{"XDG_DATA_HOME", m_home.path().c_str()};
    testsupport::ScopedEnv m_temp{"TMPDIR", m_home.path().c_str()};
    ScriptServer m_server;
    unsigned short m_port = 0;
    VersionCheckResult m_result;
    std::string m_folder;  // ends in the separator
    bool m_madeFolder = false;
};

}  // namespace

TEST(UpdateQuery, PathsOfTheFourActions) {
    EXPECT_EQ(updateQuery(UpdateAction::Md5, "win_lite"), md5Query);
    // The type is passed but does not appear in the text query, unlike in the other three.
    EXPECT_EQ(updateQuery(UpdateAction::Text, "win_lite"), textQuery);
    EXPECT_EQ(updateQuery(UpdateAction::Size, "win_lite"), "/kelvarin/update.php?action=size&type=win_lite");
    EXPECT_EQ(updateQuery(UpdateAction::File, "osx_full"), "/kelvarin/update.php?action=file&type=osx_full");
}

TEST_F(VersionCheck, ResultsByCase) {
    struct Case {
        const char* name;
        // No value means no file, which is not the same as an empty file: the first costs two md5
        // queries, the second one.
        std::optional<std::string> localVersion;
        std::vector<ScriptedReply> md5Replies;  // query A (when the file is missing), then B
        // True in each row without a local file, even when both queries fail, and true whenever a
        // query fails, even if the failing answer's body equals the local version.
        bool updateAvailable;
        // The latest failure wins, and a later success does not clear it: 404 then garbage gives
        // 1000, while 404 then a good answer still gives 404.
        std::string httpErrorText;
        // The last query's answer if it succeeded, otherwise the local string. With no file, "abc"
        // then 503 leaves it empty: the first query's answer is not used as a fallback.
        std::string versionHash;
    };
    const Case cases[] = {
        {"present_same", "abc", {httpReply(200, "abc")}, false, "", "abc"},
        {"present_other_case_sensitive", "ABC", {httpReply(200, "abc")}, true, "", "abc"},
        {"present_query_fails", "abc", {httpReply(500, "abc")}, true, "HTTP ERROR 500", "abc"},
        // A proxy that wants credentials it was not given (or refused them) says so on the screen.
        {"proxy_wants_credentials", "abc", {httpReply(407, "")}, true, "PROXY AUTH", "abc"},
        {"missing_both_answer", std::nullopt, {httpReply(200, "abc"), httpReply(200, "abc")}, true, "", "abc"},
        {"missing_first_fails", std::nullopt, {httpReply(404, ""), httpReply(200, "abc")}, true, "HTTP ERROR 404", "abc"},
        {"missing_second_fails", std::nullopt, {httpReply(200, "abc"), httpReply(503, "")}, true, "HTTP ERROR 503", ""},
        {"missing_both_fail", std::nullopt, {httpReply(404, ""), testsupport::rawReply("garbage")}, true,
         "HTTP ERROR 1000", ""},
        {"missing_empty_server_string", std::nullopt, {httpReply(200, ""), httpReply(200, "")}, true, "", ""},
        // A version cut off before its content-length is no version at all.
        {"present_answer_cut_short", "abc",
         {testsupport::rawReply("HTTP/1.0 200 OK\r\nContent-Length: 32\r\n\r\n9e107d9d372b")}, true,
         "HTTP ERROR 1000", "abc"},
        {"trailing_line_feed_differs", "abc\n", {httpReply(200, "abc")}, true, "", "abc"},
        // An answer written by echo or a Windows editor: its one line end is not the version's.
        {"answer_with_line_feed_same", "abc", {httpReply(200, "abc\n")}, false, "", "abc"},
        {"answer_with_crlf_same", "abc", {httpReply(200, "abc\r\n")}, false, "", "abc"},
        {"answer_with_two_line_ends_differs", "abc", {httpReply(200, "abc\n\n")}, true, "", "abc\n"},
        {"empty_file_differs", "", {httpReply(200, "abc")}, true, "", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        removeVersion();
        if (c.localVersion) writeVersion(*c.localVersion);
        // A fresh server for each case starts its request counts at zero and holds no replies left
        // over from the case before.
        ScriptServer server;
        pointAt(server.port());
        server.route(md5Query, c.md5Replies);
        server.route(textQuery, httpReply(200, "text of " + std::string(c.name)));

        check();

        EXPECT_EQ(m_result.updateAvailable, c.updateAvailable);
        EXPECT_EQ(m_result.httpErrorText, c.httpErrorText);
        EXPECT_EQ(m_result.versionHash, c.versionHash);
        // The text is fetched once and accepted however the md5 queries went.
        EXPECT_TRUE(m_result.textAnswered);
        EXPECT_EQ(m_result.updateText, "text of " + std::string(c.name));
        EXPECT_EQ(server.requestCount(md5Query), c.localVersion ? 1u : 2u);
        EXPECT_EQ(server.requestCount(textQuery), 1u);
    }
}

TEST_F(VersionCheck, LogOfAMatchingVersion) {
    writeVersion("abc");
    m_server.route(md5Query, httpReply(200, "abc"));
    m_server.route(textQuery, httpReply(200, "News"));
    std::string out = check();

    // Stops the test here if a request is missing, since the next lines index the first two. The
    // md5 query comes before the text query.
    ASSERT_EQ(m_server.requestCount(), 2u);
    const std::size_t md5Length = m_server.requests()[0].size();
    const std::size_t textLength = m_server.requests()[1].size();
    // The file's bytes are logged as decimal numbers, a to c being 97 to 99, and -1 marks the end
    // of the read. The sent sizes come from the requests the server received, so they are not
    // fixed numbers.
    EXPECT_EQ(out, "retryHttp()\n"
                   "97 98 99 -1 \n"
                   "MD5 from file: abc\n"
                   "\tlength: 3\n"
                   "m_bytesSent: " + std::to_string(md5Length) + "\n"
                   "MD5 from site: abc\n"
                   "\tlength: 3\n"
                   "DON'T UPDATE: MD5 MATCH\n"
                   "m_bytesSent: " + std::to_string(textLength) + "\n");
}

TEST_F(VersionCheck, LogOfAMissingFileAndAnEmptyServerString) {
    m_server.route(md5Query, httpReply(200, ""));
    std::string out = check();
    const std::size_t md5Length = m_server.requests()[0].size();
    const std::string sent = "m_bytesSent: " + std::to_string(md5Length) + "\n";
    // Cutting at the last m_bytesSent drops the text query's part of the log. Both md5 queries are
    // the same request, so one length serves for both lines.
    EXPECT_EQ(out.substr(0, out.rfind("m_bytesSent")),
              "retryHttp()\n"
              "      UPDATE: MD5 FILE NONEXISTANT\n" + sent +
              "MD5 from file: \n"
              "\tlength: 0\n" + sent +
              "MD5 from site: \n"
              "\tlength: 0\n"
              "DON'T UPDATE: MD5 MATCH\n");
    // The log reports a match because both strings are empty, yet the missing file alone keeps the
    // update on offer.
    EXPECT_TRUE(m_result.updateAvailable);
}

TEST_F(VersionCheck, FileBytesAsReadAndKept) {
    struct Case {
        std::string file;
        std::string printed;
        std::string kept;
    };
    // Bytes print as signed values: 0xC8 is 200 - 256 = -56, and 0xFF prints -1 like the end mark,
    // though reading goes on to the 99 after it. Zero and negative bytes are not kept, a line feed
    // is. The explicit length 6 carries the string past its zero byte, and the split literal stops
    // the hex escape from swallowing the c.
    const Case cases[] = {
        {"abc\n", "97 98 99 10 -1 \n", "abc\n"},
        {"", "-1 \n", ""},
        {std::string("a\0b\xC8\xFF" "c", 6), "97 0 98 -56 -1 99 -1 \n", "abc"},
    };
    m_server.route(md5Query, testsupport::closeReply());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        writeVersion(c.file);
        std::string out = check();
        EXPECT_EQ(out.substr(0, out.find("MD5 from file")), "retryHttp()\n" + c.printed);
        // The logged length counts the kept bytes: the six-byte file gives 3.
        EXPECT_NE(out.find("MD5 from file: " + c.kept + "\n\tlength: " + std::to_string(c.kept.size()) + "\n"),
                  std::string::npos);
        EXPECT_EQ(m_result.versionHash, c.kept);  // the failed query keeps the local string
        EXPECT_EQ(m_result.httpErrorText, "HTTP ERROR 1000");
    }
}

TEST_F(VersionCheck, ServerDown) {
    unsigned short port = 0;
    {
        // Starting a server and destroying it at the end of the scope yields a port on which
        // nothing listens any more.
        ScriptServer gone;
        port = gone.port();
    }
    pointAt(port);
    std::string out = check();
    // Three failures: the two md5 queries of a missing file, each followed by "Error yo", then the
    // text query, which logs its reason alone.
    EXPECT_EQ(out, "retryHttp()\n"
                   "      UPDATE: MD5 FILE NONEXISTANT\n"
                   "\treason: *\n"
                   "Error yo\n"
                   "MD5 from file: \n"
                   "\tlength: 0\n"
                   "\treason: *\n"
                   "Error yo\n"
                   "\treason: *\n");
    // 1001 stands for a connection that was never made; an answer that came but could not be used
    // gives 1000.
    EXPECT_EQ(m_result.httpErrorText, "HTTP ERROR 1001");
    EXPECT_TRUE(m_result.updateAvailable);
    EXPECT_EQ(m_result.versionHash, "");
    EXPECT_FALSE(m_result.textAnswered);
}

TEST_F(VersionCheck, OnlyATextAnsweredWith200IsTaken) {
    writeVersion("abc");
    m_server.route(md5Query, httpReply(200, "abc"));
    // The replies are used up in order, one per check: a good text, an error status whose body
    // must not be taken, and a closed connection.
    m_server.route(textQuery, {httpReply(200, "First #news"), httpReply(500, "oops"), testsupport::closeReply()});
    check();
    EXPECT_TRUE(m_result.textAnswered);
    EXPECT_EQ(m_result.updateText, "First #news");
    check();
    EXPECT_FALSE(m_result.textAnswered);
    check();
    EXPECT_FALSE(m_result.textAnswered);
    EXPECT_EQ(m_server.requestCount(textQuery), 3u);
}

TEST_F(VersionCheck, OversizedAnswerIsAnInvalidResponse) {
    writeVersion("abc");
    // The head gives no Content-Length, so nothing in the answer says where the body ends, and the
    // check has to give up on its size. It then counts as a failed query, which leaves the local
    // version in versionHash.
    m_server.route(md5Query, testsupport::endlessReply("HTTP/1.0 200 OK\r\n\r\n", std::string(64 * 1024, '7')));
    check();
    EXPECT_EQ(m_result.httpErrorText, "HTTP ERROR 1000");
    EXPECT_EQ(m_result.versionHash, "abc");
}
