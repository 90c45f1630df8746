// Root records, thresholds and timestamp records, with keys made and records signed here with
// OpenSSL, judged as the launcher judges what a server hands it.
#include "update/root_record.h"
#include "update/root_rotation.h"
#include "update/signed_text.h"
#include "update/timestamp_record.h"

#include "tests/support/test_support.h"
#include "tests/support/trust_records.h"

#include <gtest/gtest.h>

#include <functional>

using namespace testsupport;

namespace {

// Three root keys (2 of 3), two release keys (1 of 2), one timestamp key.
struct Keys {
    SigningKey r1, r2, r3, rel1, rel2, ts, stranger;
    // The draft keeps pointers to these keys, so the Keys object must outlive each draft taken
    // from it. The release and timestamp thresholds are left at the draft's defaults.
    RootDraft root(std::uint64_t version = 1) const {
        RootDraft draft;
        draft.version = version;
        draft.root = {&r1, &r2, &r3};
        draft.rootThreshold = 2;
        draft.release = {&rel1, &rel2};
        draft.timestamp = {&ts};
        return draft;
    }
};

// Only the part that gets signed: it ends in a newline so that signature lines can be appended
// directly.
std::string releaseBody(unsigned serial = 3) {
    return "kelvarin-release 1\ntype=win_lite\nversion=5d41402abc4b2a76b9719d911017c592\nserial=" +
           std::to_string(serial) + "\nexpires=never\nfile=/kelvarin/packages/x.zip\nsize=1\nsha256=" +
           std::string(64, 'a') + "\ntext=T\n";
}

}  // namespace

TEST(RootRecord, ReadsItsRolesAndThresholds) {
    Keys keys;
    RootDraft draft = keys.root(4);
    draft.expires = "2030-01-02T03:04:05Z";
    // The unknown field is added before signing, so the signatures cover it and the record must
    // still read.
    const std::string text = signedBy(draft.body() + "later-field=passed over\n", {&keys.r1, &keys.r2});
    std::optional<RootRecord> root = readSelfSignedRoot(text);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->version, 4u);
    // 2030-01-01 is 1893456000; a day more and 3 h 4 min 5 s (11045 seconds) make 1893553445.
    EXPECT_EQ(root->expires, 1893553445);
    EXPECT_EQ(root->root.keys, (std::vector<std::string>{keys.r1.rawPublicKey(), keys.r2.rawPublicKey(),
                                                         keys.r3.rawPublicKey()}));
    EXPECT_EQ(root->root.threshold, 2u);
    EXPECT_EQ(root->release.keys, (std::vector<std::string>{keys.rel1.rawPublicKey(), keys.rel2.rawPublicKey()}));
    EXPECT_EQ(root->release.threshold, 1u);
    ASSERT_TRUE(root->timestamp);
    EXPECT_EQ(root->timestamp->keys, std::vector<std::string>{keys.ts.rawPublicKey()});
    // The text is kept whole, signatures included.
    EXPECT_EQ(root->text, text);

    draft.timestamp.clear();
    // parseRootRecord reads the fields without counting signatures against the threshold, which is
    // why one signer is enough here and not for readSelfSignedRoot below.
    root = parseRootRecord(signedBy(draft.body(), {&keys.r1}));
    ASSERT_TRUE(root);
    EXPECT_FALSE(root->timestamp);
    // One root key of the two needed: it reads, but is no root to start from.
    EXPECT_FALSE(readSelfSignedRoot(signedBy(draft.body(), {&keys.r1})));
}

TEST(RootRecord, RecordsThatDoNotReadAreRefused) {
    Keys keys;
    const std::string good = keys.root().body();
    const std::string rootKeyLine = "root-key=" + base64(keys.r1.rawPublicKey()) + "\n";
    // Changes the first match only. If the text sought is gone from the draft's body, find gives
    // npos and replace throws, so a case cannot quietly go on with an unchanged record.
    auto replaced = [&good](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"another first line", replaced("kelvarin-root 1", "kelvarin-root 2")},
        {"threshold 0", replaced("root-threshold=2", "root-threshold=0")},
        {"threshold above the keys", replaced("root-threshold=2", "root-threshold=4")},
        {"a key twice", replaced(rootKeyLine, rootKeyLine + rootKeyLine)},
        {"a key of 31 bytes", replaced(rootKeyLine, "root-key=" + base64(std::string(31, 'k')) + "\n")},
        {"no release role", replaced("release-threshold=1\n", "").substr(0, good.find("release-key="))},
        {"keys without a threshold", replaced("timestamp-threshold=1\n", "")},
        {"a threshold twice", replaced("root-threshold=2\n", "root-threshold=2\nroot-threshold=2\n")},
        {"version 0", replaced("version=1", "version=0")},
        {"version twice", replaced("version=1\n", "version=1\nversion=1\n")},
        {"no expiry", replaced("expires=never\n", "")},
        {"a line without =", replaced("expires=never\n", "expires=never\nstray\n")},
        {"longer than 64 KiB", good + "padding=" + std::string(maxRootRecordSize, 'p') + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two root keys sign the altered body, so a refusal comes from what the record says and
        // not from a signature left over from the good one.
        EXPECT_FALSE(parseRootRecord(signedBy(c.body, {&keys.r1, &keys.r2})));
    }
    // The unaltered body with the same signers reads, which shows that the changes above are what
    // got those records refused.
    EXPECT_TRUE(parseRootRecord(signedBy(good, {&keys.r1, &keys.r2})));
    EXPECT_FALSE(parseRootRecord(good));  // no signature
    EXPECT_FALSE(parseRootRecord(signedBy(good, {&keys.r1}) + "version=2\n"));  // a line after the signatures
}

// Root N+1 is judged against root N: a threshold of N's root keys, then its own fields and
// version, then a threshold of its own root keys (here new keys replace two old ones).
TEST(RootRecord, NextRootNeedsBothThresholdsAndTheNextVersion) {
    Keys keys;
    SigningKey n1, n2;
    // Dereferenced without a check, so the two signers must meet the threshold of 2 for the test
    // to have a root to start from.
    const RootRecord trusted = *readSelfSignedRoot(signedBy(keys.root(1).body(), {&keys.r1, &keys.r2}));
    RootDraft next = keys.root(2);
    // r3 stays while n1 and n2 replace r1 and r2; the threshold is still 2. Signed by r1, r3 and
    // n1, the old root counts r1 and r3 and the new one r3 and n1, two each.
    next.root = {&keys.r3, &n1, &n2};
    // Each refused case passes the checks that come before the one it is meant to fail. The
    // unreadable record, for instance, carries two old signatures, so it gets past the trusted
    // threshold and is refused for its fields. The wrong versions are signed by enough old and new
    // keys, leaving only the number to object to.
    const struct {
        const char* name;
        std::string text;
        RootVerdict verdict;
    } cases[] = {
        {"old and new thresholds", signedBy(next.body(), {&keys.r1, &keys.r2, &n1, &n2}), RootVerdict::Accepted},
        {"old r3 counts for both", signedBy(next.body(), {&keys.r1, &keys.r3, &n1}), RootVerdict::Accepted},
        {"one old key of 2-of-3", signedBy(next.body(), {&keys.r1, &n1, &n2}), RootVerdict::NotSignedByTrusted},
        {"one old key signing twice",
         signedBy(next.body(), {&keys.r1, &keys.r1, &n1, &n2}), RootVerdict::NotSignedByTrusted},
        {"a stranger beside one old key",
         signedBy(next.body(), {&keys.r1, &keys.stranger, &n1, &n2}), RootVerdict::NotSignedByTrusted},
        {"new keys did not sign", signedBy(next.body(), {&keys.r1, &keys.r2}), RootVerdict::NotSignedByItself},
        {"skips a version",
         [&] { RootDraft s = next; s.version = 3; return signedBy(s.body(), {&keys.r1, &keys.r2, &n1, &n2}); }(),
         RootVerdict::WrongVersion},
        {"the same version",
         [&] { RootDraft s = next; s.version = 1; return signedBy(s.body(), {&keys.r1, &keys.r2, &n1, &n2}); }(),
         RootVerdict::WrongVersion},
        {"does not read", signedBy("kelvarin-root 1\nversion=2\n", {&keys.r1, &keys.r2}), RootVerdict::BadRecord},
        {"longer than 64 KiB",
         signedBy(next.body() + "padding=" + std::string(maxRootRecordSize, 'p') + "\n", {&keys.r1, &keys.r2}),
         RootVerdict::TooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RootJudgement judged = judgeNextRoot(trusted, c.text);
        EXPECT_EQ(judged.verdict, c.verdict) << rootRefusalReason(judged.verdict);
        // A judgement carries a root only when it accepts one, so a caller cannot pick up a
        // refused root by looking at the optional alone.
        EXPECT_EQ(judged.root.has_value(), c.verdict == RootVerdict::Accepted);
    }
    // The build's keys stand for a root no later root can follow.
    const RootRecord legacy = rootOfReleaseKeys({keys.r1.rawPublicKey()});
    // The key given to rootOfReleaseKeys is one of the signers here, and the record is still
    // refused: a release key does not count as a root key.
    EXPECT_EQ(judgeNextRoot(legacy, signedBy(keys.root(1).body(), {&keys.r1, &keys.r2})).verdict,
              RootVerdict::NotSignedByTrusted);
}

// A release role of 2 keys of 3 needs two distinct ones; only the first 64 signature lines count.
TEST(ReleaseRecord, ThresholdCountsDistinctKeys) {
    SigningKey a, b, c, stranger;
    const std::string body = releaseBody();
    // The last value is the threshold: two of the three keys. The type has to match the one in
    // releaseBody, or the good cases would be refused for another reason.
    const RecordRules rules{{a.rawPublicKey(), b.rawPublicKey(), c.rawPublicKey()}, "win_lite", 0, 0, 2};
    std::string padded = body;
    for (int i = 0; i < 64; ++i) padded += stranger.signatureLine(body);
    const struct {
        const char* name;
        std::string text;
        RecordVerdict verdict;
    } cases[] = {
        {"two keys", signedBy(body, {&a, &c}), RecordVerdict::Accepted},
        {"three keys", signedBy(body, {&c, &b, &a}), RecordVerdict::Accepted},
        {"one key", signedBy(body, {&b}), RecordVerdict::BadSignature},
        {"one key twice", signedBy(body, {&b, &b}), RecordVerdict::BadSignature},
        {"one key and a stranger", signedBy(body, {&stranger, &a}), RecordVerdict::BadSignature},
        {"good signatures after 64 others", padded + a.signatureLine(body) + b.signatureLine(body),
         RecordVerdict::BadSignature},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Too few distinct keys gives the same verdict as a bad signature; no separate one tells
        // how many were missing.
        EXPECT_EQ(judgeReleaseRecord(k.text, rules).verdict, k.verdict);
    }
}

TEST(TimestampRecord, NamesTheCurrentRecordOfEachType) {
    SigningKey ts, other;
    // Signed by a key the timestamp role does not hold. That does not matter here: the timestamp
    // names the record by its text, and who signed that record is judged elsewhere.
    const std::string record = signedBy(releaseBody(), {&other});
    // Good for an hour, with one entry each for two types; the serial 3 matches the default of
    // releaseBody.
    TimestampDraft draft{utcFromNow(3600), {{"win_lite", 3, record}, {"osx_full", 9, "another record"}}};
    const std::int64_t now = std::time(nullptr);
    const KeyRole role{{ts.rawPublicKey()}, 1};
    TimestampJudgement judged = judgeTimestamp(signedBy(draft.body(), {&ts}), role, "win_lite", now);
    // Must stop the test on failure, since the lines below dereference the release.
    ASSERT_EQ(judged.verdict, RecordVerdict::Accepted);
    EXPECT_EQ(judged.release->serial, 3u);
    EXPECT_TRUE(isNamedRelease(*judged.release, record));
    // The match covers the whole text, signature lines included, so even one added newline makes
    // it another record.
    EXPECT_FALSE(isNamedRelease(*judged.release, record + "\n"));
    std::string flipped = record;
    // Turns the second letter of "release" from e into d. The length stays the same, so a
    // comparison of sizes alone would not notice.
    flipped[10] ^= 1;
    EXPECT_FALSE(isNamedRelease(*judged.release, flipped));

    // A minute in the past, so the verdict does not hang on the second in which the test runs.
    TimestampDraft expired = draft;
    expired.expires = utcFromNow(-60);
    // Two lines for one type are refused outright, even though they are identical here, rather
    // than one of them being picked.
    TimestampDraft twice = draft;
    twice.releases.push_back(draft.releases[0]);
    // A timestamp that names no release for the type asked about is WrongType, not BadRecord: the
    // record is sound but has nothing for this install. One with expires=never is refused,
    // although a release record may say that.
    const struct {
        const char* name;
        std::string text;
        std::string type;
        RecordVerdict verdict;
    } cases[] = {
        {"expired", signedBy(expired.body(), {&ts}), "win_lite", RecordVerdict::Expired},
        {"another key", signedBy(draft.body(), {&other}), "win_lite", RecordVerdict::BadSignature},
        {"no line for the type", signedBy(draft.body(), {&ts}), "linux_full", RecordVerdict::WrongType},
        {"a type twice", signedBy(twice.body(), {&ts}), "win_lite", RecordVerdict::BadRecord},
        {"never expires", signedBy("kelvarin-timestamp 1\nexpires=never\n", {&ts}), "win_lite", RecordVerdict::BadRecord},
        {"longer than 64 KiB", signedBy(draft.body() + "padding=" + std::string(maxTimestampRecordSize, 'p') + "\n", {&ts}),
         "win_lite", RecordVerdict::BadRecord},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judgeTimestamp(c.text, role, c.type, now).verdict, c.verdict);
    }
}

// The root a check starts from: root.txt in the data folder only when it is newer than the
// built-in one and a threshold of its own root keys signed it, and never beside a built-in root
// that cannot rotate.
TEST(RootRecord, StartingRootIsTheNewerGoodOne) {
    Keys keys;
    TempDir folder;
    const std::string dataFolder = folder.path() + "/";
    // Version 2, so that the kept file can be older (1) or newer (3) than the built-in root.
    const RootRecord builtIn = *readSelfSignedRoot(signedBy(keys.root(2).body(), {&keys.r1, &keys.r2}));
    // Signed by r1 and r3, which meets the 2 of 3. Cutting off its last ten characters damages the
    // second signature, leaving one at most.
    const std::string three = signedBy(keys.root(3).body(), {&keys.r1, &keys.r3});
    const struct {
        const char* name;
        std::string kept;
        // A reference, and the last case binds it to a temporary. Brace initialisation of this
        // array keeps that temporary alive as long as cases; copying the cases into a vector would
        // leave the reference dangling.
        const RootRecord& from;
        std::uint64_t version;
    } cases[] = {
        {"none kept", "", builtIn, 2},
        {"a newer one", three, builtIn, 3},
        {"an older one", signedBy(keys.root(1).body(), {&keys.r1, &keys.r2}), builtIn, 2},
        {"a newer one one key signed", signedBy(keys.root(3).body(), {&keys.r1}), builtIn, 2},
        {"a newer one cut short", three.substr(0, three.size() - 10), builtIn, 2},
        {"beside the build's keys", three, rootOfReleaseKeys({keys.rel1.rawPublicKey()}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites the file of the case before, so one folder serves the whole table.
        writeFile(dataFolder + "root.txt", c.kept);
        // The version alone tells which root was chosen: 3 is the kept one, 2 the built-in one and
        // 0 the root made from the build's keys. In that last case a properly signed version 3
        // lies in the folder and is still passed over.
        EXPECT_EQ(startingRoot(dataFolder, c.from).version, c.version);
    }
}
