// Colour quantization and palette matching over 768-byte palettes (256
// entries of red, green, blue). Colours passed as one 32-bit value are red in
// bits 0-7, green in bits 8-15 and blue in bits 16-23.
#pragma once

#include <cstdint>

// A palette of at most 254 colours from entry 0 for n pixels of 3 bytes (or
// 4 bytes, the fourth ignored), and each pixel's entry in indices[k]. Entries
// after the last colour are not written. 0 when memory runs out.
[[nodiscard]] int quantize_rgb24(uint8_t *palette, const uint8_t *pixels, uint8_t *indices, int32_t n);
[[nodiscard]] int quantize_rgbx32(uint8_t *palette, const uint8_t *pixels, uint8_t *indices, int32_t n);
// At most 254 colours for n colours of 3 bytes, written from entry 1; entry 0,
// entry 255 and the entries after the last colour are not touched.
[[nodiscard]] int palette_from_colours(uint8_t *palette, const uint8_t *colours, int32_t n);
// The entry from 1 to 254 whose largest channel difference to the colour is
// smallest; ties go to the lowest entry. Entries 0 and 255 are never chosen.
int palette_nearest(const uint8_t *palette, uint32_t colour);
// Moves a paletted picture onto `palette`: every index is replaced by the
// nearest entry of its colour, and the picture's palette becomes a copy of `palette`.
void palette_remap(const uint8_t *palette, uint8_t *picture_palette, uint8_t *indices, int32_t width, int32_t height);
