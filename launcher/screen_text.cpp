#include "launcher/screen_text.h"

#include "draw/text.h"
#include "launcher/launcher_state.h"
#include "launcher/program_objects.h"

bool drawText(const std::string& text, float column, float row, signed char colour) {
    const LauncherState& state = launcherState();
    const TextTarget target{glyphs16, glyphs24[0].height, &screenView, {state.viewOffsetX, state.viewOffsetY}};
    return drawText(target, text, column, row, colour);
}
