// The staged install on the real file system: what lands, what the log says, and that a
// package or a switch that fails leaves the installed version whole.
#include "install/extract_package.h"
#include "install/staged_install.h"
#include "tests/install/install_fixtures.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;
using namespace installtest;
namespace fs = std::filesystem;

namespace {

struct Installed {
    platform::Result result;
    std::string log;
};

Installed install(const std::string& archive, const std::string& data, const std::vector<FinalFile>& finals,
                  InstallEvents events = {}) {
    StdoutCapture out;
    platform::Result result = installPackage(archive, data, finals, events);
    return {result, out.text()};
}

const Tree oldGame = {
    {"game.exe", "f:old game"},
    {"levels", "dir"},
    {"levels/one.lvl", "f:old level one"},
    {"levels/two.lvl", "f:old level two"},
    {"saves", "dir"},
    {"saves/slot1.sav", "f:the player's save"},
    {"version.md5", "f:old-version"},
};

class StagedInstallTest : public ::testing::Test {
protected:
    TempDir work;
    std::string data = work / "Kelvarin";
    void SetUp() override { writeTree(data, oldGame); }
};

}  // namespace

TEST_F(StagedInstallTest, ThePackageReplacesWhatItListsAndTheFinalFilesComeLast) {
    const Tree package = {
        {"game.exe", "f:new game"},
        {"levels", "dir"},
        {"levels/one.lvl", "f:new level one"},
        {"music", "dir"},
        {"music/deep", "dir"},
        {"music/deep/theme.ogg", "f:la la"},
    };
    std::string archive = packageOf(work, "new.zip", package);
    std::vector<std::string> order;
    InstallEvents events;
    events.switching = [&] { order.push_back("switching"); };
    events.writingFinalFile = [&](const std::string& name) {
        order.push_back("writing " + name);
        // The package is in place before the first final file is written.
        EXPECT_EQ(readFile(data + "/music/deep/theme.ogg"), "la la");
    };
    events.wroteFinalFile = [&](const std::string& name, const platform::Result& written) {
        order.push_back("wrote " + name + (written ? "" : " (failed)"));
    };
    Installed done = install(archive, data, {{"release.txt", "serial 2"}, {"version.md5", "new-version"}}, events);

    ASSERT_TRUE(done.result.ok) << done.log;
    EXPECT_EQ(order, (std::vector<std::string>{"switching", "writing release.txt", "wrote release.txt",
                                               "writing version.md5", "wrote version.md5"}));
    Tree expected = oldGame;
    for (const auto& [name, what] : package) expected[name] = what;
    expected["release.txt"] = "f:serial 2";
    expected["version.md5"] = "f:new-version";
    EXPECT_EQ(snapshot(data), expected);
}

// The install's log is the one an unpack straight into the data folder writes, whatever the
// package and the installed tree.
TEST_F(StagedInstallTest, TheLogNamesTheDataFolderAsAnUnpackIntoItWould) {
    struct Case {
        const char* label;
        Tree installed;
        Tree package;
        bool folders;
    };
    const std::vector<Case> cases = {
        {"into an empty folder, no folder entries", {}, {{"a/b/c.txt", "f:c"}, {"top.txt", "f:t"}}, false},
        {"into an empty folder, folder entries", {}, {{"a", "dir"}, {"a/b", "dir"}, {"a/b/c.txt", "f:c"}}, true},
        {"over the installed tree", oldGame, {{"levels/three.lvl", "f:3"}, {"game.exe", "f:g"}}, false},
        {"a new folder beside old ones", oldGame, {{"levels/x.lvl", "f:x"}, {"maps/m/1.map", "f:m"}}, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string staged = dir / "staged", direct = dir / "direct";
        writeTree(staged, c.installed);
        writeTree(direct, c.installed);
        std::string archive = packageOf(dir, "p.zip", c.package, "", c.folders);
        StdoutCapture directOut;
        ASSERT_TRUE(extractPackage(archive, direct)) << c.label;
        std::string directLog = directOut.text();
        Installed done = install(archive, staged, {});
        ASSERT_TRUE(done.result.ok) << c.label << "\n" << done.log;

        std::string expectedLog = directLog;
        for (std::size_t at; (at = expectedLog.find(direct)) != std::string::npos;) {
            expectedLog.replace(at, direct.size(), staged);
        }
        EXPECT_EQ(done.log, expectedLog) << c.label;
        EXPECT_EQ(snapshot(staged), snapshot(direct)) << c.label;
    }
}

// A damaged entry in the middle of the package: nothing of the installed game changes.
TEST_F(StagedInstallTest, ADamagedEntryFailsAndLeavesTheInstalledVersionWhole) {
    Tree package;
    for (int i = 0; i < 20; ++i) package["levels/l" + std::to_string(i) + ".lvl"] = "f:new " + std::string(5000, 'a' + i);
    package["game.exe"] = "f:new game";
    std::string archive = packageOf(work, "damaged.zip", package, "\"corrupt\": [\"levels/l9.lvl\"]");
    Installed done = install(archive, data, {{"version.md5", "new-version"}});

    EXPECT_FALSE(done.result.ok);
    EXPECT_NE(done.result.kind, platform::Failure::DiskFull);
    EXPECT_NE(done.log.find("Next File: levels/l9.lvl | -"), std::string::npos) << done.log;
    EXPECT_NE(done.log.find("Next File: levels/l19.lvl | "), std::string::npos) << done.log;
    EXPECT_EQ(snapshot(data), oldGame);
}

TEST_F(StagedInstallTest, NamesOfTheInstallsWorkFoldersAreRefused) {
    // As a Windows file system sees them too: "./" before, any case, trailing dots and spaces.
    for (const char* name : {".kelvarin-staging/game.exe", ".kelvarin-backup/game.exe", ".kelvarin-journal",
                             ".kelvarin-partial", ".kelvarin-backup/", "./.kelvarin-journal",
                             ".KELVARIN-STAGING/game.exe", ".kelvarin-backup. /game.exe"}) {
        TempDir dir;
        std::string archive = pythonZip(dir, "p.zip", "\"entries\": [{\"name\": \"ok.txt\", \"text\": \"ok\"}, "
                                                      "{\"name\": " + json(name) + ", \"text\": \"\"}]");
        Installed done = install(archive, data, {{"version.md5", "new-version"}});
        EXPECT_FALSE(done.result.ok) << name;
        EXPECT_NE(done.log.find("\treason: the name is one the launcher keeps its install work under\n"),
                  std::string::npos) << done.log;
        EXPECT_EQ(snapshot(data), oldGame) << name;

        const std::string direct = dir / "direct";
        fs::create_directories(direct);
        StdoutCapture quiet;
        EXPECT_FALSE(extractPackage(archive, direct)) << name;
        EXPECT_EQ(snapshot(direct), (Tree{{"ok.txt", "f:ok"}})) << name;
    }
}

// A file standing where the package needs a folder is moved aside, and back when the switch
// is undone.
TEST_F(StagedInstallTest, AFileWhereTheFolderMustBeIsReplacedAndPutBackOnFailure) {
    std::string archive = packageOf(work, "p.zip", {{"saves/slot1.sav/inner.txt", "f:i"}}, "", false);
    // A folder where version.md5 must be written fails the switch at its last step.
    fs::remove(data + "/version.md5");
    fs::create_directory(data + "/version.md5");
    Tree before = snapshot(data);
    Installed failed = install(archive, data, {{"version.md5", "new-version"}});
    EXPECT_FALSE(failed.result.ok);
    EXPECT_EQ(failed.result.reason, "Is a directory");
    EXPECT_EQ(snapshot(data), before);

    fs::remove(data + "/version.md5");
    Installed done = install(archive, data, {{"version.md5", "new-version"}});
    ASSERT_TRUE(done.result.ok) << done.log;
    EXPECT_EQ(readFile(data + "/saves/slot1.sav/inner.txt"), "i");
    EXPECT_FALSE(holdsInstallWork(data));
}

// A switch whose target cannot be moved (its folder is read-only to the player) is undone
// whole. Root ignores the folder's mode, so the install then runs as an unprivileged user.
TEST_F(StagedInstallTest, ATargetThatCannotBeMovedUndoesTheWholeSwitch) {
    Tree package = {{"game.exe", "f:new game"}, {"levels/one.lvl", "f:new one"}, {"locked/file.txt", "f:new"},
                    {"zzz/last.txt", "f:last"}};
    writeTree(data, {{"locked", "dir"}, {"locked/file.txt", "f:old locked"}});
    std::string archive = packageOf(work, "p.zip", package);
    Tree before = snapshot(data);
    uid_t user = getuid();
    if (user == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody) GTEST_SKIP() << "no unprivileged user to run the install as";
        user = nobody->pw_uid;
        for (auto& entry : fs::recursive_directory_iterator(work.path())) lchown(entry.path().c_str(), user, user);
        chown(work.path().c_str(), user, user);
    }
    chmod((data + "/locked").c_str(), 0555);

    pid_t child = fork();
    if (child == 0) {
        if (getuid() != user && (setgid(user) != 0 || setuid(user) != 0)) _exit(3);
        StdoutCapture quiet;
        platform::Result result = installPackage(archive, data, {{"version.md5", "new-version"}});
        _exit(result.ok ? 0 : result.reason.find("Permission denied") != std::string::npos ? 1 : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    chmod((data + "/locked").c_str(), 0755);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(snapshot(data), before);
}

// On a disk too small for the package the install fails as a full disk before it changes
// anything.
TEST_F(StagedInstallTest, APackageLargerThanTheDiskFailsAsDiskFullAndChangesNothing) {
    TempDir other;
    const std::string small = other / "Kelvarin";
    SmallDisk disk(small, 256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    writeTree(small, oldGame);
    const auto room = static_cast<long long>(fs::space(small).available);
    struct Case {
        const char* label;
        long long size;
    };
    // Declared sizes above the room fail before the unpack; a file that fits the room but
    // leaves none for the journal or the version record fails part way.
    const std::vector<Case> cases = {
        {"declared sizes above the room", room + 1},
        {"room for the files but not for the rest", room - 100},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string archive =
            pythonZip(dir, "big.zip", "\"entries\": [{\"name\": \"game.exe\", \"random\": " + std::to_string(c.size) + "}]");
        Installed done = install(archive, small, {{"version.md5", "new-version"}});
        EXPECT_FALSE(done.result.ok) << c.label;
        EXPECT_EQ(done.result.kind, platform::Failure::DiskFull) << c.label << "\n" << done.log;
        EXPECT_EQ(snapshot(small), oldGame) << c.label;
    }
}

namespace {

// Permission bits of every file and folder below root, by relative name.
std::map<std::string, unsigned> modesBelow(const std::string& root) {
    std::map<std::string, unsigned> modes;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info;
        EXPECT_EQ(lstat(entry.path().c_str(), &info), 0);
        modes[entry.path().lexically_relative(root).string()] = info.st_mode & 07777;
    }
    return modes;
}

}  // namespace

// Folders the data folder lacks move in whole from staging: what they hold lands with the
// modes an unpack straight into an empty folder gives (the entries' own where they carry
// them), beside folders that stood already; a switch that then fails takes them out again.
TEST_F(StagedInstallTest, NewFoldersMoveInWholeWithTheModesAnUnpackGives) {
    const std::string body =
        "\"entries\": [{\"name\": \"tools/bin/run\", \"text\": \"#!\", \"mode\": 493},"
        " {\"name\": \"tools/bin/private.cfg\", \"text\": \"key\", \"mode\": 384},"
        " {\"name\": \"tools/readme.txt\", \"text\": \"read me\", \"mode\": 420},"
        " {\"name\": \"tools/empty/\"},"
        " {\"name\": \"levels/three.lvl\", \"text\": \"new level three\", \"mode\": 416}]";
    const std::string archive = pythonZip(work, "p.zip", body);
    const std::string reference = work / "reference";
    {
        StdoutCapture quiet;
        ASSERT_TRUE(extractPackage(archive, reference));
    }
    std::map<std::string, unsigned> expected = modesBelow(reference);
    ASSERT_EQ(expected["tools/bin/run"], 0755u);
    ASSERT_EQ(expected["tools/bin/private.cfg"], 0600u);

    // A folder where version.md5 must be written fails the switch at its last step.
    fs::remove(data + "/version.md5");
    fs::create_directory(data + "/version.md5");
    Tree before = snapshot(data);
    Installed failed = install(archive, data, {{"version.md5", "new-version"}});
    EXPECT_FALSE(failed.result.ok);
    EXPECT_EQ(snapshot(data), before);
    EXPECT_FALSE(holdsInstallWork(data));

    fs::remove(data + "/version.md5");
    Installed done = install(archive, data, {{"version.md5", "new-version"}});
    ASSERT_TRUE(done.result.ok) << done.log;
    EXPECT_FALSE(holdsInstallWork(data));
    std::map<std::string, unsigned> found = modesBelow(data);
    for (const auto& [name, mode] : expected) {
        if (name != "levels") {
            EXPECT_EQ(found[name], mode) << name;
        }
    }
    EXPECT_EQ(readFile(data + "/tools/bin/run"), "#!");
    EXPECT_EQ(readFile(data + "/levels/one.lvl"), "old level one");
}
