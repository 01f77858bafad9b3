// PNG pictures read into KIM images, and written from rows, through libpng.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/module_error.h"
#include "core/mstream.h"
#include "image/kim.h"

// The PNG module's error code: 0 none, 1 cannot open (the system's reason
// kept), 2 allocation, 3 not a PNG file, 4 text in the module's buffer
// (libpng's own reason, "IDAT: CRC error", or a size refused).
extern int32_t png_picture_error;
extern ModuleError png_picture_errors;
inline constexpr int32_t PNG_PICTURE_ERR_FORMAT = 3;
inline constexpr int32_t PNG_PICTURE_ERR_TEXT = 4;
// "[PNG] ..." for the current code.
const char *png_picture_error_text();

// Reads a PNG file from the stream's position, any colour type, bit depth and
// interlacing. Palette pictures give a paletted image (KIM_8BIT | KIM_PALSET,
// transparency ignored); all others a 24-bit image: grey spread to red, green
// and blue, alpha dropped, 16-bit samples scaled to 8 bits with rounding. The
// stream stays open; on success its position is left after the last byte
// libpng read, on failure where it was. Null with png_picture_error set on failure.
// Nothing is printed: libpng's errors and warnings come back as the reason or
// are dropped.
[[nodiscard]] KimImage *png_picture_read(MemStream *stream);

// A picture to be written as PNG, handed over one row at a time so that no
// second copy of it is held.
enum class PngFormat : uint8_t {
    Indexed,  // one palette index per pixel, with a 256-entry palette
    Rgb,      // red, green, blue per pixel, 8 bits each
    Grey16,   // one 16-bit grey sample per pixel, high byte first
};
struct PngRows {
    int32_t width = 0;
    int32_t height = 0;
    PngFormat format = PngFormat::Rgb;
    const uint8_t *palette = nullptr;  // Indexed: 768 bytes, red, green, blue per entry
    // Writes row y (0 is the top) into `out`: width bytes, width x 3 bytes or
    // width x 2 bytes by the format.
    void (*fill_row)(const void *source, int32_t y, uint8_t *out) = nullptr;
    const void *source = nullptr;  // handed to fill_row
};

// Writes the picture as a PNG file, not interlaced, whole or not at all
// (file_output: a file there is replaced only once every write and the close
// succeeded; a device is written in place). Returns 1, or 0 with errno
// holding the reason (EINVAL for a picture without rows or a size below 1,
// ENOMEM when libpng or a buffer cannot be had, else the system's reason for
// the failed write); the old file then stays as it was and nothing is left
// beside it. Prints nothing.
[[nodiscard]] int png_save(const char *path, const PngRows &rows);
// The same PNG stream written to an open stream at its position (a memory
// stream, for a picture embedded in another file). 1, or 0 with errno set.
[[nodiscard]] int png_write_stream(std::FILE *file, const PngRows &rows);
