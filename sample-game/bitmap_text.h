// Text in the launcher's 8 x 8 bitmap font, drawn with SFML sprites cut from the atlas.
#pragma once

#include <SFML/Graphics.hpp>

#include <string>

class BitmapText {
public:
    // Decodes the atlas embedded at build time; false when it is missing or not an image.
    bool load();

    // Draws text with its first cell at (column, row), one cell being 8 texels scaled to
    // cellPixels. Digits, letters (either case) and '.' have glyphs; other bytes leave a gap.
    void draw(sf::RenderTarget& target, const std::string& text, float column, float row,
              sf::Color colour) const;

    static constexpr float cellPixels = 32.0f;

private:
    sf::Texture m_atlas;
};
