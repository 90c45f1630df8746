#include "launcher/run_launcher.h"

#include "launcher/frame_loop.h"
#include "launcher/launcher_session.h"
#include "launcher/start_up.h"
#include "platform/console.h"
#include "net/openssl_setup.h"
#include "net/trusted_certificates.h"

int runLauncher(const std::string& updateServerUrl, unsigned short updateServerPort,
                const std::vector<std::string>& releaseKeys) {
    return runLauncher(updateServerUrl, updateServerPort, releaseKeys, builtInTrustedCertificates());
}

int runLauncher(const std::string& updateServerUrl, unsigned short updateServerPort,
                const std::vector<std::string>& releaseKeys, const std::string& trustedCertificates) {
    return runLauncher(updateServerUrl, updateServerPort, releaseKeys, trustedCertificates, SelfUpdateSettings{});
}

int runLauncher(const std::string& updateServerUrl, unsigned short updateServerPort,
                const std::vector<std::string>& releaseKeys, const std::string& trustedCertificates,
                const SelfUpdateSettings& selfUpdate) {
    // Before anything reads a digest or a signature: OpenSSL settles its configuration once.
    setUpOpenSsl();
    // Whole lines as they are written, so that a log redirected to a file can be followed.
    platform::showLogLinesAtOnce();

    LauncherSession session;
    session.updateServerUrl = updateServerUrl;
    session.updateServerPort = updateServerPort;
    session.releaseKeys = releaseKeys;
    session.trustedCertificates = trustedCertificates;
    session.selfUpdate.settings = selfUpdate;

    startLauncher(session);
    runFrameLoop(session);
    shutDownLauncher(session);
    return 0;
}
