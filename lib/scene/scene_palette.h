// One 256-colour palette for a whole scene: the palettes of its texture images
// and the colours of its untextured flat and Gouraud materials, quantized
// together, optionally with a shade table from the ambient to the maximum light.
#pragma once

#include <cstdint>

#include "scene/scene.h"

// Fills `palette` (768 bytes; entry 0 black, entry 255 white, the scene's
// colours in 1 to 254), moves every paletted texture image onto it and gives
// every untextured flat or Gouraud material the palette index of its colour
// (the low byte of palette_index). With `shade_table` (16384 bytes) the palette
// is requantized together with the shade table first, so the indices refer to
// the final palette. A texture image without a palette and index plane takes
// no part and is left as it is. A null palette changes nothing.
// 1, or 0 for a null scene or when memory runs out.
[[nodiscard]] int scene_build_palette(Scene *scene, uint8_t *palette, uint8_t *shade_table);
