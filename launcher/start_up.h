// The launcher's start and end around the frame loop.
#pragma once

class LauncherSession;

// When no other launcher holds the data folder's lock, finishes an install an ended launcher
// left half done and runs the version check to its end before any window exists, logging the
// version string; when one does, the session enters ERROR with "Update in progress" instead.
// Then opens the 720 x 432 window and makes its icon, OpenGL client arrays, viewport, palette,
// atlas, screen view and glyph sets. The update server's location must already be in the
// session.
void startLauncher(LauncherSession& session);

// Stops the content check, asks a running download to stop and waits for the update worker.
void shutDownLauncher(LauncherSession& session);
