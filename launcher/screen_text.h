// Text on the launcher's screens: the drawing layer's bitmap text with the launcher's glyph
// sets, view and view offset. A frame is composed first, as the list of texts it shows, and
// drawn after: a frame that would show what the window already shows need not be drawn again.
#pragma once

#include "draw/text.h"

#include <SFML/System/Vector2.hpp>

#include <optional>
#include <string>
#include <vector>

// One text of a frame, as drawText was given it.
struct PlacedText {
    std::string text;
    float column;
    float row;
    signed char colour;

    bool operator==(const PlacedText& other) const {
        return text == other.text && column == other.column && row == other.row && colour == other.colour;
    }
    bool operator!=(const PlacedText& other) const { return !(*this == other); }
};

// What a frame shows, in drawing order. Equal pictures draw equal pixels.
using ScreenPicture = std::vector<PlacedText>;

// The frame being composed.
class FrameComposer {
public:
    // Starts composing a frame drawn onto target with the pointer at this window pixel, or
    // nowhere on the window: the picture is empty again.
    void start(const TextTarget& target, std::optional<sf::Vector2i> pointer);

    // Adds text at (column, row) in Palette colour 0 to 15 and tells whether the pointer lies
    // on its last line (the box is as high as a glyphs24 glyph). Nothing reaches the window here.
    bool drawText(const std::string& text, float column, float row, signed char colour);

    // The picture composed since start.
    const ScreenPicture& picture() const { return m_picture; }

private:
    ScreenPicture m_picture;
    std::optional<sf::Vector2i> m_pointer;
    std::optional<TextTarget> m_target;
};

// Draws the picture's texts in order with the target's glyphs. The OpenGL state is set and the
// atlas bound.
void drawPicture(const TextTarget& target, const ScreenPicture& picture);
