// The data folder, the temporary folder and the game start, on the real file system.
#include "install/data_folder.h"
#include "install/game_launch.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

const std::string gameExe = "Kelvarin Lite.exe";

// A home of its own for each test: the data folder lies under $XDG_DATA_HOME.
class DataFolderTest : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv xdg{"XDG_DATA_HOME", home.path().c_str()};
    std::string dataFolder() const { return home.path() + "/Kelvarin/"; }
    std::string gamePath() const { return dataFolder() + gameExe; }
};

}  // namespace

TEST_F(DataFolderTest, FirstCallCreatesTheFolderAndLaterCallsAreQuiet) {
    StdoutCapture first;
    EXPECT_EQ(getDataFolder(), dataFolder());
    EXPECT_EQ(first.text(), "Directory does not exist.\nSuccessfully created directory: " +
                                home.path() + "/Kelvarin\n");
    EXPECT_TRUE(fs::is_directory(dataFolder()));

    StdoutCapture second;
    EXPECT_EQ(getDataFolder(), dataFolder());
    EXPECT_EQ(second.text(), "");
}

TEST_F(DataFolderTest, PlainFileInTheWayFailsOnEveryCallAndStillGivesThePath) {
    writeFile(home / "Kelvarin", "not a folder");
    for (int call = 0; call < 2; ++call) {
        StdoutCapture out;
        EXPECT_EQ(getDataFolder(), dataFolder());
        EXPECT_EQ(out.text(), "Directory does not exist.\nFailed to create directory: " +
                                  home.path() + "/Kelvarin\n\treason: File exists\n");
    }
}

TEST(DataFolderBase, FollowsXdgThenHome) {
    TempDir home;
    ScopedEnv noXdg("XDG_DATA_HOME", nullptr);
    ScopedEnv homeVar("HOME", home.path().c_str());
    fs::create_directories(home / ".local/share");
    StdoutCapture out;
    EXPECT_EQ(getDataFolder(), home.path() + "/.local/share/Kelvarin/");
}

TEST(TempFolder, EndsInASlashWithOrWithoutTmpdir) {
    {
        ScopedEnv tmp("TMPDIR", "/var/tmp");
        EXPECT_EQ(getTempFolder(), "/var/tmp/");
    }
    {
        ScopedEnv tmp("TMPDIR", "/var/tmp/");
        EXPECT_EQ(getTempFolder(), "/var/tmp/");
    }
    ScopedEnv none("TMPDIR", nullptr);
    EXPECT_EQ(getTempFolder(), "/tmp/");
}

TEST_F(DataFolderTest, GameCheckWantsAFileAndCreatesTheFolder) {
    {
        StdoutCapture out;
        EXPECT_FALSE(checkIfGameExists(gameExe));
        EXPECT_NE(out.text().find("checkIfGameExists() == 0\n"), std::string::npos);
        EXPECT_TRUE(fs::is_directory(dataFolder()));
    }
    fs::create_directory(gamePath());
    {
        StdoutCapture out;
        EXPECT_FALSE(checkIfGameExists(gameExe));
        EXPECT_EQ(out.text(), "checkIfGameExists() == 0\n");
    }
    fs::remove(gamePath());
    writeFile(gamePath(), "game");
    chmod(gamePath().c_str(), 0444);
    StdoutCapture out;
    EXPECT_TRUE(checkIfGameExists(gameExe));
    EXPECT_EQ(out.text(), "checkIfGameExists() == 1\n");
}

TEST_F(DataFolderTest, ExecuteGameStartsItInTheDataFolder) {
    StdoutCapture setup;
    getDataFolder();
    setup.text();
    fs::copy_file(builtProgram("kelvarin-stand-in-game"), gamePath());

    StdoutCapture out;
    EXPECT_TRUE(executeGame(gameExe).ok);
    EXPECT_EQ(out.text(), "executeGame()\n");
    ASSERT_TRUE(waitForFile(dataFolder() + "game-started.txt", 5000));
    // The recorded directory is written when the game runs; give it a moment to finish.
    std::string recorded;
    for (int i = 0; i < 100 && recorded.empty(); ++i) {
        recorded = readFile(dataFolder() + "game-started.txt");
        if (recorded.empty()) usleep(20000);
    }
    EXPECT_EQ(recorded, home.path() + "/Kelvarin");
}

// A start the system refuses is reported with its reason, and nothing claims it started.
TEST_F(DataFolderTest, ExecuteGameReportsAGameThatCannotStart) {
    struct Case {
        const char* label;
        bool present;
    };
    for (const Case& c : {Case{"missing", false}, Case{"not executable", true}}) {
        SCOPED_TRACE(c.label);
        {
            StdoutCapture quiet;
            getDataFolder();
        }
        fs::remove(gamePath());
        if (c.present) writeFile(gamePath(), "#!/bin/sh\n");
        StdoutCapture out;
        platform::Result started = executeGame(gameExe);
        EXPECT_FALSE(started.ok);
        EXPECT_FALSE(started.reason.empty());
        EXPECT_EQ(out.text(), "executeGame()\n\treason: " + started.reason + "\n");
    }
}
