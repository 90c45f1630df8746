// The launcher: check for an update before any window exists, then show the screens until
// the window is closed, then wait for a started download. The update server is the one of
// this program's build settings.
#include "build_settings.h"
#include "update_root.h"
#include "launcher/run_launcher.h"
#include "net/trusted_certificates.h"
#include "update/release_record.h"

int main() {
    return runLauncher(KELVARIN_UPDATE_URL, KELVARIN_UPDATE_PORT, decodePublicKeys(KELVARIN_UPDATE_PUBLIC_KEYS),
                       builtInTrustedCertificates(), updateRootText);
}
