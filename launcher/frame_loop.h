// The frame loop: events, OpenGL state, one screen step and the presented frame, no faster
// than 30 frames a second, until the launcher window is closed.
#pragma once

void runFrameLoop();
