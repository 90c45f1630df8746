// The arithmetic that holds a transfer's reads to the player's rate, on a clock the test
// gives: how long a read waits, how much it may take, and what a run of reads averages.
#include "net/read_pace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// One step of a schedule: a read of count bytes at time at (seconds), and the wait the pace
// asks for before it.
struct Step {
    double at;
    std::uint64_t rate;
    double expectedWait;
    std::size_t count;  // bytes the read took (after the wait, at at + expectedWait)
};

struct Schedule {
    const char* name;
    std::vector<Step> steps;
};

}  // namespace

TEST(ReadPace, WaitsUntilTheBytesReadArePaidAtTheRate) {
    const Schedule schedules[] = {
        {"no limit never waits", {{0, 0, 0, 65536}, {0, 0, 0, 65536}, {0.001, 0, 0, 65536}}},
        {"the first read goes at once", {{5, 1000000, 0, 20000}}},
        {"each read waits for the one before to be paid",
         {{0, 1000000, 0, 20000}, {0, 1000000, 0.02, 20000}, {0.03, 1000000, 0.01, 20000}}},
        {"a read after the bytes are paid goes at once", {{0, 1000000, 0, 20000}, {0.5, 1000000, 0, 20000}}},
        {"a slow line earns no more than the slack",
         // due 0.02; at 1.0 the schedule restarts 0.05 s back: 0.95 + 0.1 = 1.05
         {{0, 1000000, 0, 20000}, {1.0, 1000000, 0, 100000}, {1.0, 1000000, 0.05, 1000}}},
        {"a new rate starts at once, without the old debt",
         {{0, 1000000, 0, 1000000}, {0.1, 5000000, 0, 50000}, {0.1, 5000000, 0.01, 1000}}},
        {"the limit taken away: no wait", {{0, 1000000, 0, 1000000}, {0.1, 0, 0, 65536}}},
    };
    for (const Schedule& schedule : schedules) {
        ReadPace pace;
        for (std::size_t i = 0; i < schedule.steps.size(); ++i) {
            const Step& step = schedule.steps[i];
            EXPECT_NEAR(pace.waitBeforeRead(step.rate, step.at), step.expectedWait, 1e-9)
                << schedule.name << ", step " << i;
            pace.took(step.count, step.rate, step.at + step.expectedWait);
        }
    }
}

TEST(ReadPace, LargestReadIsAShareOfASecondWithinTheBuffer) {
    struct Case {
        std::uint64_t rate;
        std::size_t buffer;
        std::size_t expected;
    };
    const Case cases[] = {
        {0, 65536, 65536},             // no limit: the whole buffer
        {1000000, 65536, 20000},       // 1 MB/s: a fiftieth of a second
        {100000, 65536, 4096},         // a slow rate still reads a useful amount
        {50000000, 65536, 65536},      // a fast rate: never past the buffer
        {1000, 1024, 1024},            // the smallest read never past the buffer either
    };
    for (const Case& c : cases) EXPECT_EQ(ReadPace::largestRead(c.rate, c.buffer), c.expected) << c.rate;
}

// A line faster than every rate: each read takes the most it may as soon as the pace lets it.
// Over 10 simulated seconds the bytes hold to the rate within one read, at every step the
// player can choose.
TEST(ReadPace, AFastLineAveragesTheRate) {
    for (std::uint64_t rate : {1000000ull, 2000000ull, 5000000ull, 10000000ull, 20000000ull, 50000000ull}) {
        ReadPace pace;
        double now = 0;
        std::uint64_t total = 0;
        const std::size_t read = ReadPace::largestRead(rate, 64 * 1024);
        while (true) {
            now += pace.waitBeforeRead(rate, now);
            if (now >= 10.0) break;
            pace.took(read, rate, now);
            total += read;
        }
        const double expected = static_cast<double>(rate) * 10.0;
        EXPECT_LE(static_cast<double>(total), expected + read) << rate;
        EXPECT_GE(static_cast<double>(total), expected - read) << rate;
    }
}
