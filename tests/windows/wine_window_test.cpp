// The Windows launcher (.exe from the cross build) under wine, in a real window on a private
// virtual display, against a scripted update server on loopback: what a player on Windows sees
// and what ends up in the wine prefix's roaming data folder.
#include "net/http_request.h"
#include "tests/server/reference_server.h"
#include "tests/support/counting_site.h"
#include "tests/support/game_package.h"
#include "tests/support/launcher_window.h"
#include "tests/support/md5sum.h"
#include "tests/support/script_server.h"
#include "tests/support/server_process.h"
#include "tests/support/shell_command.h"
#include "tests/support/test_support.h"
#include "tests/support/tls_site.h"
#include "tests/windows/wine_prefix.h"

#include <SFML/Graphics/Image.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

using namespace testsupport;
using windowstest::withoutCarriageReturns;
namespace fs = std::filesystem;

namespace {

const std::string windowsBuild = KELVARIN_WINDOWS_BUILD_DIR;
const std::string versionQuery = "/kelvarin/update.php?action=md5&type=win_lite";
const std::string textQuery = "/kelvarin/update.php?action=text";
const std::string sizeQuery = "/kelvarin/update.php?action=size&type=win_lite";
const std::string fileQuery = "/kelvarin/update.php?action=file&type=win_lite";
const std::string releaseQuery = "/kelvarin/update.php?action=release&type=win_lite";

// Whether the screen shows text at that cell in that palette colour (-1: any colour, for
// buttons, whose colour follows the pointer).
bool showsAt(const ScreenText& screen, const std::string& text, double column, double row, int colour = -1) {
    const TextItem* item = findText(screen, text);
    return item && item->column == column && item->row == row && (colour < 0 || item->colour == colour);
}

std::function<bool(const ScreenText&)> showsItemAt(const std::string& text, double column, double row, int colour) {
    return [=](const ScreenText& screen) { return showsAt(screen, text, column, row, colour); };
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The window icon as xprop lists _NET_WM_ICON: width, height, then ARGB per pixel, from the
// PNG that resource 203 holds.
std::string expectedIconNumbers() {
    sf::Image icon;
    if (!icon.loadFromFile(std::string(KELVARIN_SOURCE_DIR) + "/assets/icon16.png")) return "unreadable";
    std::string numbers = "_NET_WM_ICON(CARDINAL) = " + std::to_string(icon.getSize().x) + ", " +
                          std::to_string(icon.getSize().y);
    for (unsigned y = 0; y < icon.getSize().y; ++y) {
        for (unsigned x = 0; x < icon.getSize().x; ++x) {
            sf::Color c = icon.getPixel(x, y);
            unsigned long argb = (unsigned long)c.a << 24 | (unsigned long)c.r << 16 | c.g << 8 | c.b;
            numbers += ", " + std::to_string(argb);
        }
    }
    return numbers;
}

class WineLauncher : public ::testing::Test {
protected:
    TempDir files;
    windowstest::WinePrefix prefix{files / "prefix", windowsBuild};
    ReservedPort updatePort;  // the launcher's update port: refused while no server is on it
    std::optional<ScriptServer> server;

    void SetUp() override { startServer(); }

    void startServer() {
        ASSERT_NE(updatePort.port(), 0);
        updatePort.release();
        server.emplace(updatePort.port());
        ASSERT_TRUE(server->isListening()) << "port " << updatePort.port() << " is taken";
    }

    // Stops the server; its port stays the test's own, refusing connects.
    void stopServer() {
        server.reset();
        updatePort.reserveAgain();
    }

    // The launcher as a player starts it: wine running the .exe, nothing else.
    LauncherRun run(unsigned short port = 0) {
        std::string script = files / "start-launcher.sh";
        writeFile(script, "#!/bin/sh\nexec wine " + shellQuoted(windowsBuild + "/tests/kelvarin-launcher-e2e.exe") + "\n");
        fs::permissions(script, fs::perms::owner_all);
        fs::create_directories(files / "tmp");
        LauncherRun launch{files / "home", files / "tmp", port ? port : updatePort.port()};
        launch.program = script;
        launch.windowsWindowTool = {"wine", windowsBuild + "/tests/kelvarin-win-window.exe", "Kelvarin Launcher"};
        launch.environment.insert(launch.environment.end(), {{"WINEPREFIX", prefix.path()},
                                                             {"WINEDEBUG", "-all"},
                                                             {"WINEDLLOVERRIDES", "mscoree,mshtml="}});
        return launch;
    }

    // The game folder: the cross-built stand-in game as the game, and a folder.
    std::string makeGameFolder() {
        std::string tree = files / "package";
        fs::create_directories(tree + "/data");
        fs::copy_file(windowsBuild + "/tests/kelvarin-stand-in-game.exe", tree + "/Kelvarin Lite.exe",
                      fs::copy_options::overwrite_existing);
        writeFile(tree + "/data/notes.txt", "played under wine");
        return tree;
    }

    // A package made with Info-ZIP zip of the game folder.
    std::string makePackage() {
        std::string tree = makeGameFolder();
        std::string zip = files / "game.zip";
        int status = std::system(("cd " + shellQuoted(tree) + " && zip -q -r " + shellQuoted(zip) + " .").c_str());
        EXPECT_EQ(status, 0);
        return readFile(zip);
    }

    void serveVersion(const std::string& version, const std::string& text) {
        server->route(versionQuery, httpReply(200, version));
        server->route(textQuery, httpReply(200, text));
    }
};

}  // namespace

TEST_F(WineLauncher, WholeUpdateThenPlayStartsTheGameAndTheNextStartFindsNothingNew) {
    std::string package = makePackage();
    const std::string version = md5sumOf(package);  // as the publisher names a package
    serveVersion(version, "WINE BUILD");
    server->route(fileQuery, httpReply(200, "/packages/game.zip"));
    server->route(sizeQuery, httpReply(200, std::to_string(package.size())));
    server->route("/packages/game.zip", piecesReply(httpReply(200, package).bytes, 16384, 20));

    {
        LauncherWindow launcher(run());
        ASSERT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
        const ScreenText& offer = launcher.lastScreen();
        EXPECT_EQ(offer.size(), 4u) << describe(offer);
        EXPECT_TRUE(showsAt(offer, "NEW UPDATE AVAILABLE", 1, 1, 6)) << describe(offer);
        EXPECT_TRUE(showsAt(offer, "WINE BUILD", 1, 3, 11)) << describe(offer);
        EXPECT_TRUE(showsAt(offer, "SKIP", 1, 12)) << describe(offer);
        EXPECT_TRUE(showsAt(offer, "UPDATE NOW", 9, 12)) << describe(offer);
        launcher.clickCell(9, 12);  // UPDATE NOW
        ASSERT_TRUE(launcher.waitForText("SUCCESS")) << launcher.diagnosis();
        EXPECT_TRUE(showsAt(launcher.lastScreen(), "SUCCESS", 5.5, 1, 5)) << launcher.diagnosis();
        EXPECT_TRUE(showsAt(launcher.lastScreen(), "PLAY NOW", 1, 12)) << launcher.diagnosis();

        EXPECT_EQ(readFile(prefix.dataFolder() + "/version.md5"), version);
        EXPECT_TRUE(readFile(prefix.dataFolder() + "/Kelvarin Lite.exe") ==
                    readFile(windowsBuild + "/tests/kelvarin-stand-in-game.exe"));
        EXPECT_EQ(readFile(prefix.dataFolder() + "/data/notes.txt"), "played under wine");
        EXPECT_TRUE(readFile(prefix.temporaryFolder() + "/test.zip") == package) << launcher.diagnosis();

        launcher.clickCell(1, 12);  // PLAY NOW
        int code = -1;
        ASSERT_TRUE(launcher.waitForExit(&code)) << launcher.diagnosis();
        ASSERT_TRUE(waitForFile(prefix.dataFolder() + "/game-started.txt", 60000)) << launcher.diagnosis();
        // The Windows C run-time ends printed lines with CR LF.
        std::string output = withoutCarriageReturns(launcher.output());
        EXPECT_NE(output.find("executeGame()\nexitUpdater()\n"), std::string::npos) << output;
    }
    std::string recorded;
    for (int i = 0; i < 500 && recorded.empty(); ++i) {
        recorded = readFile(prefix.dataFolder() + "/game-started.txt");
        if (recorded.empty()) waitForFile(files / "never", 20);
    }
    EXPECT_EQ(recorded, prefix.windowsDataFolder());

    LauncherWindow again(run());
    ASSERT_TRUE(again.waitForText("NOTHING NEW")) << again.diagnosis();
    EXPECT_TRUE(showsAt(again.lastScreen(), "NOTHING NEW", 7, 1, 6)) << again.diagnosis();
    again.pressEscape();
    int code = -1;
    EXPECT_TRUE(again.waitForExit(&code)) << again.diagnosis();
}

// The .exe over TLS from nginx on loopback, the test CA trusted at run time as the native
// window test trusts it, through SUCCESS. An OpenSSL configuration file named by OPENSSL_CONF
// that would make every digest fail is not read: the package is still checked and installed.
TEST_F(WineLauncher, UpdateOverTlsGoesThroughSuccessWhateverOpenSslConfSays) {
    const std::string package = makePackage();
    const std::string version = md5sumOf(package);
    TlsSite site(package, version);
    ASSERT_TRUE(site.ready()) << site.log();
    const std::string planted = files / "openssl.cnf";
    writeFile(planted, "openssl_conf = start\n[start]\nalg_section = algorithms\n"
                       "[algorithms]\ndefault_properties = fips=yes\n");
    LauncherRun launch = run();
    launch.environment[0].second = std::to_string(site.port(Served::Good));
    // wine shows the build machine's files on drive Z:.
    launch.environment.insert(launch.environment.end(), {{"KELVARIN_TEST_UPDATE_URL", "https://localhost"},
                                                         {"KELVARIN_TEST_TRUSTED_CA", "Z:" + site.caFile()},
                                                         {"OPENSSL_CONF", "Z:" + planted}});
    LauncherWindow launcher(launch);
    ASSERT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
    launcher.clickCell(9, 12);  // UPDATE NOW
    ASSERT_TRUE(launcher.waitForText("SUCCESS")) << launcher.diagnosis();
    EXPECT_EQ(readFile(prefix.dataFolder() + "/version.md5"), version);
    EXPECT_TRUE(readFile(prefix.dataFolder() + "/Kelvarin Lite.exe") ==
                readFile(windowsBuild + "/tests/kelvarin-stand-in-game.exe"));
    EXPECT_EQ(launcher.output().find("\treason:"), std::string::npos) << launcher.output();
}

// A launcher with a release key, and a game published and signed by server/keygen and
// server/publish: the .exe verifies the record, installs the signed package and keeps the record.
TEST_F(WineLauncher, SignedReleaseFromThePublisherInstallsAndIsKept) {
    const std::string keyFile = files / "keys/release.pem";
    fs::create_directories(files / "keys");
    const std::string publicKey = servertest::makeReleaseKey(keyFile);
    ASSERT_FALSE(publicKey.empty()) << "server/keygen failed";
    const std::string root = files / "server";
    const std::string version = servertest::publishGame(root, makeGameFolder(), "win_lite", "SIGNED UNDER WINE", keyFile);
    ASSERT_EQ(version.size(), 32u) << "the publisher failed";
    const std::string record = readFile(root + "/www/kelvarin/packages/win_lite-release.txt");
    serveVersion(version, "SIGNED UNDER WINE");
    server->route(releaseQuery, httpReply(200, record));
    server->route("/kelvarin/packages/win_lite-" + version + ".zip",
                  httpReply(200, readFile(servertest::publishedPackage(root, "win_lite", version))));

    LauncherRun launch = run();
    launch.environment.push_back({"KELVARIN_TEST_RELEASE_KEYS", publicKey});
    LauncherWindow launcher(launch);
    ASSERT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
    launcher.clickCell(9, 12);  // UPDATE NOW
    ASSERT_TRUE(launcher.waitForText("SUCCESS")) << launcher.diagnosis();
    EXPECT_EQ(readFile(prefix.dataFolder() + "/release.txt"), record);
    EXPECT_EQ(readFile(prefix.dataFolder() + "/version.md5"), version);
    EXPECT_TRUE(readFile(prefix.dataFolder() + "/Kelvarin Lite.exe") ==
                readFile(windowsBuild + "/tests/kelvarin-stand-in-game.exe"));
    launcher.clickCell(1, 12);  // PLAY NOW
    int code = -1;
    ASSERT_TRUE(launcher.waitForExit(&code)) << launcher.diagnosis();
    EXPECT_TRUE(waitForFile(prefix.dataFolder() + "/game-started.txt", 60000)) << launcher.diagnosis();
    EXPECT_NE(withoutCarriageReturns(launcher.output()).find("Signed release: " + version + ", serial 1\n"),
              std::string::npos) << launcher.output();
}

namespace {

// Publishes tree, signed, with its chunk store (cut by the project's own tool), and serves
// everything the publisher wrote from site: its files as they lie, its queries from the record.
std::string publishChunked(CountingSite& site, const std::string& root, const std::string& tree,
                           const std::string& text, const std::string& keyFile) {
    ScopedEnv tool("KELVARIN_CHUNK_STORE", KELVARIN_CHUNK_STORE_TOOL);
    const std::string version = servertest::publishGame(root, tree, "win_lite", text, keyFile);
    for (const auto& file : fs::recursive_directory_iterator(root + "/www")) {
        if (file.is_regular_file()) {
            site.put("/" + fs::relative(file.path(), root + "/www").generic_string(), readFile(file.path().string()));
        }
    }
    site.answer("md5", version);
    site.answer("text", text);
    site.answer("release", readFile(root + "/www/kelvarin/packages/win_lite-release.txt"));
    return version;
}

std::uint64_t bodyBytes(const std::vector<LoggedResponse>& responses, const std::string& pathPart) {
    std::uint64_t total = 0;
    for (const LoggedResponse& response : responses) {
        if (response.request.find(pathPart) != std::string::npos) total += response.bodyBytes;
    }
    return total;
}

}  // namespace

// A chunk update by the Windows build: version 1 installed whole, then version 2, whose 8 MiB
// level changed in 64 KiB, put together from the installed level's chunks (copied by the
// Windows side of the platform's range copy) and the few chunks fetched by range.
TEST_F(WineLauncher, ChunkUpdateFetchesOnlyTheChangedChunksAndRebuildsTheLevel) {
    stopServer();
    CountingSite site;
    ASSERT_TRUE(site.ready()) << site.log();
    const std::string keyFile = files / "keys/release.pem";
    fs::create_directories(files / "keys");
    const std::string publicKey = servertest::makeReleaseKey(keyFile);
    ASSERT_FALSE(publicKey.empty()) << "server/keygen failed";
    const std::string root = files / "server", tree = makeGameFolder();
    std::string level = randomBytes(8 << 20, 25);
    writeFile(tree + "/data/level.pak", level);
    ASSERT_EQ(publishChunked(site, root, tree, "VERSION ONE", keyFile).size(), 32u) << "the publisher failed";
    std::string output;
    auto update = [&] {
        LauncherRun launch = run(site.port());
        launch.environment.push_back({"KELVARIN_TEST_RELEASE_KEYS", publicKey});
        LauncherWindow launcher(launch);
        ASSERT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
        launcher.clickCell(9, 12);  // UPDATE NOW
        ASSERT_TRUE(launcher.waitForText("SUCCESS")) << launcher.diagnosis();
        output = withoutCarriageReturns(launcher.output());
    };
    update();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(readFile(prefix.dataFolder() + "/data/level.pak") == level);
    (void)site.takeResponses();

    const std::string patch = randomBytes(64 << 10, 26);
    level.replace(3 << 20, patch.size(), patch);
    writeFile(tree + "/data/level.pak", level);
    const std::string version2 = publishChunked(site, root, tree, "VERSION TWO", keyFile);
    update();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(readFile(prefix.dataFolder() + "/data/level.pak") == level);
    EXPECT_EQ(readFile(prefix.dataFolder() + "/version.md5"), version2);
    EXPECT_NE(output.find("Fetching 1 files by chunks from: "), std::string::npos) << output;
    EXPECT_EQ(output.find("Fetching the changed files by range"), std::string::npos) << output;
    // Whole chunks around the change (at most 128 KiB each) and the indexes: far below the level.
    const std::vector<LoggedResponse> responses = site.takeResponses();
    EXPECT_EQ(bodyBytes(responses, ".zip"), 0u);
    EXPECT_GT(bodyBytes(responses, ".pack"), patch.size());
    EXPECT_LT(bodyBytes(responses, ".pack"), patch.size() + (512u << 10));
}

// The last bytes of the package wait long enough for the window to be closed meanwhile: the
// close stops the download, the process ends without waiting for them, and the part stays for
// the next start.
TEST_F(WineLauncher, ClosingDuringTheDownloadStopsItAndKeepsThePart) {
    std::string package = makePackage();
    std::string reply = "HTTP/1.0 200 OK\r\nETag: \"game-1\"\r\nContent-Length: " + std::to_string(package.size()) +
                        "\r\n\r\n" + package;
    serveVersion("f00d", "");
    server->route(fileQuery, httpReply(200, "/packages/game.zip"));
    server->route(sizeQuery, httpReply(200, std::to_string(package.size())));
    server->route("/packages/game.zip", piecesReply(reply, reply.size() - 16, 60000));

    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
    launcher.clickCell(9, 12);  // UPDATE NOW
    ASSERT_TRUE(launcher.waitForText("UPDATING...")) << launcher.diagnosis();
    launcher.sendCloseRequest();

    int code = -1;
    ASSERT_TRUE(launcher.waitForExit(&code, 30000)) << "the process waited for the package: " << launcher.diagnosis();
    EXPECT_FALSE(fs::exists(prefix.dataFolder() + "/version.md5"));
    EXPECT_FALSE(fs::exists(prefix.dataFolder() + "/Kelvarin Lite.exe"));
    EXPECT_TRUE(readFile(prefix.temporaryFolder() + "/test.zip.part") == package.substr(0, package.size() - 16))
        << launcher.diagnosis();
    EXPECT_TRUE(fs::exists(prefix.temporaryFolder() + "/test.zip.resume"));
}

// PAUSE through the real window closes the connection and keeps the part; RESUME asks for the
// rest from exactly the kept byte and the update installs.
TEST_F(WineLauncher, PauseAndResumeContinueThePart) {
    const std::string package = makePackage();
    const std::size_t held = 16;
    const std::string etag = "ETag: \"game-1\"\r\n";
    const std::string reply = "HTTP/1.0 200 OK\r\n" + etag + "Content-Length: " + std::to_string(package.size()) +
                              "\r\n\r\n" + package;
    const std::size_t kept = package.size() - held;
    const std::string rest = "HTTP/1.0 206 Partial Content\r\n" + etag + "Content-Range: bytes " +
                             std::to_string(kept) + "-" + std::to_string(package.size() - 1) + "/" +
                             std::to_string(package.size()) + "\r\nContent-Length: " + std::to_string(held) +
                             "\r\n\r\n" + package.substr(kept);
    serveVersion(md5sumOf(package), "");
    server->route(fileQuery, httpReply(200, "/packages/game.zip"));
    server->route(sizeQuery, httpReply(200, std::to_string(package.size())));
    server->route("/packages/game.zip",
                  std::vector<ScriptedReply>{piecesReply(reply, reply.size() - held, 60000), rawReply(rest)});

    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
    launcher.clickCell(9, 12);  // UPDATE NOW
    ASSERT_TRUE(launcher.waitForScreen(showsItemAt("PAUSE", 1, 12, -1))) << launcher.diagnosis();
    ASSERT_TRUE(launcher.waitForScreen([&](const ScreenText&) {
        return fs::exists(prefix.temporaryFolder() + "/test.zip.part") &&
               fs::file_size(prefix.temporaryFolder() + "/test.zip.part") == kept;
    })) << launcher.diagnosis();
    launcher.clickCell(1, 12);  // PAUSE
    ASSERT_TRUE(launcher.waitForScreen(showsItemAt("RESUME", 1, 12, -1))) << launcher.diagnosis();
    ASSERT_TRUE(launcher.waitForScreen(showsItemAt("PAUSED", 1, 8, 1))) << launcher.diagnosis();
    EXPECT_EQ(server->requestCount("/packages/game.zip"), 1u);

    launcher.clickCell(1, 12);  // RESUME
    ASSERT_TRUE(launcher.waitForText("SUCCESS")) << launcher.diagnosis();
    const std::vector<std::string> requests = server->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.back().find("\r\nrange: bytes=" + std::to_string(kept) + "-\r\n"), std::string::npos)
        << requests.back();
    EXPECT_EQ(readFile(prefix.dataFolder() + "/data/notes.txt"), "played under wine");
}

// Windows reports a refused connection differently from Linux; the check must still end.
TEST_F(WineLauncher, UnreachableThenFailingServerShowsHttpErrorsUntilRetryFindsTheUpdate) {
    stopServer();
    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForText("HTTP ERROR 1001", 180000)) << launcher.diagnosis();
    const ScreenText& error = launcher.lastScreen();
    EXPECT_EQ(error.size(), 3u) << describe(error);
    EXPECT_TRUE(showsAt(error, "HTTP ERROR", 6, 1, 2)) << describe(error);
    EXPECT_TRUE(showsAt(error, "HTTP ERROR 1001", 4, 7, 1)) << describe(error);  // centred on column 11
    EXPECT_TRUE(showsAt(error, "RETRY", 9, 12)) << describe(error);

    startServer();
    server->setFallback(httpReply(503, "busy"));
    launcher.clickCell(9, 12);  // RETRY
    ASSERT_TRUE(launcher.waitForText("HTTP ERROR 503")) << launcher.diagnosis();

    serveVersion("abc", "BACK AGAIN");
    launcher.clickCell(9, 12);  // RETRY
    ASSERT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
    EXPECT_TRUE(findText(launcher.lastScreen(), "BACK AGAIN")) << launcher.diagnosis();
}

// The log is read while the launcher runs: each line must reach it when it is written, not
// when the launcher ends and the C run-time empties a full buffer.
TEST_F(WineLauncher, LogLinesReachTheReaderWhileTheLauncherRuns) {
    serveVersion("abc", "");
    fs::create_directories(prefix.dataFolder());
    writeFile(prefix.dataFolder() + "/version.md5", "abc");

    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForText("NOTHING NEW")) << launcher.diagnosis();
    std::string output = withoutCarriageReturns(launcher.output());
    EXPECT_TRUE(launcher.running());
    // The window opens before the check begins: the atlas's line (it has no line end) comes first.
    EXPECT_EQ(output.rfind("Updates are not signed: this launcher has no release key.\nLoading from memory.retryHttp()\n", 0),
              0u) << output;
    EXPECT_NE(output.find("MD5 from file: abc\n"), std::string::npos) << output;
    launcher.pressEscape();
    int code = -1;
    EXPECT_TRUE(launcher.waitForExit(&code)) << launcher.diagnosis();
}

TEST_F(WineLauncher, FixedWindowWithIconAndCloseOnlyWhileActive) {
    serveVersion("abc", "");
    fs::create_directories(prefix.dataFolder());
    writeFile(prefix.dataFolder() + "/version.md5", "abc");

    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForText("NOTHING NEW")) << launcher.diagnosis();
    Screenshot shot = launcher.screenshot();
    EXPECT_EQ(shot.width, 720);
    EXPECT_EQ(shot.height, 432);
    std::string hints = launcher.windowProperty("WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("minimum size: 720 by 432"), std::string::npos) << hints;
    EXPECT_NE(hints.find("maximum size: 720 by 432"), std::string::npos) << hints;
    EXPECT_TRUE(startsWith(launcher.windowProperty("_NET_WM_ICON", "32c"), expectedIconNumbers()))
        << launcher.windowProperty("_NET_WM_ICON", "32c");
    // Wine makes its window inactive when the window loses an X focus it held; with no window
    // manager, nothing gave it the focus yet.
    launcher.giveFocusBack();
    ASSERT_TRUE(launcher.waitUntilActive(true)) << launcher.diagnosis();
    launcher.takeFocusAway();
    ASSERT_TRUE(launcher.waitUntilActive(false)) << "wine kept the window active: " << launcher.diagnosis();

    // Escape and a close message reach the inactive window as other programs send them; the
    // pointer then moves onto PLAY NOW, and a frame that shows it white is drawn after the
    // launcher took both events.
    launcher.movePointer(600, 300);
    ASSERT_TRUE(launcher.waitForScreen(showsItemAt("PLAY NOW", 1, 12, 12))) << launcher.diagnosis();
    ASSERT_TRUE(launcher.sendWindowsMessage("escape")) << launcher.diagnosis();
    ASSERT_TRUE(launcher.sendWindowsMessage("close")) << launcher.diagnosis();
    launcher.movePointerToCell(1, 12);
    EXPECT_TRUE(launcher.waitForScreen(showsItemAt("PLAY NOW", 1, 12, 15))) << "closed while another window was active: "
                                                                          << launcher.diagnosis();
    EXPECT_TRUE(launcher.running());

    // The close box of an inactive window is a click that activates it first, then closes it.
    launcher.sendCloseRequest();
    int code = -1;
    EXPECT_TRUE(launcher.waitForExit(&code)) << launcher.diagnosis();
}

namespace {

// Little-endian 32-bit numbers and text, as hex digits for `reg add /t REG_BINARY`.
std::string hexOfWord(std::uint32_t value) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", value & 0xff, (value >> 8) & 0xff, (value >> 16) & 0xff,
                  value >> 24);
    return hex;
}

std::string hexOfText(const std::string& text) {
    std::string hex = hexOfWord(static_cast<std::uint32_t>(text.size()));
    for (unsigned char byte : text) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

// The flags of the connection record: direct, a fixed proxy, automatic detection.
const std::uint32_t directFlag = 0x1, fixedProxyFlag = 0x2, autoDetectFlag = 0x8;

// The user's proxy settings as the Internet Options of Windows write them: the connection
// record WinHTTP reads (a header of version 0x46, a counter and the flags, then the proxy, the
// bypass list and an empty script URL, each after its length), and the values of the same
// settings beside it (wine 8 reads only the record, as WinHTTP does).
void setUsersProxy(const windowstest::WinePrefix& prefix, std::uint32_t flags, const std::string& proxy,
                   const std::string& bypass) {
    const std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    const std::string record = hexOfWord(0x46) + hexOfWord(1) + hexOfWord(flags) + hexOfText(proxy) +
                               hexOfText(bypass) + hexOfText("") + std::string(64, '0');
    for (const std::string& command :
         {"reg add " + shellQuoted(key + "\\Connections") + " /v DefaultConnectionSettings /t REG_BINARY /d " + record + " /f",
          "reg add " + shellQuoted(key) + " /v ProxyEnable /t REG_DWORD /d 1 /f",
          "reg add " + shellQuoted(key) + " /v ProxyServer /t REG_SZ /d " + shellQuoted(proxy) + " /f",
          "reg add " + shellQuoted(key) + " /v ProxyOverride /t REG_SZ /d " + shellQuoted(bypass) + " /f"}) {
        const CommandResult added = prefix.runProgram(command);
        ASSERT_EQ(added.status, 0) << command << "\n" << added.output;
    }
}

}  // namespace

// The player's own proxy settings in the registry: with a fixed proxy the launcher's queries go
// through it (tinyproxy on loopback logs them, the server sees its Via field), also beside
// automatic detection, which finds no script on this network; with the update host on the
// bypass list they go direct and the proxy hears nothing.
TEST_F(WineLauncher, TheUsersProxySettingsAreHonoured) {
    serveVersion(std::string(32, 'a'), "THROUGH THE PROXY");
    ReservedPort proxyPort;
    ASSERT_NE(proxyPort.port(), 0);
    proxyPort.release();
    const std::string proxy = "127.0.0.1:" + std::to_string(proxyPort.port());
    writeFile(files / "tinyproxy.conf", "Port " + std::to_string(proxyPort.port()) +
                                            "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nLogLevel Info\n");
    ServerProcess tinyproxy({"tinyproxy", "-d", "-c", files / "tinyproxy.conf"}, files / "tinyproxy.log");
    ASSERT_TRUE(waitForLoopbackPort(proxyPort.port(), 10000));
    const std::string asked = "GET http://127.0.0.1:" + std::to_string(updatePort.port()) + "/kelvarin/update.php";
    const struct {
        const char* name;
        std::uint32_t flags;
        const char* bypass;
        bool proxied;
    } cases[] = {
        {"a fixed proxy", directFlag | fixedProxyFlag, "<local>", true},
        {"the update host on the bypass list", directFlag | fixedProxyFlag, "<local>;127.0.0.1", false},
        {"a fixed proxy beside automatic detection", directFlag | fixedProxyFlag | autoDetectFlag, "<local>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(setUsersProxy(prefix, c.flags, proxy, c.bypass));
        const std::size_t proxiedBefore = countOccurrences(readFile(files / "tinyproxy.log"), asked);
        const std::size_t servedBefore = server->requestCount();
        LauncherWindow launcher(run());
        ASSERT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
        const std::string output = withoutCarriageReturns(launcher.output());
        const std::size_t proxied = countOccurrences(readFile(files / "tinyproxy.log"), asked) - proxiedBefore;
        const std::vector<std::string> requests = server->requests();
        ASSERT_GT(requests.size(), servedBefore);
        for (std::size_t index = servedBefore; index < requests.size(); ++index) {
            EXPECT_EQ(toLower(requests[index]).find("\r\nvia: ") != std::string::npos, c.proxied) << requests[index];
        }
        if (c.proxied) {
            EXPECT_GE(proxied, 2u) << readFile(files / "tinyproxy.log");  // the version and text queries
            EXPECT_NE(output.find("Using the proxy " + proxy + " for http://127.0.0.1\n"), std::string::npos) << output;
        } else {
            EXPECT_EQ(proxied, 0u) << readFile(files / "tinyproxy.log");
            EXPECT_EQ(output.find("Using the proxy"), std::string::npos) << output;
        }
        launcher.pressEscape();
        int code = -1;
        EXPECT_TRUE(launcher.waitForExit(&code)) << launcher.diagnosis();
    }
}
