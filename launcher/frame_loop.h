// The frame loop: 30 turns a second until the launcher window is closed, each taking the
// window's events and running one screen step. A turn presents a frame only when its picture
// differs from the one on the window or the window has lost its pixels, so at most 30 frames
// a second and none while nothing changes.
#pragma once

class LauncherSession;

void runFrameLoop(LauncherSession& session);
