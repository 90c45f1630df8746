/*
 * Runs three checks in turn, each returning an empty string for a pass or the reason it failed.
 * runSelfTest keeps the first reason, so a later check runs only while those before it passed, and
 * derives the log line and exit code from it. OpenSSL is set up first because the last check
 * verifies a signature.
 */
#include "launcher/self_test.h"

#include "install/data_folder.h"
#include "net/openssl_setup.h"
#include "platform/files.h"
#include "platform/own_program.h"
#include "platform/resources.h"
#include "selfupdate/version_pointer.h"
#include "update/release_record.h"

#include <SFML/Graphics/Image.hpp>

#include <cstdio>

namespace {

std::string resourcesLoad() {
    for (int id : {platform::iconResource, platform::atlasResource}) {
        platform::ResourceBlock block = platform::embeddedResource(id);
        sf::Image image;
        // An empty block never reaches the decoder; decoding shows that the bytes are a usable
        // image, not merely present.
        if (block.size == 0 || !image.loadFromMemory(block.data, block.size)) {
            return "embedded resource " + std::to_string(id) + " does not load";
        }
    }
    return std::string();
}

std::string dataFolderOpens() {
    const std::string folder = getDataFolder();
    return platform::pathKind(folder) == platform::PathKind::Directory ? std::string()
                                                                       : "the data folder " + folder + " does not open";
}

// The record beside the program, judged by this build's keys for its own type and version.
std::string keysAcceptOwnRecord(const SelfUpdateSettings& settings, const std::vector<std::string>& keys) {
    if (keys.empty()) return "this build has no release key";
    const std::string program = platform::runningProgramPath();
    // The + 1 keeps the separator, so the record's name can be appended directly. Without a
    // separator, npos + 1 wraps to 0 and the folder is empty, which makes the record's path
    // relative.
    const std::string folder = program.substr(0, program.find_last_of(platform::pathSeparator) + 1);
    const std::string text = platform::readWholeFile(folder + launcherRecordName);
    if (text.empty()) return "no " + std::string(launcherRecordName) + " beside the program";
    std::optional<VerifiedRelease> release = signedRecordOfType(text, keys, settings.launcherType);
    if (!release) return "this build's keys do not accept the record it came with";
    // Compared for equality, not order: in a build 1.4.0, a signed record for 1.5.0 fails just as
    // one for 1.3.0 does.
    if (release->record().appVersion != settings.version) {
        return "the record offers " + release->record().appVersion + ", this build is " + settings.version;
    }
    return std::string();
}

}  // namespace

int runSelfTest(const SelfUpdateSettings& settings, const std::vector<std::string>& releaseKeys) {
    setUpOpenSsl();
    std::string failure = resourcesLoad();
    if (failure.empty()) failure = dataFolderOpens();
    if (failure.empty()) failure = keysAcceptOwnRecord(settings, releaseKeys);
    if (failure.empty()) std::printf("Self-test passed\n");
    else std::printf("Self-test failed: %s\n", failure.c_str());
    return failure.empty() ? 0 : 1;
}
