// Corner and texture-coordinate arithmetic of the sprite quads, without a window.
#include "draw/sprite_quad.h"
#include "draw/text.h"

#include <gtest/gtest.h>

namespace {

// Four corners as x,y pairs in the order of the quad's own arrays, so index 2i is a corner's x and
// 2i+1 its y. The texture tests reuse it for s,t pairs.
struct Corners {
    float v[8];
};

// Compares with a tolerance because both sides come from float arithmetic that rounds differently.
// A failure names the index: value 5 is the second coordinate of the bottom-left corner.
void expectCorners(const float* actual, const Corners& expected, const std::string& what) {
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(actual[i], expected.v[i], 1e-5f) << what << " value " << i;
}

// Sets only the size, which is what turns texels into fractions: texel 8 of 256 becomes 0.03125.
AtlasTexture uploadedAtlas() {
    AtlasTexture texture;
    texture.width = 256;
    texture.height = 256;
    return texture;
}

}  // namespace

// A sprite at (18, 27) units of 36 x 54 units: X = 0.1, Y = 0.25, Wc = 0.2, Hc = 0.5 in clip
// space. Corners in the order top-left, top-right, bottom-left, bottom-right.
TEST(SpriteQuadCorners, FollowTheViewOrientation) {
    // The view is 360 x 216 units and clip space spans 2, so one unit is 1/180 across and 1/108
    // down. Upright, the left edge is -1 + 18/180 = -0.9 and the top edge 1 - 27/108 = 0.75.
    struct Case {
        int orientation;
        float scaleX, scaleY;
        Corners corners;
    } cases[] = {
        // upright: origin top-left, x right, y down
        {3, 1, 1, {{-0.9f, 0.75f, -0.7f, 0.75f, -0.9f, 0.25f, -0.7f, 0.25f}}},
        // half turn: origin bottom-right, x left, y up
        {1, 1, 1, {{0.9f, -0.75f, 0.7f, -0.75f, 0.9f, -0.25f, 0.7f, -0.25f}}},
        // quarter turn counter-clockwise: origin bottom-left, x up, y right
        {0, 1, 1, {{-0.75f, -0.9f, -0.75f, -0.7f, -0.25f, -0.9f, -0.25f, -0.7f}}},
        // quarter turn clockwise: origin top-right, x down, y left
        {2, 1, 1, {{0.75f, 0.9f, 0.75f, 0.7f, 0.25f, 0.9f, 0.25f, 0.7f}}},
        // scale stretches the size, not the position
        {3, 2, 0.5f, {{-0.9f, 0.75f, -0.5f, 0.75f, -0.9f, 0.5f, -0.5f, 0.5f}}},
        // anything else covers no area
        {4, 1, 1, {{0, 0, 0, 0, 0, 0, 0, 0}}},
        {-1, 1, 1, {{0, 0, 0, 0, 0, 0, 0, 0}}},
    };
    AtlasTexture texture = uploadedAtlas();
    for (const Case& c : cases) {
        ScreenView view;
        view.orientation = c.orientation;
        SpriteQuad sprite = createSprite(view, texture, 36, 54, 0, 0, 8, 8);
        sprite.x = 18;
        sprite.y = 27;
        sprite.scaleX = c.scaleX;
        sprite.scaleY = c.scaleY;
        // Assigning the fields leaves the vertices from createSprite in place, so they must be
        // computed again before the comparison. With scale 2 by 0.5 the right edge becomes -0.9 +
        // 0.4 = -0.5 and the bottom 0.75 - 0.25 = 0.5.
        sprite.computeVertices();
        expectCorners(sprite.vertices, c.corners, "orientation " + std::to_string(c.orientation));
    }
}

// Relies on createSprite having filled the vertices already, and on a default view being upright
// with the sprite at 0,0 and unscaled.
TEST(SpriteQuadCorners, UprightGlyphAtOriginCoversTheTopLeft32Pixels) {
    ScreenView view;
    AtlasTexture texture = uploadedAtlas();
    SpriteQuad glyph = createSprite(view, texture, 16, 16, 0, 0, 8, 8);
    const float right = -1 + 16.0f / 180, bottom = 1 - 16.0f / 108;
    expectCorners(glyph.vertices, {{-1, 1, right, 1, -1, bottom, right, bottom}}, "glyph at 0,0");
    // In pixels of the 720 x 432 viewport: 0..32 both ways.
    EXPECT_NEAR((right + 1) / 2 * 720, 32, 1e-3);
    // Clip y points up while pixels count down from the top, hence 1 - bottom: 16/108 / 2 * 432 =
    // 32.
    EXPECT_NEAR((1 - bottom) / 2 * 432, 32, 1e-3);
}

// Cells are 8 texels square, eight to a row. Glyph 10 is column 2 of row 1: s runs from 0.0625 to
// 0.09375 and t from 0.96875 down to 0.9375.
TEST(GlyphSet, SamplesEachFontCellWithFlippedT) {
    ScreenView view;
    AtlasTexture texture = uploadedAtlas();
    SpriteQuad glyphs[glyphCount];
    makeGlyphSet(glyphs, view, texture, 24);
    // Picks both sides of row ends (7 and 8, 39 and 40), of the change from digits to letters (9
    // and 10) and of Z to full stop (35 and 36), and the last glyph.
    for (int n : {0, 7, 8, 9, 10, 35, 36, 39, 40, glyphCount - 1}) {
        const float s0 = 8.0f * (n % 8) / 256, s1 = (8.0f * (n % 8) + 8) / 256;
        const float t0 = 1 - 8.0f * (n / 8) / 256, t1 = 1 - (8.0f * (n / 8) + 8) / 256;
        expectCorners(glyphs[n].texCoords, {{s0, t0, s1, t0, s0, t1, s1, t1}}, "glyph " + std::to_string(n));
        EXPECT_EQ(glyphs[n].width, 24);
        EXPECT_EQ(glyphs[n].height, 24);
        // Compares addresses: a glyph points at the shared palette entry, so the palette needs no
        // filling here.
        EXPECT_EQ(glyphs[n].colour, &Palette[15]);
    }
}

// The corners keep their order and only the coordinates given to them change. The left corners get
// s1 = 0.0625 and the top ones t1 = 0.90625.
TEST(GlyphSet, FlipsExchangeTheTextureEdges) {
    ScreenView view;
    AtlasTexture texture = uploadedAtlas();
    SpriteQuad sprite = createSprite(view, texture, 16, 16, 8, 16, 8, 8);
    sprite.flipX = true;
    sprite.flipY = true;
    sprite.computeTexCoords();
    const float s0 = 8 / 256.0f, s1 = 16 / 256.0f, t0 = 1 - 16 / 256.0f, t1 = 1 - 24 / 256.0f;
    expectCorners(sprite.texCoords, {{s1, t1, s0, t1, s1, t0, s0, t0}}, "flipped");
}

// The offset is subtracted first: 20.75 - 0.5 gives 20. The case -0.5 tells truncation from
// rounding down, which would give -1.
TEST(GlyphPosition, TruncatesTowardZeroAfterTheViewOffset) {
    struct Case {
        float position, offset, expected;
    } cases[] = {
        {15.9f, 0, 15}, {-0.5f, 0, 0}, {-1.5f, 0, -1}, {16, 0, 16}, {20.75f, 0.5f, 20}, {0.25f, 0.5f, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wholeUnitPosition(c.position, c.offset), c.expected) << c.position << " - " << c.offset;
    }
}

TEST(Palette, HoldsEachColourFourTimesOpaque) {
    const unsigned char expected[16][3] = {
        {0, 0, 0},       {128, 0, 0},   {255, 0, 0},     {255, 0, 255}, {255, 255, 192}, {0, 128, 0},
        {0, 255, 0},     {0, 255, 255}, {0, 0, 128},     {128, 0, 255}, {0, 0, 255},     {192, 192, 192},
        {128, 128, 128}, {255, 128, 0}, {255, 255, 0},   {255, 255, 255},
    };
    initPalette();
    for (int i = 0; i < 16; ++i) {
        for (int vertex = 0; vertex < 4; ++vertex) {
            // An entry repeats its RGBA colour once per quad corner, 16 bytes in all; the last
            // copy starts at byte 12.
            const unsigned char* rgba = Palette[i].rgba + 4 * vertex;
            EXPECT_EQ(rgba[0], expected[i][0]) << "entry " << i;
            EXPECT_EQ(rgba[1], expected[i][1]) << "entry " << i;
            EXPECT_EQ(rgba[2], expected[i][2]) << "entry " << i;
            EXPECT_EQ(rgba[3], 255) << "entry " << i;
        }
    }
}
