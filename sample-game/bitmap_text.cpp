/*
 * Draws text by cutting one cell per character out of a single atlas texture, which load must fill
 * before draw is used. The pen moves one cell for each byte, with or without a glyph, so columns
 * stay aligned.
 */
#include "sample-game/bitmap_text.h"

#include "platform/embedded_entries.h"

namespace {

constexpr int atlasResource = 300;
constexpr int texelsPerCell = 8;
constexpr int cellsPerAtlasRow = 8;

// Atlas cell of a byte, -1 for bytes without a glyph: digits 0-9, letters 10-35, '.' 36.
int glyphCell(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return 10 + (c - 'A');
    if (c >= 'a' && c <= 'z') return 10 + (c - 'a');
    if (c == '.') return 36;
    return -1;
}

}  // namespace

bool BitmapText::load() {
    for (const platform::EmbeddedEntry* entry = platform::embeddedEntries; entry->id != 0; ++entry) {
        // The first entry with this id settles the result: if it does not decode, the search does
        // not go on.
        if (entry->id == atlasResource) return m_atlas.loadFromMemory(entry->data, entry->size);
    }
    return false;
}

void BitmapText::draw(sf::RenderTarget& target, const std::string& text, float column, float row,
                      sf::Color colour) const {
    sf::Sprite glyph(m_atlas);
    glyph.setScale(cellPixels / texelsPerCell, cellPixels / texelsPerCell);
    glyph.setColor(colour);  // white strokes take the colour, the black cell stays black
    float x = column * cellPixels;
    for (char c : text) {
        int cell = glyphCell(c);
        if (cell >= 0) {
            // 'K' is cell 20, so it lies in column 4 of row 2 and is cut at texel (32, 16).
            glyph.setTextureRect({(cell % cellsPerAtlasRow) * texelsPerCell,
                                  (cell / cellsPerAtlasRow) * texelsPerCell, texelsPerCell,
                                  texelsPerCell});
            glyph.setPosition(x, row * cellPixels);
            target.draw(glyph);
        }
        x += cellPixels;
    }
}
