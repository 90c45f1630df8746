// The signed release record: keys made and records signed here with OpenSSL, then judged as
// the launcher judges what a server hands it.
#include "update/release_record.h"

#include <gtest/gtest.h>

#include "tests/support/release_signing.h"

using testsupport::SigningKey;

namespace {

// Builds release records as text, signs them with keys made on the spot and checks which verdict
// judgeReleaseRecord gives. body() writes the unsigned lines, a SigningKey's signatureLine() goes
// behind them, and rulesFor() supplies the accepted keys, the installed serial and a fixed time. A
// signature covers body() alone, so text and signature line must come from the same arguments.
// Further tests cover the refusal texts, the list of public keys in a build setting, and one
// record whose signature was made elsewhere.
const std::string hashA(64, 'a');
const std::string hashB(64, 'b');

// Once signed, the defaults pass under rulesFor(), so a case that changes one argument fails for
// that reason alone. The path in file= keeps win_lite even when type is another.
std::string body(const std::string& type = "win_lite", const std::string& serial = "7",
                 const std::string& expires = "never") {
    return "kelvarin-release 1\n"
           "type=" + type + "\n"
           "version=5d41402abc4b2a76b9719d911017c592\n"
           "serial=" + serial + "\n"
           "expires=" + expires + "\n"
           "file=/kelvarin/packages/win_lite-5d41402abc4b2a76b9719d911017c592.zip\n"
           "size=1234\n"
           "sha256=" + hashA + "\n"
           "text=VERSION 2#FASTER=BETTER\n"
           "entry=" + hashB + " 8 755 Kelvarin Lite.exe\n"
           "entry=" + hashA + " 0 644 levels/empty level.lvl\n";
}

// 2026-12-16T00:00:00Z
const std::int64_t today = 1797379200;

// The time is a constant rather than the clock, so the expiry cases keep their verdicts whenever
// the tests run. An installed serial of 0 lies below the 7 that body() writes, so the rollback
// rule stays out of the way unless a case asks for it.
RecordRules rulesFor(const std::vector<std::string>& keys, std::uint64_t installedSerial = 0) {
    return RecordRules{keys, "win_lite", installedSerial, today};
}

}  // namespace

TEST(ReleaseRecord, FieldsOfASignedRecord) {
    SigningKey key;
    const std::string record = body() + key.signatureLine(body());
    RecordJudgement judged = judgeReleaseRecord(record, rulesFor({key.rawPublicKey()}));
    ASSERT_EQ(judged.verdict, RecordVerdict::Accepted);
    EXPECT_EQ(judged.release->text(), record);
    const ReleaseRecord& read = judged.release->record();
    EXPECT_EQ(read.type, "win_lite");
    EXPECT_EQ(read.version, "5d41402abc4b2a76b9719d911017c592");
    EXPECT_EQ(read.serial, 7u);
    EXPECT_FALSE(read.expires.has_value());
    EXPECT_EQ(read.file, "/kelvarin/packages/win_lite-5d41402abc4b2a76b9719d911017c592.zip");
    EXPECT_EQ(read.size, 1234u);
    EXPECT_EQ(read.sha256, hashA);
    // The value itself holds a '=', so only the first one on the line ends the field's name.
    EXPECT_EQ(read.text, "VERSION 2#FASTER=BETTER");
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[0].name, "Kelvarin Lite.exe");
    // The mode is read as octal: 755 becomes 0755, which is 493 in decimal.
    EXPECT_EQ(read.entries[0].mode, 0755u);
    EXPECT_EQ(read.entries[0].size, 8u);
    EXPECT_EQ(read.entries[1].name, "levels/empty level.lvl");
    EXPECT_EQ(read.entries[1].sha256, hashA);
    // The signed part ends before the signature line, whereas text() above gives the record with
    // it.
    EXPECT_EQ(read.signedPart, body());
}

TEST(ReleaseRecord, VerdictsByCase) {
    SigningKey key;
    SigningKey stranger;
    const std::vector<std::string> keys = {key.rawPublicKey()};
    auto signedBy = [](const SigningKey& k, const std::string& part) { return part + k.signatureLine(part); };
    std::string flipped = signedBy(key, body());
    // Turns size=1234 into Size=1234: the length stays, the signed bytes do not. The field's name
    // is now wrong too, yet BadSignature is expected, so a failed signature has to win over a bad
    // field.
    flipped[flipped.find("size=1234")] = 'S';
    struct Case {
        const char* label;
        std::string record;
        std::uint64_t installedSerial;
        RecordVerdict verdict;
    };
    // With serial 7 in the record, an installed 7 is accepted and 8 is refused; an expiry of
    // 23:59:59 on the 15th lies one second before the fixed time. Text without the opening
    // kelvarin-release line counts as NotARelease, while a body that has it but lacks a usable
    // signature counts as BadSignature.
    const Case cases[] = {
        {"good", signedBy(key, body()), 0, RecordVerdict::Accepted},
        {"same serial as installed", signedBy(key, body()), 7, RecordVerdict::Accepted},
        {"changed after signing", flipped, 0, RecordVerdict::BadSignature},
        {"unknown key", signedBy(stranger, body()), 0, RecordVerdict::BadSignature},
        {"no signature", body(), 0, RecordVerdict::BadSignature},
        {"an md5 answer cached in its place", "0123456789abcdef0123456789abcdef\n", 0, RecordVerdict::NotARelease},
        {"empty", "", 0, RecordVerdict::NotARelease},
        {"a page of the host's", "<html><body>Not Found</body></html>\n", 0, RecordVerdict::NotARelease},
        {"signature not base64", body() + "signature=???\n", 0, RecordVerdict::BadSignature},
        {"a line added after the signature", signedBy(key, body()) + "size=1\n", 0, RecordVerdict::BadRecord},
        {"signed but not a record", signedBy(key, "kelvarin-release 1\ntype=win_lite\n"), 0, RecordVerdict::BadRecord},
        {"another type", signedBy(key, body("osx_full")), 0, RecordVerdict::WrongType},
        {"lower serial (rollback)", signedBy(key, body()), 8, RecordVerdict::OldRelease},
        {"expired", signedBy(key, body("win_lite", "7", "2026-12-15T23:59:59Z")), 0, RecordVerdict::Expired},
        {"expires later", signedBy(key, body("win_lite", "7", "2027-01-01T00:00:00Z")), 0, RecordVerdict::Accepted},
        {"bad date", signedBy(key, body("win_lite", "7", "2026-13-01T00:00:00Z")), 0, RecordVerdict::BadRecord},
        {"serial 0", signedBy(key, body("win_lite", "0")), 0, RecordVerdict::BadRecord},
    };
    for (const Case& c : cases) {
        const RecordJudgement judged = judgeReleaseRecord(c.record, rulesFor(keys, c.installedSerial));
        EXPECT_EQ(judged.verdict, c.verdict) << c.label;
        // Only an accepted record is handed on.
        EXPECT_EQ(judged.release.has_value(), c.verdict == RecordVerdict::Accepted) << c.label;
    }
}

// While a key is being rotated the publisher signs with both: a launcher built with either
// key accepts the record.
TEST(ReleaseRecord, RotationRecordSignedByOldAndNewKeys) {
    SigningKey oldKey;
    SigningKey newKeyPair;
    // Both signatures are made over body() alone; the second does not cover the first, so a
    // launcher that knows just one key can check its own.
    const std::string record = body() + oldKey.signatureLine(body()) + newKeyPair.signatureLine(body());
    // The third list puts an unrelated key first: one matching pair of key and signature is
    // enough, wherever the key stands.
    for (const auto& keys : {std::vector<std::string>{oldKey.rawPublicKey()},
                             std::vector<std::string>{newKeyPair.rawPublicKey()},
                             std::vector<std::string>{SigningKey().rawPublicKey(), newKeyPair.rawPublicKey()}}) {
        EXPECT_EQ(judgeReleaseRecord(record, rulesFor(keys)).verdict, RecordVerdict::Accepted);
    }
    EXPECT_EQ(judgeReleaseRecord(record, rulesFor({SigningKey().rawPublicKey()})).verdict, RecordVerdict::BadSignature);
}

TEST(ReleaseRecord, RefusalsFitTheMessageRow) {
    for (RecordVerdict verdict : {RecordVerdict::BadSignature, RecordVerdict::BadRecord, RecordVerdict::WrongType,
                                  RecordVerdict::OldRelease, RecordVerdict::Expired, RecordVerdict::NotARelease}) {
        std::string message = refusalMessage(verdict);
        EXPECT_FALSE(message.empty());
        EXPECT_LE(message.size(), 18u) << message;
    }
}

TEST(ReleaseRecord, PublicKeysOfTheBuildSetting) {
    SigningKey a;
    SigningKey b;
    // The space after the first comma is skipped, and the third item and the empty ones behind it
    // add no key; the two full keys come back in the order they were written.
    const std::string setting = testsupport::base64(a.rawPublicKey()) + ", " + testsupport::base64(b.rawPublicKey()) + ",c2hvcnQ=,,";
    EXPECT_EQ(decodePublicKeys(setting), (std::vector<std::string>{a.rawPublicKey(), b.rawPublicKey()}));
    EXPECT_TRUE(decodePublicKeys("").empty());
}

// A record that server/publish wrote and signed with python3-cryptography: the launcher reads
// the publisher's signatures, not only its own tests'.
TEST(ReleaseRecord, RecordSignedByThePublisher) {
    // The private key is not here, so the record cannot be signed again: changing a single byte of
    // the lines above the signature turns the verdict into BadSignature.
    const std::string record =
        "kelvarin-release 1\n"
        "type=win_lite\n"
        "version=23d28c9c90fbacbb2914333c5b34e970\n"
        "serial=1\n"
        "expires=2027-03-16T08:01:31Z\n"
        "file=/kelvarin/packages/win_lite-23d28c9c90fbacbb2914333c5b34e970.zip\n"
        "size=449\n"
        "sha256=131641a1fb0095a0485edd4974563908a982f9bf23f8672fcebc73746288d9b9\n"
        "text=VERSION 1.1#FASTER LOADING\n"
        "entry=e8f20751d1a5bf286ec022f24f2fc8ebbdfc60f4b2ab3b59acd7965f5e446b33 7 755 Kelvarin Lite.exe\n"
        "entry=62e1631ef3faf6dfd977a86251e4f3db7da7236f890efb92f5089fca41fe6f8b 10 644 data/level1.map\n"
        "entry=5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03 6 644 readme.txt\n"
        "signature=J2B11GFubNG3hSDWoJudZKikVWXwHM7CsVZNCJg4zG/YYEKAmUOOOLLV5RILRA+NOEpM37Z5InzZgl4l4E6ABw==\n";
    const RecordJudgement judged =
        judgeReleaseRecord(record, rulesFor(decodePublicKeys("gmFQfuvxCJKfb0S0Mw5zZV4c98S9bxIO2EjpJ2nhcVQ=")));
    ASSERT_EQ(judged.verdict, RecordVerdict::Accepted);
    EXPECT_EQ(judged.release->record().entries.size(), 3u);
    // In seconds since 1970, midnight of 2027-03-16 is 1805155200; 08:01:31 adds 28800 + 60 + 31 =
    // 28891.
    EXPECT_EQ(judged.release->record().expires, std::optional<std::int64_t>(1805184091));
}
