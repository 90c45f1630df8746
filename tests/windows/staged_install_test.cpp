// The staged install on Windows: paths ending in "\", files flushed through their handles,
// work folders removed whole, and a file the system will not let go of undoing the switch.
#include "install/extract_package.h"
#include "install/staged_install.h"
#include "tests/support/test_support.h"
#include "tests/windows/windows_test_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

using namespace testsupport;
using namespace windowstest;
namespace fs = std::filesystem;

// Runs the staged install beside a plain unpack of the same package, then against a folder where
// one file is held open. The first test compares the printed logs and the resulting trees, which
// may differ only by the version file. The second records the tree before an install that must
// fail, expects it unchanged afterwards, and repeats the same call once the file is closed.
TEST(WindowsStagedInstall, InstallsAsAnUnpackWouldAndLeavesNoWork) {
    for (const char* package : {"nested.zip", "dos-names.zip"}) {
        TempDir staged, direct;
        StdoutCapture directOut;
        ASSERT_TRUE(extractPackage(fixture(package), direct.path() + "\\"));
        std::string directLog = directOut.text();

        StdoutCapture out;
        platform::Result result = installPackage(fixture(package), staged.path() + "\\", {{"version.md5", "v2"}});
        std::string log = out.text();
        ASSERT_TRUE(result.ok) << package << ": " << result.reason << "\n" << log;

        // The two logs name different temporary folders, so the direct path is rewritten to the
        // staged one. Each search restarts at the front, so the loop ends only if the staged path
        // does not contain the direct one.
        for (std::size_t at; (at = directLog.find(direct.path())) != std::string::npos;) {
            directLog.replace(at, direct.path().size(), staged.path());
        }
        EXPECT_EQ(log, directLog) << package;
        std::set<std::string> expected = everythingBelow(direct.path());
        // This file comes from the call's third argument, so it is added to what the unpack left.
        expected.insert("version.md5");
        EXPECT_EQ(everythingBelow(staged.path()), expected) << package;
        EXPECT_EQ(readFile(staged.path() + "\\version.md5"), "v2");
    }
}

// The running game holds its files open: a switch that cannot move one is undone whole.
TEST(WindowsStagedInstall, AFileHeldOpenUndoesTheSwitch) {
    TempDir data;
    const std::string root = data.path() + "\\";
    fs::create_directories(data.path() + "\\a\\b");
    writeFile(root + "a\\b\\c.txt", "old");
    writeFile(root + "version.md5", "v1");
    const std::set<std::string> before = everythingBelow(data.path());

    // The C run-time opens files without delete sharing, so Windows refuses to move this one until
    // it is closed.
    std::FILE* held = std::fopen((root + "a\\b\\c.txt").c_str(), "rb");
    ASSERT_NE(held, nullptr);
    StdoutCapture out;
    platform::Result result = installPackage(fixture("nested.zip"), root, {{"version.md5", "v2"}});
    std::fclose(held);
    std::string log = out.text();
    EXPECT_FALSE(result.ok) << log;
    EXPECT_NE(log.find("\treason: cannot move "), std::string::npos) << log;
    EXPECT_EQ(everythingBelow(data.path()), before);
    EXPECT_EQ(readFile(root + "a\\b\\c.txt"), "old");
    EXPECT_EQ(readFile(root + "version.md5"), "v1");

    StdoutCapture again;
    ASSERT_TRUE(installPackage(fixture("nested.zip"), root, {{"version.md5", "v2"}}).ok) << again.text();
    EXPECT_EQ(readFile(root + "a\\b\\c.txt"), "hello");
    EXPECT_EQ(readFile(root + "version.md5"), "v2");
}
