#include "launcher/screen_text.h"

#include "draw/text.h"
#include "launcher/launcher_state.h"
#include "launcher/program_objects.h"

namespace {

ScreenPicture picture;
std::optional<sf::Vector2i> pointerNow;

TextTarget screenTarget() {
    const LauncherState& state = launcherState();
    return TextTarget{glyphs16, glyphs24[0].height, &screenView, {state.viewOffsetX, state.viewOffsetY}};
}

}  // namespace

void startPicture(std::optional<sf::Vector2i> pointer) {
    picture.clear();
    pointerNow = pointer;
}

bool drawText(const std::string& text, float column, float row, signed char colour) {
    picture.push_back({text, column, row, colour});
    return pointerNow && pixelOnText(screenTarget(), text, column, row, pointerNow->x, pointerNow->y);
}

const ScreenPicture& composedPicture() {
    return picture;
}

void drawPicture(const ScreenPicture& shown) {
    const TextTarget target = screenTarget();
    for (const PlacedText& item : shown) drawTextGlyphs(target, item.text, item.column, item.row, item.colour);
}
