// A per-user launcher install for the tests, as a player gets it: the tarball cpack makes from
// this build, unpacked below a prefix, with the loopback build of the launcher (and a key file,
// see e2e_launcher_main.cpp) in its version's folder; and launcher releases published into a
// server root by server/publish, each a folder holding one of the test builds of the launcher.
#pragma once

#include "tests/support/test_support.h"

#include <functional>
#include <string>
#include <vector>

namespace selfupdatetest {

// The versions of the test builds: the build's own, and two above it.
extern const std::string installedVersion;
extern const std::string nextVersion;
extern const std::string laterVersion;

// The launcher type this build asks for.
extern const std::string launcherType;

// A secret key made by server/keygen, and its public key as builds take it.
struct ReleaseKey {
    std::string file;
    std::string publicKey;
};
ReleaseKey makeKey(const std::string& file);

// Unpacks the tarball (made by cpack once per test program) below prefix and puts program,
// with keys in its key file, in place of the installed version's launcher. False on failure.
bool installFromTarball(const std::string& prefix, const std::string& program, const std::string& keys);

// The versions root of the install below prefix, ending in "/".
std::string versionsRoot(const std::string& prefix);

// Publishes program as the launcher appVersion, carrying the public keys builtKeys
// (comma-separated), signed by each of signers, into the server root; folder is where its files
// are put together, the program named programName, as a release of type (this build's launcher
// unless told). The publisher's output, empty on failure.
std::string publishLauncher(const std::string& root, const std::string& folder, const std::string& program,
                            const std::string& appVersion, const std::string& builtKeys,
                            const std::vector<ReleaseKey>& signers, const std::string& type = launcherType,
                            const std::string& programName = "kelvarin-launcher");

// Publishes a small game of one file as win_lite, signed by signer, with the publisher's
// further options (such as --min-launcher X.Y.Z).
bool publishSmallGame(const std::string& root, const std::string& folder, const std::string& content,
                      const ReleaseKey& signer, const std::vector<std::string>& options = {});

// The pointer in root names a version whose program (programOf(version)) is whole: the
// installed version's, or the next one's with the installed version kept as the one before it.
// installedProgram and nextProgram are the two programs' bytes.
void expectOneWholeVersion(const std::string& root, const std::function<std::string(const std::string&)>& programOf,
                           const std::string& installedProgram, const std::string& nextProgram,
                           const std::string& when);

}  // namespace selfupdatetest
