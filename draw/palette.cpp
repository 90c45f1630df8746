/*
 * Expands a constant table of 16 RGB colours into the per-vertex arrays that quads hand to OpenGL.
 */
#include "draw/palette.h"

PaletteEntry Palette[paletteSize];

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

constexpr Rgb paletteColours[paletteSize] = {
    {0, 0, 0},       {128, 0, 0},     {255, 0, 0},     {255, 0, 255},
    {255, 255, 192}, {0, 128, 0},     {0, 255, 0},     {0, 255, 255},
    {0, 0, 128},     {128, 0, 255},   {0, 0, 255},     {192, 192, 192},
    {128, 128, 128}, {255, 128, 0},   {255, 255, 0},   {255, 255, 255},
};

}  // namespace

void initPalette() {
    for (int i = 0; i < paletteSize; ++i) {
        for (int vertex = 0; vertex < 4; ++vertex) {
            // Four bytes per vertex: vertex 2 of an entry starts at byte 8.
            std::uint8_t* out = Palette[i].rgba + 4 * vertex;
            out[0] = paletteColours[i].r;
            out[1] = paletteColours[i].g;
            out[2] = paletteColours[i].b;
            // Fully opaque, so any transparency comes from the texture.
            out[3] = 255;
        }
    }
}
