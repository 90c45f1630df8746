// Signed releases through the real version check and worker, against a scripted server on
// loopback: a good release installs and is kept as release.txt; every attack ends with the data
// folder byte-identical to before, the installed game in place.
#include "install/digest.h"
#include "tests/support/game_package.h"
#include "tests/support/release_signing.h"
#include "tests/support/script_server.h"
#include "tests/support/server_process.h"
#include "tests/support/test_support.h"
#include "tests/update/signed_releases.h"
#include "update/stream_digests.h"
#include "update/update_download.h"
#include "update/version_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

class SignedUpdate : public ::testing::Test {
protected:
    TempDir home, cache, scratch;
    ScopedEnv xdg{"XDG_DATA_HOME", home.path().c_str()};
    ScopedEnv cacheHome{"XDG_CACHE_HOME", cache.path().c_str()};
    ScriptServer server;
    SigningKey key;
    SigningKey stranger;
    Release installed = makeRelease(scratch, "installed");
    Release offered = makeRelease(scratch, "offered");

    std::string dataFolder() const { return home / "Kelvarin/"; }
    UpdateServer updateServer() const { return {"http://127.0.0.1", server.port(), "win_lite", {key.rawPublicKey()}}; }
    UpdatePlaces places() const { return {dataFolder(), cache / "Kelvarin/"}; }

    void SetUp() override { fs::create_directories(dataFolder()); }

    void serve(const Release& release, const std::string& record, const std::string& package) {
        server.route("/kelvarin/update.php?action=md5&type=win_lite", httpReply(200, release.version));
        server.route("/kelvarin/update.php?action=text", httpReply(200, "unsigned text"));
        server.route("/kelvarin/update.php?action=release&type=win_lite", httpReply(200, record));
        server.route(release.path(), httpReply(200, package));
    }

    using Run = UpdateRun;
    Run checkAndUpdate(std::chrono::milliseconds retrySecond = std::chrono::seconds(1)) {
        return testsupport::checkAndUpdate(updateServer(), places(), retrySecond);
    }

    // The installed release, signed at serial 5.
    void install() {
        installed.serial = 5;
        serve(installed, installed.signedBy(key), installed.zip);
        Run run = checkAndUpdate();
        ASSERT_TRUE(run.downloaded) << run.log;
        ASSERT_TRUE(run.outcome.ok) << run.log;
    }
};

}  // namespace

TEST_F(SignedUpdate, SignedReleaseInstallsAndIsKept) {
    ASSERT_NO_FATAL_FAILURE(install());
    offered.serial = 6;
    const std::string record = offered.signedBy(key);
    serve(offered, record, offered.zip);
    Run run = checkAndUpdate();
    EXPECT_EQ(run.check.updateText, "VERSION#SIGNED");  // the signed text, not the text query's
    ASSERT_TRUE(run.downloaded) << run.log;
    ASSERT_TRUE(run.outcome.ok) << run.log;
    EXPECT_EQ(readFile(dataFolder() + "release.txt"), record);
    EXPECT_EQ(readFile(dataFolder() + "version.md5"), offered.version);
    EXPECT_EQ(readFile(dataFolder() + gameName), "game of offered");
    EXPECT_EQ(fs::status(dataFolder() + gameName).permissions() & fs::perms::all, fs::perms(0755));

    Run next = checkAndUpdate();  // the next start finds nothing new
    EXPECT_FALSE(next.check.updateAvailable) << next.log;
    EXPECT_EQ(next.check.httpErrorText, "");
}

// The offered record is read and its signatures checked by the check alone: the plan, the range
// attempt and the fallback to the whole package carry the verified value. The installed record
// is read by the check (its serial) and judged by the plan, once each.
TEST_F(SignedUpdate, EachRecordIsReadAndCheckedOncePerUpdate) {
    ASSERT_NO_FATAL_FAILURE(install());
    offered.serial = 6;
    serve(offered, offered.signedBy(key), offered.zip);
    const RecordReadCounts before = recordReadCounts();
    Run run = checkAndUpdate();
    const RecordReadCounts after = recordReadCounts();
    ASSERT_TRUE(run.outcome.ok) << run.log;
    // Ranges were tried and the whole package fetched: every step that once read the text ran.
    EXPECT_NE(run.log.find("Fetching the whole package: the server answers a range with the whole file\n"),
              std::string::npos)
        << run.log;
    // The offered record once; the installed record and its second copy once each for the
    // rollback floor; the installed record once more where the plan compares the files.
    EXPECT_EQ(after.parses - before.parses, 4u);
    EXPECT_EQ(after.signatureChecks - before.signatureChecks, 4u);
}

TEST_F(SignedUpdate, AttacksLeaveTheInstalledGameAsItWas) {
    ASSERT_NO_FATAL_FAILURE(install());
    const std::map<std::string, std::string> before = folderContents(dataFolder());
    offered.serial = 6;
    struct Attack {
        const char* name;
        std::function<void(Release&)> change;  // on the offered release, before it is signed
        const SigningKey* signer;
        std::function<std::string(const Release&)> package;
        std::string refusal;  // what the check shows; empty: the check accepts and the worker fails
    };
    auto asPublished = [](const Release& r) { return r.zip; };
    auto keep = [](Release&) {};
    const Release other = makeRelease(scratch, "other");
    const Attack attacks[] = {
        {"flipped byte", keep, &key, [](const Release& r) { std::string z = r.zip; z[z.size() / 2] ^= 1; return z; }, ""},
        {"mix and match", keep, &key, [&other](const Release&) { return other.zip; }, ""},
        {"unknown key", keep, &stranger, asPublished, "BAD SIGNATURE"},
        {"another type", [](Release& r) { r.type = "osx_full"; }, &key, asPublished, "WRONG RELEASE TYPE"},
        {"rollback", [](Release& r) { r.serial = 4; }, &key, asPublished, "OLD RELEASE"},
        {"expired", [](Release& r) { r.expires = "2001-01-01T00:00:00Z"; }, &key, asPublished, "EXPIRED RELEASE"},
        {"longer than its size", keep, &key, [](const Release& r) { return r.zip + "trailing bytes"; }, ""},
        {"entry hash differs", [](Release& r) { r.entries = recordEntryLine("game of other", "755", gameName) +
                                                            recordEntryLine(std::string(5000, 'o'), "644", "levels/one.lvl"); },
         &key, asPublished, ""},
        {"entry not in the record", [](Release& r) { r.entries = recordEntryLine("game of offered", "755", gameName); },
         &key, asPublished, ""},
        {"entry missing from the package",
         [](Release& r) { r.entries += recordEntryLine("saved", "644", "save.dat"); }, &key, asPublished, ""},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        Release release = offered;
        attack.change(release);
        serve(release, release.signedBy(*attack.signer), attack.package(release));
        Run run = checkAndUpdate();
        if (attack.refusal.empty()) {
            EXPECT_TRUE(run.downloaded) << run.log;
            EXPECT_FALSE(run.outcome.ok) << run.log;
        } else {
            EXPECT_FALSE(run.downloaded) << run.log;
            EXPECT_EQ(run.check.httpErrorText, attack.refusal) << run.log;
            EXPECT_NE(run.log.find("Release record refused: " + attack.refusal + "\n"), std::string::npos) << run.log;
        }
        EXPECT_EQ(folderContents(dataFolder()), before);
    }
}

// The installed serial holds offered records back even when release.txt is lost or cut short,
// and only a record with a good signature sets it: a planted one with a high serial does not
// freeze updates.
TEST_F(SignedUpdate, RollbackFloorSurvivesALostRecordAndIgnoresAForgedOne) {
    ASSERT_NO_FATAL_FAILURE(install());  // serial 5
    const std::string record = readFile(dataFolder() + "release.txt");
    Release older = offered, newer = offered, forged = installed;
    older.serial = 4;
    newer.serial = 6;
    forged.serial = 1000;
    struct Case {
        const char* name;
        std::function<void()> damage;
        const Release* offered;
        std::string refusal;  // empty: the offered record is accepted
    };
    const Case cases[] = {
        {"release.txt deleted", [&] { fs::remove(dataFolder() + "release.txt"); }, &older, "OLD RELEASE"},
        {"release.txt cut short", [&] { writeFile(dataFolder() + "release.txt", record.substr(0, record.size() / 2)); },
         &older, "OLD RELEASE"},
        {"both copies forged with a high serial",
         [&] {
             writeFile(dataFolder() + "release.txt", forged.signedBy(stranger));
             writeFile(dataFolder() + "release-floor.txt", forged.body());
         },
         &newer, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        serve(*c.offered, c.offered->signedBy(key), c.offered->zip);
        StdoutCapture out;
        VersionCheckResult check = checkVersion(updateServer(), places());
        EXPECT_EQ(check.httpErrorText, c.refusal) << out.text();
        EXPECT_EQ(check.release.has_value(), c.refusal.empty()) << out.text();
        writeFile(dataFolder() + "release.txt", record);
        writeFile(dataFolder() + "release-floor.txt", record);
    }
}

// With keys built in, a server that has no record (an unsigned publish, or an old server)
// offers nothing.
TEST_F(SignedUpdate, NoRecordOffersNothing) {
    serve(offered, "", offered.zip);
    server.route("/kelvarin/update.php?action=release&type=win_lite", httpReply(404, "Not Found"));
    Run run = checkAndUpdate();
    EXPECT_FALSE(run.downloaded);
    EXPECT_EQ(run.check.httpErrorText, "HTTP ERROR 404");
    EXPECT_FALSE(fs::exists(dataFolder() + "version.md5"));
}

// The signed SHA-256 alone judges a signed package: its MD5 is not hashed again, so a record
// whose version is some other 32 hex digits still installs the package it signed, under that version.
TEST_F(SignedUpdate, SignedHashAloneJudgesThePackage) {
    ASSERT_NO_FATAL_FAILURE(install());
    offered.version = std::string(32, 'c');
    offered.serial = 6;
    serve(offered, offered.signedBy(key), offered.zip);
    Run run = checkAndUpdate();
    ASSERT_TRUE(run.downloaded) << run.log;
    ASSERT_TRUE(run.outcome.ok) << run.log;
    EXPECT_EQ(readFile(dataFolder() + "version.md5"), offered.version);
    EXPECT_EQ(readFile(dataFolder() + gameName), "game of offered");
}

// The package that the first place cannot give comes from the record's mirrors, in order: a
// transfer cut short, a closed port, a 503, a package with another SHA-256, and at last the
// signed one under a mirror's own path. No try continues a part another place wrote.
TEST_F(SignedUpdate, MirrorsAreTriedInOrderUntilOneGivesTheSignedPackage) {
    ASSERT_NO_FATAL_FAILURE(install());
    ReservedPort closed;
    ScriptServer busy, wrong, good;
    const std::string path = offered.path();
    auto at = [](const ScriptServer& mirror, const std::string& base) {
        return "http://127.0.0.1:" + std::to_string(mirror.port()) + base;
    };
    const std::string bases[] = {"http://127.0.0.1:" + std::to_string(closed.port()), at(busy, ""),
                                 "ftp://127.0.0.1/not-http", at(wrong, "/"), at(good, "/cdn/game/")};
    for (const std::string& base : bases) offered.mirrors += "mirror=" + base + "\n";
    offered.serial = 6;
    serve(offered, offered.signedBy(key), offered.zip);
    // A strong validator makes the cut part resumable where it came from.
    server.route(path, rawReply("HTTP/1.0 200 OK\r\nETag: \"first\"\r\nContent-Length: " +
                                std::to_string(offered.zip.size()) + "\r\n\r\n" + offered.zip.substr(0, 100)));
    busy.route(path, httpReply(503, "busy"));
    std::string other = offered.zip;
    other[other.size() / 2] ^= 1;
    wrong.route(path, rawReply("HTTP/1.0 200 OK\r\nETag: \"wrong\"\r\nContent-Length: " +
                               std::to_string(other.size()) + "\r\n\r\n" + other));
    good.route("/cdn/game" + path, rawReply("HTTP/1.0 200 OK\r\nETag: \"good\"\r\nContent-Length: " +
                                            std::to_string(offered.zip.size()) + "\r\n\r\n" + offered.zip));

    Run run = checkAndUpdate(std::chrono::milliseconds(10));  // the first place's 6 attempts all end short
    ASSERT_TRUE(run.downloaded) << run.log;
    ASSERT_TRUE(run.outcome.ok) << run.log;
    EXPECT_EQ(readFile(dataFolder() + "version.md5"), offered.version);
    EXPECT_EQ(readFile(dataFolder() + gameName), "game of offered");
    std::string tried;
    for (std::size_t at = run.log.find("Trying the mirror "); at != std::string::npos;
         at = run.log.find("Trying the mirror ", at + 1)) {
        tried += run.log.substr(at, run.log.find('\n', at) + 1 - at);
    }
    EXPECT_EQ(tried, "Trying the mirror " + bases[0] + path + "\nTrying the mirror " + bases[1] + path +
                         "\nTrying the mirror " + bases[3].substr(0, bases[3].size() - 1) + path +
                         "\nTrying the mirror " + bases[4] + path.substr(1) + "\n");
    EXPECT_NE(run.log.find("\treason: the package's SHA-256 is " + hexDigest(Digest::Kind::Sha256, other)),
              std::string::npos) << run.log;
    EXPECT_NE(run.log.find("\treason: a mirror of the release record is not an http or https URL\n"),
              std::string::npos) << run.log;
    for (const ScriptServer* mirror : {&busy, &wrong, &good}) {
        ASSERT_EQ(mirror->requestCount(), 1u);
        EXPECT_EQ(mirror->requests()[0].find("range:"), std::string::npos) << mirror->requests()[0];
    }
}

// A part a mirror wrote is not continued from the update server on the next run: the bytes of
// two places are never joined.
TEST_F(SignedUpdate, APartFromAMirrorIsNotContinuedFromTheServer) {
    ASSERT_NO_FATAL_FAILURE(install());
    ScriptServer mirror;
    offered.mirrors = "mirror=http://127.0.0.1:" + std::to_string(mirror.port()) + "\n";
    offered.serial = 6;
    serve(offered, offered.signedBy(key), offered.zip);
    const std::string path = offered.path(), size = std::to_string(offered.zip.size());
    const ScriptedReply whole = rawReply("HTTP/1.0 200 OK\r\nETag: \"server\"\r\nContent-Length: " + size +
                                         "\r\n\r\n" + offered.zip);
    // The server answers the range request with the whole package (the run falls back to it),
    // then fails that download, so the first run takes its part from the mirror.
    server.route(path, {whole, httpReply(503, "busy"), whole});
    mirror.route(path, rawReply("HTTP/1.0 200 OK\r\nETag: \"mirror\"\r\nContent-Length: " + size + "\r\n\r\n" +
                                offered.zip.substr(0, 100)));
    Run cut = checkAndUpdate();
    ASSERT_FALSE(cut.outcome.ok) << cut.log;
    ASSERT_EQ(mirror.requestCount(), 1u) << cut.log;

    Run next = checkAndUpdate();
    ASSERT_TRUE(next.outcome.ok) << next.log;
    EXPECT_EQ(readFile(dataFolder() + gameName), "game of offered");
    const std::vector<std::string> requests = server.requests();
    EXPECT_EQ(requests.back().find("range:"), std::string::npos) << requests.back();
    EXPECT_EQ(next.log.find("Resuming the download"), std::string::npos) << next.log;
}

// Without a signed record nothing names a mirror: a package the server cannot give fails the run.
TEST_F(SignedUpdate, MirrorsOfARefusedRecordAreNeverAsked) {
    ASSERT_NO_FATAL_FAILURE(install());
    ScriptServer good;
    good.route(offered.path(), httpReply(200, offered.zip));
    offered.mirrors = "mirror=http://127.0.0.1:" + std::to_string(good.port()) + "\n";
    offered.serial = 6;
    serve(offered, offered.signedBy(stranger), offered.zip);
    Run run = checkAndUpdate();
    EXPECT_FALSE(run.downloaded) << run.log;
    EXPECT_EQ(good.requestCount(), 0u);
}

// Bytes this process has had read() from files (and pipes) so far: socket receives are not
// counted, so an update's count is what it read back from the disk or the page cache.
std::uint64_t bytesReadFromFiles() {
    const std::string io = readFile("/proc/self/io");
    const std::size_t at = io.find("rchar: ");
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

// The package is read once after its transfer: its files are held to the record while they
// are unpacked, not in a pass of their own before.
TEST_F(SignedUpdate, ThePackageIsReadOnceAfterItArrives) {
    Release release;
    const std::string game = randomBytes(4 << 20, 23);  // deflate cannot shrink it
    release.zip = makePackage(scratch / "large", {{gameName, game, 0755}});
    release.version = hexDigest(Digest::Kind::Md5, release.zip);
    release.entries = recordEntryLine(game, "755", gameName);
    serve(release, release.signedBy(key), release.zip);
    const std::uint64_t before = bytesReadFromFiles();
    Run run = checkAndUpdate();
    const std::uint64_t read = bytesReadFromFiles() - before;
    ASSERT_TRUE(run.outcome.ok) << run.log;
    EXPECT_EQ(readFile(dataFolder() + gameName), game);
    EXPECT_GE(read, release.zip.size());
    EXPECT_LT(read, release.zip.size() * 3 / 2);
}

// The digests computed beside the transfer equal those of the whole bytes, over many blocks
// (more than the ring holds, ending inside a block and on a block's end), pieces of every size
// and one digest or two, and with no digest asked for nothing is computed.
TEST(StreamDigests, EqualTheDigestsOfTheWholeBytes) {
    const std::size_t mib = 1024 * 1024;
    const std::vector<Digest::Kind> both{Digest::Kind::Md5, Digest::Kind::Sha256};
    const struct {
        std::size_t size;
        std::vector<Digest::Kind> kinds;
    } cases[] = {{3 * mib + 12345, both}, {11 * mib + 1, both}, {8 * mib, both}, {9 * mib + 7, {Digest::Kind::Sha256}},
                 {0, both}, {100, {Digest::Kind::Md5}}};
    for (const auto& c : cases) {
        std::string bytes(c.size, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
        StreamDigests digests(c.kinds);
        for (std::size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 3 % 70001 + 1) {
            digests.add(bytes.data() + at, std::min(piece, bytes.size() - at));
        }
        std::vector<std::string> expected;
        for (Digest::Kind kind : c.kinds) expected.push_back(hexDigest(kind, bytes));
        EXPECT_EQ(digests.finish(), expected) << c.size << " bytes";
    }
    std::string bytes(3 * mib, 'x');
    StreamDigests none({});
    none.add(bytes.data(), bytes.size());
    EXPECT_TRUE(none.finish().empty());
}
