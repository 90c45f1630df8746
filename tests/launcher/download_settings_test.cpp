// The speed limit's steps and the small settings file that keeps the player's choice.
#include "launcher/download_settings.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;
namespace fs = std::filesystem;

TEST(DownloadLimit, EachClickStepsThroughTheLimitsAndBackToOff) {
    const char* labels[] = {"LIMIT OFF",     "LIMIT 1 MB/S",  "LIMIT 2 MB/S", "LIMIT 5 MB/S",
                            "LIMIT 10 MB/S", "LIMIT 20 MB/S", "LIMIT 50 MB/S", "LIMIT OFF"};
    // Rates count decimal megabytes, so 1 MB/S is 1000000. Seven settings fill steps 0 to 6; the
    // eighth entry checks that step 7 gives the label and rate of step 0 again.
    const std::uint64_t rates[] = {0, 1000000, 2000000, 5000000, 10000000, 20000000, 50000000, 0};
    for (std::size_t step = 0; step < 8; ++step) {
        EXPECT_EQ(downloadLimitLabel(step), labels[step]) << step;
        EXPECT_EQ(downloadLimitRate(step), rates[step]) << step;
    }
}

TEST(DownloadLimit, KeptInTheDataFolderForTheNextStart) {
    TempDir data;
    const std::string folder = data.path() + "/";
    // The value read back is the step's index, not its rate, so 0 stands for LIMIT OFF.
    EXPECT_EQ(readDownloadLimit(folder), 0u) << "no file: no limit";
    for (std::size_t step = 0; step < downloadLimitStepCount; ++step) {
        ASSERT_TRUE(writeDownloadLimit(folder, step).ok) << step;
        EXPECT_EQ(readDownloadLimit(folder), step);
    }
    // The loop ends on step 6, and the file holds that step's megabyte figure, 50, rather than the
    // index 6.
    EXPECT_EQ(readFile(data / downloadSettingsName), "download-limit=50\n");
    EXPECT_FALSE(fs::exists(data / (std::string(downloadSettingsName) + ".new")));
}

TEST(DownloadLimit, AFileThatDoesNotReadIsNoLimit) {
    // A number must match an offered limit exactly: 3 is none of them, and 5x has a trailing
    // character. The last text ends at its zero byte when read as a C string, leaving two bytes.
    const char* contents[] = {"", "download-limit=3\n", "download-limit=\n", "download-limit=5x\n",
                              "xdownload-limit=5\n", "limit=5\n", "\xff\xfe\x00"};
    for (const char* text : contents) {
        TempDir data;
        writeFile(data / downloadSettingsName, text);
        testing::internal::CaptureStdout();
        EXPECT_EQ(readDownloadLimit(data.path() + "/"), 0u) << text;
        EXPECT_NE(testing::internal::GetCapturedStdout().find("does not read as a download limit"), std::string::npos)
            << text;
    }
    TempDir data;
    // 20 MB/S is step 5 in the table of limits, hence the 5 expected below.
    writeFile(data / downloadSettingsName, "colour=red\r\ndownload-limit=20\r\n");
    EXPECT_EQ(readDownloadLimit(data.path() + "/"), 5u) << "other lines and CR LF endings";
    fs::remove(data / downloadSettingsName);
    fs::create_directory(data / downloadSettingsName);
    EXPECT_EQ(readDownloadLimit(data.path() + "/"), 0u) << "a folder in the file's place";
}

TEST(DownloadLimit, AWriteThatFailsLeavesTheKeptLimit) {
    TempDir data;
    const std::string folder = data.path() + "/";
    ASSERT_TRUE(writeDownloadLimit(folder, 3).ok);
    fs::create_directory(data / (std::string(downloadSettingsName) + ".new"));  // in the way, not removable as a file
    // A plain remove can delete an empty folder, so the inner one keeps the obstacle in place.
    fs::create_directory(data / (std::string(downloadSettingsName) + ".new/x"));
    EXPECT_FALSE(writeDownloadLimit(folder, 4).ok);
    // Still step 3: the failed write of step 4 did not touch the settings file.
    EXPECT_EQ(readDownloadLimit(folder), 3u);
    EXPECT_FALSE(writeDownloadLimit(folder + "missing/", 4).ok);
}
