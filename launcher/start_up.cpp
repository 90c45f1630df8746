#include "launcher/start_up.h"

#include "draw/palette.h"
#include "install/data_folder.h"
#include "install/staged_install.h"
#include "launcher/launcher_session.h"
#include "launcher/repair_check.h"
#include "launcher/screen_words.h"
#include "launcher/self_update_run.h"
#include "launcher/update_worker.h"
#include "launcher/version_checks.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/resources.h"
#include "update/game_requirement.h"

#include <SFML/OpenGL.hpp>

#include <cstdio>

namespace {

constexpr unsigned windowWidth = 720;
constexpr unsigned windowHeight = 432;
constexpr unsigned iconSide = 16;
constexpr int glyphSize = 16;
constexpr int hitGlyphSize = 24;

void openWindow(LauncherSession& session) {
    // No depth, stencil or antialiasing; OpenGL 1.0 asks for a plain compatibility context.
    sf::ContextSettings settings(0, 0, 0, 1, 0);
    session.window = std::make_unique<sf::RenderWindow>();
    sf::RenderWindow& window = *session.window;
    // No frame limit is set: the frame loop keeps its own pace of 30 turns a second, also in
    // the turns that present no frame.
    window.create(sf::VideoMode(windowWidth, windowHeight, 32), "Kelvarin Launcher", sf::Style::Close,
                  settings);
}

// Keeps the default icon unless the embedded one decodes to exactly 16 x 16.
void setWindowIcon(LauncherSession& session) {
    sf::Image& icon = session.drawing.iconImage;
    platform::ResourceBlock block = platform::embeddedResource(platform::iconResource);
    if (block.size == 0 || !icon.loadFromMemory(block.data, block.size)) return;
    if (icon.getSize() != sf::Vector2u(iconSide, iconSide)) return;
    session.window->setIcon(iconSide, iconSide, icon.getPixelsPtr());
}

void makeDrawingResources(LauncherSession& session) {
    ScreenResources& drawing = session.drawing;
    initPalette();
    platform::ResourceBlock block = platform::embeddedResource(platform::atlasResource);
    drawing.atlas.load(block.data, block.size);
    drawing.screenView = ScreenView();
    drawing.screenView.window = session.window.get();
    makeGlyphSet(drawing.glyphs16, drawing.screenView, drawing.atlas, glyphSize);
    makeGlyphSet(drawing.glyphs24, drawing.screenView, drawing.atlas, hitGlyphSize);
}

// Another launcher updating this data folder holds its lock: this one leaves the folder alone
// (no repair, no check) and says so on the ERROR screen. Otherwise the lock is held just long
// enough to repair an install that an ended launcher left half done. A lock that cannot be
// taken at all (an unwritable folder) is logged and does not keep the player out.
bool dataFolderIsFree(LauncherSession& session) {
    platform::FolderLock lock;
    platform::Result locked = lock.tryTake(getDataFolder());
    platform::printReason(locked);
    if (locked.kind == platform::Failure::Busy) {
        session.errorText = updateInProgress;
        session.enterPhase(Phase::Error);
        return false;
    }
    // Before the check: the version it reads must be the one the data folder holds whole.
    (void)recoverInterruptedInstall(getDataFolder());  // logs what it did; the check reads what stands
    return true;
}

// Whether the start-up screen may offer PLAY NOW while the check runs: with offline play, when
// the game is there. Looked up without a log line; PLAY NOW logs its own lookup.
bool gameThere(const LauncherSession& session) {
    return session.offlinePlay && platform::pathKind(getDataFolder() + session.gameExeName) == platform::PathKind::File;
}

}  // namespace

void startLauncher(LauncherSession& session) {
    session.buttonHover = false;
    session.updateNowHover = false;
    // Said once, where a publisher reading the log looks first.
    if (session.releaseKeys.empty()) std::printf("Updates are not signed: this launcher has no release key.\n");
    const bool check = dataFolderIsFree(session);
    if (check) session.gameInstalled = gameThere(session);
    session.gameUpdateRequired =
        session.gameInstalled && gameUpdateRequired(getDataFolder(), session.releaseKeys, session.packageType);
    session.viewOffsetX = 0.0f;
    session.viewOffsetY = 0.0f;
    openWindow(session);
    // Without a window there is no OpenGL context to set up and the frame loop runs no frame:
    // the check runs here, to its end, for its log lines.
    if (!session.window->isOpen()) {
        if (check) retryHttp(session, true);
        return;
    }
    setWindowIcon(session);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glViewport(0, 0, windowWidth, windowHeight);
    makeDrawingResources(session);
    // The window shows CHECKING... at once; the results choose the screen when they come (and
    // start the check of the installed files' contents).
    if (check) startVersionCheck(session, true);
}

void shutDownLauncher(LauncherSession& session) {
    stopContentCheck(session);
    stopSelfUpdate(session);
    // The window is closed: a running transfer ends soon and keeps what arrived; an install
    // already switching finishes first. Either way the worker is waited for.
    stopDownload(session);
}
