#include "launcher/screens.h"

#include "install/game_launch.h"
#include "launcher/launcher_session.h"
#include "launcher/percentage.h"
#include "launcher/progress_lines.h"
#include "launcher/repair_check.h"
#include "launcher/screen_words.h"
#include "launcher/shell.h"
#include "launcher/transfer_controls.h"
#include "launcher/update_worker.h"
#include "launcher/version_checks.h"
#include "platform/window_focus.h"

#include <chrono>
#include <cstdio>

namespace {

// Palette indices of the screens.
constexpr signed char darkRed = 1;
constexpr signed char red = 2;
constexpr signed char darkGreen = 5;
constexpr signed char green = 6;
constexpr signed char silver = 11;
constexpr signed char grey = 12;
constexpr signed char white = 15;

constexpr float buttonRow = 12;
constexpr float progressColumn = 5.5f;
// The lines under the percentage start further left: from column 5.5 the window shows 17 cells,
// too few for "48.1 MB/S  0:19 LEFT". A blank row parts them from the percentage, which reads
// on its own; the stage's name stands between the title and the percentage, a blank row from each.
constexpr float progressDetailColumn = 1;
constexpr float bytesRow = 7;
constexpr float statusRow = 8;
constexpr float stageRow = 3;
constexpr float leftButtonColumn = 1;
constexpr float middleButtonColumn = 9;
// PLAY NOW beside RETRY ends half a cell before it: from column 1 the two would touch.
constexpr float offlinePlayColumn = 0.5f;

// One frame's screen: the session, and whether a press began since the last frame.
struct Step {
    LauncherSession& session;
    bool pressBegins;

    bool drawText(const std::string& text, float column, float row, signed char colour) {
        return session.frame.drawText(text, column, row, colour);
    }

    // Draws a button white when its flag says the pointer was on it when it was last drawn (so
    // the highlight follows the pointer one frame late), then stores this frame's answer in the
    // flag. Returns whether the pointer is on it now.
    bool drawButton(const char* label, float column, bool& hoverFlag) {
        bool hovered = drawText(label, column, buttonRow, hoverFlag ? white : grey);
        hoverFlag = hovered;
        return hovered;
    }

    // A press acts only on the button under the pointer and only while the launcher is the
    // active window.
    bool acts(bool hovered) const {
        return hovered && pressBegins && session.window && platform::isActiveWindow(*session.window);
    }
    // ... and, on a screen whose RETRY check runs, not at all: its results are about to change
    // the screen.
    bool actsUnlessChecking(bool hovered) const { return !versionCheckRunning(session) && acts(hovered); }

    // While a RETRY check runs, "CHECKING..." stands in the title's place and colour.
    void drawTitle(const char* title, float column, signed char colour) {
        drawText(versionCheckRunning(session) ? checkingTitle : title, column, 1, colour);
    }

    void drawMessage(const std::string& message) { drawText(message, messageColumn(message.size()), 7, darkRed); }
};

// Starts the game and ends the launcher's interactive life, as one step that is logged
// "executeGame()" then "exitUpdater()". A game that did not start leaves the launcher open,
// on the ERROR screen. Returns whether the game started.
bool executeGameAndExit(LauncherSession& session) {
    if (!executeGame(session.gameExeName)) {
        session.errorText = gameNotStarted;
        session.enterPhase(Phase::Error);
        return false;
    }
    exitUpdater(session);
    return true;
}

// A missing game says so on ERROR; after an update the screen stays SUCCESS.
void startGame(LauncherSession& session, bool afterUpdate) {
    if (!checkIfGameExists(session.gameExeName)) {
        session.errorText = noGameData;
        if (!afterUpdate) session.enterPhase(Phase::Error);
        return;
    }
    bool started = executeGameAndExit(session);
    if (afterUpdate) std::printf("THE OBTAINED NEW HASH IS %s\n", session.versionHash.c_str());
    if (started) exitUpdater(session);
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Below the percentage: the bytes so far and the total, then the speed and the time left, or
// UNPACKING once the transfer is over and the worker unpacks or switches.
void progressLines(Step& step) {
    LauncherSession& session = step.session;
    const std::uint64_t received = session.download.received.load(std::memory_order_relaxed);
    const std::uint64_t total = session.download.packageTotal.load(std::memory_order_relaxed);
    session.downloadRate.sample(received, steadySeconds());
    const std::string stage = transferStageLine(session, received);
    if (!stage.empty()) step.drawText(stage, progressColumn, stageRow, darkRed);
    step.drawText(bytesLine(received, total), progressDetailColumn, bytesRow, darkRed);
    const std::string held = heldTransferLine(session);
    step.drawText(held.empty() ? statusLine(session.download.phase.load(std::memory_order_relaxed),
                                            session.downloadRate.bytesPerSecond(), received, total,
                                            session.downloadRate.timeLeftKnown(total))
                               : held,
                  progressDetailColumn, statusRow, darkRed);
}

// PAUSE (RESUME) where the first button of the other screens stands, while there is a transfer
// to pause; the speed limit where their second one stands. Both are drawn before either acts.
void transferButtons(Step& step) {
    LauncherSession& session = step.session;
    const bool transferring = session.download.phase.load() == UpdatePhase::Downloading;
    const bool onPause = (transferring || downloadPaused(session)) &&
                         step.drawButton(pauseButtonLabel(session), leftButtonColumn, session.buttonHover);
    const bool onLimit = step.drawButton(limitButtonLabel(session).c_str(), middleButtonColumn, session.limitHover);
    if (step.acts(onPause)) pauseOrResume(session);
    else if (step.acts(onLimit)) stepDownloadLimit(session);
}

void updatingScreen(Step& step) {
    const DownloadProgress& download = step.session.download;
    step.drawText("UPDATING...", progressColumn, 1, red);
    int hundredths =
        percentageHundredths(download.received.load(std::memory_order_relaxed), download.packageSize.load());
    step.drawText(percentageLine(hundredths), progressColumn, 5, red);
    progressLines(step);
    transferButtons(step);
}

void failScreen(Step& step) {
    LauncherSession& session = step.session;
    step.drawTitle("FAIL", 5.5f, red);
    if (!session.failMessage.empty()) step.drawMessage(session.failMessage);
    if (step.actsUnlessChecking(step.drawButton("RETRY", middleButtonColumn, session.buttonHover))) {
        startVersionCheck(session);
    }
}

void successScreen(Step& step) {
    step.drawText("SUCCESS", 5.5f, 1, darkGreen);
    if (step.acts(step.drawButton("PLAY NOW", leftButtonColumn, step.session.buttonHover))) {
        startGame(step.session, true);
    }
}

void errorScreen(Step& step) {
    LauncherSession& session = step.session;
    step.drawText("ERROR", 8.5f, 1, red);
    step.drawMessage(session.errorText);
    if (step.acts(step.drawButton("OKAY", middleButtonColumn, session.buttonHover))) exitUpdater(session);
}

// In place of offline play, when the installed game is older than the last release allows.
void drawUpdateRequired(Step& step) {
    const std::string text = "UPDATE REQUIRED";
    step.drawText(text, messageColumn(text.size()), 9, red);
}

// With offline play and the game installed, PLAY NOW stands beside RETRY and starts the game
// as on "Nothing new". Both buttons are drawn before either acts.
void httpErrorScreen(Step& step) {
    LauncherSession& session = step.session;
    step.drawTitle("HTTP ERROR", 6, red);
    step.drawMessage(session.httpErrorText);
    const bool offerPlay = session.offlinePlay && session.gameInstalled && !session.gameUpdateRequired;
    const bool onPlay = offerPlay && step.drawButton("PLAY NOW", offlinePlayColumn, session.offlinePlayHover);
    if (session.gameInstalled && session.gameUpdateRequired) drawUpdateRequired(step);
    const bool onRetry = step.drawButton("RETRY", middleButtonColumn, session.buttonHover);
    if (step.actsUnlessChecking(onPlay)) startGame(session, false);
    else if (step.actsUnlessChecking(onRetry)) startVersionCheck(session);
}

void newUpdateScreen(Step& step) {
    LauncherSession& session = step.session;
    step.drawText("NEW UPDATE AVAILABLE", 1, 1, green);
    step.drawText(session.updateAvailable ? session.updateText : repairText(session.damagedFiles.size()), 1, 3,
                  silver);
    // Both buttons are drawn before either acts; SKIP is tested first.
    bool onSkip = step.drawButton("SKIP", leftButtonColumn, session.buttonHover);
    bool onUpdateNow = step.drawButton("UPDATE NOW", middleButtonColumn, session.updateNowHover);
    if (step.acts(onSkip)) startGame(session, false);
    else if (step.acts(onUpdateNow)) startDownload(session);
}

void nothingNewScreen(Step& step) {
    step.drawText("Nothing new", 7, 1, green);
    if (step.acts(step.drawButton("PLAY NOW", leftButtonColumn, step.session.buttonHover))) {
        startGame(step.session, false);
    }
}

// The start-up check runs: its title stands where UPDATING... would, and with offline play and
// the game installed PLAY NOW starts it without waiting for the server.
void checkingScreen(Step& step) {
    LauncherSession& session = step.session;
    step.drawText(checkingTitle, progressColumn, 1, red);
    if (!session.offlinePlay || !session.gameInstalled) return;
    if (session.gameUpdateRequired) return drawUpdateRequired(step);
    if (step.acts(step.drawButton("PLAY NOW", leftButtonColumn, session.buttonHover))) startGame(session, false);
}

}  // namespace

float messageColumn(std::size_t length) {
    return 11.0f - static_cast<float>(length / 2);
}

void runScreenStep(LauncherSession& session, bool pressBegins) {
    collectContentCheck(session);
    collectVersionCheck(session);
    collectDownload(session);
    Step step{session, pressBegins};
    switch (session.phase()) {
    case Phase::Checking: checkingScreen(step); break;
    case Phase::Updating: updatingScreen(step); break;
    case Phase::Fail: failScreen(step); break;
    case Phase::Success: successScreen(step); break;
    case Phase::Error: errorScreen(step); break;
    case Phase::HttpError: httpErrorScreen(step); break;
    case Phase::NewUpdateAvailable: newUpdateScreen(step); break;
    case Phase::NothingNew: nothingNewScreen(step); break;
    }
}
