// PNG pictures read into KIM images through libpng.
#pragma once

#include <cstdint>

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
