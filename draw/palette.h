// The launcher's 16 colours. Each entry holds its colour once per quad vertex, as R, G, B, A
// bytes, so that one entry is the whole colour array of one quad for OpenGL.
#pragma once

#include <cstdint>

struct PaletteEntry {
    std::uint8_t rgba[4 * 4];
};

constexpr int paletteSize = 16;

// Filled by initPalette(); all zero before.
extern PaletteEntry Palette[paletteSize];

// Fills Palette. Called once at start-up, before anything is drawn.
void initPalette();
