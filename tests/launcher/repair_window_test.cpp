// The real launcher in a window repairs the installed game: a signed release installed from
// nginx, then a file of it damaged; the launcher offers REPAIR on NEW UPDATE AVAILABLE and
// UPDATE NOW puts the file back from the release's package, leaving the player's save alone.
#include "install/digest.h"
#include "launcher/launcher_session.h"
#include "tests/support/counting_site.h"
#include "tests/support/game_package.h"
#include "tests/support/launcher_window.h"
#include "tests/support/release_signing.h"
#include "tests/support/test_support.h"
#include "update/update_download.h"

#include "tests/update/update_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr double middleButtonColumn = 9, buttonRow = 12;
constexpr int silver = 11;

class RepairInWindow : public ::testing::Test {
protected:
    TempDir home, temp, scratch;
    CountingSite site;
    SigningKey key;
    const std::string level = std::string(40000, 'L') + std::string(40000, 'M');
    const std::string secondLevel = std::string(30000, 'S') + std::string(30000, 'T');
    std::string zip, path;  // the package and where the site serves it

    std::string dataFolder() const { return home / "Kelvarin/"; }

    void SetUp() override {
        ASSERT_TRUE(site.ready()) << site.log();
        const std::string game = standInGame();
        zip = makePackage(scratch.path(), {{LauncherSession().gameExeName, game, 0755},
                                           {"levels/one.lvl", level, 0644},
                                           {"levels/two.lvl", secondLevel, 0644}});
        ASSERT_FALSE(zip.empty());
        const std::string version = hexDigest(Digest::Kind::Md5, zip);
        path = "/kelvarin/packages/win_lite-" + version + ".zip";
        const std::string body = "kelvarin-release 1\ntype=win_lite\nversion=" + version +
                                 "\nserial=1\nexpires=never\nfile=" + path + "\nsize=" + std::to_string(zip.size()) +
                                 "\nsha256=" + hexDigest(Digest::Kind::Sha256, zip) + "\ntext=FIRST\n" +
                                 recordEntryLine(game, "755", LauncherSession().gameExeName) +
                                 recordEntryLine(level, "644", "levels/one.lvl") +
                                 recordEntryLine(secondLevel, "644", "levels/two.lvl");
        const std::string record = body + key.signatureLine(body);
        site.put(path, zip);
        site.answer("md5", version);
        site.answer("text", "FIRST");
        site.answer("release", record);

        // Installed the way the worker installs it.
        ScopedEnv xdg{"XDG_DATA_HOME", home.path().c_str()};
        ScopedEnv cache{"XDG_CACHE_HOME", temp.path().c_str()};
        const UpdateServer server{"http://127.0.0.1", site.port(), "win_lite", {key.rawPublicKey()}};
        HttpClient client;
        DownloadProgress progress;
        StdoutCapture out;
        const UpdatePlaces places{dataFolder(), temp.path() + "/Kelvarin/"};
        fs::create_directories(places.dataFolder);
        ASSERT_TRUE(runUpdate(server, places, version, client, progress, record).ok) << out.text();
        fs::create_directories(dataFolder() + "saves");
        writeFile(dataFolder() + "saves/slot1.sav", "level 7");
    }

    LauncherRun run() const {
        LauncherRun run{home.path(), temp.path(), site.port()};
        run.environment.emplace_back("KELVARIN_TEST_RELEASE_KEYS", base64(key.rawPublicKey()));
        return run;
    }

    // REPAIR offered for one file, then UPDATE NOW through SUCCESS: the level is whole again.
    void repairThroughSuccess(LauncherWindow& launcher) {
        ASSERT_TRUE(launcher.waitForScreen([](const ScreenText& screen) {
            const TextItem* first = findText(screen, "REPAIR");
            const TextItem* second = findText(screen, "1 FILES DAMAGED");
            return findText(screen, "NEW UPDATE AVAILABLE") && first && first->column == 1 && first->row == 3 &&
                   first->colour == silver && second && second->column == 1 && second->row == 4 &&
                   second->colour == silver && findText(screen, "UPDATE NOW");
        })) << launcher.diagnosis();
        launcher.clickCell(middleButtonColumn, buttonRow);
        ASSERT_TRUE(launcher.waitForText("SUCCESS")) << launcher.diagnosis();
        EXPECT_EQ(readFile(dataFolder() + "levels/one.lvl"), level);
        EXPECT_EQ(readFile(dataFolder() + "saves/slot1.sav"), "level 7");
        EXPECT_NE(launcher.output().find("Damaged file: levels/one.lvl\n"), std::string::npos) << launcher.output();
        EXPECT_EQ(launcher.output().find("\treason:"), std::string::npos) << launcher.output();
    }
};

}  // namespace

// Same size, other bytes: only the full check in the background finds it, while "Nothing new"
// shows.
TEST_F(RepairInWindow, DamagedContentIsOfferedAndRepaired) {
    std::string damaged = level;
    damaged[60000] = 'X';
    writeFile(dataFolder() + "levels/one.lvl", damaged);
    LauncherWindow launcher(run());
    ASSERT_NO_FATAL_FAILURE(repairThroughSuccess(launcher));
    EXPECT_NE(launcher.output().find("Installed files checked: 1 damaged\n"), std::string::npos) << launcher.output();
}

// A missing file is found by size right after the start-up check; the full check still reads
// the files of the right size, and finds them whole.
TEST_F(RepairInWindow, MissingFileIsOfferedAndRepaired) {
    fs::remove(dataFolder() + "levels/one.lvl");
    LauncherWindow launcher(run());
    ASSERT_NO_FATAL_FAILURE(repairThroughSuccess(launcher));
    EXPECT_NE(launcher.output().find("Installed files checked: 0 damaged\n"), std::string::npos) << launcher.output();
}

// One file missing and another damaged in place: the size check offers the first at once, the
// full check adds the second to the offer, and one repair mends both.
TEST_F(RepairInWindow, MissingAndDamagedFilesAreRepairedTogether) {
    fs::remove(dataFolder() + "levels/one.lvl");
    std::string damaged = secondLevel;
    damaged[100] = 'X';
    writeFile(dataFolder() + "levels/two.lvl", damaged);
    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForScreen([](const ScreenText& screen) {
        return findText(screen, "2 FILES DAMAGED") && findText(screen, "UPDATE NOW");
    })) << launcher.diagnosis();
    launcher.clickCell(middleButtonColumn, buttonRow);
    ASSERT_TRUE(launcher.waitForText("SUCCESS")) << launcher.diagnosis();
    EXPECT_EQ(readFile(dataFolder() + "levels/one.lvl"), level);
    EXPECT_EQ(readFile(dataFolder() + "levels/two.lvl"), secondLevel);
    EXPECT_EQ(readFile(dataFolder() + "saves/slot1.sav"), "level 7");
    EXPECT_NE(launcher.output().find("Damaged file: levels/two.lvl\n"), std::string::npos) << launcher.output();
}

// Nothing damaged: "Nothing new" stays, and the full check says so in the log.
TEST_F(RepairInWindow, WholeGameStaysNothingNew) {
    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForText("NOTHING NEW")) << launcher.diagnosis();
    ASSERT_TRUE(launcher.waitForScreen([&launcher](const ScreenText&) {
        return launcher.output().find("Installed files checked") != std::string::npos;
    })) << launcher.diagnosis();
    EXPECT_NE(launcher.output().find("Installed files checked: 0 damaged\n"), std::string::npos) << launcher.output();
    EXPECT_TRUE(launcher.waitForText("NOTHING NEW")) << launcher.diagnosis();
}

// A server on the path serves the package's directory with the MS-DOS folder attribute on the
// damaged level's record, its bytes otherwise honest. The repair by ranges is refused: FAIL,
// the level stays a (damaged) file, never an empty folder, and the release record stays.
TEST_F(RepairInWindow, ADirectoryThatMakesTheDamagedFileAFolderFailsTheRepair) {
    std::string tampered = zip;
    std::size_t at = tampered.find(std::string("PK\x01\x02", 4));
    for (; at != std::string::npos; at = tampered.find(std::string("PK\x01\x02", 4), at + 4)) {
        if (tampered.compare(at + 46, 14, "levels/one.lvl") == 0) break;
    }
    ASSERT_NE(at, std::string::npos);
    tampered[at + 38] |= 0x10;
    site.put(path, tampered);
    std::string damaged = level;
    damaged[60000] = 'X';
    writeFile(dataFolder() + "levels/one.lvl", damaged);
    const std::string recordBefore = readFile(dataFolder() + "release.txt");

    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForScreen([](const ScreenText& screen) {
        return findText(screen, "REPAIR") && findText(screen, "UPDATE NOW");
    })) << launcher.diagnosis();
    launcher.clickCell(middleButtonColumn, buttonRow);
    ASSERT_TRUE(launcher.waitForText("FAIL")) << launcher.diagnosis();
    EXPECT_NE(launcher.output().find("\treason: the package's directory does not describe levels/one.lvl as signed: "
                                     "a folder where the release lists a file\n"),
              std::string::npos)
        << launcher.output();
    EXPECT_TRUE(fs::is_regular_file(dataFolder() + "levels/one.lvl"));
    EXPECT_TRUE(readFile(dataFolder() + "levels/one.lvl") == damaged);
    EXPECT_EQ(readFile(dataFolder() + "release.txt"), recordBefore);
}
