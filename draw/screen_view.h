// The coordinate system the screens are laid out in: 360 x 216 launcher units over the whole
// window, origin at the top left, y downward. Projection and model-view stay identity, so a
// unit converts straight to OpenGL clip coordinates.
#pragma once

#include <cstdint>

namespace sf {
class Window;
}

// The atlas size in texels on which the glyph cell rectangles are based.
struct AtlasSheet {
    std::int32_t width = 256;
    std::int32_t height = 256;
};

// How the view is turned on the screen. The launcher only uses upright.
enum ViewOrientation : std::int32_t {
    quarterTurnCounterClockwise = 0,
    halfTurn = 1,
    quarterTurnClockwise = 2,
    upright = 3,
};

// Launcher units that text drawing adds to positions and to the pointer, and glyph drawing
// takes off again. The launcher keeps it at 0.
struct ViewOffset {
    float x = 0.0f;
    float y = 0.0f;
};

struct ScreenView {
    float clipPerUnitX = 1.0f / 180.0f;
    float clipPerUnitY = 1.0f / 108.0f;
    std::int32_t orientation = upright;
    float widthUnits = 360.0f;
    float heightUnits = 216.0f;
    const sf::Window* window = nullptr;  // its size in pixels maps the pointer to units
    AtlasSheet sheet;
};
