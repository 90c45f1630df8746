// The fixture of the window tests that update the game: the real launcher in a window against a
// scripted update server on a free loopback port that offers a package the test made. The
// server answers the version query with the package's MD5 (the publisher's version string),
// the text query with "VERSION 2", and the file and size queries with packageTarget and the
// package's size; how the package itself is served is each test's to route.
//
//   class UpdateInWindow : public UpdateOfferTest {
//   protected:
//       UpdateInWindow() : UpdateOfferTest({{"Kelvarin Lite.exe", standInGame(), 0755}}) {}
//   };
//   TEST_F(UpdateInWindow, ...) {
//       server.route(packageTarget, httpReply(200, package));
//       LauncherWindow launcher(run());
//       startUpdate(launcher);
//       ...
#pragma once

#include "tests/support/game_package.h"
#include "tests/support/launcher_window.h"
#include "tests/support/script_server.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testsupport {

class UpdateOfferTest : public ::testing::Test {
protected:
    static inline const std::string packageTarget = "/packages/kelvarin.zip";

    // The package is made of these files (see makePackage) in scratch.
    explicit UpdateOfferTest(const std::vector<PackageFile>& files);

    TempDir home, temp, scratch;
    ScriptServer server;
    std::string package;
    std::string newVersion;  // the package's MD5, as md5sum writes it

    std::string dataFolder() const { return home / "Kelvarin"; }
    // The launcher of a player whose data folder lies below home.
    LauncherRun run() const { return LauncherRun{home.path(), temp.path(), server.port()}; }

    void SetUp() override;
    // Waits for the offer and presses UPDATE NOW.
    void startUpdate(LauncherWindow& launcher);
};

}  // namespace testsupport
