// The launcher's own release records: judged as game records are (the same entry point), then
// taken only for a higher app_version that was not rolled back.
#include "selfupdate/app_version.h"
#include "selfupdate/launcher_release.h"

#include <gtest/gtest.h>

#include "tests/support/release_signing.h"

using testsupport::SigningKey;

namespace {

const std::string launcherType = "launcher-linux-x86_64";
const std::int64_t today = 1797379200;  // 2026-12-16T00:00:00Z

// An unsigned record whose defaults pass the checks in the tests below: serial 5 lies above the
// floor of 3, and it never expires. An empty appVersion leaves the app_version line out
// altogether, which differs from a line with a malformed value such as 1.0.
std::string body(const std::string& appVersion, std::uint64_t serial = 5, const std::string& type = launcherType,
                 const std::string& expires = "never") {
    std::string text = "kelvarin-release 1\ntype=" + type + "\nversion=" + std::string(32, 'c') +
                       "\nserial=" + std::to_string(serial) + "\nexpires=" + expires +
                       "\nfile=/kelvarin/packages/l.zip\nsize=10\nsha256=" + std::string(64, 'a') + "\ntext=L\n";
    if (!appVersion.empty()) text += "app_version=" + appVersion + "\n";
    return text + "entry=" + std::string(64, 'b') + " 4 755 kelvarin-launcher\n";
}

}  // namespace

TEST(AppVersion, ReadsThreeNumbersAndComparesThemInOrder) {
    // The largest number accepted here has nine digits: 999999999 passes, 1000000000 does not. A
    // lone 0 is fine, a leading zero as in 01 is not.
    for (const char* good : {"0.0.0", "1.0.1", "10.200.3000", "999999999.0.1"}) EXPECT_TRUE(parseAppVersion(good)) << good;
    for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.-1", "1.0.x", "1..0", "1.0.0 ",
                            "1000000000.0.0", "+1.0.0"}) {
        EXPECT_FALSE(parseAppVersion(bad)) << bad;
    }
    EXPECT_TRUE(isHigherVersion("1.0.10", "1.0.9"));  // numbers, not text
    EXPECT_TRUE(isHigherVersion("2.0.0", "1.99.99"));
    EXPECT_FALSE(isHigherVersion("1.0.1", "1.0.1"));
    EXPECT_FALSE(isHigherVersion("1.0.0", "1.0.1"));
    // Text that is no version does not count as lower, so nothing is higher than it.
    EXPECT_FALSE(isHigherVersion("1.0.2", "junk"));
}

TEST(LauncherRelease, TakesOnlyASignedHigherVersionNotRolledBack) {
    SigningKey key, other;
    struct Case {
        const char* what;
        std::string record;
        std::string refusedVersion;
        std::uint64_t refusedSerial;
        bool taken;
        std::string refusal;  // a prefix of it
    };
    // The signature covers the whole text before it, so it is made last and appended.
    const auto sign = [&](const std::string& text) { return text + key.signatureLine(text); };
    // An empty refusedVersion with serial 0 stands for no earlier rollback. After a rollback of
    // 1.0.1 at serial 5, both numbers must rise: 1.0.1 at serial 6 and 1.0.2 at serial 5 are
    // refused, 1.0.2 at serial 6 is taken.
    const Case cases[] = {
        {"higher", sign(body("1.0.1")), "", 0, true, ""},
        {"same version: nothing to do", sign(body("1.0.0")), "", 0, false, ""},
        {"lower", sign(body("0.9.9")), "", 0, false, "not higher than the running 1.0.0"},
        {"another key", body("1.0.1") + other.signatureLine(body("1.0.1")), "", 0, false, "BAD SIGNATURE"},
        {"game record", sign(body("1.0.1", 5, "win_lite")), "", 0, false, "WRONG RELEASE TYPE"},
        {"below the serial floor", sign(body("1.0.1", 2)), "", 0, false, "OLD RELEASE"},
        {"expired", sign(body("1.0.1", 5, launcherType, "2026-01-01T00:00:00Z")), "", 0, false, "EXPIRED RELEASE"},
        {"no app_version", sign(body("")), "", 0, false, "no app_version"},
        {"app_version not X.Y.Z", sign(body("1.0")), "", 0, false, "no app_version"},
        {"rolled back, offered again", sign(body("1.0.1")), "1.0.1", 5, false, "rolled back before"},
        {"rolled back, a higher serial offers it again", sign(body("1.0.1", 6)), "1.0.1", 5, false, "rolled back"},
        {"rolled back, the same serial offers a higher one", sign(body("1.0.2", 5)), "1.0.1", 5, false, "rolled back"},
        {"rolled back, a higher serial offers a higher one", sign(body("1.0.2", 6)), "1.0.1", 5, true, ""},
    };
    for (const Case& c : cases) {
        // The running version is 1.0.0 and the serial floor 3, so serial 2 is too old while 5
        // passes. The fixed today keeps the expiry row independent of the machine's clock.
        LauncherReleaseRules rules{{{key.rawPublicKey()}, launcherType, 3, today}, "1.0.0", c.refusedVersion,
                                   c.refusedSerial};
        LauncherOffer offer = judgeLauncherRelease(c.record, rules);
        EXPECT_EQ(offer.release.has_value(), c.taken) << c.what;
        // rfind from position 0 tests for a prefix, so a row need not spell out the full message.
        EXPECT_EQ(offer.refusal.rfind(c.refusal, 0), 0u) << c.what << ": " << offer.refusal;
        // An empty prefix matches every refusal, so rows without one need this exact check. The
        // row with the same version relies on it: not taken, yet no reason given.
        if (c.refusal.empty()) {
            EXPECT_EQ(offer.refusal, "") << c.what;
        }
    }
}

TEST(LauncherRelease, AppVersionIsSignedAndReadOnce) {
    SigningKey key;
    const std::string record = body("1.0.1") + key.signatureLine(body("1.0.1"));
    // A second app_version line, or one moved after the signature, breaks the record.
    std::string twice = body("1.0.1") + "app_version=9.9.9\n";
    // The doubled text is signed with the accepted key, so the refusal comes from the record's
    // form and not from its signature.
    EXPECT_EQ(judgeLauncherRelease(twice + key.signatureLine(twice),
                                   {{{key.rawPublicKey()}, launcherType, 0, today}, "1.0.0", "", 0})
                  .refusal,
              "BAD RELEASE");
    std::string edited = record;
    // Both strings are 17 characters long, so only the version digit changes. The signature still
    // belongs to the text with 1.0.1, and the higher 9.0.1 is refused before its version can
    // count.
    edited.replace(edited.find("app_version=1.0.1"), 17, "app_version=9.0.1");
    EXPECT_EQ(judgeLauncherRelease(edited, {{{key.rawPublicKey()}, launcherType, 0, today}, "1.0.0", "", 0}).refusal,
              "BAD SIGNATURE");
}
