/*
 * Sets up what the self-update tests run against: launcher installs unpacked from one shared cpack
 * tarball, and launcher or game releases that the publisher script puts into a server root. Tests
 * make keys first, since both the key file of an install and the publishing calls take them. Setup
 * problems mostly come back as false or an empty string for the caller to assert on, while
 * expectOneWholeVersion reports its findings through gtest itself.
 */
#include "tests/selfupdate/launcher_install.h"

#include "self_update_settings.h"
#include "selfupdate/version_pointer.h"
#include "tests/server/reference_server.h"
#include "tests/support/shell_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;
using namespace testsupport;

namespace selfupdatetest {

const std::string installedVersion = KELVARIN_LAUNCHER_VERSION;
const std::string nextVersion = KELVARIN_TEST_NEXT_VERSION;
const std::string laterVersion = KELVARIN_TEST_LATER_VERSION;
const std::string launcherType = KELVARIN_LAUNCHER_TYPE;

namespace {

// cpack's tarball of this build, made once for the whole program.
std::string tarball() {
    static std::once_flag made;
    static std::string path;
    static TempDir* folder = nullptr;
    // Packing is tried once: after a failure path stays empty, so each later call returns empty
    // too instead of running cpack again.
    std::call_once(made, [] {
        folder = new TempDir();  // kept for the whole run
        const std::string out = folder->path();
        CommandResult packed = runCommand("cd " + shellQuoted(KELVARIN_BUILD_DIR) + " && cpack -G TGZ -B " +
                                          shellQuoted(out) + " >/dev/null 2>&1");
        if (packed.status != 0) return;
        for (const auto& entry : fs::directory_iterator(out)) {
            if (entry.is_regular_file()) path = entry.path().string();
        }
    });
    return path;
}

}  // namespace

ReleaseKey makeKey(const std::string& file) {
    fs::create_directories(fs::path(file).parent_path());
    return {file, servertest::makeReleaseKey(file)};
}

std::string versionsRoot(const std::string& prefix) {
    return prefix + "/lib/kelvarin-launcher/";
}

bool installFromTarball(const std::string& prefix, const std::string& program, const std::string& keys) {
    const std::string packed = tarball();
    if (packed.empty()) return false;
    fs::create_directories(prefix);
    // The tarball has a single top folder; stripping it puts bin/ and lib/ directly below prefix,
    // where versionsRoot looks.
    if (runCommand("tar -xzf " + shellQuoted(packed) + " --strip-components=1 -C " + shellQuoted(prefix)).status != 0)
        return false;
    const std::string folder = versionsRoot(prefix) + "versions/" + installedVersion + "/";
    // The tarball already put a launcher here, and copy_file throws on an existing target without
    // this option. The starter in bin/ stays as packed.
    fs::copy_file(program, folder + "kelvarin-launcher", fs::copy_options::overwrite_existing);
    writeFile(folder + "release-keys.txt", keys + "\n");
    return true;
}

std::string publishLauncher(const std::string& root, const std::string& folder, const std::string& program,
                            const std::string& appVersion, const std::string& builtKeys,
                            const std::vector<ReleaseKey>& signers, const std::string& type,
                            const std::string& programName) {
    // Files left from an earlier release, perhaps under another programName, would otherwise be
    // published along with this one; the plain copy_file below also needs its target absent.
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(program, folder + "/" + programName);
    writeFile(folder + "/release-keys.txt", builtKeys + "\n");
    std::vector<std::string> argv = {KELVARIN_PYTHON, std::string(KELVARIN_SOURCE_DIR) + "/server/publish",
                                     "--root", root, "--type", type, "--app-version", appVersion,
                                     "--text", "LAUNCHER " + appVersion};
    // One --key per signer, so a release can carry several signatures; the folder has to follow as
    // the last argument.
    for (const ReleaseKey& key : signers) argv.insert(argv.end(), {"--key", key.file});
    argv.push_back(folder);
    std::string output;
    return servertest::runProgram(argv, &output) == 0 ? output : std::string();
}

bool publishSmallGame(const std::string& root, const std::string& folder, const std::string& content,
                      const ReleaseKey& signer, const std::vector<std::string>& options) {
    fs::create_directories(folder);
    writeFile(folder + "/Kelvarin Lite.exe", content);
    // publishGame's result is empty on failure, so text in it counts as success.
    return !servertest::publishGame(root, folder, "win_lite", "GAME " + content, signer.file, options).empty();
}

void expectOneWholeVersion(const std::string& root, const std::function<std::string(const std::string&)>& programOf,
                           const std::string& installedProgram, const std::string& nextProgram,
                           const std::string& when) {
    std::optional<VersionPointer> pointer = readVersionPointer(root);
    // Ends only this function, not the calling test; the lines below dereference pointer.
    ASSERT_TRUE(pointer) << when;
    const std::string active = readFile(programOf(pointer->active));
    if (pointer->active == installedVersion) {
        // Compared inside EXPECT_TRUE so that a mismatch does not print two whole programs.
        EXPECT_TRUE(active == installedProgram) << when;
        return;
    }
    EXPECT_EQ(pointer->active, nextVersion) << when;
    EXPECT_TRUE(active == nextProgram) << when;
    // After the switch the old version must still be named and intact, or there would be nothing
    // to go back to.
    EXPECT_EQ(pointer->previous, installedVersion) << when;
    EXPECT_TRUE(readFile(programOf(installedVersion)) == installedProgram) << when;
}

}  // namespace selfupdatetest
