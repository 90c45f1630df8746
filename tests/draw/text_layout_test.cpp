// Text layout, the hit box of a drawn text and the pointer-to-unit mapping, without a window.
#include "draw/text.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One callback from the layout. Equality is exact, which works because the expected positions are
// all fractions a float holds without rounding.
struct Placed {
    int glyph;
    float x, y;
    bool operator==(const Placed& o) const { return glyph == o.glyph && x == o.x && y == o.y; }
};

// Lets a failed comparison print glyphs and positions instead of raw bytes. It has to stay in the
// namespace of Placed, where GoogleTest's lookup finds it.
std::ostream& operator<<(std::ostream& out, const Placed& p) {
    return out << "glyph " << p.glyph << " at " << p.x << "," << p.y;
}

struct Layout {
    std::vector<Placed> glyphs;
    TextPen pen;
};

// Runs the layout with a callback that records glyphs instead of drawing them, and keeps the final
// pen. Column and row count cells of 16 units, while the offsets are in units.
Layout layOut(const std::string& text, float column, float row, float offsetX = 0, float offsetY = 0) {
    Layout layout;
    layout.pen = layOutText(text, column, row, offsetX, offsetY,
                            [&](int glyph, float x, float y) { layout.glyphs.push_back({glyph, x, y}); });
    return layout;
}

// Digits occupy cells 0 to 9, so letters start at 10 and 'P' is 25. Meant for capitals only.
int letter(char c) {
    return 10 + (c - 'A');
}

}  // namespace

// Eight characters of 16 units end at 128. The space at 64 makes no callback but still advances,
// so N lands at 80.
TEST(TextLayout, PlayNowLeavesTheSpaceCellEmptyAndEndsAt128) {
    Layout layout = layOut("PLAY NOW", 0, 0);
    std::vector<Placed> expected = {{letter('P'), 0, 0},  {letter('L'), 16, 0},  {letter('A'), 32, 0},
                                    {letter('Y'), 48, 0}, {letter('N'), 80, 0},  {letter('O'), 96, 0},
                                    {letter('W'), 112, 0}};
    EXPECT_EQ(layout.glyphs, expected);
    EXPECT_EQ(layout.pen.x, 128);
    EXPECT_EQ(layout.pen.y, 0);
}

// The bytes without a glyph include the direct neighbours of both letter ranges ('@', '[', '`',
// '{') and two above 127, which are negative where char is signed and must not become a cell
// index.
TEST(TextLayout, BytesMapToGlyphCells) {
    struct Case {
        char byte;
        int glyph;  // -1: advances without drawing
    } cases[] = {
        {'0', 0},   {'9', 9},   {'A', 10},  {'Z', 35},  {'a', 10},  {'z', 35}, {'.', 36},
        {'/', 40},  {':', 41},
        {'!', -1},  {'?', -1},  {'@', -1},  {'[', -1}, {'`', -1},
        {'{', -1},  {'\x80', -1}, {'\xff', -1},
    };
    for (const Case& c : cases) {
        Layout layout = layOut(std::string(1, c.byte), 0, 0);
        // The cast prints a high byte as 128 or 255 rather than as a negative number.
        EXPECT_EQ(layout.pen.x, 16) << "byte " << int(static_cast<unsigned char>(c.byte));
        if (c.glyph < 0) EXPECT_TRUE(layout.glyphs.empty()) << "byte " << int(static_cast<unsigned char>(c.byte));
        else EXPECT_EQ(layout.glyphs, (std::vector<Placed>{{c.glyph, 0, 0}})) << c.byte;
    }
}

TEST(TextLayout, LowerCaseAndFullStopsUseTheCapitalAndDotCells) {
    std::vector<int> lower, upper;
    for (const Placed& p : layOut("Nothing new", 0, 0).glyphs) lower.push_back(p.glyph);
    for (const Placed& p : layOut("NOTHING NEW", 0, 0).glyphs) upper.push_back(p.glyph);
    EXPECT_EQ(lower, upper);

    Layout updating = layOut("UPDATING...", 0, 0);
    ASSERT_EQ(updating.glyphs.size(), 11u);
    // UPDATING fills indices 0 to 7, so the three dots are 8 to 10.
    for (int i = 8; i < 11; ++i) EXPECT_EQ(updating.glyphs[i].glyph, fullStopGlyph);

    const std::string percent = "24.680000 PERCENT";
    EXPECT_EQ(layOut(percent, 0, 0).glyphs.size(), percent.size() - 1);  // all but the space
}

TEST(TextLayout, LineBreaksAndIgnoredBytes) {
    // '#' returns to the truncated start and moves down a cell; CR and LF neither draw nor move.
    Layout broken = layOut("AB#C", 5.5f, 2);
    // Column 5.5 starts at 5.5 * 16 = 88 and row 2 at 32. After '#', C is back at 88, one cell
    // lower at 48.
    EXPECT_EQ(broken.glyphs, (std::vector<Placed>{{letter('A'), 88, 32}, {letter('B'), 104, 32},
                                                  {letter('C'), 88, 48}}));
    EXPECT_EQ(broken.pen.x, 104);
    EXPECT_EQ(broken.pen.y, 48);

    Layout joined = layOut("A\r\nB", 1, 0);
    EXPECT_EQ(joined.glyphs, (std::vector<Placed>{{letter('A'), 16, 0}, {letter('B'), 32, 0}}));

    // The offset is added to the glyph's position only; the pen's start stays at 16 without it.
    Layout offset = layOut("A", 1, 1, 0.5f, 0.25f);
    EXPECT_EQ(offset.pen.startX, 16);
    EXPECT_EQ(offset.glyphs, (std::vector<Placed>{{letter('A'), 16.5f, 16.25f}}));
}

// The box spans the pen's last line and is 24 units high, more than the 16 between lines. Left and
// top edges belong to it, right and bottom do not: 127,23 is inside, 128 or 24 is out. An empty
// last line has no width, so nothing hits it.
TEST(TextHitBox, EdgesAndLastLineOnly) {
    struct Case {
        std::string text;
        float mx, my;
        bool inside;
    } cases[] = {
        {"PLAY NOW", 0, 0, true},
        {"PLAY NOW", 127, 23, true},
        {"PLAY NOW", 128, 0, false},
        {"PLAY NOW", 0, 24, false},
        {"PLAY NOW", -1, 0, false},
        {"PLAY NOW", 0, -1, false},
        {"PLAY#NOW", 0, 0, false},  // first line: not part of the box
        {"PLAY#NOW", 0, 16, true},
        {"PLAY#NOW", 47, 39, true},
        {"PLAY#NOW", 48, 16, false},
        {"PLAY#", 0, 16, false},  // empty last line
        {"PLAY#", 0, 0, false},
        {"", 0, 0, false},
    };
    for (const Case& c : cases) {
        Layout layout = layOut(c.text, 0, 0);
        EXPECT_EQ(insideTextBox(layout.pen, c.mx, c.my, 24), c.inside)
            << '"' << c.text << "\" at " << c.mx << "," << c.my;
    }
}

// A pixel is scaled by units over window size: 719 * 360 / 720 = 359.5 gives 359, and -3 gives
// -1.5, so -1. The negative cases matter because the size is unsigned, and mixing it with a
// negative int would wrap. A window of size 0 gives 0,0 instead of a division by zero.
TEST(PixelsToUnits, HalvesOnTheLauncherWindowAndTruncatesTowardZero) {
    struct Case {
        int px, py;
        unsigned width, height;
        int ux, uy;
    } cases[] = {
        {0, 0, 720, 432, 0, 0},       {719, 431, 720, 432, 359, 215}, {3, 5, 720, 432, 1, 2},
        {-1, -1, 720, 432, 0, 0},     {-3, -5, 720, 432, -1, -2},     {720, 432, 720, 432, 360, 216},
        {100, 100, 360, 216, 100, 100}, {100, 100, 1440, 864, 25, 25}, {5, 5, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        UnitPoint unit = pixelsToUnits(c.px, c.py, 360, 216, c.width, c.height);
        EXPECT_EQ(unit.x, c.ux) << c.px << "," << c.py << " in " << c.width << "x" << c.height;
        EXPECT_EQ(unit.y, c.uy) << c.px << "," << c.py << " in " << c.width << "x" << c.height;
    }
}
