// The player's hold on a running update, with the real launcher in a window against an update
// server on loopback whose sending the test paces and measures (paced_site.py): PAUSE and
// RESUME, the speed limit, and transfers that drop and pick up again. What the server sent is
// read from its log, what the player sees from the window's pixels.
#include "launcher/launcher_session.h"
#include "tests/support/game_package.h"
#include "tests/support/launcher_window.h"
#include "tests/support/md5sum.h"
#include "tests/support/paced_site.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr double pauseColumn = 1, limitColumn = 9, updateNowColumn = 9, buttonRow = 12;
constexpr double detailColumn = 1, statusRow = 8;
constexpr std::size_t fillerSize = 40 * 1000 * 1000;

void sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool shows(const ScreenText& screen, const std::string& text, double column, double row) {
    const TextItem* item = findText(screen, text);
    return item && item->column == column && item->row == row;
}

auto showsAt(const std::string& text, double column, double row) {
    return [=](const ScreenText& screen) { return shows(screen, text, column, row); };
}

// One 40 MB package for every test here: the stand-in game and incompressible filler.
struct Package {
    TempDir folder;
    std::string filler = randomBytes(fillerSize, 27);
    std::string zip = makePackage(folder.path(), {{LauncherSession().gameExeName, "#!/bin/sh\n", 0700},
                                                  {"data/filler.bin", filler}});
    std::string version = md5sumOf(zip);
    std::string path = folder / "package.zip";
};

const Package& package() {
    static const Package made;
    return made;
}

class TransferControls : public ::testing::Test {
protected:
    TempDir home, temp;

    PacedSiteSettings siteFor(double rate) const {
        PacedSiteSettings settings;
        settings.md5 = package().version;
        settings.file = package().path;
        settings.rate = rate;
        return settings;
    }
    LauncherRun run(const PacedSite& site) const { return LauncherRun{home.path(), temp.path(), site.port()}; }
    std::string partPath() const { return temp / "Kelvarin/test.zip.part"; }

    void startUpdate(LauncherWindow& launcher) {
        ASSERT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
        launcher.clickCell(updateNowColumn, buttonRow);
        ASSERT_TRUE(launcher.waitForScreen(showsAt("PAUSE", pauseColumn, buttonRow))) << launcher.diagnosis();
    }
    // Waits until the server has sent at least bytes of the package.
    static bool waitForBytes(const PacedSite& site, std::uint64_t bytes) {
        for (int waited = 0; waited < 60000; waited += 50) {
            std::uint64_t sent = 0;
            for (const PacedResponse& response : site.responses()) sent += response.bytes();
            if (sent >= bytes) return true;
            sleepSeconds(0.05);
        }
        return false;
    }
    void expectInstalledWhole() const {
        EXPECT_EQ(readFile(home / "Kelvarin/data/filler.bin"), package().filler);
        EXPECT_EQ(readFile(home / "Kelvarin/version.md5"), package().version);
    }
};

}  // namespace

// PAUSE closes the connection within a second and nothing more is sent while the launcher
// waits; RESUME asks for exactly the bytes after the part kept, and the package installs whole.
TEST_F(TransferControls, PauseStopsTheTransferAndResumeAsksForTheRest) {
    PacedSite site(siteFor(4e6));
    ASSERT_TRUE(site.ready());
    LauncherWindow launcher(run(site));
    startUpdate(launcher);
    ASSERT_TRUE(waitForBytes(site, 4 * 1000 * 1000));

    launcher.movePointerToCell(pauseColumn, buttonRow);
    const double pressed = steadyNow();
    launcher.holdLeftButton();
    ASSERT_TRUE(launcher.waitForScreen(showsAt("RESUME", pauseColumn, buttonRow))) << launcher.diagnosis();
    EXPECT_TRUE(shows(launcher.lastScreen(), "PAUSED", detailColumn, statusRow)) << describe(launcher.lastScreen());
    sleepSeconds(pressed + 6 - steadyNow());
    std::vector<PacedResponse> responses = site.responses();
    ASSERT_EQ(responses.size(), 1u) << "a request while paused";
    std::printf("PAUSE: the server's last send %.3f s after the press\n", responses[0].lastSend() - pressed);
    EXPECT_LE(responses[0].lastSend(), pressed + 1.0) << "the server still sent after the pause";
    EXPECT_EQ(responses[0].end, "peer-gone");
    const std::uint64_t kept = fs::file_size(partPath());
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, package().zip.size());
    EXPECT_TRUE(launcher.running());

    launcher.clickCell(pauseColumn, buttonRow);
    ASSERT_TRUE(launcher.waitForText("SUCCESS")) << launcher.diagnosis();
    responses = site.responses();
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[1].range, "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(responses[1].bytes(), package().zip.size() - kept);
    expectInstalledWhole();
}

// Closing the window while paused keeps the part; the next start takes it up where it ended.
TEST_F(TransferControls, ClosingWhilePausedKeepsThePartForTheNextStart) {
    PacedSite site(siteFor(8e6));
    ASSERT_TRUE(site.ready());
    std::uint64_t kept = 0;
    {
        LauncherWindow launcher(run(site));
        startUpdate(launcher);
        ASSERT_TRUE(waitForBytes(site, 2 * 1000 * 1000));
        launcher.clickCell(pauseColumn, buttonRow);
        ASSERT_TRUE(launcher.waitForScreen(showsAt("RESUME", pauseColumn, buttonRow))) << launcher.diagnosis();
        launcher.sendCloseRequest();
        int code = -1;
        ASSERT_TRUE(launcher.waitForExit(&code)) << launcher.diagnosis();
        EXPECT_EQ(code, 0);
        kept = fs::file_size(partPath());
        EXPECT_GT(kept, 0u);
    }
    LauncherWindow launcher(run(site));
    startUpdate(launcher);
    ASSERT_TRUE(launcher.waitForText("SUCCESS")) << launcher.diagnosis();
    const std::vector<PacedResponse> responses = site.responses();
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[1].range, "bytes=" + std::to_string(kept) + "-");
    expectInstalledWhole();
}

// LIMIT clicked up to 5 MB/S while a faster server sends: from 2 s after the click, the server
// sends 5 MB/s within 5% over 10 s, less what the kernel's buffers of the connection took on in
// that span (the receive buffer grows on its own, by megabytes on a loaded machine). The next
// start shows the same limit.
TEST_F(TransferControls, LimitChosenWhileDownloadingHoldsTheServerToItAndIsKept) {
    PacedSiteSettings settings;
    settings.md5 = package().version;
    settings.size = 120 * 1000 * 1000;  // made-up bytes: the transfer is cut off long before its end
    settings.rate = 12e6;
    PacedSite site(settings);
    ASSERT_TRUE(site.ready());
    {
        LauncherWindow launcher(run(site));
        startUpdate(launcher);
        double chosen = 0;
        for (const char* label : {"LIMIT 1 MB/S", "LIMIT 2 MB/S", "LIMIT 5 MB/S"}) {
            ASSERT_TRUE(launcher.waitForScreen(showsAt("PAUSE", pauseColumn, buttonRow))) << launcher.diagnosis();
            launcher.movePointerToCell(limitColumn, buttonRow);
            chosen = steadyNow();
            launcher.holdLeftButton();
            ASSERT_TRUE(launcher.waitForScreen(showsAt(label, limitColumn, buttonRow))) << launcher.diagnosis();
        }
        sleepSeconds(chosen + 2 - steadyNow());
        const double from = steadyNow();
        const std::uint64_t queuedAtStart = site.bytesQueued();
        sleepSeconds(from + 10 - steadyNow());
        const double to = steadyNow();
        const std::uint64_t queuedAtEnd = site.bytesQueued();
        sleepSeconds(0.5);  // the site logs a send once its socket has taken it
        const double sent = static_cast<double>(site.bytesBetween(from, to));
        const double buffered = static_cast<double>(queuedAtEnd) - static_cast<double>(queuedAtStart);
        std::printf("LIMIT 5 MB/S: the server sent %.3f MB/s over %.3f s from 2 s after the click, %.3f MB of it "
                    "still queued\n", sent / (to - from) / 1e6, to - from, buffered / 1e6);
        EXPECT_NEAR((sent - buffered) / (to - from), 5e6, 5e6 * 0.05)
            << "bytes sent from 2 s to 12 s after the click: " << sent << ", of them queued: " << buffered;
        EXPECT_LT(site.responses().back().bytes(), settings.size) << "the transfer ended before it was measured";
        launcher.sendCloseRequest();
        int code = -1;
        ASSERT_TRUE(launcher.waitForExit(&code)) << launcher.diagnosis();
    }
    EXPECT_EQ(readFile(home / "Kelvarin/launcher-settings.txt"), "download-limit=5\n");
    LauncherWindow launcher(run(site));
    startUpdate(launcher);
    EXPECT_TRUE(launcher.waitForScreen(showsAt("LIMIT 5 MB/S", limitColumn, buttonRow))) << launcher.diagnosis();
}

// A server that cuts the package three times mid-body and then serves the rest: the player sees
// three RETRYING waits in the speed line's place, then SUCCESS with the whole package, and the
// server sent hardly more than the package.
TEST_F(TransferControls, CutTransferRetriesOnScreenAndSucceeds) {
    PacedSiteSettings settings = siteFor(20e6);
    settings.cuts = {6000000, 9000000, 9000000};
    PacedSite site(settings);
    ASSERT_TRUE(site.ready());
    LauncherWindow launcher(run(site));
    startUpdate(launcher);
    int retryPhases = 0;
    bool retrying = false;
    const bool succeeded = launcher.waitForScreen([&](const ScreenText& screen) {
        bool now = false;
        for (const TextItem& item : screen) {
            now |= item.column == detailColumn && item.row == statusRow && item.text.rfind("RETRYING IN ", 0) == 0;
        }
        if (now && !retrying) ++retryPhases;
        retrying = now;
        return findText(screen, "SUCCESS") != nullptr;
    });
    ASSERT_TRUE(succeeded) << launcher.diagnosis();
    EXPECT_EQ(retryPhases, 3);
    const std::vector<PacedResponse> responses = site.responses();
    ASSERT_EQ(responses.size(), 4u);
    std::uint64_t sent = 0, next = 0;
    for (const PacedResponse& response : responses) {
        EXPECT_EQ(response.range, next == 0 ? "-" : "bytes=" + std::to_string(next) + "-");
        next += response.bytes();
        sent += response.bytes();
    }
    std::printf("three cuts: the server sent %.4f times the package\n",
                static_cast<double>(sent) / static_cast<double>(package().zip.size()));
    EXPECT_LE(static_cast<double>(sent), 1.1 * static_cast<double>(package().zip.size()));
    expectInstalledWhole();
}
