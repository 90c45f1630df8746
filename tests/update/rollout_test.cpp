// The release policy: rollout schedules, the install's bucket over many ids, halts and the
// offer a launcher makes of them, and the install id kept in a data folder.
#include "update/install_id.h"
#include "update/release_offer.h"
#include "update/rollout.h"

#include <gtest/gtest.h>

#include "platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// 2026-12-20T00:00:00Z and the days after it.
const std::int64_t dec20 = 1797724800;
// Seconds in a day; dec20 + day is the next UTC midnight, so the schedule texts below can be
// checked by plain addition.
const std::int64_t day = 86400;

// The extra lines go in just before the signature, so each must end in a newline or the signature
// line would run into it. The signature only has to read: parseReleaseRecord is given no keys to
// check it with.
std::string recordWith(const std::string& lines) {
    return "kelvarin-release 1\ntype=win_lite\nversion=v2\nserial=9\nexpires=never\n"
           "file=/kelvarin/packages/p.zip\nsize=1\nsha256=" + std::string(64, 'a') + "\ntext=T\n" + lines +
           "signature=AAAA\n";
}

// Gives nothing both when the record does not parse and when its policy lines are refused. A test
// that must tell the two apart calls parseReleaseRecord itself as well.
std::optional<ReleasePolicy> policyOf(const std::string& lines) {
    std::optional<ReleaseRecord> record = parseReleaseRecord(recordWith(lines));
    if (!record) return std::nullopt;
    return readReleasePolicy(*record);
}

// The fixed seed repeats the same draws on each run, so the percentage checks cannot pass one day
// and fail the next.
std::vector<std::string> installIds(std::size_t count) {
    std::mt19937_64 random(29);
    std::vector<std::string> ids;
    // Two 64-bit numbers of 16 hex digits each, and the terminating zero: 16 + 16 + 1 = 33.
    char text[33];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(random()),
                      static_cast<unsigned long long>(random()));
        ids.push_back(text);
    }
    return ids;
}

// Returns positions in ids rather than the ids, so the sets for different shares or serials can be
// compared as long as they come from the same vector. The share is in basis points: 1000 is 10%.
std::set<std::size_t> included(const std::vector<std::string>& ids, std::uint64_t serial, std::uint32_t share) {
    std::set<std::size_t> in;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (bucketWithinShare(rolloutBucket(ids[i], serial), share)) in.insert(i);
    }
    return in;
}

// An empty inner set is contained in any outer one, which lets the growth check below start with
// nothing before it.
bool contains(const std::set<std::size_t>& outer, const std::set<std::size_t>& inner) {
    for (std::size_t i : inner) {
        if (!outer.count(i)) return false;
    }
    return true;
}

}  // namespace

// With 100000 ids the widest spread is at 50%: one standard deviation is about 0.16 points, so the
// tolerance of 0.5 leaves about three of them.
TEST(Rollout, SharesOverAHundredThousandInstallsFollowTheScheduleAndOnlyGrow) {
    const std::vector<std::string> ids = installIds(100000);
    std::optional<std::vector<RolloutStep>> steps = parseRolloutSchedule(
        "1%@2026-12-20T00:00:00Z 10%@2026-12-21T00:00:00Z 50%@2026-12-22T00:00:00Z 100%@2026-12-23T00:00:00Z");
    ASSERT_TRUE(steps);
    // One second before the first step the share is still nothing, so no install is in.
    EXPECT_EQ(included(ids, 9, rolloutShareAt(*steps, dec20 - 1)).size(), 0u);
    std::set<std::size_t> before;
    // The third time is the last second of the 10% step and the fourth the first second of the 50%
    // one, so a step that starts a second early or late shows up here.
    for (const auto& [when, percent] : std::vector<std::pair<std::int64_t, double>>{
             {dec20, 1}, {dec20 + day, 10}, {dec20 + 2 * day - 1, 10}, {dec20 + 2 * day, 50}, {dec20 + 3 * day, 100}}) {
        const std::set<std::size_t> in = included(ids, 9, rolloutShareAt(*steps, when));
        SCOPED_TRACE(percent);
        EXPECT_NEAR(in.size() * 100.0 / ids.size(), percent, 0.5);
        // The serial stays 9 throughout, so an install's bucket stays put while the share rises
        // past it. An install that dropped out would mean the bucket depended on the share or the
        // time.
        EXPECT_TRUE(contains(in, before)) << "an install left the rollout as it grew";
        before = in;
    }
    EXPECT_EQ(before.size(), ids.size());
    // Another release draws other first players: about 10% of one's 10% are in the other's.
    const std::set<std::size_t> first = included(ids, 9, 1000), second = included(ids, 10, 1000);
    std::size_t both = 0;
    // count on a set gives 0 or 1, so this adds up the installs found in both groups.
    for (std::size_t i : first) both += second.count(i);
    // About 10000 installs are in the first group, so chance moves this figure by about 0.3
    // points; 1.5 is some five times that. A bucket that ignored the serial would give 100 here.
    EXPECT_NEAR(both * 100.0 / first.size(), 10.0, 1.5);
}

TEST(Rollout, SchedulesAsWrittenAndRefused) {
    // Shares are expected in basis points, so 12.25% is 1225 and two decimals are the finest step.
    // The refused texts include a share above 100%, a third decimal, a missing percent sign, a
    // date without a time, doubled or trailing spaces, and times that do not strictly rise.
    const struct {
        const char* text;
        std::vector<std::pair<std::uint32_t, std::int64_t>> steps;  // empty: refused
    } cases[] = {
        {"1%@2026-12-20T00:00:00Z", {{100, dec20}}},
        {"0.5%@2026-12-20T00:00:00Z 12.25%@2026-12-21T00:00:00Z 100%@2026-12-22T00:00:00Z",
         {{50, dec20}, {1225, dec20 + day}, {10000, dec20 + 2 * day}}},
        {"0%@2026-12-20T00:00:00Z", {{0, dec20}}},
        {"", {}},
        {"101%@2026-12-20T00:00:00Z", {}},
        {"100.01%@2026-12-20T00:00:00Z", {}},
        {"1.234%@2026-12-20T00:00:00Z", {}},
        {"-1%@2026-12-20T00:00:00Z", {}},
        {"1@2026-12-20T00:00:00Z", {}},
        {"1%@2026-12-20", {}},
        {"1%@2026-12-20T00:00:00Z  5%@2026-12-21T00:00:00Z", {}},
        {"1%@2026-12-21T00:00:00Z 5%@2026-12-20T00:00:00Z", {}},
        {"1%@2026-12-20T00:00:00Z 5%@2026-12-20T00:00:00Z", {}},
        {"1%@2026-12-20T00:00:00Z ", {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        std::optional<std::vector<RolloutStep>> steps = parseRolloutSchedule(test.text);
        ASSERT_EQ(steps.has_value(), !test.steps.empty());
        if (!steps) continue;
        // The sizes must agree before the loop, which indexes both lists by the same i.
        ASSERT_EQ(steps->size(), test.steps.size());
        for (std::size_t i = 0; i < steps->size(); ++i) {
            EXPECT_EQ((*steps)[i].basisPoints, test.steps[i].first);
            EXPECT_EQ((*steps)[i].from, test.steps[i].second);
        }
    }
    // Trailing zeros and a bare decimal point are left out. The offer test below relies on this
    // text being readable again as a schedule share.
    EXPECT_EQ(shareText(50), "0.5%");
    EXPECT_EQ(shareText(1225), "12.25%");
    EXPECT_EQ(shareText(10000), "100%");
}

TEST(Rollout, PolicyLinesOfARecord) {
    std::optional<ReleasePolicy> none = policyOf("");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->channel, "stable");
    EXPECT_FALSE(none->rollout || none->halted || none->minLauncher || none->minGameSerial);

    // The last line is a field the policy does not know; it must not spoil the ones beside it.
    std::optional<ReleasePolicy> all = policyOf("channel=beta\nrollout=5%@2026-12-20T00:00:00Z\nhalt=1\n"
                                                "min_launcher=1.2.3\nmin_game_serial=4\nsomething_later=x\n");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->channel, "beta");
    ASSERT_TRUE(all->rollout);
    EXPECT_EQ(all->rollout->at(0).basisPoints, 500u);
    EXPECT_TRUE(all->halted);
    EXPECT_EQ(all->minLauncher, "1.2.3");
    EXPECT_EQ(all->minGameSerial, 4u);

    for (const char* bad : {"channel=Beta\n", "channel=../stable\n", "channel=\n", "halt=0\n", "halt=yes\n",
                            "rollout=soon\n", "min_launcher=1.2\n", "min_launcher=1.2.x\n", "min_game_serial=-1\n"}) {
        SCOPED_TRACE(bad);
        // The record itself has to parse, which shows that the refusal on the next line comes from
        // readReleasePolicy. Note that halt=0 is refused too, not read as a release that goes on.
        ASSERT_TRUE(parseReleaseRecord(recordWith(bad)));
        EXPECT_FALSE(policyOf(bad));
    }
    // A repeated line is no record at all, as for every named field.
    EXPECT_FALSE(parseReleaseRecord(recordWith("halt=1\nhalt=1\n")));
}

TEST(Rollout, VersionsCompareNumberByNumber) {
    EXPECT_EQ(compareVersions("1.0.0", "1.0.0"), 0);
    // Compared as text, 1.9.0 would come after 1.10.0, since 9 sorts above 1; as numbers 9 is
    // below 10.
    EXPECT_EQ(compareVersions("1.9.0", "1.10.0"), -1);
    EXPECT_EQ(compareVersions("2.0.0", "1.99.99"), 1);
    // Anything but three parts gives no answer, rather than counting missing parts as zero.
    EXPECT_EQ(compareVersions("1.0", "1.0.0"), std::nullopt);
    EXPECT_EQ(compareVersions("1.0.0.0", "1.0.0"), std::nullopt);
}

TEST(ReleaseOffer, HaltsAndRolloutSharesDecideForThoseWithoutTheRelease) {
    ReleaseRecord record = *parseReleaseRecord(recordWith(""));
    int idsAsked = 0;
    // The id is handed over as a function that counts its calls, so the test can see whether a
    // decision needed the id at all.
    auto context = [&idsAsked](bool installed, std::int64_t now) {
        return OfferContext{installed, now, [&idsAsked] { ++idsAsked; return std::string(32, '0'); }};
    };
    // A text that does not parse would leave rollout unset, which decideOffer treats as no rollout
    // limit; the texts passed in must therefore be valid.
    auto schedule = [](const char* text) {
        ReleasePolicy policy;
        policy.rollout = parseRolloutSchedule(text);
        return policy;
    };
    ReleasePolicy halted;
    halted.halted = true;
    EXPECT_EQ(decideOffer(record, ReleasePolicy{}, context(false, dec20)), OfferDecision::Offered);
    EXPECT_EQ(decideOffer(record, halted, context(false, dec20)), OfferDecision::Halted);
    // An install that already has the release is told so even when the release is halted.
    EXPECT_EQ(decideOffer(record, halted, context(true, dec20)), OfferDecision::Installed);
    EXPECT_EQ(decideOffer(record, schedule("0%@2026-12-20T00:00:00Z"), context(false, dec20)),
              OfferDecision::OutsideRollout);
    EXPECT_EQ(decideOffer(record, schedule("100%@2026-12-20T00:00:00Z"), context(false, dec20)),
              OfferDecision::Offered);
    EXPECT_EQ(decideOffer(record, schedule("100%@2026-12-20T00:00:00Z"), context(false, dec20 - 1)),
              OfferDecision::OutsideRollout);
    EXPECT_EQ(idsAsked, 0) << "a share of none or all needs no install id";
    const std::uint32_t bucket = rolloutBucket(std::string(32, '0'), record.serial);
    // The bucket must lie below the share: a bucket of 1224 is in at 12.25% and out at 12.24%.
    const std::string justIn = shareText(bucket + 1) + "@2026-12-20T00:00:00Z";
    const std::string justOut = shareText(bucket) + "@2026-12-20T00:00:00Z";
    EXPECT_EQ(decideOffer(record, schedule(justIn.c_str()), context(false, dec20)), OfferDecision::Offered);
    EXPECT_EQ(decideOffer(record, schedule(justOut.c_str()), context(false, dec20)), OfferDecision::OutsideRollout);
    // Both decisions asked for the id. That holds only while the bucket is neither 0 nor 9999,
    // because a share of 0% or 100% is settled without one; keep this in mind when changing the id
    // or the serial.
    EXPECT_EQ(idsAsked, 2);
}

TEST(ReleaseOffer, ChannelsServeTheirOwnAndTheStableRecords) {
    ReleasePolicy beta;
    beta.channel = "beta";
    // The policy is the record's and the second argument is the install's channel: a stable record
    // reaches a beta install, but a beta record does not reach a stable one.
    EXPECT_TRUE(channelServes(ReleasePolicy{}, "beta"));
    EXPECT_TRUE(channelServes(beta, "beta"));
    EXPECT_FALSE(channelServes(beta, "stable"));
    EXPECT_FALSE(channelServes(beta, "nightly"));
}

TEST(InstallId, MadeOnceFromRandomBytesAndKept) {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kelvarin-install-id-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The id's file name is appended directly to the folder, so the slash must be there.
    const std::string folder = std::string(pattern) + "/";
    const std::string first = installIdOf(folder);
    EXPECT_TRUE(isInstallId(first)) << first;
    EXPECT_EQ(installIdOf(folder), first);
    // The file holds the bare id, with no newline after it.
    EXPECT_EQ(platform::readWholeFile(folder + installIdName), first);

    std::string second;
    {
        char other[] = "/tmp/kelvarin-install-id-XXXXXX";
        ASSERT_NE(mkdtemp(other), nullptr);
        second = installIdOf(std::string(other) + "/");
        platform::Result removed = platform::removeTree(other);
        EXPECT_TRUE(removed) << removed.reason;
    }
    EXPECT_NE(second, first);

    // What is not an id (damaged, cut short) is replaced by a new one, which is kept in its stead.
    std::ofstream(folder + installIdName, std::ios::binary) << first.substr(0, 31);
    // The stream above was a temporary, closed at the end of its statement, so the 31 characters
    // are on disk before this reads them.
    const std::string replaced = installIdOf(folder);
    EXPECT_TRUE(isInstallId(replaced));
    EXPECT_NE(replaced, first);
    EXPECT_EQ(platform::readWholeFile(folder + installIdName), replaced);
    EXPECT_FALSE(platform::pathPresent(folder + installIdName + ".part"));
    platform::Result removed = platform::removeTree(pattern);
    EXPECT_TRUE(removed) << removed.reason;
}
