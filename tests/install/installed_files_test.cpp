// The installed game against its record: the quick size check, the paced content check that
// stops on request, and the confirmation under the data folder's lock.
#include "install/digest.h"
#include "install/installed_files.h"
#include "install/read_pace.h"
#include "platform/folder_lock.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The digest and size come from the content itself, so an entry matches its file until a test
// changes the file.
PackageEntry entryFor(const std::string& name, const std::string& content) {
    return {hexDigest(Digest::Kind::Sha256, content), content.size(), 0644, name};
}

// A data folder holding a record's three files and a save file the record does not list.
class InstalledGame : public ::testing::Test {
protected:
    TempDir home;
    // The slash at the end is needed, as names are appended directly. This member must stay below
    // home, which is initialised first and supplies the path.
    std::string folder = home.path() + "/";
    std::vector<PackageEntry> entries;
    const std::string save = "the player's save";

    // one.lvl is large enough to be read in more than one piece. save.dat is written directly and
    // not through install, which keeps it out of entries.
    void SetUp() override {
        install("game.exe", "the game itself");
        install("levels/one.lvl", std::string(300000, 'L'));
        install("levels/two.lvl", std::string(1000, 'T'));
        writeFile(folder + "levels/save.dat", save);
    }

    // The order of these calls becomes the record's order, which the expected lists of wrong files
    // follow.
    void install(const std::string& name, const std::string& content) {
        fs::create_directories(fs::path(folder + name).parent_path());
        writeFile(folder + name, content);
        entries.push_back(entryFor(name, content));
    }

    // Reads release.txt at the moment of the call, so a test must write that file first, and a
    // record taken earlier goes stale once the file changes.
    InstalledRecord record() const { return {"release.txt", readFile(folder + "release.txt"), entries}; }
};

using Names = std::vector<std::string>;

}  // namespace

TEST_F(InstalledGame, SizeCheckNamesMissingAndResizedFilesOnly) {
    struct Case {
        const char* label;
        std::function<void(const std::string& folder)> change;
        Names wrong;
    };
    // game.exe holds 15 bytes, so resizing it to 16 makes it longer by one, while the capitals
    // keep its size and must go unnoticed by a check that compares sizes only.
    const Case cases[] = {
        {"unchanged", [](const std::string&) {}, {}},
        {"missing", [](const std::string& f) { fs::remove(f + "levels/one.lvl"); }, {"levels/one.lvl"}},
        {"shorter", [](const std::string& f) { fs::resize_file(f + "levels/two.lvl", 999); }, {"levels/two.lvl"}},
        {"longer", [](const std::string& f) { fs::resize_file(f + "game.exe", 16); }, {"game.exe"}},
        {"same size, other bytes", [](const std::string& f) { writeFile(f + "game.exe", "THE GAME ITSELF"); }, {}},
        {"a folder in its place",
         [](const std::string& f) { fs::remove(f + "game.exe"); fs::create_directory(f + "game.exe"); }, {"game.exe"}},
        {"a link to a file of the right size",
         [](const std::string& f) {
             // The link leads to the original 1000 bytes, so a check that followed links would
             // accept it.
             fs::rename(f + "levels/two.lvl", f + "elsewhere");
             fs::create_symlink(f + "elsewhere", f + "levels/two.lvl");
         },
         {"levels/two.lvl"}},
        {"a file not in the record, changed and new ones beside it",
         [](const std::string& f) {
             writeFile(f + "levels/save.dat", "");
             writeFile(f + "mods/new.lvl", "x");
         },
         {}},
        {"two at once, in the record's order",
         [](const std::string& f) { fs::remove(f + "levels/two.lvl"); fs::resize_file(f + "game.exe", 0); },
         {"game.exe", "levels/two.lvl"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh copy for each case keeps one case's damage out of the next.
        TempDir copy;
        fs::copy(folder, copy.path(), fs::copy_options::recursive);
        // Made before the change runs, since one case writes a file into mods.
        fs::create_directories(copy / "mods");
        c.change(copy.path() + "/");
        EXPECT_EQ(filesOfWrongSize(copy.path() + "/", entries), c.wrong);
    }
}

TEST_F(InstalledGame, ContentCheckFindsSameSizeDamageAndLeavesUnlistedFilesAlone) {
    std::atomic<bool> stop{false};
    // A rate of 0 sets no limit, so the check runs without waiting.
    ContentCheck whole = findDamagedContent(folder, entries, 0, stop);
    EXPECT_TRUE(whole.finished);
    EXPECT_EQ(whole.damaged, Names{});

    std::string level = readFile(folder + "levels/one.lvl");
    level[250000] = 'X';  // in the second piece read
    writeFile(folder + "levels/one.lvl", level);
    writeFile(folder + "game.exe", "THE GAME ITSELF");
    fs::remove(folder + "levels/two.lvl");
    writeFile(folder + "levels/save.dat", save + " changed by the game");
    // Taken after the test's own write, so a later time could only come from the check touching
    // the file.
    const auto saveTime = fs::last_write_time(folder + "levels/save.dat");

    ContentCheck found = findDamagedContent(folder, entries, 0, stop);
    EXPECT_TRUE(found.finished);
    // The record's order, although one.lvl was damaged before game.exe. The removed file counts as
    // damaged too.
    EXPECT_EQ(found.damaged, (Names{"game.exe", "levels/one.lvl", "levels/two.lvl"}));
    EXPECT_EQ(readFile(folder + "levels/save.dat"), save + " changed by the game");
    EXPECT_EQ(fs::last_write_time(folder + "levels/save.dat"), saveTime);
}

TEST_F(InstalledGame, ContentCheckEndsUnfinishedOnStop) {
    // Set before the start: nothing is read.
    std::atomic<bool> stopped{true};
    // With damage in the first file, an empty list shows that the check did not get to it, not
    // that it found the file whole.
    writeFile(folder + "game.exe", "THE GAME ITSELF");
    ContentCheck early = findDamagedContent(folder, entries, 0, stopped);
    EXPECT_FALSE(early.finished);
    EXPECT_EQ(early.damaged, Names{});

    // Set while the pace waits: at one byte a second the first piece alone would take days.
    std::atomic<bool> stop{false};
    // At one byte a second, one.lvl's 300000 bytes need about 83 hours, so the stop arrives long
    // before the check could finish.
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.store(true);
    });
    ContentCheck waiting = findDamagedContent(folder, entries, 1, stop);
    // Joined before the expectation: the thread uses stop by reference, and destroying a thread
    // that is still joinable ends the program.
    stopper.join();
    EXPECT_FALSE(waiting.finished);
}

TEST_F(InstalledGame, DamageCountsOnlyOnceConfirmedUnderTheLock) {
    writeFile(folder + "release.txt", "the installed record");
    // Lower case for upper, with the size still 1000, so only reading the content can tell.
    writeFile(folder + "levels/two.lvl", std::string(1000, 't'));
    std::atomic<bool> stop{false};

    ContentCheck confirmed = checkInstalledContent(folder, record(), 0, stop);
    EXPECT_TRUE(confirmed.finished);
    EXPECT_EQ(confirmed.damaged, Names{"levels/two.lvl"});

    {  // another launcher is updating: what it switches half way is no damage
        platform::FolderLock other;
        ASSERT_TRUE(other.tryTake(folder).ok);
        // The damage in two.lvl is still there, but it cannot be confirmed while the lock is held
        // elsewhere. The answer is then "unfinished" with an empty list, which a caller must not
        // read as a whole game.
        ContentCheck busy = checkInstalledContent(folder, record(), 0, stop);
        EXPECT_FALSE(busy.finished);
        EXPECT_EQ(busy.damaged, Names{});
    }

    // Another launcher installed another release meanwhile: the record no longer describes it.
    InstalledRecord older = record();
    // two.lvl is still damaged here, so the empty list below comes from release.txt no longer
    // matching the text kept in older.
    writeFile(folder + "release.txt", "a newer record");
    ContentCheck replaced = checkInstalledContent(folder, older, 0, stop);
    EXPECT_FALSE(replaced.finished);
    EXPECT_EQ(replaced.damaged, Names{});

    // Nothing damaged needs no lock: a launcher updating meanwhile is not waited for.
    writeFile(folder + "levels/two.lvl", std::string(1000, 'T'));
    platform::FolderLock other;
    ASSERT_TRUE(other.tryTake(folder).ok);
    // record() reads release.txt again and so matches the newer text. The check finishes although
    // the lock is held.
    ContentCheck clean = checkInstalledContent(folder, record(), 0, stop);
    EXPECT_TRUE(clean.finished);
    EXPECT_EQ(clean.damaged, Names{});
}

TEST(ReadPace, WaitsFollowTheRate) {
    constexpr std::uint64_t MiB = 1024 * 1024;
    struct Read {
        std::uint64_t bytes;
        double at;    // seconds
        double wait;  // expected
    };
    struct Case {
        const char* label;
        std::uint64_t rate;
        std::vector<Read> reads;
    };
    // Each read moves a due time on by bytes divided by rate, and the wait is what remains until
    // then. In the short lag, three reads of 0.25 s are due at 0.75, so at 0.7 the last waits
    // 0.05. In the long lag, the read at 5 is 4.5 s behind its due time of 0.5; the schedule
    // restarts at 5 and the next read waits the full 0.25.
    const Case cases[] = {
        {"unlimited", 0, {{64 * MiB, 0, 0}, {64 * MiB, 0.001, 0}}},
        {"on schedule", 64 * MiB, {{16 * MiB, 10, 0.25}, {16 * MiB, 10.25, 0.25}, {32 * MiB, 10.5, 0.5}}},
        {"reads that take time themselves", 64 * MiB, {{32 * MiB, 0, 0.5}, {32 * MiB, 0.9, 0.1}}},
        {"slower than the rate", 64 * MiB, {{MiB, 0, 1.0 / 64}, {MiB, 0.2, 0}}},
        {"a short lag is caught up",
         64 * MiB, {{16 * MiB, 0, 0.25}, {16 * MiB, 0.7, 0}, {16 * MiB, 0.7, 0.05}}},
        {"a long lag starts afresh",
         64 * MiB, {{16 * MiB, 0, 0.25}, {16 * MiB, 5, 0}, {16 * MiB, 5, 0.25}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // One pace serves all reads of a case, because the schedule carries over from read to
        // read. Times are passed in, so nothing sleeps, and the tolerance absorbs floating-point
        // rounding.
        ReadPace pace(c.rate);
        for (const Read& read : c.reads) EXPECT_NEAR(pace.afterRead(read.bytes, read.at), read.wait, 1e-9);
    }
}
