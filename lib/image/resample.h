// Pictures made to another size, such as the engine's 256 x 256 textures.
#pragma once

#include <cstdint>

#include "image/kim.h"

// The engine's texture side: KOB texture coordinates are texels of a
// 256 x 256 texture, which the rasterizer samples at (u mod 256, v mod 256).
inline constexpr int32_t KIM_TEXTURE_SIDE = 256;

// A new image of width x height with a 24-bit plane, resampled from the
// deepest colour plane of `image` (32, 24, 16 or 8 bits), filtered in linear
// light (the bytes are sRGB). The same size copies the pixels exactly. Null,
// with the KIM module's error, when memory runs out or `image` has no colour
// plane or a size is not positive.
[[nodiscard]] KimImage *kim_resample(const KimImage *image, int32_t width, int32_t height);

// The engine's texture of a picture: resampled to KIM_TEXTURE_SIDE on both
// sides, with its 24-bit plane, a palette and index plane quantized from it
// (what a scene drawn at 8 bits builds its palette from: a texture without
// one would be drawn in the nearest colours of the other textures) and the
// 5-6-5 plane drawn at 16 bits. Null, with the KIM module's error, when memory
// runs out or the picture has no colour plane.
[[nodiscard]] KimImage *kim_make_texture(const KimImage *picture);
