/*
 * Lends text drawing a target that points into the session's screen view, so it must not outlive
 * the session, and closes the window on exit.
 */
#include "launcher/shell.h"

#include "launcher/launcher_session.h"

#include <cstdio>

TextTarget screenTarget(LauncherSession& session) {
    ScreenResources& drawing = session.drawing;
    return TextTarget{drawing.glyphs16, drawing.glyphs24[0].height, &drawing.screenView,
                      {session.viewOffsetX, session.viewOffsetY}};
}

void exitUpdater(LauncherSession& session) {
    std::printf("exitUpdater()\n");
    if (session.window) session.window->close();
}
