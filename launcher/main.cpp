// The launcher: the command line (--version, --self-test), then a check for an update before
// any window exists, the screens until the window is closed, and a wait for a started download.
// The update server, the release keys and the launcher's own version are this program's build
// settings.
#include "build_settings.h"
#include "update_root.h"
#include "launcher/program_entry.h"
#include "net/trusted_certificates.h"
#include "self_update_settings.h"
#include "update/release_record.h"

int main(int argc, char** argv) {
    LauncherBuild build;
    build.updateServerUrl = KELVARIN_UPDATE_URL;
    build.updateServerPort = KELVARIN_UPDATE_PORT;
    build.releaseKeys = decodePublicKeys(KELVARIN_UPDATE_PUBLIC_KEYS);
    build.trustedCertificates = builtInTrustedCertificates();
    build.selfUpdate = {KELVARIN_LAUNCHER_VERSION, KELVARIN_LAUNCHER_TYPE, KELVARIN_SELF_UPDATE == 1};
    build.builtInRoot = updateRootText;
    return runLauncherProgram(argc, argv, build);
}
