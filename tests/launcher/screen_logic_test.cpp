// The screen step's decisions that need no window: which screen the state selects, where a
// message line starts and the percentage line.
#include "launcher/failure_words.h"
#include "launcher/launcher_state.h"
#include "launcher/percentage.h"
#include "launcher/repair_check.h"
#include "launcher/screens.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

// Only three kinds of failed run have words of their own; a stop, a plain failure or a fallback
// that leaked out of the update layer show FAIL alone.
TEST(FailureWords, EachKindOfFailedRunHasItsScreenWords) {
    using platform::Failure;
    struct Case {
        Failure kind;
        const char* errorText;
        const char* failMessage;
    };
    const Case cases[] = {
        {Failure::Refused, "URL ERROR", ""},   {Failure::DiskFull, "", "DISK FULL"},
        {Failure::Busy, "", "Update in progress"}, {Failure::Failed, "", ""},
        {Failure::Stopped, "", ""},            {Failure::Unsupported, "", ""},
    };
    for (const Case& c : cases) {
        const FailureWords words = failureWords(platform::failure("why", c.kind));
        EXPECT_EQ(words.errorText, c.errorText) << static_cast<int>(c.kind);
        EXPECT_EQ(words.failMessage, c.failMessage) << static_cast<int>(c.kind);
    }
    const FailureWords none = failureWords(platform::success());
    EXPECT_EQ(none.errorText + none.failMessage, "");
}

TEST(ScreenChoice, FirstMatchingTestWins) {
    struct Case {
        bool downloading, done, failed;
        const char* errorText;
        const char* httpErrorText;
        bool updateAvailable;
        Screen expected;
    } cases[] = {
        {false, false, false, "", "", false, Screen::NothingNew},
        {false, false, false, "", "", true, Screen::NewUpdateAvailable},
        {false, false, false, "", "HTTP ERROR 404", true, Screen::HttpError},
        {false, false, false, "No game data", "HTTP ERROR 404", true, Screen::Error},
        // a started download outranks every message
        {true, false, false, "URL ERROR", "HTTP ERROR 404", true, Screen::Updating},
        {true, false, true, "URL ERROR", "", false, Screen::Updating},  // failed means nothing until done
        {true, true, true, "URL ERROR", "HTTP ERROR 404", true, Screen::Fail},
        {true, true, false, "No game data", "", false, Screen::Success},
        // the done flags alone, without a started download, select nothing
        {false, true, true, "", "", false, Screen::NothingNew},
    };
    for (const Case& c : cases) {
        LauncherState state;
        state.downloading = c.downloading;
        state.downloadDone = c.done;
        state.downloadFailed = c.failed;
        state.errorText = c.errorText;
        state.httpErrorText = c.httpErrorText;
        state.updateAvailable = c.updateAvailable;
        EXPECT_EQ(chooseScreen(state), c.expected)
            << c.downloading << c.done << c.failed << " '" << c.errorText << "' '" << c.httpErrorText
            << "' " << c.updateAvailable;
    }
}

// A game that did not start shows ERROR over every screen, the download's too.
TEST(ScreenChoice, GameNotStartedOutranksTheDownload) {
    for (bool done : {false, true}) {
        LauncherState state;
        state.downloading = true;
        state.downloadDone = done;
        state.errorText = "Game not started";
        state.gameNotStarted = true;
        EXPECT_EQ(chooseScreen(state), Screen::Error) << done;
    }
}

TEST(MessageLine, CentresOnColumn11ByHalfTheLength) {
    EXPECT_EQ(messageColumn(std::string("No game data").size()), 5);
    EXPECT_EQ(messageColumn(std::string("HTTP ERROR 404").size()), 4);
    EXPECT_EQ(messageColumn(13), 5);
    EXPECT_EQ(messageColumn(0), 11);
    EXPECT_EQ(messageColumn(22), 0);
}

TEST(PercentageLine, HundredthsOfTheAnnouncedSize) {
    const std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
    const std::int32_t largest = std::numeric_limits<std::int32_t>::max();
    struct Case {
        std::uint32_t received;
        std::int32_t size;
        int hundredths;
        const char* line;
    } cases[] = {
        {1234, 5000, 2468, "24.680000 PERCENT"},
        {0, 5000, 0, "0.000000 PERCENT"},
        {5000, 5000, 10000, "100.000000 PERCENT"},
        {1, 3, 3333, "33.330000 PERCENT"},           // truncated, not rounded
        {std::uint32_t(largest), largest, 10000, "100.000000 PERCENT"},  // no overflow in the product
        {0, 0, 0, "0.000000 PERCENT"},                 // 0 / 0: not a number
        {7, 0, 0, "0.000000 PERCENT"},                 // size not known yet: infinite
        {7, -100, 0, "0.000000 PERCENT"},              // negative size
        {5001, 5000, 0, "0.000000 PERCENT"},           // more received than announced
        {most, 1, 0, "0.000000 PERCENT"},              // quotient beyond 32 bits
    };
    for (const Case& c : cases) {
        int hundredths = percentageHundredths(c.received, c.size);
        EXPECT_EQ(hundredths, c.hundredths) << c.received << " of " << c.size;
        EXPECT_EQ(percentageLine(hundredths), c.line) << c.received << " of " << c.size;
    }
}

// Damaged installed files offer the repair where "Nothing new" would show, and only there.
TEST(ScreenChoice, DamagedFilesOfferTheRepair) {
    struct Case {
        const char* label;
        bool downloading;
        const char* errorText;
        const char* httpErrorText;
        bool updateAvailable;
        Screen expected;
    } cases[] = {
        {"alone", false, "", "", false, Screen::NewUpdateAvailable},
        {"with an update offered", false, "", "", true, Screen::NewUpdateAvailable},
        {"behind an HTTP error", false, "", "HTTP ERROR 404", false, Screen::HttpError},
        {"behind an error", false, "No game data", "", false, Screen::Error},
        {"while the repair runs", true, "", "", false, Screen::Updating},
    };
    for (const Case& c : cases) {
        LauncherState state;
        state.damagedFiles = {"levels/one.lvl"};
        state.downloading = c.downloading;
        state.errorText = c.errorText;
        state.httpErrorText = c.httpErrorText;
        state.updateAvailable = c.updateAvailable;
        EXPECT_EQ(chooseScreen(state), c.expected) << c.label;
    }
}

// The repair's text stands where the update text does: "#" breaks the line, and a line holds
// 21 characters.
TEST(RepairText, CountOnTheSecondLine) {
    EXPECT_EQ(repairText(1), "REPAIR#1 FILES DAMAGED");
    EXPECT_EQ(repairText(1000), "REPAIR#1000 FILES DAMAGED");
    EXPECT_LE(repairText(9999999).size() - std::string("REPAIR#").size(), 21u);
}
