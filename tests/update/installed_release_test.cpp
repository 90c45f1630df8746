// The installed release record read back from the data folder: trusted only when signed, of
// the launcher's type and of the installed version.
#include "tests/support/release_signing.h"
#include "tests/support/test_support.h"
#include "update/installed_release.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Must match the version= line of a record for it to be trusted; the cases pass the same value to
// readInstalledRelease as the version in place.
const std::string installedVersion = "5d41402abc4b2a76b9719d911017c592";

// Gives the record's text without its signature line. The callers append that line themselves, so
// a case can pair a text with a signature made over another one. The single entry's name holds a
// space, which must come back as part of the name.
std::string body(const std::string& type, const std::string& version, const std::string& expires) {
    return "kelvarin-release 1\ntype=" + type + "\nversion=" + version + "\nserial=3\nexpires=" + expires +
           "\nfile=/kelvarin/packages/win_lite-" + version + ".zip\nsize=10\nsha256=" + std::string(64, 'a') +
           "\ntext=T\nentry=" + std::string(64, 'b') + " 8 755 Kelvarin Lite.exe\n";
}

}  // namespace

TEST(InstalledRecord, TrustedOnlyWhenSignedOfTheTypeAndVersion) {
    // The stranger's signature is a valid one, but its public key is in no case's key list.
    SigningKey key, stranger;
    struct Case {
        const char* label;
        std::string record;
        std::vector<std::string> keys;
        bool trusted;
    };
    const std::string good = body("win_lite", installedVersion, "never");
    // An expiry long past must not cost the record its trust here: the case below expects it to be
    // read like the good one.
    const std::string expired = body("win_lite", installedVersion, "2001-01-01T00:00:00Z");
    const std::string otherType = body("osx_full", installedVersion, "never");
    const std::string otherVersion = body("win_lite", std::string(32, 'c'), "never");
    // Each refused case departs from the good one in one respect. In "changed after signing" the
    // listed key did sign, but over a text with expires=x, while the record says never.
    const Case cases[] = {
        {"good", good + key.signatureLine(good), {key.rawPublicKey()}, true},
        {"expired since", expired + key.signatureLine(expired), {key.rawPublicKey()}, true},
        {"signed by another key", good + stranger.signatureLine(good), {key.rawPublicKey()}, false},
        {"changed after signing", good + key.signatureLine(body("win_lite", installedVersion, "x")),
         {key.rawPublicKey()}, false},
        {"a launcher without keys", good + key.signatureLine(good), {}, false},
        {"another type", otherType + key.signatureLine(otherType), {key.rawPublicKey()}, false},
        {"not the installed version", otherVersion + key.signatureLine(otherVersion), {key.rawPublicKey()}, false},
        {"no record", "", {key.rawPublicKey()}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir data;
        // The case without a record writes no file at all, so it covers a missing release.txt and
        // not an empty one.
        if (!c.record.empty()) writeFile(data / "release.txt", c.record);
        std::optional<VerifiedRelease> release =
            readInstalledRelease(data.path() + "/", c.keys, "win_lite", installedVersion);
        ASSERT_EQ(release.has_value(), c.trusted);
        // A refused record leaves nothing to dereference, so the checks of its contents are for
        // the trusted cases.
        if (!release) continue;
        const std::optional<InstalledRecord> read = installedFilesOf(*release, data.path() + "/");
        EXPECT_EQ(read->name, "release.txt");
        // The text handed back includes the signature line, so it can be verified again later.
        EXPECT_EQ(read->text, c.record);
        ASSERT_EQ(read->entries.size(), 1u);
        EXPECT_EQ(read->entries[0].name, "Kelvarin Lite.exe");
        EXPECT_EQ(read->entries[0].size, 8u);
    }
}

// With release.txt lost or damaged, its second copy still names the files to check.
TEST(InstalledRecord, SecondCopyStandsInForALostRecord) {
    SigningKey key;
    const std::string good = body("win_lite", installedVersion, "never");
    const std::string record = good + key.signatureLine(good);
    // The empty string stands for a lost file and writes none. The first 40 characters end within
    // the word version, before its equals sign, so neither a version nor a signature is left.
    for (const std::string& damaged : {std::string(), record.substr(0, 40)}) {
        TempDir data;
        if (!damaged.empty()) writeFile(data / "release.txt", damaged);
        writeFile(data / "release-floor.txt", record);
        std::optional<VerifiedRelease> release =
            readInstalledRelease(data.path() + "/", {key.rawPublicKey()}, "win_lite", installedVersion);
        ASSERT_TRUE(release.has_value());
        const InstalledRecord read = installedFilesOf(*release, data.path() + "/");
        EXPECT_EQ(read.name, "release-floor.txt");
        EXPECT_EQ(read.text, record);
        // The second copy alone is enough for the record to count as the installed one, though
        // release.txt is absent or cut.
        EXPECT_TRUE(isInstalledRecord(data.path() + "/", record, {key.rawPublicKey()}, "win_lite"));
    }
}
