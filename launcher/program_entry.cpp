#include "launcher/program_entry.h"

#include "launcher/run_launcher.h"
#include "launcher/self_test.h"

#include "update/root_record.h"

#include <cstdio>
#include <string>

namespace {

// The keys the self-test holds the new version's record to: a built-in root's release role,
// else the build's release keys. A root that does not read holds it to none.
std::vector<std::string> ownReleaseKeys(const LauncherBuild& build) {
    if (build.builtInRoot.empty()) return build.releaseKeys;
    std::optional<RootRecord> root = readSelfSignedRoot(build.builtInRoot);
    return root ? root->release.keys : std::vector<std::string>{};
}

}  // namespace

int runLauncherProgram(int argc, char** argv, const LauncherBuild& build) {
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--version") {
        std::printf("kelvarin-launcher %s\n", build.selfUpdate.version.c_str());
        return 0;
    }
    if (first == "--self-test") return runSelfTest(build.selfUpdate, ownReleaseKeys(build));
    return runLauncher(build.updateServerUrl, build.updateServerPort, build.releaseKeys, build.trustedCertificates,
                       build.selfUpdate, build.builtInRoot, build.channel);
}
