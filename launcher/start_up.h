// The launcher's start and end around the frame loop.
#pragma once

class LauncherSession;

// When another launcher holds the data folder's lock, the session enters ERROR with "Update in
// progress" and nothing is checked. Otherwise finishes an install an ended launcher left half
// done, and the session stays in its first phase, CHECKING..., until the version check's results
// choose the screen. Opens the 720 x 432 window and makes its icon, OpenGL client arrays,
// viewport, palette, atlas, screen view and glyph sets, then starts the check on its own thread;
// without a window the check runs to its end here. The update server's location must already be
// in the session.
void startLauncher(LauncherSession& session);

// Stops the content check, asks a running download to stop and waits for the update worker.
void shutDownLauncher(LauncherSession& session);
