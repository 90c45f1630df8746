// The font's glyph cells in the atlas: how many there are and the cells of the signs that text
// and the progress lines name. The sprites that show them and the text that lays them out both
// count on these numbers.
#pragma once

constexpr int glyphCount = 42;
constexpr int fullStopGlyph = 36;
constexpr int slashGlyph = 40;
constexpr int colonGlyph = 41;
