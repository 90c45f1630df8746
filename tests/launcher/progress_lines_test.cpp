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
