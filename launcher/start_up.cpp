#include "launcher/start_up.h"

#include "draw/palette.h"
#include "install/data_folder.h"
#include "install/staged_install.h"
#include "launcher/launcher_state.h"
#include "launcher/program_objects.h"
#include "launcher/repair_check.h"
#include "launcher/shell.h"
#include "launcher/update_worker.h"
#include "launcher/version_checks.h"
#include "platform/folder_lock.h"
#include "platform/resources.h"

#include <SFML/OpenGL.hpp>

#include <cstdio>

namespace {

constexpr unsigned windowWidth = 720;
constexpr unsigned windowHeight = 432;
constexpr unsigned iconSide = 16;
constexpr int glyphSize = 16;
constexpr int hitGlyphSize = 24;

void openWindow() {
    // No depth, stencil or antialiasing; OpenGL 1.0 asks for a plain compatibility context.
    sf::ContextSettings settings(0, 0, 0, 1, 0);
    sf::RenderWindow& window = launcherWindow();
    // No frame limit is set: the frame loop keeps its own pace of 30 turns a second, also in
    // the turns that present no frame.
    window.create(sf::VideoMode(windowWidth, windowHeight, 32), "Kelvarin Launcher", sf::Style::Close,
                  settings);
}

// Keeps the default icon unless the embedded one decodes to exactly 16 x 16.
void setWindowIcon() {
    platform::ResourceBlock block = platform::embeddedResource(platform::iconResource);
    if (block.size == 0 || !iconImage.loadFromMemory(block.data, block.size)) return;
    if (iconImage.getSize() != sf::Vector2u(iconSide, iconSide)) return;
    launcherWindow().setIcon(iconSide, iconSide, iconImage.getPixelsPtr());
}

void makeDrawingResources() {
    initPalette();
    platform::ResourceBlock block = platform::embeddedResource(platform::atlasResource);
    atlas.load(block.data, block.size);
    screenView = ScreenView();
    screenView.window = &launcherWindow();
    makeGlyphSet(glyphs16, screenView, atlas, glyphSize);
    makeGlyphSet(glyphs24, screenView, atlas, hitGlyphSize);
}

// Another launcher updating this data folder holds its lock: this one leaves the folder alone
// (no repair, no check) and says so on the ERROR screen. Otherwise the lock is held just long
// enough to repair an install that an ended launcher left half done. A lock that cannot be
// taken at all (an unwritable folder) is logged and does not keep the player out.
bool dataFolderIsFree() {
    platform::FolderLock lock;
    platform::Result locked = lock.tryTake(getDataFolder());
    platform::printReason(locked);
    if (locked.kind == platform::Failure::Busy) {
        launcherState().errorText = updateInProgress;
        return false;
    }
    // Before the check: the version it reads must be the one the data folder holds whole.
    (void)recoverInterruptedInstall(getDataFolder());  // logs what it did; the check reads what stands
    return true;
}

}  // namespace

void startLauncher() {
    LauncherState& state = launcherState();
    createUpdateThread();
    state.buttonHover = false;
    state.updateNowHover = false;
    // Said once, where a publisher reading the log looks first.
    if (state.releaseKeys.empty()) std::printf("Updates are not signed: this launcher has no release key.\n");
    if (dataFolderIsFree()) {
        retryHttp();
        std::printf("THE OBTAINED NEW HASH IS %s\n", state.versionHash.c_str());
        checkInstalledSizes();
    }
    state.viewOffsetX = 0.0f;
    state.viewOffsetY = 0.0f;
    openWindow();
    // Without a window there is no OpenGL context to set up; the frame loop then runs no frame.
    if (!launcherWindow().isOpen()) return;
    setWindowIcon();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glViewport(0, 0, windowWidth, windowHeight);
    makeDrawingResources();
    startContentCheck();
}

void shutDownLauncher() {
    stopContentCheck();
    // The window is closed: a running transfer ends soon and keeps what arrived; an install
    // already switching finishes first. Either way the worker is waited for.
    launcherState().download.stopRequested.store(true);
    destroyUpdateThread();
}
