// Saves the 16-bit 5-6-5 screen as a PNG picture of 8-bit RGB.
#pragma once

#include <cstdint>

// The 8-bit red, green and blue of a 5-6-5 pixel: each field's bits are
// repeated into the low bits, so 0 stays 0 and the largest field value
// becomes 255.
struct ScreenRgb8 {
    uint8_t r, g, b;
};
ScreenRgb8 screen_expand_565(uint16_t pixel);

// Writes width x height pixels, row after row, to `path`. Returns 1, or 0
// (and no file) when the file cannot be written.
[[nodiscard]] int screen_save_png(const char *path, const uint16_t *pixels, int32_t width, int32_t height);
