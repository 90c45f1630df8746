// The data folder, the temporary folder and the game start, on the real file system.
#include "install/data_folder.h"
#include "install/game_launch.h"
#include "platform/files.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

namespace {

unsigned modeOf(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

}  // namespace

// A new account has no ~/.local/share: the folders above the data folder are made too, and
// only the data folder itself is logged.
TEST(DataFolderBase, MissingParentsAreMadePrivate) {
    TempDir root;
    struct Case {
        const char* label;
        const char* xdg;   // below root; nullptr: unset
        const char* home;  // below root
        std::vector<std::string> made;  // below root, the data folder's parents that were missing
    };
    const Case cases[] = {
        {"home without .local", nullptr, "fresh", {"fresh/.local", "fresh/.local/share"}},
        {"deep XDG_DATA_HOME", "x/y/data", "unused", {"x", "x/y", "x/y/data"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::create_directories(root / c.home);
        ScopedEnv home("HOME", (root / c.home).c_str());
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg ? (root / c.xdg).c_str() : nullptr);
        const std::string folder = root / (c.made.back() + "/Kelvarin");
        StdoutCapture out;
        EXPECT_EQ(getDataFolder(), folder + "/");
        EXPECT_EQ(out.text(), "Directory does not exist.\nSuccessfully created directory: " + folder + "\n");
        EXPECT_TRUE(fs::is_directory(folder));
        for (const std::string& parent : c.made) EXPECT_EQ(modeOf(root / parent), 0700u) << parent;
    }
}

// Downloads go to a folder of the user's own, which no other user can write to: never the
// shared temporary folder.
TEST(DownloadFolder, IsAPrivateFolderUnderTheCacheHomeMadeWithItsParents) {
    TempDir root;
    ScopedEnv tmp("TMPDIR", root.path().c_str());
    fs::create_directories(root / "home");
    ScopedEnv home("HOME", (root / "home").c_str());
    struct Case {
        const char* label;
        std::string xdg;  // empty: unset
        std::string expected;
        std::vector<std::string> made;
    };
    const Case cases[] = {
        {"XDG_CACHE_HOME", (root / "x/cache").c_str(), root / "x/cache/Kelvarin/",
         {root / "x", root / "x/cache", root / "x/cache/Kelvarin"}},
        {"no XDG_CACHE_HOME", "", root / "home/.cache/Kelvarin/", {root / "home/.cache", root / "home/.cache/Kelvarin"}},
        {"relative XDG_CACHE_HOME", "relative/cache", root / "home/.cache/Kelvarin/", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedEnv xdg("XDG_CACHE_HOME", c.xdg.empty() ? nullptr : c.xdg.c_str());
        StdoutCapture out;
        EXPECT_EQ(getTempFolder(), c.expected);
        EXPECT_EQ(getTempFolder(), c.expected);
        EXPECT_EQ(out.text(), "");
        EXPECT_TRUE(fs::is_directory(c.expected));
        for (const std::string& folder : c.made) EXPECT_EQ(modeOf(folder), 0700u) << folder;
    }
    EXPECT_FALSE(fs::exists("relative"));
}

// A download folder that was there already, open to others: it becomes the player's alone, or,
// when it belongs to another user, it is not used, with the reason.
TEST(DownloadFolder, AnExistingFolderOpenToOthersIsMadePrivateOrRefused) {
    TempDir root;
    ScopedEnv xdg("XDG_CACHE_HOME", root.path().c_str());
    const std::string folder = root / "Kelvarin";
    fs::create_directories(folder);
    chmod(folder.c_str(), 0777);
    {
        StdoutCapture out;
        EXPECT_EQ(getTempFolder(), folder + "/");
        EXPECT_EQ(out.text(), "");
        EXPECT_EQ(modeOf(folder), 0700u);
    }
    if (geteuid() != 0) GTEST_SKIP() << "only root can give the folder to another user";
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    chmod(folder.c_str(), 0777);
    StdoutCapture out;
    EXPECT_EQ(getTempFolder(), "");
    EXPECT_EQ(out.text(), "\treason: " + folder + " belongs to another user\n");
    EXPECT_EQ(modeOf(folder), 0777u);
}

// A link planted where a download goes is replaced, never followed: what it points to stays
// as it was, and no file appears where a dangling link points.
TEST(DownloadFolder, NewFileReplacesAPlantedLinkWithoutFollowingIt) {
    TempDir root;
    writeFile(root / "victim.txt", "the victim's own file");
    for (const std::string& target : {root / "victim.txt", root / "would-be-created"}) {
        SCOPED_TRACE(target);
        const std::string path = root / "test.zip.part";
        fs::remove(path);
        fs::create_symlink(target, path);
        std::FILE* file = platform::createNewFile(path);
        ASSERT_NE(file, nullptr) << std::strerror(errno);
        std::fputs("package bytes", file);
        std::fclose(file);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        EXPECT_EQ(readFile(path), "package bytes");
        EXPECT_EQ(modeOf(path), 0600u);
    }
    EXPECT_EQ(readFile(root / "victim.txt"), "the victim's own file");
    EXPECT_FALSE(fs::exists(root / "would-be-created"));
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
