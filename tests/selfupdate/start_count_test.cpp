// The pointer of a per-user install and the starts the starter counts: version folders with
// stand-in programs in a folder of the test's own.
#include "selfupdate/start_count.h"
#include "selfupdate/version_pointer.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

#include <filesystem>

using namespace testsupport;

namespace {

// Each test gets a fresh install folder. addVersion() lays down version folders, point() sets the
// pointer's starting state, start() plays the starter once, and pointer() reads back what the code
// under test left.
class StartCount : public ::testing::Test {
protected:
    TempDir folder;
    // Initialised from folder, so it must stay declared after it. The trailing slash matters
    // because the tests append file names to root directly.
    const std::string root = folder.path() + "/";

    void addVersion(const std::string& version) {
        std::filesystem::create_directories(versionFolder(root, version));
        writeFile(versionProgram(root, version), "program " + version);
    }

    // The active version gets serial 8 and a previous one serial 4, so a test can tell which
    // serial moved where. With no previous version its serial is 0. The ASSERT ends only this
    // helper, not the test that called it.
    void point(const std::string& active, const std::string& previous = "", unsigned failed = 0, unsigned good = 0) {
        VersionPointer pointer;
        pointer.active = active;
        pointer.serial = 8;
        pointer.previous = previous;
        pointer.previousSerial = previous.empty() ? 0 : 4;
        pointer.failedStarts = failed;
        pointer.goodStarts = good;
        ASSERT_TRUE(writeVersionPointer(root, pointer).ok);
    }

    VersionPointer pointer() {
        std::optional<VersionPointer> read = readVersionPointer(root);
        EXPECT_TRUE(read.has_value());
        // A failed read is reported by the EXPECT above, and the default pointer lets the caller's
        // comparisons run instead of reading an empty optional.
        return read.value_or(VersionPointer{});
    }

    // What the starter would run, and what it logged.
    std::pair<std::string, std::string> start() {
        StdoutCapture log;
        std::string program = chooseVersionToStart(root);
        return {program, log.text()};
    }
};

}  // namespace

TEST_F(StartCount, PointerReadsBackWholeAndRefusesWhatItDidNotWrite) {
    point("1.0.1", "1.0.0", 1, 2);
    const VersionPointer read = pointer();
    EXPECT_EQ(read.active, "1.0.1");
    EXPECT_EQ(read.serial, 8u);
    EXPECT_EQ(read.previous, "1.0.0");
    EXPECT_EQ(read.previousSerial, 4u);
    EXPECT_EQ(read.failedStarts, 1u);
    EXPECT_EQ(read.goodStarts, 2u);
    EXPECT_FALSE(fileExists(root + "active.new"));
    const std::string whole = readFile(root + pointerFileName);
    // Four damaged files: empty, cut in half, a stray line, and an otherwise whole file whose
    // active version is a path leading out of the versions folder. The last one shows that the
    // value itself is checked, not just the layout.
    for (const std::string& bad : {std::string(), whole.substr(0, whole.size() / 2), std::string("garbage\n"),
                                   whole.substr(0, whole.find("active=")) + "active=../../bin\n" +
                                       whole.substr(whole.find("serial="))}) {
        writeFile(root + pointerFileName, bad);
        EXPECT_FALSE(readVersionPointer(root)) << bad;
    }
}

TEST_F(StartCount, SettledInstallStartsTheActiveVersionWithoutAWrite) {
    addVersion("1.0.0");
    addVersion("1.0.1");
    // No previous version and no failed starts, so there is nothing to count: neither the start
    // nor the good mark may change the file's bytes.
    point("1.0.0");
    const std::string before = readFile(root + pointerFileName);
    EXPECT_EQ(start().first, versionProgram(root, "1.0.0"));
    EXPECT_TRUE(recordGoodStart(root, "1.0.0").ok);
    EXPECT_EQ(readFile(root + pointerFileName), before);
}

TEST_F(StartCount, TwoFailedStartsInARowRollBackAndRememberTheVersion) {
    addVersion("1.0.0");
    addVersion("1.0.1");
    point("1.0.1", "1.0.0");
    EXPECT_EQ(start().first, versionProgram(root, "1.0.1"));  // never marked good
    EXPECT_EQ(start().first, versionProgram(root, "1.0.1"));
    // Two starts went by without recordGoodStart(), so this third one finds two failures in a row
    // and runs the previous version instead.
    auto [program, log] = start();
    EXPECT_EQ(program, versionProgram(root, "1.0.0"));
    EXPECT_NE(log.find("Launcher update: 1.0.1 rolled back: 2 starts did not reach the first frame and the version "
                       "check; 1.0.0 active again\n"),
              std::string::npos)
        << log;
    const VersionPointer after = pointer();
    EXPECT_EQ(after.active, "1.0.0");
    // The previous version comes back with its own serial 4, while 1.0.1 and its serial 8 move to
    // the refused fields.
    EXPECT_EQ(after.serial, 4u);
    EXPECT_EQ(after.previous, "");
    EXPECT_EQ(after.refusedVersion, "1.0.1");
    EXPECT_EQ(after.refusedSerial, 8u);
    EXPECT_EQ(start().first, versionProgram(root, "1.0.0"));
}

TEST_F(StartCount, AGoodStartBetweenFailuresKeepsTheVersion) {
    addVersion("1.0.0");
    addVersion("1.0.1");
    point("1.0.1", "1.0.0");
    // Each round is one failed start and one good one. Without the reset to 0, the first start of
    // the second round would already find two unmarked starts and roll back to 1.0.0.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(start().first, versionProgram(root, "1.0.1"));  // failed
        EXPECT_EQ(start().first, versionProgram(root, "1.0.1"));  // reached its check:
        EXPECT_TRUE(recordGoodStart(root, "1.0.1").ok);
        EXPECT_EQ(pointer().failedStarts, 0u);
    }
    EXPECT_EQ(pointer().active, "1.0.1");
}

TEST_F(StartCount, ThePreviousVersionGoesAfterThreeGoodStarts) {
    addVersion("1.0.0");
    addVersion("1.0.1");
    point("1.0.1", "1.0.0");
    // Marks 1 and 2 leave the 1.0.0 folder alone and mark 3 removes it, so the folder still exists
    // when the third pass checks it before marking.
    for (unsigned good = 1; good <= 3; ++good) {
        EXPECT_EQ(start().first, versionProgram(root, "1.0.1"));
        EXPECT_TRUE(std::filesystem::exists(versionFolder(root, "1.0.0"))) << good;
        StdoutCapture log;
        EXPECT_TRUE(recordGoodStart(root, "1.0.1").ok);
        EXPECT_EQ(log.text().find("removed") != std::string::npos, good == 3);
    }
    EXPECT_FALSE(std::filesystem::exists(versionFolder(root, "1.0.0")));
    EXPECT_EQ(pointer().previous, "");
    EXPECT_TRUE(recordGoodStart(root, "1.0.0").ok);  // an old version's mark changes nothing
    EXPECT_EQ(pointer().active, "1.0.1");
}

TEST_F(StartCount, MissingProgramsAndPointerFallBackToAWholeVersion) {
    addVersion("1.0.0");
    // Added before 1.0.9 and lower than it when compared as text, so only a comparison by number
    // picks 1.0.10.
    addVersion("1.0.10");
    addVersion("1.0.9");
    // An unpacking folder with a higher number but no program: it must not be chosen, and the
    // clearing at the end must remove it.
    std::filesystem::create_directories(versionsFolder(root) + ".incoming-2.0.0");
    // No pointer: the highest version that holds its program.
    auto [program, log] = start();
    EXPECT_EQ(program, versionProgram(root, "1.0.10"));
    EXPECT_NE(log.find("no readable pointer"), std::string::npos);
    // An active version whose program is gone, with a previous one kept: rolled back at once.
    point("1.0.9", "1.0.0");
    // Only the program goes and the folder stays. The pointer holds no failed starts, so the
    // rollback here does not wait for two.
    std::filesystem::remove(versionProgram(root, "1.0.9"));
    EXPECT_EQ(start().first, versionProgram(root, "1.0.0"));
    EXPECT_EQ(pointer().refusedVersion, "1.0.9");
    // Folders the pointer does not name are work to clear.
    removeUnnamedVersions(root);
    // Being remembered as refused does not keep 1.0.9, and 1.0.10 goes too, although it is whole
    // and higher than the active version.
    EXPECT_EQ(everythingBelow(versionsFolder(root)), (std::set<std::string>{"1.0.0", "1.0.0/kelvarin-launcher"}));
}
