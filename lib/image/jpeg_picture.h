// JPEG pictures read into KIM images through libjpeg-turbo.
#pragma once

#include <cstdint>

#include "core/module_error.h"
#include "core/mstream.h"
#include "image/kim.h"

// The JPEG module's error code: 0 none, 1 cannot open (the system's reason
// kept), 2 allocation, 3 not a JPEG file, 4 text in the module's buffer (the
// library's reason, or a size refused).
extern int32_t jpeg_picture_error;
extern ModuleError jpeg_picture_errors;
inline constexpr int32_t JPEG_PICTURE_ERR_FORMAT = 3;
inline constexpr int32_t JPEG_PICTURE_ERR_TEXT = 4;
// "[JPEG] ..." for the current code.
const char *jpeg_picture_error_text();

// Reads a JPEG file (baseline or progressive; grey, YCbCr, Adobe CMYK or
// YCCK) from the stream's position into a 24-bit image, with the library's
// default decode (accurate integer transform, smooth upsampling). The stream
// stays open; on success its position is left at the end of its bytes (the
// library takes the whole rest), on failure where it was. Null with
// jpeg_picture_error set on failure. Prints nothing.
[[nodiscard]] KimImage *jpeg_picture_read(MemStream *stream);
