/*
 * Defines the drawing objects and owns the update thread. createUpdateThread must come before
 * updateThread, and no reference to the thread may be used after destroyUpdateThread.
 */
#include "launcher/program_objects.h"

#include "launcher/update_worker.h"

#include <memory>

sf::Image iconImage;
AtlasTexture atlas;
ScreenView screenView;
SpriteQuad glyphs16[glyphCount];
SpriteQuad glyphs24[glyphCount];

namespace {
std::unique_ptr<sf::Thread> theUpdateThread;
}

void createUpdateThread() {
    theUpdateThread = std::make_unique<sf::Thread>(&runUpdateDownload);
}

sf::Thread& updateThread() {
    return *theUpdateThread;
}

void destroyUpdateThread() {
    theUpdateThread.reset();
}
