// Reading the launcher's window back as text. Every glyph the launcher draws is an 8 x 8-texel
// atlas cell shown as a 32 x 32-pixel block of one palette colour on black, so a screenshot
// decodes exactly into texts, cell positions and palette colours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// An RGB picture, row by row from the top-left corner. Empty when a capture failed.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // 3 bytes per pixel

    bool empty() const { return width == 0 || height == 0; }
    std::uint32_t pixel(int x, int y) const;  // 0xRRGGBB
};

// Parses an XWD dump (as written by `xwd`) of a TrueColor window, 24 or 32 bits per pixel.
// Returns an empty screenshot when the bytes are not such a dump.
Screenshot parseXwd(const std::string& bytes);

// A run of glyphs on one line in one colour. Column and row are in 32-pixel character cells
// (x / 32, y / 32), so a text drawn at column 5.5 reads back as 5.5. Letters read back as
// capitals, since lower case shares their glyphs; up to three empty cells inside a run read
// back as spaces; the circled sign reads back as '@'.
struct TextItem {
    std::string text;
    double column;
    double row;
    int colour;  // palette index 0 to 15
};
using ScreenText = std::vector<TextItem>;

// Decodes a screenshot of the 720 x 432 client area against the glyphs of assets/atlas.png.
// Glyph origins are searched on a 2-pixel grid (one launcher unit), which covers every
// position the launcher can draw at.
ScreenText decodeScreen(const Screenshot& shot);

// The first item with exactly this text, or nullptr.
const TextItem* findText(const ScreenText& screen, const std::string& text);

// One line per item: "text" @ column,row colour c. For failure messages.
std::string describe(const ScreenText& screen);

// The palette the launcher draws with, as 0xRRGGBB; -1 for a colour that is not in it.
int paletteIndexOf(std::uint32_t rgb);

}  // namespace testsupport
