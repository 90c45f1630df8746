// The screen step: once per frame it chooses one of the seven screens from LauncherState
// alone, draws its texts and buttons, and carries out the action of a button pressed on it.
#pragma once

#include <cstddef>

struct LauncherState;

enum class Screen {
    Updating,
    Fail,
    Success,
    Error,
    HttpError,
    NewUpdateAvailable,
    NothingNew,
};

// The first test that holds wins: a game that did not start (ERROR), then a started download,
// which outranks every other message, then errorText, then httpErrorText, then an offered
// update or damaged installed files (the repair). downloadDone is loaded with acquire before
// downloadFailed is looked at.
Screen chooseScreen(const LauncherState& state);

// Column of a message line: centred on column 11 by the message's length in bytes.
float messageColumn(std::size_t length);

// Draws the chosen screen and acts on a button press. Called by the frame loop once per frame
// with the OpenGL state set and the atlas bound; leftPressed tells that the left mouse button
// went down since the last frame. A press acts once, on the screen shown when it arrives: a
// button still held when the screen changes does not act on the new one.
void runScreenStep(bool leftPressed);
