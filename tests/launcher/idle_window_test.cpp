// The real launcher's window presents a frame only when what it shows changes: the frames it
// presents are counted by bench/frame_counter.c preloaded into it (every glXSwapBuffers), and
// what it shows is read back from its pixels. Nothing here is built into the launcher for the
// tests' sake.
#include "launcher/progress_lines.h"
#include "tests/support/launcher_window.h"
#include "tests/support/script_server.h"
#include "tests/support/test_support.h"
#include "update/update_query.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr double playNowColumn = 1, buttonRow = 12, middleButtonColumn = 9;
const std::string installedVersion = "5d41402abc4b2a76b9719d911017c592";
// Long enough for several turns of the frame loop on a loaded machine to see the same state.
constexpr int quietMs = 2000;

void pause(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The count of frames the launcher has presented, kept in a file by the preloaded counter.
class FrameCount {
public:
    void addTo(LauncherRun& run) const {
        run.environment.push_back({"LD_PRELOAD", KELVARIN_FRAME_COUNTER});
        run.environment.push_back({"KELVARIN_FRAME_COUNT_FILE", m_dir / "frames"});
    }
    std::uint64_t now() const {
        std::string bytes = readFile(m_dir / "frames");
        std::uint64_t frames = 0;
        if (bytes.size() == sizeof frames) std::memcpy(&frames, bytes.data(), sizeof frames);
        return frames;
    }

private:
    TempDir m_dir;
};

bool shows(const ScreenText& screen, const std::string& text, double column, double row, int colour) {
    const TextItem* item = findText(screen, text);
    return item && item->column == column && item->row == row && item->colour == colour;
}

auto showsItem(const std::string& text, double column, double row, int colour) {
    return [=](const ScreenText& screen) { return shows(screen, text, column, row, colour); };
}

bool samePixels(const Screenshot& a, const Screenshot& b) {
    return !a.empty() && a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

// Waits until the window shows exactly the pixels of the screenshot.
bool waitForPixels(LauncherWindow& launcher, const Screenshot& expected) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LauncherWindow::defaultDeadlineMs);
    while (std::chrono::steady_clock::now() < deadline && launcher.running()) {
        if (samePixels(launcher.screenshot(), expected)) return true;
        pause(50);
    }
    return false;
}

// A player's data folder with the version the update server offers: "Nothing new".
class IdleLauncher : public ::testing::Test {
protected:
    TempDir home, temp;
    ScriptServer server;
    FrameCount frames;

    void SetUp() override {
        ASSERT_TRUE(server.isListening()) << "no loopback port to listen on";
        server.route(updateQuery(UpdateAction::Md5, "win_lite"), httpReply(200, installedVersion));
        server.setFallback(httpReply(200, "VERSION 1"));
        fs::create_directories(home / "Kelvarin");
        writeFile(home / "Kelvarin/version.md5", installedVersion);
    }

    LauncherRun run() const {
        LauncherRun run{home.path(), temp.path(), server.port()};
        frames.addTo(run);
        return run;
    }
};

}  // namespace

// Nothing changes: no frame. The pointer onto PLAY NOW turns it white at once, and then the
// window is quiet again until the pointer leaves.
TEST_F(IdleLauncher, PresentsNoFrameWhileNothingChangesAndRedrawsOnHover) {
    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForScreen(showsItem("PLAY NOW", playNowColumn, buttonRow, 12))) << launcher.diagnosis();
    const std::uint64_t first = frames.now();
    EXPECT_GE(first, 1u) << "the counter saw no frame: is it preloaded?";
    pause(quietMs);
    EXPECT_EQ(frames.now(), first) << "frames presented while nothing changed";

    launcher.movePointerToCell(playNowColumn, buttonRow);
    ASSERT_TRUE(launcher.waitForScreen(showsItem("PLAY NOW", playNowColumn, buttonRow, 15))) << launcher.diagnosis();
    const std::uint64_t hovered = frames.now();
    EXPECT_GT(hovered, first);
    pause(quietMs);
    EXPECT_EQ(frames.now(), hovered) << "frames presented while the pointer rested on the button";

    launcher.movePointer(600, 300);
    EXPECT_TRUE(launcher.waitForScreen(showsItem("PLAY NOW", playNowColumn, buttonRow, 12))) << launcher.diagnosis();
    EXPECT_TRUE(findText(launcher.lastScreen(), "NOTHING NEW")) << describe(launcher.lastScreen());
}

// Ways the window system throws away what the window showed; the same picture must come back
// without any change in the launcher's state.
struct PixelLoss {
    const char* name;
    void (*lose)(LauncherWindow&);
    void (*restore)(LauncherWindow&);
};

void PrintTo(const PixelLoss& loss, std::ostream* out) {
    *out << loss.name;
}

class LostPixels : public IdleLauncher, public ::testing::WithParamInterface<PixelLoss> {};

TEST_P(LostPixels, AreDrawnAgain) {
    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForScreen(showsItem("PLAY NOW", playNowColumn, buttonRow, 12))) << launcher.diagnosis();
    pause(300);  // a few turns on the same picture: the window is quiet when it is hidden
    const Screenshot before = launcher.screenshot();
    ASSERT_FALSE(before.empty());
    GetParam().lose(launcher);
    // While hidden, the window does not show the launcher's picture.
    EXPECT_FALSE(samePixels(launcher.screenshot(), before));
    GetParam().restore(launcher);
    EXPECT_TRUE(waitForPixels(launcher, before)) << launcher.diagnosis();
    EXPECT_TRUE(launcher.running());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LostPixels,
    ::testing::Values(PixelLoss{"CoveredByAnotherWindow", [](LauncherWindow& l) { l.coverWithAnotherWindow(); },
                                [](LauncherWindow& l) { l.uncover(); }},
                      PixelLoss{"UnmappedAndMappedAgain", [](LauncherWindow& l) { l.unmapWindow(); },
                                [](LauncherWindow& l) { l.mapWindow(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A download that stalls: no event reaches the launcher, yet the speed, averaged over the last
// seconds, falls to 0 B/S on the screen; once it reads 0 the window is quiet again.
TEST_F(IdleLauncher, StalledDownloadShowsTheSpeedFallingWithoutEvents) {
    const std::string packageTarget = "/packages/kelvarin.zip";
    const std::size_t packageSize = 1000 * 1000;
    server.route(updateQuery(UpdateAction::Md5, "win_lite"), httpReply(200, "0123456789abcdef0123456789abcdef"));
    server.route(updateQuery(UpdateAction::File, "win_lite"), httpReply(200, packageTarget));
    server.route(updateQuery(UpdateAction::Size, "win_lite"), httpReply(200, std::to_string(packageSize)));
    // About 40 KB a second for two seconds, then silence far beyond the test.
    std::string reply = httpReply(200, std::string(packageSize, 'k')).bytes;
    ScriptedReply stalling = piecesReply(reply.substr(0, reply.size() - packageSize + 80 * 1024), 4096, 100);
    stalling.silenceMs = 600 * 1000;
    server.route(packageTarget, stalling);

    LauncherWindow launcher(run());
    ASSERT_TRUE(launcher.waitForText("NEW UPDATE AVAILABLE")) << launcher.diagnosis();
    launcher.clickCell(middleButtonColumn, buttonRow);
    const std::regex moving(R"([0-9]+(\.[0-9])? KB/S  [0-9]+:[0-9][0-9] LEFT)");
    ASSERT_TRUE(launcher.waitForScreen([&](const ScreenText& screen) {
        for (const TextItem& item : screen) {
            if (item.column == 1 && item.row == 8 && std::regex_match(item.text, moving)) return true;
        }
        return false;
    })) << launcher.diagnosis();
    ASSERT_TRUE(launcher.waitForScreen(showsItem("0 B/S", 1, 8, 1))) << launcher.diagnosis();
    const std::string bytes = formatByteCount(80 * 1024) + " OF " + formatByteCount(packageSize);
    EXPECT_TRUE(shows(launcher.lastScreen(), bytes, 1, 7, 1)) << describe(launcher.lastScreen());
    EXPECT_TRUE(findText(launcher.lastScreen(), "UPDATING...")) << describe(launcher.lastScreen());
    const std::uint64_t stalled = frames.now();
    pause(quietMs);
    EXPECT_EQ(frames.now(), stalled) << "frames presented while the stalled download showed the same";
}
