// The Windows side of the platform layer through the operations that use it: the data folder
// under the roaming application-data folder, the temporary folder, the game check and the game
// start through the shell, and standard output.
#include "install/data_folder.h"
#include "install/game_launch.h"
#include "platform/console.h"
#include "tests/support/os_calls.h"
#include "tests/support/test_support.h"
#include "tests/windows/windows_test_paths.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>

using namespace testsupport;
using namespace windowstest;
namespace os = testsupport::os;
namespace fs = std::filesystem;

namespace {

// Each test starts and ends without a Kelvarin folder in the roaming folder. The folder is
// the wine prefix's own, never a player's.
class WindowsDataFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(roamingFolder().empty());
        ASSERT_TRUE(removeFolder()) << folder();
    }
    void TearDown() override { EXPECT_TRUE(removeFolder()) << folder(); }

    // A started game holds its working directory until its process is gone, which follows
    // the game's last write by a moment.
    bool removeFolder() {
        std::error_code error;
        for (int attempt = 0; attempt < 500; ++attempt) {
            fs::remove_all(folder(), error);
            if (!error) return true;
            Sleep(20);
        }
        return false;
    }

    std::string folder() const { return roamingFolder() + "\\Kelvarin"; }
    std::string game() const { return folder() + "\\Kelvarin Lite.exe"; }

    // Makes the data folder without looking at what getDataFolder prints.
    void makeDataFolder() {
        StdoutCapture quiet;
        getDataFolder();
    }
};

}  // namespace

TEST_F(WindowsDataFolder, IsCreatedUnderRoamingOnceAndEndsInBackslash) {
    StdoutCapture first;
    EXPECT_EQ(getDataFolder(), folder() + "\\");
    EXPECT_EQ(first.text(), "Directory does not exist.\nSuccessfully created directory: " + folder() + "\n");
    EXPECT_TRUE(fs::is_directory(folder()));

    StdoutCapture second;
    std::string record = getDataFolder() + "version.md5";
    EXPECT_EQ(second.text(), "");
    // A file name appended directly lands inside the folder.
    writeFile(record, "abc");
    EXPECT_EQ(readFile(folder() + "\\version.md5"), "abc");
}

TEST_F(WindowsDataFolder, PlainFileNamedKelvarinFailsEveryCallAndStillGivesThePath) {
    writeFile(folder(), "in the way");
    for (int call = 0; call < 2; ++call) {
        StdoutCapture out;
        EXPECT_EQ(getDataFolder(), folder() + "\\");
        // ERROR_ALREADY_EXISTS
        EXPECT_EQ(out.text(), "Directory does not exist.\nFailed to create directory: " + folder() +
                                  "\n\treason: Windows error 183\n");
    }
    EXPECT_TRUE(fs::is_regular_file(folder()));
}

TEST_F(WindowsDataFolder, GameCheckWantsAFileWhateverItsAttributes) {
    {
        StdoutCapture out;
        EXPECT_FALSE(checkIfGameExists("Kelvarin Lite.exe"));
        EXPECT_NE(out.text().find("checkIfGameExists() == 0\n"), std::string::npos);
        EXPECT_TRUE(fs::is_directory(folder())) << "the check creates the data folder";
    }
    fs::create_directory(game());
    {
        StdoutCapture out;
        EXPECT_FALSE(checkIfGameExists("Kelvarin Lite.exe"));
        EXPECT_EQ(out.text(), "checkIfGameExists() == 0\n");
    }
    fs::remove(game());
    writeFile(game(), "game");
    ASSERT_TRUE(SetFileAttributesA(game().c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    StdoutCapture out;
    EXPECT_TRUE(checkIfGameExists("Kelvarin Lite.exe"));
    EXPECT_EQ(out.text(), "checkIfGameExists() == 1\n");
    SetFileAttributesA(game().c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsDataFolder, ExecuteGameStartsItThroughTheShellInTheDataFolder) {
    makeDataFolder();
    ASSERT_TRUE(fs::copy_file(builtFile("tests/kelvarin-stand-in-game.exe"), game()));

    StdoutCapture out;
    EXPECT_TRUE(executeGame("Kelvarin Lite.exe").ok);
    EXPECT_EQ(out.text(), "executeGame()\n");

    std::string record = folder() + "\\game-started.txt";
    ASSERT_TRUE(waitForFile(record, 60000)) << "the stand-in game did not start";
    std::string recorded;
    for (int i = 0; i < 500 && recorded.empty(); ++i) {
        recorded = readFile(record);
        if (recorded.empty()) Sleep(20);
    }
    EXPECT_EQ(recorded, folder());
}

TEST(WindowsTemporaryFolder, FollowsTheSystemAndEndsInBackslash) {
    TempDir base;
    for (const std::string& tmp : {base.path(), base.path() + "\\"}) {
        ScopedEnv variable("TMP", tmp.c_str());
        EXPECT_EQ(getTempFolder(), base.path() + "\\") << "TMP=" << tmp;
    }
    std::string systemDefault = getTempFolder();
    ASSERT_FALSE(systemDefault.empty());
    EXPECT_EQ(systemDefault.back(), '\\');
    EXPECT_TRUE(fs::is_directory(systemDefault));
}

// Windows' C run-time takes _IOLBF for full buffering (wine's makes it line buffering), so a
// log line could wait in the buffer until the launcher ends. After the set-up, standard output
// holds nothing back, not even the start of a line: a reader sees each line as it is written.
TEST(WindowsStandardOutput, HoldsNothingBackAfterTheSetUp) {
    TempDir dir;
    const std::string log = dir / "log.txt";
    std::fflush(stdout);
    std::FILE* file = std::fopen(log.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    int saved = os::duplicateDescriptor(1);
    os::redirectDescriptor(os::descriptorOf(file), 1);
    std::fclose(file);

    platform::showLogLinesAtOnce();
    std::printf("retryHttp()\nMD5 from file: ");
    std::string seen = readFile(log);  // read beside the stream, which is not flushed

    std::fflush(stdout);
    os::redirectDescriptor(saved, 1);
    os::closeDescriptor(saved);
    seen.erase(std::remove(seen.begin(), seen.end(), '\r'), seen.end());  // a text-mode descriptor adds them
    EXPECT_EQ(seen, "retryHttp()\nMD5 from file: ");
}
