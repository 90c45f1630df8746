// A data folder someone else wrote into: a journal whose names lead outside it, work folders that
// are links to folders elsewhere. Recovery and the install act inside the data folder only: what
// lies outside stays as it was, and a planted link goes as a link.
#include "install/install_journal.h"
#include "install/staged_install.h"
#include "platform/folder_lock.h"
#include "tests/install/install_fixtures.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace testsupport;
using namespace installtest;
namespace fs = std::filesystem;

namespace {

const Tree installedGame = {{"game.exe", "f:game one"}, {"version.md5", "f:one"}};
const Tree victimFiles = {
    {"document0.txt", "f:the victim's own"}, {"sub", "dir"}, {"sub/document1.txt", "f:deeper"}};

class PlantedWorkTest : public ::testing::Test {
protected:
    TempDir work;
    // "../../victim" from the data folder.
    std::string data = work / "home/Kelvarin";
    std::string victim = work / "victim";

    void SetUp() override {
        writeTree(data, installedGame);
        writeTree(victim, victimFiles);
    }

    void plantJournal(const InstallJournal& journal) { writeFile(data + "/.kelvarin-journal", encodeJournal(journal)); }
    void plantLink(const char* workName) { fs::create_directory_symlink(victim, data + "/" + workName); }

    void expectVictimUntouched(const std::string& label) {
        ASSERT_TRUE(fs::is_directory(victim)) << label;
        EXPECT_EQ(snapshot(victim), victimFiles) << label;
        EXPECT_FALSE(fs::exists(victim + "/planted.txt")) << label;
    }
};

}  // namespace

TEST_F(PlantedWorkTest, RecoveryActsInsideTheDataFolderOnly) {
    struct Case {
        const char* label;
        std::function<void()> plant;
        std::string line;  // the recovery's log line
        Tree left;         // the data folder afterwards
    };
    Tree setAside = installedGame;
    setAside.erase("version.md5");
    Tree switched = installedGame;
    switched["game.exe"] = "f:game two";
    const std::vector<Case> cases = {
        {"a final file named outside",
         [&] {
             fs::create_directories(data + "/.kelvarin-staging");
             plantJournal({{}, {}, {{"../../victim/planted.txt", "planted", false}}});
         },
         "the install journal is damaged; the installed game is set aside to be repaired", setAside},
        {"a new final file named outside, to be undone",
         [&] { plantJournal({{}, {}, {{"../../victim/document0.txt", "x", false}}}); },
         "the install journal is damaged; the installed game is set aside to be repaired", setAside},
        {"a package file named outside",
         [&] {
             writeTree(work / "home/victim", {{"planted.txt", "f:planted"}});  // the staged copy the name reaches
             fs::create_directories(data + "/.kelvarin-staging");
             plantJournal({{}, {"../../victim/planted.txt"}, {}});
         },
         "the install journal is damaged; the installed game is set aside to be repaired", setAside},
        {"backup a link, no journal", [&] { plantLink(".kelvarin-backup"); },
         "removed the work of an install cut short before its switch", installedGame},
        {"staging a link, no journal", [&] { plantLink(".kelvarin-staging"); },
         "removed the work of an install cut short before its switch", installedGame},
        {"staging a link, the journal naming a file in it",
         [&] {
             plantLink(".kelvarin-staging");
             plantJournal({{}, {"document0.txt"}, {}});
         },
         "undid an interrupted install that could not be finished", installedGame},
        {"backup a link, the journal switching an installed file",
         [&] {
             plantLink(".kelvarin-backup");
             writeTree(data + "/.kelvarin-staging", {{"game.exe", "f:game two"}});
             plantJournal({{}, {"game.exe"}, {}});
         },
         "finished an interrupted install", switched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(work.path());
        SetUp();
        c.plant();
        StdoutCapture out;
        platform::Result recovered = recoverInterruptedInstall(data);
        const std::string log = out.text();
        EXPECT_TRUE(recovered.ok) << log;
        EXPECT_EQ(log.substr(0, log.find('\n') + 1), "Install recovery: " + c.line + "\n") << log;
        expectVictimUntouched(c.label);
        EXPECT_EQ(snapshot(data), c.left);
    }
}

// The cleanup before every install removes a planted link as a link, and the install goes on.
TEST_F(PlantedWorkTest, AnInstallRemovesWorkFoldersThatAreLinks) {
    const std::string archive = packageOf(work, "two.zip", {{"game.exe", "f:game two"}});
    for (const char* workName : {".kelvarin-backup", ".kelvarin-staging"}) {
        SCOPED_TRACE(workName);
        writeTree(data, installedGame);
        plantLink(workName);
        StdoutCapture out;
        platform::Result installed = installPackage(archive, data, {{"version.md5", "two"}});
        EXPECT_TRUE(installed.ok) << out.text();
        expectVictimUntouched(workName);
        EXPECT_EQ(snapshot(data), (Tree{{"game.exe", "f:game two"}, {"version.md5", "f:two"}}));
    }
}

// A link or a folder in the lock file's place would keep every update from locking the folder:
// it is replaced, the lock works again, and what a link points to stays as it was.
TEST_F(PlantedWorkTest, ALockFileThatIsNoFileIsReplaced) {
    const std::string lock = data + "/" + platform::folderLockName;
    const std::vector<std::pair<const char*, std::function<void()>>> plants = {
        {"a link to a file", [&] { fs::create_symlink(victim + "/document0.txt", lock); }},
        {"a dangling link", [&] { fs::create_symlink(victim + "/missing", lock); }},
        {"a link to a folder", [&] { fs::create_directory_symlink(victim, lock); }},
        {"a folder", [&] { writeTree(lock, {{"inside", "f:x"}}); }},
    };
    for (const auto& [label, plant] : plants) {
        SCOPED_TRACE(label);
        fs::remove_all(lock);
        plant();
        platform::FolderLock first, second;
        const platform::Result taken = first.tryTake(data + "/");
        EXPECT_TRUE(taken.ok) << taken.reason;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
        EXPECT_EQ(second.tryTake(data + "/").kind, platform::Failure::Busy);
        expectVictimUntouched(label);
        EXPECT_FALSE(fs::exists(victim + "/missing"));
    }
}
