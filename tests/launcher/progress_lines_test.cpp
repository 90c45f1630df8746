// The UPDATING... screen's byte and speed lines: formatting in decimal units, the time left,
// and the speed averaged over a sliding window of frame samples.
#include "launcher/progress_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

TEST(ProgressLines, ByteCountsInDecimalUnitsWithOneDecimal) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {999, "999 B"},
        {1000, "1.0 KB"},
        {1049, "1.0 KB"},
        {1050, "1.1 KB"},            // half up
        {999949, "999.9 KB"},
        {999950, "1.0 MB"},          // would read 1000.0 KB: the next unit
        {312400000, "312.4 MB"},
        {1200000000, "1.2 GB"},
        {5000000000000, "5000.0 GB"},  // GB is the largest unit
        {std::numeric_limits<std::uint64_t>::max(), "18446744073.7 GB"},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(formatByteCount(bytes), expected) << bytes;
}

TEST(ProgressLines, DurationsAsMinutesOrHours) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0:00"}, {19, "0:19"}, {60, "1:00"}, {3599, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"},
        {100 * 3600 + 1, "100:00:01"},
    };
    for (const auto& [seconds, expected] : cases) EXPECT_EQ(formatDuration(seconds), expected) << seconds;
}

TEST(ProgressLines, BytesLineWithAndWithoutATotal) {
    EXPECT_EQ(bytesLine(312400000, 1200000000), "312.4 MB OF 1.2 GB");
    EXPECT_EQ(bytesLine(0, 449), "0 B OF 449 B");
    EXPECT_EQ(bytesLine(312400000, 0), "312.4 MB");
}

TEST(ProgressLines, SpeedLineWithTheTimeLeft) {
    struct Case {
        std::optional<double> speed;
        std::uint64_t received, total;
        const char* expected;
    } cases[] = {
        {48100000.0, 0, 913900000, "48.1 MB/S  0:19 LEFT"},
        {1000.0, 0, 1500, "1.0 KB/S  0:02 LEFT"},                // 1.5 s rounds up
        {1000.0, 1500, 1500, "1.0 KB/S  0:00 LEFT"},             // all there
        {1000.0, 2000, 1500, "1.0 KB/S  0:00 LEFT"},             // more than announced
        {100.0, 0, 400000, "100 B/S  1:06:40 LEFT"},
        {48100000.0, 5000, 0, "48.1 MB/S"},                      // no known total
        {0.0, 5000, 10000, "0 B/S"},                             // stalled: no estimate
        {1e-12, 0, std::numeric_limits<std::uint64_t>::max(), "0 B/S"},  // estimate beyond reason
        {std::nullopt, 5000, 10000, ""},                         // no speed yet
    };
    for (const Case& c : cases) {
        EXPECT_EQ(speedLine(c.speed, c.received, c.total), c.expected) << c.received << " of " << c.total;
    }
}

TEST(ProgressLines, UnpackingStandsInForTheSpeed) {
    const struct {
        UpdatePhase phase;
        const char* expected;
    } cases[] = {
        {UpdatePhase::Downloading, "1.0 KB/S  0:02 LEFT"},
        {UpdatePhase::Unpacking, "UNPACKING"},
        {UpdatePhase::Switching, "UNPACKING"},
    };
    for (const auto& c : cases) EXPECT_EQ(statusLine(c.phase, 1000.0, 0, 1500), c.expected) << int(c.phase);
    EXPECT_EQ(statusLine(UpdatePhase::Unpacking, std::nullopt, 0, 0), "UNPACKING");
}

// Each case feeds (received, seconds) samples and reads the speed after the last one.
TEST(TransferRateAverage, OverTheLastSecondsOfSamples) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint64_t, double>> samples;
        std::optional<double> expected;
    } cases[] = {
        {"no samples", {}, std::nullopt},
        {"one sample", {{5000, 10.0}}, std::nullopt},
        {"span too short", {{0, 10.0}, {90000, 10.1}}, std::nullopt},
        {"steady", {{0, 10.0}, {1000, 11.0}, {2000, 12.0}}, 1000.0},
        // 10 s at 1000 B/s, then 4 s at 5000 B/s: only the window counts
        {"window forgets the slow start",
         {{0, 0.0}, {5000, 5.0}, {10000, 10.0}, {15000, 11.0}, {20000, 12.0}, {25000, 13.0}, {30000, 14.0}},
         5000.0},
        {"stalled", {{7000, 1.0}, {7000, 2.0}, {7000, 3.0}}, 0.0},
        // a lower count is a new run: the old samples do not count
        {"new run", {{90000, 1.0}, {100000, 2.0}, {0, 3.0}, {2000, 4.0}}, 2000.0},
    };
    for (const Case& c : cases) {
        TransferRate rate;
        for (const auto& [received, seconds] : c.samples) rate.sample(received, seconds);
        std::optional<double> speed = rate.bytesPerSecond();
        ASSERT_EQ(speed.has_value(), c.expected.has_value()) << c.what;
        if (speed) {
            EXPECT_DOUBLE_EQ(*speed, *c.expected) << c.what;
        }
    }
}

TEST(TransferRateAverage, ClearForgetsEverySample) {
    TransferRate rate;
    rate.sample(0, 1.0);
    rate.sample(1000, 2.0);
    ASSERT_TRUE(rate.bytesPerSecond());
    rate.clear();
    rate.sample(5000, 3.0);
    EXPECT_FALSE(rate.bytesPerSecond());
}

// The time left waits until a fiftieth of the run's bytes or five seconds are done; a run that
// starts from a kept part counts from where it started.
TEST(TransferRateAverage, TimeLeftOnceEnoughIsDone) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint64_t, double>> samples;
        std::uint64_t total;
        bool expected;
    } cases[] = {
        {"no samples", {}, 1000000, false},
        {"1% in a second", {{0, 0.0}, {10000, 1.0}}, 1000000, false},
        {"2% in a second", {{0, 0.0}, {20000, 1.0}}, 1000000, true},
        {"little, but five seconds", {{0, 0.0}, {100, 5.0}}, 1000000, true},
        {"2% of what is left to fetch after a kept part", {{500000, 0.0}, {510000, 1.0}}, 1000000, true},
        {"1% of it", {{500000, 0.0}, {505000, 1.0}}, 1000000, false},
        {"unknown total: only the five seconds", {{0, 0.0}, {900000, 1.0}}, 0, false},
        {"a new run counts from its own start", {{0, 0.0}, {900000, 4.9}, {0, 5.0}, {100, 6.0}}, 1000000, false},
    };
    for (const Case& c : cases) {
        TransferRate rate;
        for (const auto& [received, seconds] : c.samples) rate.sample(received, seconds);
        EXPECT_EQ(rate.timeLeftKnown(c.total), c.expected) << c.what;
    }
    EXPECT_EQ(speedLine(1000.0, 0, 1500, false), "1.0 KB/S");
    EXPECT_EQ(statusLine(UpdatePhase::Downloading, 1000.0, 0, 1500, false), "1.0 KB/S");
}

// A steady line sampled at the frame rate: once 10% is done, the time left shown is within 20%
// of what is really left, for short and long transfers (one shorter than 5 s has no speed yet
// at its tenth: the speed needs half a second of samples).
TEST(TransferRateAverage, TimeLeftOnASteadyLineIsCloseOnceATenthIsDone) {
    for (double seconds : {5.0, 20.0, 600.0}) {
        const double speed = 5e6;
        const auto total = static_cast<std::uint64_t>(speed * seconds);
        TransferRate rate;
        double now = 0;
        std::uint64_t received = 0;
        while (received * 10 < total) {
            now += 1.0 / 30;
            received = static_cast<std::uint64_t>(speed * now);
            rate.sample(received, now);
        }
        ASSERT_TRUE(rate.timeLeftKnown(total)) << seconds;
        const std::string line = speedLine(rate.bytesPerSecond(), received, total);
        const std::size_t colon = line.find(':');
        ASSERT_NE(colon, std::string::npos) << line;
        const std::size_t start = line.rfind(' ', colon) + 1;
        const double shown = std::stod(line.substr(start, colon - start)) * 60 + std::stod(line.substr(colon + 1, 2));
        const double truth = static_cast<double>(total - received) / speed;
        EXPECT_NEAR(shown, truth, 0.2 * truth) << seconds << " s: " << line;
    }
}
