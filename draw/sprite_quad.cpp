/*
 * Turns a sprite's position, size and atlas rectangle into the vertex and texture-coordinate
 * arrays that OpenGL reads. createSprite fills both arrays once; drawGlyph then moves the sprite
 * and recomputes only its vertices, since the atlas rectangle stays the same. The sprites point to
 * their view, texture and colour rather than owning them.
 */
#include "draw/sprite_quad.h"

#include "draw/glyphs.h"

#include <SFML/OpenGL.hpp>

#include <cmath>
#include <utility>

namespace {

void setCorners(float* v, float tlx, float tly, float trx, float try_, float blx, float bly,
                float brx, float bry) {
    const float corners[8] = {tlx, tly, trx, try_, blx, bly, brx, bry};
    for (int i = 0; i < 8; ++i) v[i] = corners[i];
}

}  // namespace

// Scales units to a clip span of 2 and shifts them for the orientation. Upright, the point (180,
// 108) gives X = 1 and Y = 1 and so lands at clip (0, 0), the middle of the window. The quarter
// turns swap the axes: Y then sets the clip x.
void SpriteQuad::computeVertices() {
    const float X = view->clipPerUnitX * x;
    const float Y = view->clipPerUnitY * y;
    const float Wc = view->clipPerUnitX * width * scaleX;
    const float Hc = view->clipPerUnitY * height * scaleY;
    switch (view->orientation) {
    case upright:
        setCorners(vertices, X - 1, 1 - Y, X - 1 + Wc, 1 - Y, X - 1, 1 - Y - Hc, X - 1 + Wc, 1 - Y - Hc);
        break;
    case halfTurn:
        setCorners(vertices, 1 - X, Y - 1, 1 - X - Wc, Y - 1, 1 - X, Y - 1 + Hc, 1 - X - Wc, Y - 1 + Hc);
        break;
    case quarterTurnCounterClockwise:
        setCorners(vertices, Y - 1, X - 1, Y - 1, X - 1 + Wc, Y - 1 + Hc, X - 1, Y - 1 + Hc, X - 1 + Wc);
        break;
    case quarterTurnClockwise:
        setCorners(vertices, 1 - Y, 1 - X, 1 - Y, 1 - X - Wc, 1 - Y - Hc, 1 - X, 1 - Y - Hc, 1 - X - Wc);
        break;
    default:
        setCorners(vertices, 0, 0, 0, 0, 0, 0, 0, 0);
        break;
    }
}

// Needs a loaded texture, as its size is the divisor. In a 256-texel atlas, srcY 8 and srcH 8 give
// t0 = 0.96875 and t1 = 0.9375.
void SpriteQuad::computeTexCoords() {
    const float W = static_cast<float>(texture->width);
    const float H = static_cast<float>(texture->height);
    float s0 = srcX / W;
    float s1 = (srcX + srcW) / W;
    float t0 = 1 - srcY / H;
    float t1 = 1 - (srcY + srcH) / H;
    if (flipX) std::swap(s0, s1);
    if (flipY) std::swap(t0, t1);
    setCorners(texCoords, s0, t0, s1, t0, s0, t1, s1, t1);
}

SpriteQuad createSprite(const ScreenView& view, const AtlasTexture& texture, int width, int height,
                        int srcX, int srcY, int srcW, int srcH) {
    SpriteQuad sprite;
    sprite.width = static_cast<float>(width);
    sprite.height = static_cast<float>(height);
    sprite.srcX = static_cast<float>(srcX);
    sprite.srcY = static_cast<float>(srcY);
    sprite.srcW = static_cast<float>(srcW);
    sprite.srcH = static_cast<float>(srcH);
    // Only addresses are kept, so the texture and the view must outlive the sprite.
    sprite.texture = &texture;
    sprite.colour = &Palette[15];
    sprite.view = &view;
    sprite.computeVertices();
    sprite.computeTexCoords();
    return sprite;
}

void makeGlyphSet(SpriteQuad* glyphs, const ScreenView& view, const AtlasTexture& texture, int size) {
    const unsigned cellW = static_cast<unsigned>(view.sheet.width) * 8 / 256;
    const unsigned cellH = static_cast<unsigned>(view.sheet.height) * 8 / 256;
    for (unsigned n = 0; n < glyphCount; ++n) {
        // Glyph 41 is in column 1 of row 5, so on a 256-texel sheet its cell starts at texel (8,
        // 40).
        glyphs[n] = createSprite(view, texture, size, size, static_cast<int>((n % 8) * cellW),
                                 static_cast<int>((n / 8) * cellH), static_cast<int>(cellW),
                                 static_cast<int>(cellH));
    }
}

float wholeUnitPosition(float position, float viewOffset) {
    return std::trunc(position - viewOffset);
}

void drawGlyph(SpriteQuad& sprite, float x, float y, signed char colour, ViewOffset offset) {
    // Repeated letters in a text share one sprite, so its position is set anew for each draw.
    sprite.x = wholeUnitPosition(x, offset.x);
    sprite.y = wholeUnitPosition(y, offset.y);
    sprite.computeVertices();
    // The index is not checked here; the caller must keep it within 0 to 15.
    sprite.colour = &Palette[colour];
    glVertexPointer(2, GL_FLOAT, 0, sprite.vertices);
    glTexCoordPointer(2, GL_FLOAT, 0, sprite.texCoords);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, sprite.colour->rgba);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}
