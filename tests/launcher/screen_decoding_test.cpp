// The window tests read the screen through decodeScreen, so it must read every glyph back
// exactly, wherever a text starts and whatever stands next to it. Pictures here are painted
// from assets/atlas.png the way the launcher shows it: 4 x 4 pixels per texel.
#include "tests/support/screen_text.h"

#include <SFML/Graphics/Image.hpp>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

const std::string glyphNames = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.!?@";

class Painter {
public:
    Painter(int width, int height) {
        m_shot.width = width;
        m_shot.height = height;
        m_shot.rgb.assign(3u * width * height, 0);
        m_atlas.loadFromFile(std::string(KELVARIN_SOURCE_DIR) + "/assets/atlas.png");
    }

    // Paints text from pixel (x, y), one 32-pixel cell per character; spaces stay black.
    void text(const std::string& s, int x, int y, std::uint32_t rgb) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] != ' ') glyph(static_cast<int>(glyphNames.find(s[i])), x + 32 * static_cast<int>(i), y, rgb);
        }
    }

    const Screenshot& shot() const { return m_shot; }

private:
    void glyph(int n, int x, int y, std::uint32_t rgb) {
        for (int dy = 0; dy < 32; ++dy) {
            for (int dx = 0; dx < 32; ++dx) {
                bool lit = m_atlas.getPixel(8 * (n % 8) + dx / 4, 8 * (n / 8) + dy / 4).r > 127;
                std::uint8_t* p = &m_shot.rgb[3u * ((y + dy) * m_shot.width + x + dx)];
                p[0] = lit ? (rgb >> 16) & 0xFF : 0;
                p[1] = lit ? (rgb >> 8) & 0xFF : 0;
                p[2] = lit ? rgb & 0xFF : 0;
            }
        }
    }

    Screenshot m_shot;
    sf::Image m_atlas;
};

constexpr std::uint32_t white = 0xFFFFFF, grey = 0x808080, green = 0x00FF00, darkRed = 0x800000;

}  // namespace

// Row a reads a, g0, a, g1, ... so every ordered pair of glyphs stands side by side somewhere,
// and rows touch, so glyphs also stand on top of each other. Nothing may be read twice or
// mistaken in the seams.
TEST(ScreenDecoding, EveryGlyphPairReadsBackFromAnOffGridOrigin) {
    const int left = 6, top = 10;
    Painter painter(left + 32 * 80, top + 32 * 40);
    std::vector<std::string> lines;
    for (std::size_t a = 0; a < glyphNames.size(); ++a) {
        std::string line;
        for (char b : glyphNames) line += std::string(1, glyphNames[a]) + b;
        lines.push_back(line);
        painter.text(line, left, top + 32 * static_cast<int>(a), a % 2 ? white : green);
    }
    ScreenText screen = decodeScreen(painter.shot());
    ASSERT_EQ(screen.size(), lines.size()) << describe(screen);
    for (std::size_t a = 0; a < lines.size(); ++a) {
        EXPECT_EQ(screen[a].text, lines[a]);
        EXPECT_EQ(screen[a].column, left / 32.0);
        EXPECT_EQ(screen[a].row, (top + 32.0 * a) / 32.0);
        EXPECT_EQ(screen[a].colour, a % 2 ? 15 : 6);
    }
}

TEST(ScreenDecoding, ItemsSplitByColourRowAndWideGaps) {
    Painter painter(720, 432);
    painter.text("NOTHING NEW", 7 * 32, 32, green);
    painter.text("NO GAME DATA", 176, 7 * 32, darkRed);  // column 5.5
    painter.text("SKIP", 32, 12 * 32, grey);
    painter.text("UPDATE NOW", 9 * 32, 12 * 32, white);
    painter.text("A   B", 0, 10 * 32, grey);      // three empty cells still join
    painter.text("C    D", 0, 11 * 32, grey);     // four do not
    ScreenText screen = decodeScreen(painter.shot());
    struct Expected {
        const char* text;
        double column, row;
        int colour;
    } expected[] = {
        {"NOTHING NEW", 7, 1, 6}, {"NO GAME DATA", 5.5, 7, 1}, {"A   B", 0, 10, 12}, {"C", 0, 11, 12},
        {"D", 5, 11, 12},         {"SKIP", 1, 12, 12},          {"UPDATE NOW", 9, 12, 15},
    };
    ASSERT_EQ(screen.size(), std::size(expected)) << describe(screen);
    for (std::size_t i = 0; i < screen.size(); ++i) {
        EXPECT_EQ(screen[i].text, expected[i].text);
        EXPECT_EQ(screen[i].column, expected[i].column) << expected[i].text;
        EXPECT_EQ(screen[i].row, expected[i].row) << expected[i].text;
        EXPECT_EQ(screen[i].colour, expected[i].colour) << expected[i].text;
    }
}

TEST(ScreenDecoding, ColoursOutsideThePaletteAndBrokenGlyphsAreNotText) {
    Painter painter(720, 432);
    painter.text("AB", 0, 0, 0x123456);
    painter.text("CD", 0, 64, white);
    Screenshot shot = painter.shot();
    shot.rgb[3 * (64 * 720 + 8) + 0] ^= 0x01;  // one pixel of the C is off by one level
    ScreenText screen = decodeScreen(shot);
    ASSERT_EQ(screen.size(), 1u) << describe(screen);
    EXPECT_EQ(screen[0].text, "D");
    EXPECT_EQ(screen[0].column, 1);
}
