// The launcher: check for an update before any window exists, then show the screens until
// the window is closed, then wait for a started download.
#include "build_settings.h"
#include "launcher/frame_loop.h"
#include "launcher/launcher_state.h"
#include "launcher/start_up.h"
#include "platform/console.h"

int main() {
    // Whole lines as they are written, so that a log redirected to a file can be followed.
    platform::showLogLinesAtOnce();

    // Taken from this program's own build settings (the window tests build it with another).
    LauncherState& state = launcherState();
    state.updateServerUrl = KELVARIN_UPDATE_URL;
    state.updateServerPort = KELVARIN_UPDATE_PORT;

    startLauncher();
    runFrameLoop();
    shutDownLauncher();
    return 0;
}
