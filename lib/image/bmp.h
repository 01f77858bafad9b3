// BMP pictures (Windows 3 and later headers, the 12-byte OS/2 header) read
// into KIM images.
#pragma once

#include <cstdint>

#include "core/module_error.h"
#include "core/mstream.h"
#include "image/kim.h"

// The BMP module's error code: 0 none, 1 cannot open (the system's reason
// kept), 2 allocation, 3 not a BMP file, 4 text in the module's buffer (a
// damaged file or one of a kind not read, such as "2 bits per pixel not
// supported").
extern int32_t bmp_error;
extern ModuleError bmp_errors;
inline constexpr int32_t BMP_ERR_FORMAT = 3;
inline constexpr int32_t BMP_ERR_TEXT = 4;
// "[BMP] ..." for the current code.
const char *bmp_error_text();

// Reads a BMP file from the stream's position (the start of the file): 1, 4
// and 8 bits per pixel (plain, RLE8, RLE4) give a paletted image
// (KIM_8BIT | KIM_PALSET, 8-bit components); 16, 24 and 32 bits (plain or bit
// fields) a 24-bit image. The stream stays open; on success its position is
// left after the last byte read, on failure where it was. Null with bmp_error
// set on failure. Prints nothing.
[[nodiscard]] KimImage *bmp_read(MemStream *stream);
