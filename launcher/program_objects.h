// The launcher shell's program-wide drawing objects and its update thread, one of each for
// the whole run. The window itself is launcherWindow() (launcher/shell.h); the Palette lives
// with the drawing code (draw/palette.h).
#pragma once

#include "draw/atlas_texture.h"
#include "draw/screen_view.h"
#include "draw/sprite_quad.h"
#include "draw/text.h"

#include <SFML/Graphics/Image.hpp>
#include <SFML/System/Thread.hpp>

// Made by the start-up once the window's OpenGL context exists; never destroyed before exit.
extern sf::Image iconImage;
extern AtlasTexture atlas;
extern ScreenView screenView;
extern SpriteQuad glyphs16[glyphCount];  // all text
extern SpriteQuad glyphs24[glyphCount];  // only their size is used: the height of a text's hit box

// The worker that runs runUpdateDownload. Constructed first thing at start-up and not started;
// the screens start it at most once.
void createUpdateThread();
sf::Thread& updateThread();
// Destroys the thread object, which waits for a started worker to return.
void destroyUpdateThread();
