// The real launcher in a window, updating from nginx over TLS on loopback: a trusted chain
// goes through to SUCCESS; an expired certificate is the HTTP ERROR screen with nothing
// installed.
#include "launcher/launcher_session.h"
#include "tests/support/game_package.h"
#include "tests/support/launcher_window.h"
#include "tests/support/md5sum.h"
#include "tests/support/test_support.h"
#include "tests/support/tls_site.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr double middleButtonColumn = 9, buttonRow = 12;

// The stand-in game under the game's executable name, zipped by Info-ZIP.
std::string makeGamePackage(const TempDir& dir) {
    return makePackage(dir.path(), {{LauncherSession().gameExeName, standInGame(), 0755}});
}

class HttpsUpdateInWindow : public ::testing::Test {
protected:
    TempDir home, temp, scratch;
    std::string package = makeGamePackage(scratch);
    std::string newVersion = md5sumOf(package);
    TlsSite site{package, newVersion};

    void SetUp() override { ASSERT_TRUE(site.ready()) << site.log(); }

    LauncherRun run(Served served, const std::string& baseUrl = "https://localhost") const {
        LauncherRun run{home.path(), temp.path(), site.port(served)};
        run.environment.emplace_back("KELVARIN_TEST_UPDATE_URL", baseUrl);
        run.environment.emplace_back("KELVARIN_TEST_TRUSTED_CA", site.caFile());
        return run;
    }
};

}  // namespace

TEST_F(HttpsUpdateInWindow, TrustedServerUpdatesThroughSuccess) {
    LauncherWindow launcher(run(Served::Good));
    ASSERT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
    launcher.clickCell(middleButtonColumn, buttonRow);  // UPDATE NOW
    ASSERT_TRUE(launcher.waitForText("SUCCESS")) << launcher.diagnosis();
    EXPECT_EQ(readFile(home / "Kelvarin/version.md5"), newVersion);
    EXPECT_EQ(launcher.output().find("\treason:"), std::string::npos) << launcher.output();
}

TEST_F(HttpsUpdateInWindow, ExpiredCertificateIsAnHttpErrorWithNothingInstalled) {
    LauncherWindow launcher(run(Served::Expired));
    ASSERT_TRUE(launcher.waitForText("HTTP ERROR")) << launcher.diagnosis();
    EXPECT_NE(launcher.output().find("\treason: the server's certificate did not verify: certificate has expired\n"),
              std::string::npos)
        << launcher.output();
    EXPECT_FALSE(fs::exists(home / "Kelvarin/version.md5"));
}

// "127.1" connects to 127.0.0.1, and the certificate is checked against that address: one for
// another name is the HTTP ERROR screen, as it is for "127.0.0.1".
TEST_F(HttpsUpdateInWindow, NumericHostWithAnotherHostsCertificateIsAnHttpError) {
    LauncherWindow launcher(run(Served::OtherHost, "https://127.1"));
    ASSERT_TRUE(launcher.waitForText("HTTP ERROR")) << launcher.diagnosis();
    EXPECT_NE(launcher.output().find("\treason: the server's certificate did not verify: IP address mismatch\n"),
              std::string::npos)
        << launcher.output();
    EXPECT_FALSE(fs::exists(home / "Kelvarin/version.md5"));
}
