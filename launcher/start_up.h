// The launcher's start and end around the frame loop.
#pragma once

// Constructs the update thread (not started), runs the version check to its end before any
// window exists, logs the version string, then opens the 720 x 432 window and makes its icon,
// OpenGL client arrays, viewport, palette, atlas, screen view and glyph sets. The update
// server's location must already be in LauncherState.
void startLauncher();

// Destroys the update thread, which waits for a started worker to return.
void shutDownLauncher();
