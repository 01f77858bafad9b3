// Saves the 16-bit 5-6-5 screen as a PNG picture of 8-bit RGB.
#pragma once

#include <cstdint>

#include "render/screen_driver.h"

// Writes width x height pixels, row after row, to `path`, whole or not at
// all (file_output: a file there is replaced only once every write and the
// close succeeded; a device is written in place). Returns 1, or 0 with errno
// holding the system's reason when the file cannot be written whole; the old
// file then stays as it was and nothing is left beside it.
[[nodiscard]] int screen_save_png(const char *path, const uint16_t *pixels, int32_t width, int32_t height);
