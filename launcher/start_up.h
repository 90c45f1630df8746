// The launcher's start and end around the frame loop.
#pragma once

// Constructs the update thread (not started). When no other launcher holds the data folder's
// lock, runs the version check to its end before any window exists and logs the version
// string; when one does, leaves "Update in progress" for the ERROR screen instead. Then opens the 720 x 432 window and makes its icon,
// OpenGL client arrays, viewport, palette, atlas, screen view and glyph sets. The update
// server's location must already be in LauncherState.
void startLauncher();

// Asks a running download to stop, then destroys the update thread, which waits for a started
// worker to return.
void shutDownLauncher();
