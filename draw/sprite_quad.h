// A rectangle of the atlas drawn as one textured, coloured quad: four vertices of a triangle
// strip in client-side arrays, in the corner order top-left, top-right, bottom-left,
// bottom-right. The corner and texture-coordinate arithmetic is kept free of OpenGL calls.
#pragma once

#include "draw/atlas_texture.h"
#include "draw/palette.h"
#include "draw/screen_view.h"

struct SpriteQuad {
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    float x = 0.0f;  // top-left corner in launcher units
    float y = 0.0f;
    float width = 0.0f;  // size in launcher units
    float height = 0.0f;
    float srcX = 0.0f;  // source rectangle in atlas texels, from the image's top-left corner
    float srcY = 0.0f;
    float srcW = 0.0f;
    float srcH = 0.0f;
    const AtlasTexture* texture = nullptr;
    float vertices[8] = {};   // clip-space (x, y) per corner
    float texCoords[8] = {};  // (s, t) per corner
    const PaletteEntry* colour = nullptr;
    const ScreenView* view = nullptr;
    bool flipX = false;
    bool flipY = false;

    // Rewrites vertices from position, size, scale and the view's orientation. An orientation
    // outside 0 to 3 gives a quad of no area.
    void computeVertices();
    // Rewrites texCoords from the source rectangle and the texture's size; t runs 1 - v
    // because the atlas was flipped at upload.
    void computeTexCoords();
};

SpriteQuad createSprite(const ScreenView& view, const AtlasTexture& texture, int width, int height,
                        int srcX, int srcY, int srcW, int srcH);

// Fills glyphs[0..glyphCount-1] with the font's cells, 8 to a row of the atlas, each shown size x size
// units. A cell is 8 texels of the 256-texel sheet the view names.
void makeGlyphSet(SpriteQuad* glyphs, const ScreenView& view, const AtlasTexture& texture, int size);

// A text position less the view offset, truncated toward zero to a whole unit.
float wholeUnitPosition(float position, float viewOffset);

// Draws the sprite with its top-left corner at (x, y), in the coordinates text is laid out in
// (launcher units plus the view offset), in Palette colour 0 to 15. Relies on the frame's
// OpenGL state: client arrays on, atlas bound, blending, identity matrices.
void drawGlyph(SpriteQuad& sprite, float x, float y, signed char colour, ViewOffset offset);
