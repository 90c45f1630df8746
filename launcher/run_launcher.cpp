/*
 * Builds the session that one launcher run works on, then takes it through start-up, the frame
 * loop and shutdown in that order. The two shorter overloads only fill in defaults, first the
 * built-in certificates and then a default SelfUpdateSettings, and pass the call on to the
 * longest, which does the work. OpenSSL and the log output are set up before the session is
 * filled, because reading a built-in root already checks signatures.
 */
#include "launcher/run_launcher.h"

#include "launcher/frame_loop.h"
#include "launcher/launcher_session.h"
#include "launcher/start_up.h"
#include "platform/console.h"
#include "net/openssl_setup.h"
#include "net/trusted_certificates.h"
#include "update/rollout.h"
#include "update/root_record.h"

#include <cstdio>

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
                const SelfUpdateSettings& selfUpdate, const std::string& builtInRoot,
                const std::string& channel) {
    // Before anything reads a digest or a signature: OpenSSL settles its configuration once.
    setUpOpenSsl();
    // Whole lines as they are written, so that a log redirected to a file can be followed.
    platform::showLogLinesAtOnce();

    LauncherSession session;
    session.updateServerUrl = updateServerUrl;
    session.updateServerPort = updateServerPort;
    session.releaseKeys = releaseKeys;
    session.trustedCertificates = trustedCertificates;
    if (isChannelName(channel)) session.channel = channel;
    // A built-in root replaces the releaseKeys argument. One that does not read still sets
    // trustRoot, to an empty record, so the keys passed in never serve as a fallback.
    if (!builtInRoot.empty()) {
        std::optional<RootRecord> root = readSelfSignedRoot(builtInRoot);
        if (!root) std::printf("The built-in root record does not read: every release is refused.\n");
        session.trustRoot = root ? *root : RootRecord{};
        session.releaseKeys = session.trustRoot->release.keys;
    }
    session.selfUpdate.settings = selfUpdate;

    startLauncher(session);
    runFrameLoop(session);
    shutDownLauncher(session);
    return 0;
}
