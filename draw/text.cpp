/*
 * Maps bytes to glyph cells and pointer pixels to launcher units, and joins both to the shared
 * text layout. Drawing and hit testing walk the text with the same layOutText call, so a text's
 * hit box follows what is drawn.
 */
#include "draw/text.h"

#include "draw/sprite_quad.h"

#include <SFML/Window/Window.hpp>

int glyphForByte(char byte) {
    if (byte >= '0' && byte <= '9') return byte - '0';
    // Letters follow the ten digits: 'C' and 'c' both give 12, and 'Z' gives 35, just below the
    // full stop's cell.
    if (byte >= 'A' && byte <= 'Z') return 10 + (byte - 'A');
    if (byte >= 'a' && byte <= 'z') return 10 + (byte - 'a');
    if (byte == '.') return fullStopGlyph;
    if (byte == '/') return slashGlyph;
    if (byte == ':') return colonGlyph;
    return -1;
}

bool insideTextBox(const TextPen& pen, float mx, float my, float hitHeight) {
    // After a final '#' the pen's x equals startX, so no point is inside.
    return pen.startX <= mx && mx < pen.x && pen.y <= my && my < pen.y + hitHeight;
}

UnitPoint pixelsToUnits(int px, int py, float widthUnits, float heightUnits, unsigned windowWidth,
                        unsigned windowHeight) {
    // A window of no size (not open) maps everything to the origin instead of dividing by 0.
    if (windowWidth == 0 || windowHeight == 0) return {0, 0};
    // In a window 720 pixels wide the factor is 0.5, so pixel 101 becomes unit 50.
    const float fx = widthUnits / static_cast<float>(windowWidth);
    const float fy = heightUnits / static_cast<float>(windowHeight);
    return {static_cast<int>(static_cast<float>(px) * fx), static_cast<int>(static_cast<float>(py) * fy)};
}

UnitPoint pixelsToUnits(int px, int py, const ScreenView& view) {
    // Without a window the size is 0 by 0, which gives the origin.
    sf::Vector2u size = view.window ? view.window->getSize() : sf::Vector2u();
    return pixelsToUnits(px, py, view.widthUnits, view.heightUnits, size.x, size.y);
}

void drawTextGlyphs(const TextTarget& target, const std::string& text, float column, float row,
                    signed char colour) {
    layOutText(text, column, row, target.offset.x, target.offset.y, [&target, colour](int glyph, float x, float y) {
        drawGlyph(target.glyphs[glyph], x, y, colour, target.offset);
    });
}

bool pixelOnText(const TextTarget& target, const std::string& text, float column, float row, int px, int py) {
    // The callback does nothing; only the final pen position is wanted.
    const TextPen pen = layOutText(text, column, row, target.offset.x, target.offset.y, [](int, float, float) {});
    const UnitPoint unit = pixelsToUnits(px, py, *target.view);
    // The pen includes the view offset, so the pointer must have it added too.
    return insideTextBox(pen, static_cast<float>(unit.x) + target.offset.x,
                         static_cast<float>(unit.y) + target.offset.y, target.hitHeight);
}
