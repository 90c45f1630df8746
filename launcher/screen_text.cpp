/*
 * Gathers a frame's texts in a list and hit-tests each as it is added; drawing glyphs is a
 * separate pass over a list.
 */
#include "launcher/screen_text.h"

void FrameComposer::start(const TextTarget& target, std::optional<sf::Vector2i> pointer) {
    m_picture.clear();
    m_pointer = pointer;
    m_target = target;
}

bool FrameComposer::drawText(const std::string& text, float column, float row, signed char colour) {
    m_picture.push_back({text, column, row, colour});
    // With no pointer the answer is false, but the text is still added.
    return m_pointer && m_target && pixelOnText(*m_target, text, column, row, m_pointer->x, m_pointer->y);
}

void drawPicture(const TextTarget& target, const ScreenPicture& shown) {
    for (const PlacedText& item : shown) drawTextGlyphs(target, item.text, item.column, item.row, item.colour);
}
