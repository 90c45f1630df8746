// Unpacking on Windows, where the data folder ends in "\" and "\" also separates folders.
#include "install/extract_package.h"
#include "tests/support/test_support.h"
#include "tests/windows/windows_test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using namespace testsupport;
using namespace windowstest;
namespace fs = std::filesystem;

TEST(WindowsExtraction, BackslashDestinationGetsASlashAndFoldersAreMade) {
    TempDir dir;
    std::string destination = dir.path() + "\\";
    StdoutCapture out;
    EXPECT_TRUE(extractPackage(fixture("nested.zip"), destination));
    EXPECT_EQ(out.text(), "Next File: a/b/c.txt | 5 bytes\n"
                          "MUST MAKE DIRECTORY CALLED: " + destination + "/\n"
                          "MUST MAKE DIRECTORY CALLED: " + destination + "/a/\n"
                          "MUST MAKE DIRECTORY CALLED: " + destination + "/a/b/\n");
    EXPECT_EQ(readFile(dir.path() + "\\a\\b\\c.txt"), "hello");
}

TEST(WindowsExtraction, FolderEntriesMakeTheirFolders) {
    TempDir dir;
    StdoutCapture out;
    EXPECT_TRUE(extractPackage(fixture("folders.zip"), dir.path() + "\\"));
    EXPECT_NE(out.text().find("Next File: folder/ | 0 bytes\n"), std::string::npos) << out.text();
    EXPECT_EQ(everythingBelow(dir.path()), (std::set<std::string>{"folder", "folder/inner"}));
}

// "\" is a separator here, so "..\x" climbs out just as "../x" does; a drive letter names
// another root altogether. None of them may write outside the destination.
TEST(WindowsExtraction, NamesThatClimbOrJumpStayInside) {
    TempDir dir;
    std::string inner = dir.path() + "\\inner";
    fs::create_directory(inner);
    StdoutCapture out;
    EXPECT_FALSE(extractPackage(fixture("escapes.zip"), inner + "\\"));
    out.text();
    EXPECT_EQ(everythingBelow(dir.path()), (std::set<std::string>{"inner", "inner/ok.txt"}));
    EXPECT_EQ(readFile(inner + "\\ok.txt"), "kept");
    EXPECT_FALSE(fs::exists("C:\\drive.txt"));
}

// From an MS-DOS host "\" separates folders, here as on every system.
TEST(WindowsExtraction, BackslashNamesFromMsDosMakeTheirFolders) {
    TempDir dir;
    StdoutCapture out;
    EXPECT_TRUE(extractPackage(fixture("dos-names.zip"), dir.path() + "\\"));
    EXPECT_NE(out.text().find("Next File: dir\\sub\\file.txt | 3 bytes\n"), std::string::npos);
    EXPECT_EQ(everythingBelow(dir.path()), (std::set<std::string>{"dir", "dir/sub", "dir/sub/file.txt", "empty"}));
    EXPECT_EQ(readFile(dir.path() + "\\dir\\sub\\file.txt"), "dos");
}
