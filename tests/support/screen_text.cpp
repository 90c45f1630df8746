/*
 * Turns the raw dump of a window into text that a test can compare. parseXwd unpacks the dump into
 * a Screenshot, findGlyphs moves a 32 x 32 block over it and looks up each lit pattern in a table
 * built from the atlas, and decodeScreen joins neighbouring glyphs into the items that findText
 * and describe work on. The glyph table is built once, on first use, and shared from then on. A
 * rejected dump and an atlas that does not load both end in an empty ScreenText, not in an error.
 */
#include "tests/support/screen_text.h"

#include <SFML/Graphics/Image.hpp>

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace testsupport {

namespace {

constexpr int texelPixels = 4;              // one atlas texel is 2 x 2 units of 2 x 2 pixels
constexpr int cellPixels = 8 * texelPixels;  // 32
constexpr int searchStep = 2;                // one launcher unit
// A fourth empty cell in a row ends the item, so texts set further apart on one line stay
// separate.
constexpr int maxSpacesInsideText = 3;

// Independent of the launcher's own table, so that a wrong palette shows up as a failure.
constexpr std::uint32_t paletteRgb[16] = {
    0x000000, 0x800000, 0xFF0000, 0xFF00FF, 0xFFFFC0, 0x008000, 0x00FF00, 0x00FFFF,
    0x000080, 0x8000FF, 0x0000FF, 0xC0C0C0, 0x808080, 0xFF8000, 0xFFFF00, 0xFFFFFF,
};

// A character's position here is its cell number in the atlas, so both must keep the same order.
const char glyphNames[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.!?@/:";

// Bit (row * 8 + column) is set where the glyph's texel is lit.
using GlyphBits = std::uint64_t;

// Cell n sits at column n % 8 and row n / 8 of the atlas: 'A' is n = 10, so its texels start at
// (16, 8). If two cells had the same pattern, only the later name would stay in the map.
std::unordered_map<GlyphBits, char> loadGlyphs() {
    std::unordered_map<GlyphBits, char> glyphs;
    sf::Image atlas;
    if (!atlas.loadFromFile(std::string(KELVARIN_SOURCE_DIR) + "/assets/atlas.png")) return glyphs;
    // sizeof also counts the zero byte that ends the string, which is no glyph.
    for (int n = 0; n < static_cast<int>(sizeof glyphNames) - 1; ++n) {
        GlyphBits bits = 0;
        for (int row = 0; row < 8; ++row) {
            for (int column = 0; column < 8; ++column) {
                sf::Color texel = atlas.getPixel(8 * (n % 8) + column, 8 * (n / 8) + row);
                if (texel.r > 127) bits |= GlyphBits(1) << (row * 8 + column);
            }
        }
        glyphs[bits] = glyphNames[n];
    }
    return glyphs;
}

// The static is filled by the first call only, so a load that failed is not tried again and later
// lookups find nothing.
const std::unordered_map<GlyphBits, char>& glyphTable() {
    static const std::unordered_map<GlyphBits, char> table = loadGlyphs();
    return table;
}

struct FoundGlyph {
    int x, y;
    char name;
    int colour;
};

// Reads the 8 x 8 texel pattern at (x, y) from texel centres; the colour of lit texels must be
// one colour. Returns false for an all-dark block or mixed colours.
bool samplePattern(const Screenshot& shot, int x, int y, GlyphBits& bits, std::uint32_t& colour) {
    bits = 0;
    colour = 0;
    for (int row = 0; row < 8; ++row) {
        for (int column = 0; column < 8; ++column) {
            // One read per texel, 64 instead of the block's 1024 pixels, makes this the quick
            // first test; blockMatches looks at the rest.
            std::uint32_t p = shot.pixel(x + column * texelPixels + 1, y + row * texelPixels + 1);
            if (p == 0) continue;
            // While bits is 0 no lit texel has been seen, so the first one sets the colour that
            // the others must share.
            if (bits != 0 && p != colour) return false;
            colour = p;
            bits |= GlyphBits(1) << (row * 8 + column);
        }
    }
    return bits != 0;
}

// Every pixel of the block must agree with the pattern: lit texels exactly the colour, the
// rest exactly black. This rejects blocks shifted against the real glyph grid.
bool blockMatches(const Screenshot& shot, int x, int y, GlyphBits bits, std::uint32_t colour) {
    for (int dy = 0; dy < cellPixels; ++dy) {
        for (int dx = 0; dx < cellPixels; ++dx) {
            // For dy = 5 and dx = 9 the texel is row 1, column 2, so bit 1 * 8 + 2 = 10 decides.
            bool lit = (bits >> ((dy / texelPixels) * 8 + dx / texelPixels)) & 1;
            if (shot.pixel(x + dx, y + dy) != (lit ? colour : 0u)) return false;
        }
    }
    return true;
}

// Blocks exactly 32 pixels apart touch but do not overlap. Walking backwards meets the nearest
// rows first, so the loop can stop early.
bool overlapsFound(const std::vector<FoundGlyph>& found, int x, int y) {
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        if (y - it->y >= cellPixels) break;  // found is in scan order: older rows are clear
        if (std::abs(x - it->x) < cellPixels) return true;
    }
    return false;
}

std::vector<FoundGlyph> findGlyphs(const Screenshot& shot) {
    std::vector<FoundGlyph> found;
    const auto& glyphs = glyphTable();
    // The bounds keep the whole block inside the picture: with a height of 432 the last row of
    // origins is y = 400.
    for (int y = 0; y + cellPixels <= shot.height; y += searchStep) {
        for (int x = 0; x + cellPixels <= shot.width; x += searchStep) {
            GlyphBits bits;
            std::uint32_t colour;
            if (!samplePattern(shot, x, y, bits, colour)) continue;
            auto glyph = glyphs.find(bits);
            // A glyph in a colour outside the palette is dropped even if its shape is known. Index
            // 0, black, does not occur here, since samplePattern takes black for dark.
            int index = paletteIndexOf(colour);
            if (glyph == glyphs.end() || index < 0 || overlapsFound(found, x, y)) continue;
            if (!blockMatches(shot, x, y, bits, colour)) continue;
            found.push_back({x, y, glyph->second, index});
        }
    }
    return found;
}

// Needs glyphs sorted by x within a line, so that gap is positive. A gap of 32 is the next cell
// and 128 leaves three empty cells, so both continue; 160 is too far, and 48 is off the item's
// cell grid.
bool continuesItem(const TextItem& item, const FoundGlyph& last, const FoundGlyph& next) {
    int gap = next.x - last.x;
    return next.y == last.y && next.colour == item.colour && gap % cellPixels == 0 &&
           gap <= cellPixels * (1 + maxSpacesInsideText);
}

}  // namespace

std::uint32_t Screenshot::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    const std::uint8_t* p = &rgb[3 * (static_cast<std::size_t>(y) * width + x)];
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

int paletteIndexOf(std::uint32_t rgb) {
    for (int i = 0; i < 16; ++i) {
        if (paletteRgb[i] == rgb) return i;
    }
    return -1;
}

ScreenText decodeScreen(const Screenshot& shot) {
    std::vector<FoundGlyph> found = findGlyphs(shot);
    // Joining compares each glyph only with the one before it, so the glyphs of a line must be
    // adjacent and run from left to right.
    std::stable_sort(found.begin(), found.end(), [](const FoundGlyph& a, const FoundGlyph& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    ScreenText screen;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const FoundGlyph& g = found[i];
        if (i > 0 && continuesItem(screen.back(), found[i - 1], g)) {
            // From x = 0 to x = 96 is three cells, so 96 / 32 - 1 = 2 spaces go in between.
            int spaces = (g.x - found[i - 1].x) / cellPixels - 1;
            screen.back().text += std::string(spaces, ' ') + g.name;
            continue;
        }
        screen.push_back({std::string(1, g.name), g.x / double(cellPixels), g.y / double(cellPixels), g.colour});
    }
    return screen;
}

// The result points into screen, so it is valid only while that list lives unchanged.
const TextItem* findText(const ScreenText& screen, const std::string& text) {
    for (const TextItem& item : screen) {
        if (item.text == text) return &item;
    }
    return nullptr;
}

std::string describe(const ScreenText& screen) {
    std::string out;
    char line[160];
    for (const TextItem& item : screen) {
        std::snprintf(line, sizeof line, "\"%s\" @ %g,%g colour %d\n", item.text.c_str(), item.column,
                      item.row, item.colour);
        out += line;
    }
    return out.empty() ? "(nothing on screen)\n" : out;
}

}  // namespace testsupport

namespace testsupport {

namespace {

// The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the bytes
// already shifted in. The caller makes sure that four bytes follow offset.
std::uint32_t bigEndian32(const std::string& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return v;
}

// The bytes 01 02 03 give 0x010203 with the most significant first, otherwise 0x030201.
std::uint32_t pixelValue(const unsigned char* p, int bytesPerPixel, bool mostSignificantFirst) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytesPerPixel; ++i) {
        int index = mostSignificantFirst ? i : bytesPerPixel - 1 - i;
        v = (v << 8) | p[index];
    }
    return v;
}

// Scales the masked bits to 0 to 255. With mask 0xF800 the shift is 11 and the largest level 31,
// so level 16 becomes 16 * 255 / 31 = 131. A zero mask returns early because the search for its
// lowest set bit would not end.
std::uint8_t channel(std::uint32_t value, std::uint32_t mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    std::uint32_t bits = mask >> shift;
    std::uint32_t level = (value & mask) >> shift;
    return static_cast<std::uint8_t>(level * 255 / bits);
}

}  // namespace

// The header is 25 big-endian 32-bit fields (xwd writes it in that order on every machine),
// then the window name, then ncolors 12-byte colour entries, then the pixels in the image's
// own byte order.
Screenshot parseXwd(const std::string& bytes) {
    Screenshot shot;
    if (bytes.size() < 100) return shot;
    auto field = [&](int i) { return bigEndian32(bytes, 4 * static_cast<std::size_t>(i)); };
    const std::uint32_t headerSize = field(0), version = field(1), width = field(4), height = field(5);
    const bool msbFirst = field(7) == 1;
    const std::uint32_t bitsPerPixel = field(11), bytesPerLine = field(12);
    const std::uint32_t redMask = field(14), greenMask = field(15), blueMask = field(16), ncolors = field(19);
    if (version != 7 || (bitsPerPixel != 24 && bitsPerPixel != 32) || width > 8192 || height > 8192) return shot;
    const std::size_t data = std::size_t(headerSize) + 12 * std::size_t(ncolors);
    if (bytes.size() < data + std::size_t(bytesPerLine) * height) return shot;
    // The size is set only after the checks above, so every rejected dump comes back empty.
    shot.width = static_cast<int>(width);
    shot.height = static_cast<int>(height);
    shot.rgb.resize(3 * std::size_t(width) * height);
    const int bytesPerPixel = static_cast<int>(bitsPerPixel / 8);
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const unsigned char*>(bytes.data() + data + y * bytesPerLine);
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t v = pixelValue(line + x * bytesPerPixel, bytesPerPixel, msbFirst);
            std::uint8_t* out = &shot.rgb[3 * (std::size_t(y) * width + x)];
            out[0] = channel(v, redMask);
            out[1] = channel(v, greenMask);
            out[2] = channel(v, blueMask);
        }
    }
    return shot;
}

}  // namespace testsupport
