// The screen step: once per frame it takes the background jobs' results, draws the screen of
// the session's phase, and carries out the action of a button pressed on it.
#pragma once

#include <cstddef>

class LauncherSession;

// Column of a message line: centred on column 11 by the message's length in bytes.
float messageColumn(std::size_t length);

// Applies the results that background jobs have posted, then composes the phase's screen into
// session.frame and acts on a button press. Called by the frame loop once per frame; pressBegins
// tells that the left mouse button went down since the last frame. A press acts once, on the
// screen shown when it arrives: a button still held when the screen changes does not act on the
// new one.
void runScreenStep(LauncherSession& session, bool pressBegins);
