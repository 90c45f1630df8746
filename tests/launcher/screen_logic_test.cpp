// The screen step's decisions that need no window: which phase (and so which screen) the
// session's results select, how the jobs' posted results move the phase, the words a failed
// run's kind shows, where a message line starts and the percentage line.
#include "launcher/launcher_session.h"
#include "launcher/percentage.h"
#include "launcher/repair_check.h"
#include "launcher/screen_words.h"
#include "launcher/screens.h"
#include "launcher/update_worker.h"
#include "launcher/self_update_run.h"
#include "launcher/version_checks.h"
#include "selfupdate/version_pointer.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace {

// The session in the given phase, as the launcher reaches it. Offline play is off: no check
// here looks for the game on disk.
void enter(LauncherSession& session, Phase phase) {
    testing::internal::CaptureStderr();
    session.offlinePlay = false;
    session.enterPhase(phase);
    testing::internal::GetCapturedStderr();
}

}  // namespace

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
        {Failure::UnknownFormat, "", "PACKAGE NOT SUPPORTED"},
    };
    for (const Case& c : cases) {
        const FailureWords words = failureWords(platform::failure("why", c.kind));
        EXPECT_EQ(words.errorText, c.errorText) << static_cast<int>(c.kind);
        EXPECT_EQ(words.failMessage, c.failMessage) << static_cast<int>(c.kind);
    }
    const FailureWords none = failureWords(platform::success());
    EXPECT_EQ(none.errorText + none.failMessage, "");
}

TEST(ScreenChoice, FirstMatchingResultWins) {
    struct Case {
        const char* errorText;
        const char* httpErrorText;
        bool updateAvailable;
        Phase expected;
    } cases[] = {
        {"", "", false, Phase::NothingNew},
        {"", "", true, Phase::NewUpdateAvailable},
        {"", "HTTP ERROR 404", true, Phase::HttpError},
        {"No game data", "HTTP ERROR 404", true, Phase::Error},
    };
    for (const Case& c : cases) {
        LauncherSession session;
        session.errorText = c.errorText;
        session.httpErrorText = c.httpErrorText;
        session.updateAvailable = c.updateAvailable;
        EXPECT_EQ(phaseForResults(session), c.expected)
            << " '" << c.errorText << "' '" << c.httpErrorText << "' " << c.updateAvailable;
    }
}

// The phase changes through one function, which says so on standard error and nowhere else.
TEST(ScreenChoice, PhaseChangeIsLoggedToStandardErrorOnly) {
    LauncherSession session;
    EXPECT_EQ(session.phase(), Phase::Checking);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    session.enterPhase(Phase::HttpError);
    session.enterPhase(Phase::HttpError);
    session.enterPhase(Phase::NothingNew);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Launcher phase: Checking -> HttpError\nLauncher phase: HttpError -> NothingNew\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(session.phase(), Phase::NothingNew);
}

// A check's results move the launcher on from the start-up and from HTTP ERROR and FAIL (RETRY);
// an ERROR the player reached meanwhile stays.
TEST(ScreenChoice, CheckResultsMoveThePhase) {
    VersionCheckResult failed;
    failed.httpErrorText = "HTTP ERROR 500";
    VersionCheckResult offered;
    offered.updateAvailable = true;
    offered.versionHash = "abc";
    const VersionCheckResult nothingNew;
    struct Case {
        Phase from;
        const VersionCheckResult& found;
        Phase expected;
    } cases[] = {
        {Phase::Checking, failed, Phase::HttpError},
        {Phase::Checking, offered, Phase::NewUpdateAvailable},
        {Phase::HttpError, failed, Phase::HttpError},
        {Phase::HttpError, offered, Phase::NewUpdateAvailable},
        {Phase::HttpError, nothingNew, Phase::NothingNew},
        {Phase::Fail, failed, Phase::HttpError},
        {Phase::Fail, nothingNew, Phase::NothingNew},
        {Phase::Error, offered, Phase::Error},
    };
    for (const Case& c : cases) {
        LauncherSession session;
        enter(session, c.from);
        session.errorText = "stale error";
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        applyCheck(session, FinishedCheck{c.found, false});
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(session.phase(), c.expected) << phaseName(c.from) << " '" << c.found.httpErrorText << "'";
        EXPECT_EQ(session.errorText, "");
        EXPECT_EQ(session.versionHash, c.found.versionHash);
    }
}

// UPDATING... stays until the worker posts its outcome; the outcome then chooses FAIL or
// SUCCESS, and its kind of failure the words the screens keep.
TEST(ScreenChoice, PostedOutcomeEndsTheDownload) {
    using platform::Failure;
    struct Case {
        platform::Result outcome;
        Phase expected;
        const char* errorText;
        const char* failMessage;
    } cases[] = {
        {platform::failure("no package named", Failure::Refused), Phase::Fail, "URL ERROR", ""},
        {platform::failure("No space left on device", Failure::DiskFull), Phase::Fail, "", "DISK FULL"},
        {platform::failure("lock held", Failure::Busy), Phase::Fail, "", "Update in progress"},
        {platform::failure("connection reset"), Phase::Fail, "", ""},
        {platform::success(), Phase::Success, "", ""},
    };
    for (const Case& c : cases) {
        LauncherSession session;
        enter(session, Phase::Updating);
        session.failMessage = "stale";
        std::shared_ptr<Mailbox<platform::Result>::Slot> worker = session.updateRun.open();
        collectDownload(session);
        EXPECT_EQ(session.phase(), Phase::Updating) << "an outcome counts only once posted";
        worker->post(c.outcome);
        testing::internal::CaptureStderr();
        collectDownload(session);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(session.phase(), c.expected) << c.outcome.reason;
        EXPECT_EQ(session.errorText, c.errorText) << c.outcome.reason;
        EXPECT_EQ(session.failMessage, c.failMessage) << c.outcome.reason;
        EXPECT_FALSE(session.updateRun.expecting());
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
        const char* errorText;
        const char* httpErrorText;
        bool updateAvailable;
        Phase expected;
    } cases[] = {
        {"alone", "", "", false, Phase::NewUpdateAvailable},
        {"with an update offered", "", "", true, Phase::NewUpdateAvailable},
        {"behind an HTTP error", "", "HTTP ERROR 404", false, Phase::HttpError},
        {"behind an error", "No game data", "", false, Phase::Error},
    };
    for (const Case& c : cases) {
        LauncherSession session;
        session.damagedFiles = {"levels/one.lvl"};
        session.errorText = c.errorText;
        session.httpErrorText = c.httpErrorText;
        session.updateAvailable = c.updateAvailable;
        EXPECT_EQ(phaseForResults(session), c.expected) << c.label;
    }
}

// The full check's answer offers the repair on "Nothing new" only: a player who went on (a
// download, an error) is not taken back, and an unfinished answer offers nothing.
TEST(ScreenChoice, ContentCheckOffersTheRepairOnlyOnNothingNew) {
    struct Case {
        Phase from;
        bool finished;
        Phase expected;
    } cases[] = {
        {Phase::NothingNew, true, Phase::NewUpdateAvailable},
        {Phase::NothingNew, false, Phase::NothingNew},
        {Phase::Updating, true, Phase::Updating},
        {Phase::Error, true, Phase::Error},
    };
    for (const Case& c : cases) {
        LauncherSession session;
        enter(session, c.from);
        session.contentCheck.open()->post(ContentCheck{c.finished, {"levels/one.lvl"}});
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        collectContentCheck(session);
        testing::internal::GetCapturedStderr();
        const std::string log = testing::internal::GetCapturedStdout();
        const bool offered = c.expected == Phase::NewUpdateAvailable;
        EXPECT_EQ(session.phase(), c.expected) << phaseName(c.from) << " " << c.finished;
        EXPECT_EQ(session.damagedFiles.size(), offered ? 1u : 0u) << phaseName(c.from) << " " << c.finished;
        EXPECT_EQ(log.find("Damaged file: levels/one.lvl\n") != std::string::npos, offered) << log;
    }
}

// A full check that ends while a repair is on offer adds what it found, once each; an update
// on offer, or a repair begun, takes nothing from it.
TEST(ScreenChoice, ContentCheckJoinsTheRepairOnOffer) {
    struct Case {
        const char* label;
        Phase from;
        bool updateAvailable;
        std::vector<std::string> expected;
    } cases[] = {
        {"repair on offer", Phase::NewUpdateAvailable, false, {"levels/one.lvl", "levels/two.lvl"}},
        {"update on offer", Phase::NewUpdateAvailable, true, {"levels/one.lvl"}},
        {"repair begun", Phase::Updating, false, {"levels/one.lvl"}},
    };
    for (const Case& c : cases) {
        LauncherSession session;
        enter(session, c.from);
        session.updateAvailable = c.updateAvailable;
        session.damagedFiles = {"levels/one.lvl"};
        session.contentCheck.open()->post(ContentCheck{true, {"levels/one.lvl", "levels/two.lvl"}});
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        collectContentCheck(session);
        testing::internal::GetCapturedStderr();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(session.phase(), c.from) << c.label;
        EXPECT_EQ(session.damagedFiles, c.expected) << c.label;
        EXPECT_EQ(log.find("Damaged file: levels/one.lvl\n"), std::string::npos) << c.label << log;
    }
}

// The repair's text stands where the update text does: "#" breaks the line, and a line holds
// 21 characters.
TEST(RepairText, CountOnTheSecondLine) {
    EXPECT_EQ(repairText(1), "REPAIR#1 FILES DAMAGED");
    EXPECT_EQ(repairText(1000), "REPAIR#1000 FILES DAMAGED");
    EXPECT_LE(repairText(9999999).size() - std::string("REPAIR#").size(), 21u);
}

// A check whose release needs a newer launcher holds the game back from CHECKING..., HTTP ERROR and
// FAIL alike: nothing is offered, no screen of results shows, and the launcher's own update is due.
TEST(LauncherHold, ARequiringCheckHoldsEveryScreenItLeaves) {
    VersionCheckResult requiring;
    requiring.versionHash = "installed";
    requiring.launcherRequired = "1.0.1";
    for (Phase from : {Phase::Checking, Phase::HttpError, Phase::Fail, Phase::Error}) {
        LauncherSession session;
        enter(session, from);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        applyCheck(session, FinishedCheck{requiring, from == Phase::Checking});
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        const bool held = from != Phase::Error;
        EXPECT_EQ(session.phase(), held ? Phase::Checking : Phase::Error) << phaseName(from);
        EXPECT_EQ(session.selfUpdate.required, "1.0.1") << phaseName(from);
        EXPECT_EQ(session.selfUpdate.runDue, held) << phaseName(from);
        EXPECT_FALSE(session.updateAvailable);
        EXPECT_FALSE(session.contentCheck.expecting()) << "no check of the installed files before the launcher's";
    }
}

// The hold ends on the newest version the install has once the launcher's update ran: at or above
// the version required the player restarts into it, below it the game's update is out of reach.
TEST(LauncherHold, TheNewestVersionAfterTheRunDecides) {
    struct Case {
        std::string required;
        std::string newest;
        Phase expected;
        std::string line;
    } cases[] = {
        {"1.0.1", "1.0.1", Phase::Error, "Game update waits for the next start: launcher 1.0.1 is active\n"},
        {"1.0.1", "1.2.0", Phase::Error, "Game update waits for the next start: launcher 1.2.0 is active\n"},
        {"1.0.2", "1.0.1", Phase::HttpError,
         "Game update held: the release needs launcher 1.0.2 or later; the newest here is 1.0.1\n"},
        {"1.0.1", "1.0.0", Phase::HttpError,
         "Game update held: the release needs launcher 1.0.1 or later; the newest here is 1.0.0\n"},
    };
    for (const Case& c : cases) {
        LauncherSession session;
        enter(session, Phase::Checking);
        session.selfUpdate.required = c.required;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        settleLauncherHold(session, c.newest);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(session.phase(), c.expected) << c.newest;
        EXPECT_EQ(session.errorText, c.expected == Phase::Error ? "Restart the launcher" : "") << c.newest;
        EXPECT_EQ(session.httpErrorText, c.expected == Phase::HttpError ? "LAUNCHER TOO OLD" : "") << c.newest;
    }
}

// Through the frame's own step: a launcher that may not update itself (here a build without the
// setting, started outside a per-user install) ends the hold at once, with the line why and the
// line of the hold; a run that ended is collected once and settles the hold by the install's pointer.
TEST(LauncherHold, TheFramesStepSettlesTheHold) {
    VersionCheckResult requiring;
    requiring.launcherRequired = "1.0.1";
    {
        LauncherSession session;
        session.selfUpdate.settings = {"1.0.0", "launcher-test", false};
        enter(session, Phase::Checking);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        applyCheck(session, FinishedCheck{requiring, true});
        continueSelfUpdate(session);
        testing::internal::GetCapturedStderr();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(session.phase(), Phase::HttpError) << log;
        EXPECT_EQ(session.httpErrorText, "LAUNCHER TOO OLD");
        EXPECT_NE(log.find("Launcher update: off: this build does not update itself\n"
                           "Game update held: the release needs launcher 1.0.1 or later; the newest here is 1.0.0\n"),
                  std::string::npos)
            << log;
    }
    testsupport::TempDir install;
    const std::string root = install.path() + "/";
    VersionPointer pointer;
    pointer.active = "1.0.1";
    pointer.previous = "1.0.0";
    ASSERT_TRUE(writeVersionPointer(root, pointer));
    LauncherSession session;
    enter(session, Phase::Checking);
    session.selfUpdate.settings = {"1.0.0", "launcher-test", true};
    session.selfUpdate.started = true;  // the first frame's part is done
    session.selfUpdate.root = root;
    std::shared_ptr<Mailbox<bool>::Slot> run = session.selfUpdate.finished.open();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    applyCheck(session, FinishedCheck{requiring, true});
    continueSelfUpdate(session);
    EXPECT_EQ(session.phase(), Phase::Checking) << "the run under way settles the hold";
    run->post(true);
    continueSelfUpdate(session);
    testing::internal::GetCapturedStderr();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(session.phase(), Phase::Error) << log;
    EXPECT_EQ(session.errorText, "Restart the launcher");
    EXPECT_FALSE(session.selfUpdate.finished.expecting());
    EXPECT_FALSE(session.selfUpdate.runDue) << "no second run for the same hold";
}
