#include "launcher/run_launcher.h"

#include "launcher/frame_loop.h"
#include "launcher/launcher_state.h"
#include "launcher/start_up.h"
#include "platform/console.h"

int runLauncher(const std::string& updateServerUrl, unsigned short updateServerPort,
                const std::vector<std::string>& releaseKeys) {
    // Whole lines as they are written, so that a log redirected to a file can be followed.
    platform::showLogLinesAtOnce();

    LauncherState& state = launcherState();
    state.updateServerUrl = updateServerUrl;
    state.updateServerPort = updateServerPort;
    state.releaseKeys = releaseKeys;

    startLauncher();
    runFrameLoop();
    shutDownLauncher();
    return 0;
}
