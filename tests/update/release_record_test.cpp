// The signed release record: keys made and records signed here with OpenSSL, then judged as
// the launcher judges what a server hands it.
#include "update/release_record.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <memory>

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Key newKey() {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(context);
    EVP_PKEY_keygen(context, &key);
    EVP_PKEY_CTX_free(context);
    return Key(key, EVP_PKEY_free);
}

std::string rawPublicKey(const Key& key) {
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length);
    return raw;
}

std::string base64(const std::string& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::string signatureLine(const Key& key, const std::string& signedPart) {
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size());
    EVP_MD_CTX_free(context);
    return "signature=" + base64(signature) + "\n";
}

const std::string hashA(64, 'a');
const std::string hashB(64, 'b');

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

RecordRules rulesFor(const std::vector<std::string>& keys, std::uint64_t installedSerial = 0) {
    return RecordRules{keys, "win_lite", installedSerial, today};
}

}  // namespace

TEST(ReleaseRecord, FieldsOfASignedRecord) {
    Key key = newKey();
    const std::string record = body() + signatureLine(key, body());
    ReleaseRecord read;
    ASSERT_EQ(judgeReleaseRecord(record, rulesFor({rawPublicKey(key)}), read), RecordVerdict::Accepted);
    EXPECT_EQ(read.type, "win_lite");
    EXPECT_EQ(read.version, "5d41402abc4b2a76b9719d911017c592");
    EXPECT_EQ(read.serial, 7u);
    EXPECT_FALSE(read.expires.has_value());
    EXPECT_EQ(read.file, "/kelvarin/packages/win_lite-5d41402abc4b2a76b9719d911017c592.zip");
    EXPECT_EQ(read.size, 1234u);
    EXPECT_EQ(read.sha256, hashA);
    EXPECT_EQ(read.text, "VERSION 2#FASTER=BETTER");
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[0].name, "Kelvarin Lite.exe");
    EXPECT_EQ(read.entries[0].mode, 0755u);
    EXPECT_EQ(read.entries[0].size, 8u);
    EXPECT_EQ(read.entries[1].name, "levels/empty level.lvl");
    EXPECT_EQ(read.entries[1].sha256, hashA);
    EXPECT_EQ(read.signedPart, body());
}

TEST(ReleaseRecord, VerdictsByCase) {
    Key key = newKey();
    Key stranger = newKey();
    const std::vector<std::string> keys = {rawPublicKey(key)};
    auto signedBy = [](const Key& k, const std::string& part) { return part + signatureLine(k, part); };
    std::string flipped = signedBy(key, body());
    flipped[flipped.find("size=1234")] = 'S';
    struct Case {
        const char* label;
        std::string record;
        std::uint64_t installedSerial;
        RecordVerdict verdict;
    };
    const Case cases[] = {
        {"good", signedBy(key, body()), 0, RecordVerdict::Accepted},
        {"same serial as installed", signedBy(key, body()), 7, RecordVerdict::Accepted},
        {"changed after signing", flipped, 0, RecordVerdict::BadSignature},
        {"unknown key", signedBy(stranger, body()), 0, RecordVerdict::BadSignature},
        {"no signature", body(), 0, RecordVerdict::BadSignature},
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
        ReleaseRecord read;
        EXPECT_EQ(judgeReleaseRecord(c.record, rulesFor(keys, c.installedSerial), read), c.verdict) << c.label;
    }
}

// While a key is being rotated the publisher signs with both: a launcher built with either
// key accepts the record.
TEST(ReleaseRecord, RotationRecordSignedByOldAndNewKeys) {
    Key oldKey = newKey();
    Key newKeyPair = newKey();
    const std::string record = body() + signatureLine(oldKey, body()) + signatureLine(newKeyPair, body());
    for (const auto& keys : {std::vector<std::string>{rawPublicKey(oldKey)},
                             std::vector<std::string>{rawPublicKey(newKeyPair)},
                             std::vector<std::string>{rawPublicKey(newKey()), rawPublicKey(newKeyPair)}}) {
        ReleaseRecord read;
        EXPECT_EQ(judgeReleaseRecord(record, rulesFor(keys), read), RecordVerdict::Accepted);
    }
    ReleaseRecord read;
    EXPECT_EQ(judgeReleaseRecord(record, rulesFor({rawPublicKey(newKey())}), read), RecordVerdict::BadSignature);
}

TEST(ReleaseRecord, RefusalsFitTheMessageRow) {
    for (RecordVerdict verdict : {RecordVerdict::BadSignature, RecordVerdict::BadRecord, RecordVerdict::WrongType,
                                  RecordVerdict::OldRelease, RecordVerdict::Expired}) {
        std::string message = refusalMessage(verdict);
        EXPECT_FALSE(message.empty());
        EXPECT_LE(message.size(), 18u) << message;
    }
}

TEST(ReleaseRecord, PublicKeysOfTheBuildSetting) {
    Key a = newKey();
    Key b = newKey();
    const std::string setting = base64(rawPublicKey(a)) + ", " + base64(rawPublicKey(b)) + ",c2hvcnQ=,,";
    EXPECT_EQ(decodePublicKeys(setting), (std::vector<std::string>{rawPublicKey(a), rawPublicKey(b)}));
    EXPECT_TRUE(decodePublicKeys("").empty());
}
