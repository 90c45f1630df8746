#include "launcher/screens.h"

#include "install/game_launch.h"
#include "launcher/launcher_state.h"
#include "launcher/percentage.h"
#include "launcher/progress_lines.h"
#include "launcher/repair_check.h"
#include "launcher/screen_text.h"
#include "launcher/shell.h"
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
// too few for "48.1 MB/S  0:19 LEFT".
constexpr float progressDetailColumn = 1;
constexpr float leftButtonColumn = 1;
constexpr float middleButtonColumn = 9;

// Draws a button white when its flag says the pointer was on it when it was last drawn (so
// the highlight follows the pointer one frame late), then stores this frame's answer in the
// flag. Returns whether the pointer is on it now.
bool drawButton(const char* label, float column, bool& hoverFlag) {
    bool hovered = drawText(label, column, buttonRow, hoverFlag ? white : grey);
    hoverFlag = hovered;
    return hovered;
}

// A press acts only on the button under the pointer, only while the launcher is the active
// window, and never while a RETRY check runs: its results are about to change the screen.
bool acts(bool hovered, bool pressBegins) {
    return hovered && pressBegins && !launcherState().checking && platform::isActiveWindow(launcherWindow());
}

// Starts the game and ends the launcher's interactive life, as one step that is logged
// "executeGame()" then "exitUpdater()". A game that did not start leaves the launcher open,
// on the ERROR screen. Returns whether the game started.
bool executeGameAndExit() {
    LauncherState& state = launcherState();
    if (!executeGame(state.gameExeName)) {
        state.errorText = "Game not started";
        state.gameNotStarted = true;
        return false;
    }
    exitUpdater();
    return true;
}

void startGame(bool afterUpdate) {
    LauncherState& state = launcherState();
    if (!checkIfGameExists(state.gameExeName)) {
        state.errorText = "No game data";
        return;
    }
    bool started = executeGameAndExit();
    if (afterUpdate) std::printf("THE OBTAINED NEW HASH IS %s\n", state.versionHash.c_str());
    if (started) exitUpdater();
}

// While a RETRY check runs, "CHECKING..." stands in the title's place and colour.
void drawTitle(const char* title, float column, signed char colour) {
    drawText(launcherState().checking ? "CHECKING..." : title, column, 1, colour);
}

void drawMessage(const std::string& message) {
    drawText(message, messageColumn(message.size()), 7, darkRed);
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Below the percentage: the bytes so far and the total, then the speed and the time left, or
// UNPACKING once the transfer is over and the worker unpacks or switches.
void progressLines(LauncherState& state) {
    const std::uint64_t received = state.download.received.load(std::memory_order_relaxed);
    const std::uint64_t total = state.download.packageTotal.load(std::memory_order_relaxed);
    state.downloadRate.sample(received, steadySeconds());
    drawText(bytesLine(received, total), progressDetailColumn, 6, darkRed);
    drawText(statusLine(state.download.phase.load(std::memory_order_relaxed), state.downloadRate.bytesPerSecond(),
                        received, total),
             progressDetailColumn, 7, darkRed);
}

void updatingScreen() {
    LauncherState& state = launcherState();
    drawText("UPDATING...", progressColumn, 1, red);
    int hundredths = percentageHundredths(state.download.received.load(std::memory_order_relaxed),
                                          state.download.packageSize.load());
    drawText(percentageLine(hundredths), progressColumn, 5, red);
    progressLines(state);
}

void failScreen(bool pressBegins) {
    LauncherState& state = launcherState();
    drawTitle("FAIL", 5.5f, red);
    if (!state.failMessage.empty()) drawMessage(state.failMessage);
    if (acts(drawButton("RETRY", middleButtonColumn, state.buttonHover), pressBegins)) startRetryCheck();
}

void successScreen(bool pressBegins) {
    drawText("SUCCESS", 5.5f, 1, darkGreen);
    if (acts(drawButton("PLAY NOW", leftButtonColumn, launcherState().buttonHover), pressBegins)) {
        startGame(true);
    }
}

void errorScreen(bool pressBegins) {
    LauncherState& state = launcherState();
    drawText("ERROR", 8.5f, 1, red);
    drawMessage(state.errorText);
    if (acts(drawButton("OKAY", middleButtonColumn, state.buttonHover), pressBegins)) exitUpdater();
}

// With offline play and the game installed, PLAY NOW stands beside RETRY and starts the game
// as on "Nothing new". Both buttons are drawn before either acts.
void httpErrorScreen(bool pressBegins) {
    LauncherState& state = launcherState();
    drawTitle("HTTP ERROR", 6, red);
    drawMessage(state.httpErrorText);
    const bool offerPlay = state.offlinePlay && state.gameInstalled;
    const bool onPlay = offerPlay && drawButton("PLAY NOW", leftButtonColumn, state.offlinePlayHover);
    const bool onRetry = drawButton("RETRY", middleButtonColumn, state.buttonHover);
    if (acts(onPlay, pressBegins)) startGame(false);
    else if (acts(onRetry, pressBegins)) startRetryCheck();
}

// A RETRY check after a failed download has ended: the download is over. While the check
// still finds an update the download starts again; a failed repair starts again while the
// check finds nothing new (an update found instead replaces the repair); otherwise the screen
// the check's results select follows (Nothing new, HTTP ERROR, ERROR).
void continueAfterFailedDownload() {
    LauncherState& state = launcherState();
    state.downloading = false;
    if (!state.errorText.empty() || !state.httpErrorText.empty()) return;
    if (state.updateAvailable) state.damagedFiles.clear();
    if (state.updateAvailable || !state.damagedFiles.empty()) startDownload();
}

void newUpdateScreen(bool pressBegins) {
    LauncherState& state = launcherState();
    drawText("NEW UPDATE AVAILABLE", 1, 1, green);
    drawText(state.updateAvailable ? state.updateText : repairText(state.damagedFiles.size()), 1, 3, silver);
    // Both buttons are drawn before either acts; SKIP is tested first.
    bool onSkip = drawButton("SKIP", leftButtonColumn, state.buttonHover);
    bool onUpdateNow = drawButton("UPDATE NOW", middleButtonColumn, state.updateNowHover);
    if (acts(onSkip, pressBegins)) startGame(false);
    else if (acts(onUpdateNow, pressBegins)) startDownload();
}

void nothingNewScreen(bool pressBegins) {
    drawText("Nothing new", 7, 1, green);
    if (acts(drawButton("PLAY NOW", leftButtonColumn, launcherState().buttonHover), pressBegins)) {
        startGame(false);
    }
}

}  // namespace

Screen chooseScreen(const LauncherState& state) {
    if (state.gameNotStarted) return Screen::Error;
    if (state.downloading) {
        if (!state.downloadDone.load(std::memory_order_acquire)) return Screen::Updating;
        return state.downloadFailed.load() ? Screen::Fail : Screen::Success;
    }
    if (!state.errorText.empty()) return Screen::Error;
    if (!state.httpErrorText.empty()) return Screen::HttpError;
    if (state.updateAvailable || !state.damagedFiles.empty()) return Screen::NewUpdateAvailable;
    return Screen::NothingNew;
}

float messageColumn(std::size_t length) {
    return 11.0f - static_cast<float>(length / 2);
}

void runScreenStep(bool pressBegins) {
    collectContentCheck();
    // Only FAIL offers RETRY while a download has been started.
    if (collectRetryCheck() && launcherState().downloading) continueAfterFailedDownload();
    switch (chooseScreen(launcherState())) {
    case Screen::Updating: updatingScreen(); break;
    case Screen::Fail: failScreen(pressBegins); break;
    case Screen::Success: successScreen(pressBegins); break;
    case Screen::Error: errorScreen(pressBegins); break;
    case Screen::HttpError: httpErrorScreen(pressBegins); break;
    case Screen::NewUpdateAvailable: newUpdateScreen(pressBegins); break;
    case Screen::NothingNew: nothingNewScreen(pressBegins); break;
    }
}
