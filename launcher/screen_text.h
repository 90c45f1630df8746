// Text on the launcher's screens: the drawing layer's bitmap text with the launcher's glyph
// sets, view and view offset.
#pragma once

#include <string>

// Draws text at (column, row) in Palette colour 0 to 15 with glyphs16 and tells whether the
// pointer lies on its last line (the box is as high as a glyphs24 glyph).
bool drawText(const std::string& text, float column, float row, signed char colour);
