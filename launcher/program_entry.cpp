#include "launcher/program_entry.h"

#include "launcher/run_launcher.h"
#include "launcher/self_test.h"

#include <cstdio>
#include <string>

int runLauncherProgram(int argc, char** argv, const LauncherBuild& build) {
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--version") {
        std::printf("kelvarin-launcher %s\n", build.selfUpdate.version.c_str());
        return 0;
    }
    if (first == "--self-test") return runSelfTest(build.selfUpdate, build.releaseKeys);
    return runLauncher(build.updateServerUrl, build.updateServerPort, build.releaseKeys, build.trustedCertificates,
                       build.selfUpdate, build.builtInRoot, build.channel);
}
