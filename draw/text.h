// Bitmap text in 16 x 16-unit character cells, and the hit test that turns a drawn text into
// a button. The layout and the hit arithmetic are pure so that they can be checked without a
// window; drawTextGlyphs and pixelOnText join them to the glyph sets and the window.
#pragma once

#include "draw/glyphs.h"
#include "draw/screen_view.h"

#include <cmath>
#include <string>

struct SpriteQuad;

constexpr float textCellUnits = 16.0f;

// The glyph cell a byte draws, or -1 for a byte that draws nothing. Lower case shares the
// capitals' cells; '!', '?' and the circled sign are in the atlas but never drawn as text.
// '/' and ':' draw the cells after the circled sign (the progress lines' units and times).
int glyphForByte(char byte);

// Where the pen stands: startX is the first cell's x, truncated toward zero to a whole unit,
// that every '#' line break returns to.
struct TextPen {
    float startX;
    float x;
    float y;
};

// Walks text from (column, row) cells plus the view offsets, calling
// onGlyph(glyphIndex, x, y) for each glyph before the pen moves past it. Returns the pen after
// the last byte. Carriage return and line feed neither draw nor move; '#' is the only break.
template <class OnGlyph>
TextPen layOutText(const std::string& text, float column, float row, float offsetX, float offsetY,
                   OnGlyph&& onGlyph);

// Whether a point in launcher units (plus offsets) lies on the last line of a laid-out text:
// startX <= mx < x and y <= my < y + hitHeight. Left and top edges are inside.
bool insideTextBox(const TextPen& pen, float mx, float my, float hitHeight);

struct UnitPoint {
    int x;
    int y;
};

// Window pixels to launcher units, truncated toward zero, for a window of the given size.
UnitPoint pixelsToUnits(int px, int py, float widthUnits, float heightUnits, unsigned windowWidth,
                        unsigned windowHeight);
// The same for a view and the window it is shown in, at the window's current size.
UnitPoint pixelsToUnits(int px, int py, const ScreenView& view);

// What text is drawn with: a glyph set of glyphCount sprites, the height of a text's hit box,
// the view (whose window gives the pointer) and the view offset.
struct TextTarget {
    SpriteQuad* glyphs;
    float hitHeight;
    const ScreenView* view;
    ViewOffset offset;
};

// Text as two halves, so that a caller can test every frame and draw only when the picture
// changes: the glyphs alone, in Palette colour 0 to 15, and the hit test alone, whether window
// pixel (px, py) lies on the text's last line, nothing drawn. Mouse buttons are not looked at.
void drawTextGlyphs(const TextTarget& target, const std::string& text, float column, float row,
                    signed char colour);
bool pixelOnText(const TextTarget& target, const std::string& text, float column, float row, int px, int py);

template <class OnGlyph>
TextPen layOutText(const std::string& text, float column, float row, float offsetX, float offsetY,
                   OnGlyph&& onGlyph) {
    TextPen pen;
    pen.x = column * textCellUnits + offsetX;
    pen.y = row * textCellUnits + offsetY;
    pen.startX = std::trunc(pen.x);
    for (char byte : text) {
        if (byte == '\r' || byte == '\n') continue;
        if (byte == '#') {
            pen.x = pen.startX;
            pen.y += textCellUnits;
            continue;
        }
        int glyph = glyphForByte(byte);
        if (glyph >= 0) onGlyph(glyph, pen.x, pen.y);
        pen.x += textCellUnits;
    }
    return pen;
}
