// The real launcher in a real window on a private X display, read back from its pixels. The
// launcher asks its update server on loopback first, at the free port each test hands it; the
// tests that need a screen after the check serve python3's http.server there.
#include "launcher/launcher_session.h"
#include "tests/support/launcher_window.h"
#include "tests/support/script_server.h"
#include "tests/support/server_process.h"
#include "tests/support/test_support.h"

#include <SFML/Graphics/Image.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <sstream>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;
namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr double playNowColumn = 1, buttonRow = 12, middleButtonColumn = 9;

// The whole answer of a plain HTTP/1.0 GET on a loopback port.
std::string fetch(unsigned short port, const std::string& path) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
        if (write(s, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            ssize_t n;
            while ((n = read(s, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(s);
    return answer;
}

// python3's own static file server on a free loopback port. It ignores the query string, so
// every query of the version check gets the bytes of kelvarin/update.php.
class StaticUpdateServer {
public:
    explicit StaticUpdateServer(const std::string& answer) : m_answer(answer), m_port(freeLoopbackPort()) {
        fs::create_directories(m_root / "kelvarin");
        writeFile(m_root / "kelvarin/update.php", answer);
        std::string port = std::to_string(m_port);
        const char* argv[] = {"python3", "-m", "http.server", port.c_str(), "--bind", "127.0.0.1",
                              "--directory", m_root.path().c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnp(&m_pid, "python3", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        waitForLoopbackPort(m_port, 60000);
    }

    unsigned short port() const { return m_port; }

    // True when the port answers with this server's bytes.
    bool serving() const {
        std::string reply = fetch(m_port, "/kelvarin/update.php?action=md5&type=win_lite");
        return m_pid > 0 && reply.size() >= m_answer.size() &&
               reply.compare(reply.size() - m_answer.size(), m_answer.size(), m_answer) == 0;
    }

    ~StaticUpdateServer() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }

private:
    std::string m_answer;
    unsigned short m_port;
    TempDir m_root;
    pid_t m_pid = -1;
};

const std::string installedVersion = "5d41402abc4b2a76b9719d911017c592";

// A player's home with an installed version, and an update server that answers every query
// with the same bytes.
class LauncherHome : public ::testing::Test {
protected:
    explicit LauncherHome(const std::string& serverAnswer) : server(serverAnswer) {}

    TempDir home, temp;
    StaticUpdateServer server;
    std::string dataFolder() const { return home / "Kelvarin"; }
    std::string gamePath() const { return dataFolder() + "/" + LauncherSession().gameExeName; }

    void SetUp() override {
        ASSERT_TRUE(server.serving()) << "python3 -m http.server does not answer on port " << server.port();
        fs::create_directories(dataFolder());
        writeFile(dataFolder() + "/version.md5", installedVersion);
    }

    LauncherRun run() const { return LauncherRun{home.path(), temp.path(), server.port()}; }

    void installStandInGame() {
        fs::copy_file(builtProgram("kelvarin-stand-in-game"), gamePath());
        fs::permissions(gamePath(), fs::perms::owner_all);
    }
};

// The server offers the installed version: "Nothing new".
class InstalledLauncher : public LauncherHome {
protected:
    InstalledLauncher() : LauncherHome(installedVersion) {}
};

// The server offers another version, and the same bytes serve as the update text.
class OfferedUpdate : public LauncherHome {
protected:
    static constexpr const char* offer = "VERSION 2#NOW WITH MORE";
    OfferedUpdate() : LauncherHome(offer) {}
};

bool shows(const ScreenText& screen, const std::string& text, double column, double row, int colour) {
    const TextItem* item = findText(screen, text);
    return item && item->column == column && item->row == row && item->colour == colour;
}

auto showsItem(const std::string& text, double column, double row, int colour) {
    return [=](const ScreenText& screen) { return shows(screen, text, column, row, colour); };
}

}  // namespace

// The numbers of the icon as _NET_WM_ICON lists them: width, height, then ARGB per pixel.
std::vector<unsigned long> iconOf(const std::string& xpropLine) {
    std::vector<unsigned long> numbers;
    std::size_t at = xpropLine.find('=');
    if (at == std::string::npos) return numbers;
    std::istringstream list(xpropLine.substr(at + 1));
    std::string number;
    while (std::getline(list, number, ',')) numbers.push_back(std::stoul(number));
    return numbers;
}

std::vector<unsigned long> expectedIcon() {
    sf::Image icon;
    icon.loadFromFile(std::string(KELVARIN_SOURCE_DIR) + "/assets/icon16.png");
    std::vector<unsigned long> numbers = {icon.getSize().x, icon.getSize().y};
    for (unsigned y = 0; y < icon.getSize().y; ++y) {
        for (unsigned x = 0; x < icon.getSize().x; ++x) {
            sf::Color c = icon.getPixel(x, y);
            numbers.push_back((unsigned long)c.a << 24 | (unsigned long)c.r << 16 | c.g << 8 | c.b);
        }
    }
    return numbers;
}

TEST_F(InstalledLauncher, FixedTitledWindowWithItsIcon) {
    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForText("NOTHING NEW")) << launcher.diagnosis();
    Screenshot shot = launcher.screenshot();
    EXPECT_EQ(shot.width, 720);
    EXPECT_EQ(shot.height, 432);
    EXPECT_EQ(launcher.windowProperty("WM_NAME"), "WM_NAME(STRING) = \"Kelvarin Launcher\"\n");
    std::string hints = launcher.windowProperty("WM_NORMAL_HINTS");
    EXPECT_NE(hints.find("minimum size: 720 by 432"), std::string::npos) << hints;
    EXPECT_NE(hints.find("maximum size: 720 by 432"), std::string::npos) << hints;
    EXPECT_EQ(iconOf(launcher.windowProperty("_NET_WM_ICON", "32c")), expectedIcon());
}

TEST_F(InstalledLauncher, NothingNewWithPlayNow) {
    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForText("NOTHING NEW")) << launcher.diagnosis();
    const ScreenText& screen = launcher.lastScreen();
    ASSERT_EQ(screen.size(), 2u) << describe(screen);
    EXPECT_TRUE(shows(screen, "NOTHING NEW", 7, 1, 6)) << describe(screen);
    EXPECT_TRUE(shows(screen, "PLAY NOW", playNowColumn, buttonRow, 12)) << describe(screen);
    EXPECT_NE(launcher.output().find("THE OBTAINED NEW HASH IS " + installedVersion + "\n"), std::string::npos)
        << launcher.output();
}

// The update text breaks at '#' and starts again at column 1. SKIP without a game reports it.
TEST_F(OfferedUpdate, NewUpdateAvailableWithTextSkipAndUpdateNow) {
    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
    const ScreenText& screen = launcher.lastScreen();
    ASSERT_EQ(screen.size(), 5u) << describe(screen);
    EXPECT_TRUE(shows(screen, "NEW UPDATE AVAILABLE", 1, 1, 6)) << describe(screen);
    EXPECT_TRUE(shows(screen, "VERSION 2", 1, 3, 11)) << describe(screen);
    EXPECT_TRUE(shows(screen, "NOW WITH MORE", 1, 4, 11)) << describe(screen);
    EXPECT_TRUE(shows(screen, "SKIP", 1, 12, 12)) << describe(screen);
    EXPECT_TRUE(shows(screen, "UPDATE NOW", 9, 12, 12)) << describe(screen);

    launcher.clickCell(1, buttonRow);
    ASSERT_TRUE(launcher.waitForScreen(showsItem("NO GAME DATA", 5, 7, 1))) << launcher.diagnosis();
    EXPECT_EQ(launcher.output().find("launch thread."), std::string::npos) << launcher.output();
}

// A button is drawn white when the pointer was on it in the previous frame, whether or not the
// launcher is the active window.
TEST_F(InstalledLauncher, ButtonTurnsWhiteUnderThePointerAndGreyAgain) {
    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForText("NOTHING NEW")) << launcher.diagnosis();
    for (bool active : {true, false}) {
        if (!active) launcher.takeFocusAway();
        // The box is 24 units high from the text's top: its lowest pixel row is 47 below it.
        launcher.movePointer(2 * (16 + 127), 12 * 32 + 47);
        EXPECT_TRUE(launcher.waitForScreen(showsItem("PLAY NOW", 1, 12, 15))) << launcher.diagnosis();
        launcher.movePointer(2 * (16 + 128), 12 * 32);  // just right of the box
        EXPECT_TRUE(launcher.waitForScreen(showsItem("PLAY NOW", 1, 12, 12))) << launcher.diagnosis();
        launcher.movePointer(32, 12 * 32 + 48);  // just below it
        launcher.movePointerToCell(playNowColumn, buttonRow);
        EXPECT_TRUE(launcher.waitForScreen(showsItem("PLAY NOW", 1, 12, 15))) << launcher.diagnosis();
        launcher.movePointer(32, 12 * 32 + 48);
        EXPECT_TRUE(launcher.waitForScreen(showsItem("PLAY NOW", 1, 12, 12))) << launcher.diagnosis();
    }
}

class MissingGame : public InstalledLauncher, public ::testing::WithParamInterface<bool> {};

// PLAY NOW without a game shows the error; OKAY then ends the launcher normally. A folder
// named like the game is not a game.
TEST_P(MissingGame, PlayNowShowsNoGameDataAndOkayExits) {
    if (GetParam()) fs::create_directories(gamePath());
    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForText("NOTHING NEW")) << launcher.diagnosis();
    launcher.clickCell(playNowColumn, buttonRow);
    ASSERT_TRUE(launcher.waitForText("ERROR")) << launcher.diagnosis();
    const ScreenText& screen = launcher.lastScreen();
    EXPECT_TRUE(shows(screen, "ERROR", 8.5, 1, 2)) << describe(screen);
    EXPECT_TRUE(shows(screen, "NO GAME DATA", 5, 7, 1)) << describe(screen);
    EXPECT_TRUE(findText(screen, "OKAY")) << describe(screen);

    launcher.clickCell(middleButtonColumn, buttonRow);
    int exitCode = -1;
    ASSERT_TRUE(launcher.waitForExit(&exitCode)) << launcher.diagnosis();
    EXPECT_EQ(exitCode, 0);
    std::string output = launcher.output();
    EXPECT_NE(output.find("checkIfGameExists() == 0\n"), std::string::npos) << output;
    const std::string closing = "exitUpdater()\n";
    EXPECT_EQ(output.substr(output.size() - std::min(output.size(), closing.size())), closing) << output;
    EXPECT_EQ(output.find("executeGame()"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(NothingOrFolder, MissingGame, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "FolderNamedLikeTheGame" : "NoFile"; });

TEST_F(InstalledLauncher, PlayNowStartsTheGameInTheDataFolderAndExits) {
    installStandInGame();
    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForText("NOTHING NEW")) << launcher.diagnosis();
    launcher.clickCell(playNowColumn, buttonRow);
    int exitCode = -1;
    ASSERT_TRUE(launcher.waitForExit(&exitCode)) << launcher.diagnosis();
    EXPECT_EQ(exitCode, 0);
    ASSERT_TRUE(waitForFile(dataFolder() + "/game-started.txt", 30000));
    EXPECT_EQ(fs::canonical(readFile(dataFolder() + "/game-started.txt")), fs::canonical(dataFolder()));
    std::string output = launcher.output();
    EXPECT_NE(output.find("checkIfGameExists() == 1\nexecuteGame()\nexitUpdater()\nexitUpdater()\n"),
              std::string::npos)
        << output;
}

// A click that begins and ends between two frames (a quick click while a frame takes long) is
// still one press: it acts, once.
TEST_F(InstalledLauncher, QuickClickBetweenFramesActs) {
    installStandInGame();
    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForText("NOTHING NEW")) << launcher.diagnosis();
    launcher.quickClickCellBetweenFrames(playNowColumn, buttonRow);
    int exitCode = -1;
    ASSERT_TRUE(launcher.waitForExit(&exitCode)) << launcher.diagnosis();
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(waitForFile(dataFolder() + "/game-started.txt", 30000));
    std::string output = launcher.output();
    EXPECT_EQ(output.find("executeGame()"), output.rfind("executeGame()")) << output;
}

// A game the system refuses to start (no execute bit) is reported on the ERROR screen, its
// message centred on row 7, and the launcher stays open until OKAY.
TEST_F(InstalledLauncher, GameThatDoesNotStartShowsGameNotStartedAndStaysOpen) {
    writeFile(gamePath(), "#!/bin/sh\nexit 0\n");
    fs::permissions(gamePath(), fs::perms::owner_read | fs::perms::owner_write);
    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForText("NOTHING NEW")) << launcher.diagnosis();
    launcher.clickCell(playNowColumn, buttonRow);
    ASSERT_TRUE(launcher.waitForScreen(showsItem("GAME NOT STARTED", 3, 7, 1))) << launcher.diagnosis();
    const ScreenText& screen = launcher.lastScreen();
    EXPECT_EQ(screen.size(), 3u) << describe(screen);
    EXPECT_TRUE(shows(screen, "ERROR", 8.5, 1, 2)) << describe(screen);
    EXPECT_TRUE(findText(screen, "OKAY")) << describe(screen);
    EXPECT_TRUE(launcher.running());
    std::string output = launcher.output();
    EXPECT_NE(output.find("checkIfGameExists() == 1\nexecuteGame()\n\treason: Permission denied\n"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("exitUpdater()"), std::string::npos) << output;

    launcher.clickCell(middleButtonColumn, buttonRow);
    int exitCode = -1;
    ASSERT_TRUE(launcher.waitForExit(&exitCode)) << launcher.diagnosis();
    EXPECT_EQ(exitCode, 0);
}

// Keys, the close box and clicks reach the launcher while another window has the focus, and
// none of them may act. Once the focus is back, Escape closes it.
TEST_F(InstalledLauncher, InactiveWindowIgnoresEscapeCloseBoxAndClicks) {
    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForText("NOTHING NEW")) << launcher.diagnosis();
    launcher.takeFocusAway();
    ASSERT_FALSE(launcher.hasFocus());
    launcher.pressEscape();
    launcher.sendCloseRequest();
    launcher.clickCell(playNowColumn, buttonRow);
    // Frames after those events: the highlight follows the pointer away from the button.
    launcher.movePointer(600, 300);
    ASSERT_TRUE(launcher.waitForScreen(showsItem("PLAY NOW", 1, 12, 12))) << launcher.diagnosis();
    EXPECT_TRUE(launcher.running());
    EXPECT_TRUE(findText(launcher.lastScreen(), "NOTHING NEW")) << launcher.diagnosis();
    EXPECT_EQ(launcher.output().find("checkIfGameExists"), std::string::npos) << launcher.output();

    launcher.giveFocusBack();
    ASSERT_TRUE(launcher.hasFocus());
    launcher.pressEscape();
    int exitCode = -1;
    ASSERT_TRUE(launcher.waitForExit(&exitCode)) << launcher.diagnosis();
    EXPECT_EQ(exitCode, 0);
}

class ClosingWhileActive : public InstalledLauncher, public ::testing::WithParamInterface<bool> {};

TEST_P(ClosingWhileActive, EndsTheLauncherNormally) {
    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForText("NOTHING NEW")) << launcher.diagnosis();
    ASSERT_TRUE(launcher.hasFocus());
    if (GetParam()) launcher.sendCloseRequest();
    else launcher.pressEscape();
    int exitCode = -1;
    ASSERT_TRUE(launcher.waitForExit(&exitCode)) << launcher.diagnosis();
    EXPECT_EQ(exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(EscapeOrCloseBox, ClosingWhileActive, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "CloseBox" : "Escape"; });

// One press acts once: the press that turned "Nothing new" into "ERROR", still held and
// dragged onto OKAY, does not close the launcher; a new press does.
TEST_F(InstalledLauncher, HeldPressActsOnceAndNotOnTheNextScreen) {
    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForText("NOTHING NEW")) << launcher.diagnosis();
    launcher.movePointerToCell(playNowColumn, buttonRow);
    launcher.pressLeftButton();
    ASSERT_TRUE(launcher.waitForText("ERROR")) << launcher.diagnosis();
    launcher.movePointerToCell(middleButtonColumn, buttonRow);
    ASSERT_TRUE(launcher.waitForScreen(showsItem("OKAY", 9, 12, 15))) << launcher.diagnosis();
    launcher.movePointer(600, 300);
    ASSERT_TRUE(launcher.waitForScreen(showsItem("OKAY", 9, 12, 12))) << launcher.diagnosis();
    launcher.releaseLeftButton();
    EXPECT_TRUE(launcher.running());
    std::string output = launcher.output();
    EXPECT_EQ(output.find("exitUpdater()"), std::string::npos) << output;
    // Held over PLAY NOW for many frames, the check ran once.
    EXPECT_EQ(output.find("checkIfGameExists"), output.rfind("checkIfGameExists")) << output;

    launcher.clickCell(middleButtonColumn, buttonRow);
    int exitCode = -1;
    ASSERT_TRUE(launcher.waitForExit(&exitCode)) << launcher.diagnosis();
    EXPECT_EQ(exitCode, 0);
}

// Without an update server the check fails and the first screen is the HTTP error, its
// message centred on column 11.
TEST(LauncherWithoutServer, ShowsHttpErrorWithRetry) {
    TempDir home, temp;
    ReservedPort nothingListens;
    ASSERT_NE(nothingListens.port(), 0);
    LauncherWindow launcher(LauncherRun{home.path(), temp.path(), nothingListens.port()});
    ASSERT_TRUE(launcher.waitForText("RETRY")) << launcher.diagnosis();
    const ScreenText& screen = launcher.lastScreen();
    ASSERT_EQ(screen.size(), 3u) << describe(screen);
    EXPECT_TRUE(shows(screen, "HTTP ERROR", 6, 1, 2)) << describe(screen);
    const TextItem& message = screen[1];
    EXPECT_EQ(message.row, 7);
    EXPECT_EQ(message.colour, 1);
    EXPECT_EQ(message.column, 11 - static_cast<int>(message.text.size() / 2)) << message.text;
    EXPECT_TRUE(shows(screen, "RETRY", 9, 12, 12)) << describe(screen);
}

// Two launchers side by side, each handed the port of its own server: each shows what its
// server answers. (A launcher with a port fixed in its build would reach neither.)
TEST(LauncherPort, EachLauncherAsksTheServerOfItsOwnPort) {
    const std::string md5Query = "/kelvarin/update.php?action=md5&type=win_lite";
    TempDir firstHome, secondHome, firstTemp, secondTemp;
    fs::create_directories(firstHome / "Kelvarin");
    writeFile(firstHome / "Kelvarin/version.md5", installedVersion);
    ScriptServer installed, offering;
    ASSERT_TRUE(installed.isListening() && offering.isListening());
    installed.route(md5Query, httpReply(200, installedVersion));
    offering.route(md5Query, httpReply(200, "0123456789abcdef0123456789abcdef"));
    offering.setFallback(httpReply(200, "FROM THE OTHER PORT"));

    LauncherWindow first(LauncherRun{firstHome.path(), firstTemp.path(), installed.port()});
    LauncherWindow second(LauncherRun{secondHome.path(), secondTemp.path(), offering.port()});
    ASSERT_TRUE(first.waitForText("NOTHING NEW")) << first.diagnosis();
    ASSERT_TRUE(second.waitForText("NEW UPDATE AVAILABLE")) << second.diagnosis();
    EXPECT_TRUE(findText(second.lastScreen(), "FROM THE OTHER PORT")) << second.diagnosis();
    // The first launcher's check (the version, then the update text) and nothing of the other.
    EXPECT_EQ(installed.requestCount(), 2u);
}

// The window tests' launcher takes its update port from the test and from nowhere else: with
// no port, or text that is not one, it says so and ends before any check or window.
class LauncherWithoutPort : public ::testing::TestWithParam<const char*> {};

TEST_P(LauncherWithoutPort, RefusesToStart) {
    TempDir files;
    std::string setting = GetParam() ? std::string(updatePortVariable) + "='" + GetParam() + "'"
                                     : std::string("-u ") + updatePortVariable;
    std::string command = "env " + setting + " XDG_DATA_HOME='" + files.path() + "' DISPLAY=:0.99 timeout 60 '" +
                          builtProgram("kelvarin-launcher-e2e") + "' >'" + (files / "out") + "' 2>'" +
                          (files / "err") + "'";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    EXPECT_EQ(WEXITSTATUS(status), 2) << command;
    std::string errors = readFile(files / "err");
    EXPECT_NE(errors.find(updatePortVariable), std::string::npos) << errors;
    EXPECT_EQ(readFile(files / "out"), "") << "the launcher ran";
}

INSTANTIATE_TEST_SUITE_P(Unset, LauncherWithoutPort, ::testing::Values(nullptr));
INSTANTIATE_TEST_SUITE_P(NotAPort, LauncherWithoutPort,
                         ::testing::Values("", "0", "65536", "4718O", "-1", " 47180", "99999999999999999999"));
