// Saves the 16-bit 5-6-5 screen as a PNG picture of 8-bit RGB.
#pragma once

#include <cstdint>

#include "render/screen_driver.h"

// Writes width x height pixels, row after row, to `path`. Returns 1, or 0
// (and no file) when the file cannot be written.
[[nodiscard]] int screen_save_png(const char *path, const uint16_t *pixels, int32_t width, int32_t height);
