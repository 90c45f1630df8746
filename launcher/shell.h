// The launcher shell's window: what text is drawn onto it, and the operation that ends the
// launcher's interactive life.
#pragma once

#include "draw/text.h"

class LauncherSession;

// The session's glyph sets, screen view and view offset, as the screens draw and hit-test text.
TextTarget screenTarget(LauncherSession& session);

// Logs "exitUpdater()" and closes the launcher window. Closing a closed window, or one that
// was never made, does nothing.
void exitUpdater(LauncherSession& session);
