// The root of trust through the real version check and worker, against a scripted server on
// loopback: a launcher built with root 1 (root keys 2 of 3, release keys 2 of 3, a timestamp key)
// installs a release, then every attack of the table is served to it in turn; each leaves the
// data folder byte-identical.
#include "tests/support/script_server.h"
#include "tests/support/test_support.h"
#include "tests/support/trust_records.h"
#include "tests/update/signed_releases.h"
#include "update/root_rotation.h"
#include "update/trusted_release.h"
#include "update/update_download.h"
#include "update/version_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ctime>
#include <functional>
#include <memory>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The version asked for is appended as a number, so the root after root 1 is requested at a target
// ending in version=2.
const std::string rootTarget = "/kelvarin/update.php?action=root&version=";
const std::string timestampTarget = "/kelvarin/update.php?action=timestamp";

// What one start of the launcher is served: roots from version 2 on, a timestamp, a release
// record and its package.
struct Publish {
    // The position decides which request an entry answers: roots[0] is served as version 2,
    // whatever version the record itself states. The case of a skipped version relies on this by
    // putting a version 3 record first.
    std::vector<std::string> roots;
    std::string timestamp;
    std::string record;
    Release release;
    std::string package;
};

class TrustAttacks : public ::testing::Test {
protected:
    // These folders stay ahead of the members below: members are built in the order of
    // declaration, and the two environment variables and both releases use the folders' paths.
    TempDir home, cache, scratch;
    ScopedEnv xdg{"XDG_DATA_HOME", home.path().c_str()};
    ScopedEnv cacheHome{"XDG_CACHE_HOME", cache.path().c_str()};
    // Held by pointer because serve() replaces the whole server, so that no route of one case is
    // left for the next.
    std::unique_ptr<ScriptServer> server = std::make_unique<ScriptServer>();
    // The stranger's key is in no root, so its signature counts towards no threshold.
    SigningKey r1, r2, r3, rel1, rel2, rel3, ts, stranger;
    RootRecord root1;
    Release installed = makeRelease(scratch, "installed");
    Release offered = makeRelease(scratch, "offered");

    std::string dataFolder() const { return home / "Kelvarin/"; }
    UpdatePlaces places() const { return {dataFolder(), cache / "Kelvarin/"}; }
    // Reads the port at each call, so it has to be called again after serve() has put a new server
    // in place.
    UpdateServer updateServer() const {
        UpdateServer at{"http://127.0.0.1", server->port(), "win_lite", root1.release.keys};
        at.root = root1;
        return at;
    }

    // Each version gets the same keys as root 1. Two of r1, r2 and r3 can therefore sign any later
    // draft both as the trusted root's keys and as its own, unless a case replaces the keys.
    RootDraft rootDraft(std::uint64_t version) const {
        RootDraft draft;
        draft.version = version;
        draft.root = {&r1, &r2, &r3};
        draft.rootThreshold = 2;
        draft.release = {&rel1, &rel2, &rel3};
        draft.releaseThreshold = 2;
        draft.timestamp = {&ts};
        return draft;
    }

    void SetUp() override {
        fs::create_directories(dataFolder());
        // Two of the three root keys sign, which just meets the threshold of 2 the draft sets.
        root1 = *readSelfSignedRoot(signedBy(rootDraft(1).body(), {&r1, &r2}));
    }

    // The release signed by the release keys given, named by a current timestamp.
    Publish publish(const Release& release, const Signers& releaseSigners) const {
        Publish served;
        served.release = release;
        served.record = signedBy(release.body(), releaseSigners);
        served.package = release.zip;
        // The timestamp is made from the record as signed. A case that changes the record
        // afterwards leaves the timestamp naming the old bytes, which is how the mixed and the
        // lengthened record are made.
        served.timestamp = timestampFor(served.record, release.serial, utcFromNow(3600));
        return served;
    }
    std::string timestampFor(const std::string& record, std::uint64_t serial, const std::string& expires) const {
        return signedBy(TimestampDraft{expires, {{"win_lite", serial, record}}}.body(), {&ts});
    }

    void serve(const Publish& served) {
        server = std::make_unique<ScriptServer>();
        server->route("/kelvarin/update.php?action=md5&type=win_lite", httpReply(200, served.release.version));
        server->route("/kelvarin/update.php?action=text", httpReply(200, "unsigned text"));
        // Index 0 answers version 2, so 257 roots answer versions 2 to 258. The version after the
        // last one has no route.
        for (std::size_t i = 0; i < served.roots.size(); ++i) {
            server->route(rootTarget + std::to_string(i + 2), httpReply(200, served.roots[i]));
        }
        server->route(timestampTarget, httpReply(200, served.timestamp));
        // The record is asked for by the hash the timestamp names.
        const std::size_t named = served.timestamp.find("release=win_lite ");
        if (named != std::string::npos) {
            // The text searched for is 17 characters long, space included, so named + 17 is the
            // start of the next field. The two searches for a space step over two fields, and the
            // 64 hex digits of the SHA-256 begin after the second one. With named at 40, the first
            // search starts at 57.
            const std::size_t hash = served.timestamp.find(' ', served.timestamp.find(' ', named + 17) + 1) + 1;
            server->route("/kelvarin/update.php?action=release&type=win_lite&sha256=" +
                              served.timestamp.substr(hash, 64),
                          httpReply(200, served.record));
        }
        // The package is kept apart from the release, so a case can put other bytes at the path
        // the record gives.
        server->route(served.release.path(), httpReply(200, served.package));
    }

    using Run = UpdateRun;
    // The qualifier is needed: inside the class the plain name finds this member, which takes no
    // arguments, and hides the function called here.
    Run checkAndUpdate() { return testsupport::checkAndUpdate(updateServer(), places()); }
};

// The names of the files that differ between two readings of a folder, or that one lacks.
std::string changedFiles(const std::map<std::string, std::string>& before,
                         const std::map<std::string, std::string>& after) {
    std::string names;
    for (const auto& [name, bytes] : before) {
        // The count comes first because at() throws for a name that is missing.
        if (!after.count(name) || after.at(name) != bytes) names += name + " ";
    }
    for (const auto& [name, bytes] : after) {
        // Only names new in the second reading are added here, so a changed file is listed once.
        // From a=1, b=2 to a=1, b=3, c=4 the result is "b c ".
        if (!before.count(name)) names += name + " ";
    }
    return names;
}

}  // namespace

TEST_F(TrustAttacks, EachAttackLeavesTheDataFolderAsItWas) {
    // Serial 5 is the mark the later cases are measured against: 6 is an update and 4 is a
    // rollback.
    installed.serial = 5;
    serve(publish(installed, {&rel1, &rel2}));
    Run first = checkAndUpdate();
    ASSERT_TRUE(first.downloaded && first.outcome.ok) << first.log;

    offered.serial = 6;
    // The sound publish most cases copy, changing one part, so that a refusal can be put down to
    // that part.
    const Publish good = publish(offered, {&rel2, &rel3});
    SigningKey n1, n2, n3, newRelease1, newRelease2;
    // Root 2 revokes rel1 and rel2 (stolen) for two new release keys; its root keys are new too.
    RootDraft revoking = rootDraft(2);
    revoking.root = {&n1, &n2, &n3};
    revoking.release = {&rel3, &newRelease1, &newRelease2};
    // A new root needs a threshold of the old root's keys and of its own: r1 and r2 give the first
    // two signatures, n1 and n2 the other two.
    const std::string root2 = signedBy(revoking.body(), {&r1, &r2, &n1, &n2});
    const Release otherPublish = [&] { Release r = makeRelease(scratch, "mixed"); r.serial = 7; return r; }();
    struct Attack {
        const char* name;
        // Called in the loop, just before the case is served; the lambdas hold the locals above by
        // reference.
        std::function<Publish()> served;
        std::string refusal;  // what the check shows; empty: the check accepts and the worker fails
        // The empty default is found at position 0 of any log, so a case without a reason passes
        // that check.
        const char* reason = "";  // a line the log holds
        std::string keptRoot = "";  // a good root served beside the attack: root.txt afterwards
    };
    const Attack attacks[] = {
        {"arbitrary package", [&] { Publish p = good; p.package = otherPublish.zip; return p; }, ""},
        {"rollback", [&] { Release r = offered; r.serial = 4; return publish(r, {&rel1, &rel3}); }, "OLD RELEASE"},
        {"freeze: an expired timestamp",
         [&] { Publish p = good; p.timestamp = timestampFor(p.record, 6, utcFromNow(-60)); return p; },
         "EXPIRED RELEASE", "Timestamp record refused: EXPIRED RELEASE\n\treason: the timestamp has expired\n"},
        {"timestamp signed by a stranger",
         [&] {
             Publish p = good;
             // Written out because timestampFor() signs with the real timestamp key. Type, serial,
             // record and expiry are sound here, which leaves the signer as the only fault.
             p.timestamp = signedBy(TimestampDraft{utcFromNow(3600), {{"win_lite", 6, p.record}}}.body(), {&stranger});
             return p;
         },
         "BAD SIGNATURE", "\treason: not signed by a threshold of the timestamp keys\n"},
        {"timestamp that does not read",
         [&] { Publish p = good; p.timestamp = signedBy("kelvarin-timestamp 1\nexpires=soon\n", {&ts}); return p; },
         "BAD RELEASE", "Timestamp record refused: BAD RELEASE\n\treason: not a timestamp record\n"},
        {"fast-forward by revoked keys",
         [&] {
             Release r = offered;
             r.serial = 1000;
             // rel1 and rel2 meet root 1's threshold, so only root 2, applied before the record is
             // judged, can refuse this. Root 2 keeps the timestamp key, so the timestamp still
             // passes, and being a good root it stays on disk.
             Publish p = publish(r, {&rel1, &rel2});
             p.roots = {root2};
             return p;
         },
         "BAD SIGNATURE", "Release record refused: BAD SIGNATURE\n", root2},
        {"mix and match: a record of another publish",
         [&] { Publish p = good; p.record = signedBy(otherPublish.body(), {&rel1, &rel2}); return p; }, "BAD RELEASE",
         "\treason: not the release record the timestamp names\n"},
        {"one release key of a threshold of two", [&] { return publish(offered, {&rel3, &rel3, &stranger}); },
         "BAD SIGNATURE", "\treason: signed by 1 of the 2 release keys needed\n"},
        {"endless timestamp", [&] { Publish p = good; p.timestamp.clear(); return p; }, "HTTP ERROR 1000"},
        {"endless root", [&] { Publish p = good; p.roots = {""}; return p; }, "HTTP ERROR 1000",
         "Root record refused: HTTP ERROR 1000\n"},
        {"record longer than the timestamp says",
         [&] { Publish p = good; p.record += "signature=" + std::string(1000, 'A') + "\n"; return p; }, "BAD RELEASE"},
        {"extraneous entry in the package",
         [&] {
             Release r = offered;
             // The list is replaced before publish() signs, so the signatures and the timestamp
             // hold. The check accepts the record and the failure has to come from the worker.
             r.entries = recordEntryLine("game of offered", "755", gameName);
             return publish(r, {&rel1, &rel3});
         },
         ""},
        {"malicious mirror",
         [&] {
             Release r = offered;
             r.mirrors = "mirror=http://127.0.0.1:" + std::to_string(server->port()) + "/mirror\n";
             Publish p = publish(r, {&rel1, &rel3});
             p.package = otherPublish.zip;
             return p;
         },
         ""},
        {"root signed by one key of 2-of-3",
         [&] { Publish p = good; p.roots = {signedBy(rootDraft(2).body(), {&r1})}; return p; }, "BAD SIGNATURE",
         "\treason: root 2: not signed by a threshold of the trusted root's keys\n"},
        {"root that skips a version",
         [&] { Publish p = good; p.roots = {signedBy(rootDraft(3).body(), {&r1, &r2})}; return p; }, "BAD RELEASE",
         "\treason: root 2: not the next version of the trusted root\n"},
        {"root whose new keys did not sign",
         [&] { Publish p = good; p.roots = {signedBy(revoking.body(), {&r1, &r2})}; return p; }, "BAD SIGNATURE",
         "\treason: root 2: not signed by a threshold of its own root keys\n"},
        {"257 rotations",
         [&] {
             Publish p = good;
             // Versions 2 to 258 are 257 roots, one above the limit of 256. Each is properly
             // signed by two of the three shared root keys, so only the count is wrong; none of
             // them may be kept.
             for (std::uint64_t v = 2; v <= 258; ++v) p.roots.push_back(signedBy(rootDraft(v).body(), {&r1, &r3}));
             return p;
         },
         "BAD RELEASE", "\treason: more than 256 roots in one check\n"},
    };
    const std::map<std::string, std::string> before = folderContents(dataFolder());
    // Shows that the first run left its record; comparing two empty folders would prove nothing.
    ASSERT_TRUE(before.count("release.txt"));
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        const Publish served = attack.served();
        serve(served);
        // Publish holds finite strings only, so the endless reply replaces the route after serve()
        // has set it.
        if (std::string(attack.name) == "endless timestamp") {
            server->route(timestampTarget, endlessReply("HTTP/1.0 200 OK\r\n\r\n", std::string(4096, 'x')));
        }
        if (std::string(attack.name) == "endless root") {
            server->route(rootTarget + "2", endlessReply("HTTP/1.0 200 OK\r\n\r\n", std::string(4096, 'x')));
        }
        if (std::string(attack.name) == "malicious mirror") {
            server->route(served.release.path(), httpReply(503, "busy"));
            server->route("/mirror" + served.release.path(), httpReply(200, otherPublish.zip));
        }
        Run run = checkAndUpdate();
        // With no refusal expected, the check has to let the release through and the worker has to
        // fail; otherwise the worker must not have run at all.
        if (attack.refusal.empty()) {
            EXPECT_TRUE(run.downloaded) << run.log;
            EXPECT_FALSE(run.outcome.ok) << run.log;
        } else {
            EXPECT_FALSE(run.downloaded) << run.log;
            EXPECT_EQ(run.check.httpErrorText, attack.refusal) << run.log;
        }
        EXPECT_NE(run.log.find(attack.reason), std::string::npos) << run.log;
        std::map<std::string, std::string> after = folderContents(dataFolder());
        // The index operator gives an empty string for a missing file, so an empty keptRoot means
        // that no root was saved.
        EXPECT_EQ(after["root.txt"], attack.keptRoot);
        after.erase("root.txt");
        // Each case has to start from the built-in root 1. A root 2 left here would revoke rel1
        // and rel2 for the cases that follow. Removing a file that is not there is no error.
        fs::remove(dataFolder() + "root.txt");
        EXPECT_EQ(changedFiles(before, after), "");
    }
}

// The launcher's own records (its types beside the game's in one timestamp) are fetched and
// judged by the same code under the same roles: the release threshold and the timestamp's name.
TEST_F(TrustAttacks, LauncherRecordsGoThroughTheSameRoles) {
    const std::string launcherType = "launcher-linux-x86_64";
    // Differs from the game's release in type alone; the serial is the same.
    Release launcher = offered;
    launcher.type = launcherType;
    const std::string game = signedBy(offered.body(), {&rel1, &rel2});
    const std::string good = signedBy(launcher.body(), {&rel2, &rel3});
    const std::string oneKey = signedBy(launcher.body(), {&rel3});
    const std::string query = "/kelvarin/update.php?action=release&type=" + launcherType + "&sha256=";
    const struct {
        const char* name;
        std::string named;   // the launcher record the timestamp names; empty: none of that type
        std::string served;  // the record served under that name
        RecordVerdict verdict;
    } cases[] = {
        {"threshold of release keys", good, good, RecordVerdict::Accepted},
        {"one release key", oneKey, oneKey, RecordVerdict::BadSignature},
        {"not the named record", good, oneKey, RecordVerdict::BadRecord},
        {"the timestamp names no launcher", "", good, RecordVerdict::WrongType},
    };
    // One reading of the clock serves both the roles and the release in every case.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimestampDraft timestamp{utcFromNow(3600), {{"win_lite", offered.serial, game}}};
        // The game's entry stays in the timestamp in every case, so the last case has a valid
        // timestamp that lacks just the launcher's type.
        if (!c.named.empty()) timestamp.releases.push_back({launcherType, launcher.serial, c.named});
        server->route(timestampTarget, httpReply(200, signedBy(timestamp.body(), {&ts})));
        // Routed under the hash of the named record, not of the served one. In the third case the
        // request for good is thus answered with oneKey, whose bytes do not match the name.
        server->route(query + hexDigest(Digest::Kind::Sha256, c.named), httpReply(200, c.served));
        StdoutCapture out;
        const TrustedRoles roles = currentRoles(updateServer(), dataFolder(), now);
        // The timestamp and root are sound in all four cases, so a refusal can come only from the
        // fetch below.
        ASSERT_TRUE(roles.refusal.empty()) << out.text();
        FetchedRelease fetched = fetchTrustedRelease(updateServer(), roles, launcherType, 0, now);
        // Refused records arrive with status 200 too, so the verdict comes from judging them and
        // not from a failed transfer.
        EXPECT_EQ(fetched.httpStatus, 200) << out.text();
        EXPECT_EQ(fetched.verdict, c.verdict) << out.text();
        if (fetched.release) {
            EXPECT_EQ(fetched.release->record().type, launcherType);
        }
    }
}
