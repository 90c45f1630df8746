// Turns the live state of the left mouse button, sampled once a frame, into presses: a press
// is the frame in which the button is down and was not down in the frame before. A button acts
// on a press only, so holding it does not repeat the action, and a press that began on one
// screen (RETRY runs the version check inside its frame) does not act on the screen that
// replaces it, even when a button sits at the same cell.
#pragma once

class ButtonPress {
public:
    // Call once per frame with the button's state now; true in the frame a press begins.
    bool update(bool downNow) {
        const bool begins = downNow && !m_downLastFrame;
        m_downLastFrame = downNow;
        return begins;
    }

private:
    // Starts as down: a button already held when the first frame comes was not seen going
    // down over anything the launcher showed, so it must be released first.
    bool m_downLastFrame = true;
};
