// Textures as the span fillers read them: 256 x 256 texels resampled from a
// KIM image of any size, as scene palette indices (depth 8) and as buffer
// colours (depth 16, red in bits 0-7).
#pragma once

#include <cstdint>
#include <vector>

#include "image/kim.h"

inline constexpr int32_t VIEW_TEXELS = 256 * 256;

struct ViewTexture {
    std::vector<uint8_t> indices;  // scene palette indices (depth 8)
    std::vector<uint32_t> pixels;  // buffer colours (depth 16)
};

// A buffer colour: red in bits 0-7, green 8-15, blue 16-23.
constexpr uint32_t view_rgb(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16; }

// True when the image has a size and a plane that gives colours: 16-bit, a
// palette with indices, 24 or 32 bits.
bool view_image_has_colour(const KimImage *image);
// Fills `t` from such an image by nearest-neighbour sampling: colours from the
// richest plane (16-bit, then palette and indices, then 24 and 32 bits);
// indices from the image's own (which must already refer to `palette`, the
// scene palette of 768 bytes), or else each colour's nearest palette entry.
void view_texture_from_image(const KimImage *image, const uint8_t *palette, ViewTexture &t);
