// TIFF pictures read into KIM images through libtiff.
#pragma once

#include <cstdint>

#include "core/module_error.h"
#include "core/mstream.h"
#include "image/kim.h"

// The TIFF module's error code: 0 none, 1 cannot open (the system's reason
// kept), 2 allocation, 3 not a TIFF file, 4 text in the module's buffer
// (libtiff's first error, or a size refused).
extern int32_t tiff_picture_error;
extern ModuleError tiff_picture_errors;
inline constexpr int32_t TIFF_PICTURE_ERR_FORMAT = 3;
inline constexpr int32_t TIFF_PICTURE_ERR_TEXT = 4;
// "[TIFF] ..." for the current code.
const char *tiff_picture_error_text();

// Reads the first picture of a TIFF file from the stream's position, in any
// compression and layout libtiff reads, through libtiff's RGBA reader
// (oriented with the top-left pixel first), into a 24-bit image; alpha is
// dropped (that reader has multiplied unassociated alpha into the colour, so
// such pictures come out as if laid over black). The stream stays open; on success its position is left at the end
// of its bytes (a TIFF's parts may lie anywhere in it), on failure where it
// was. Null with tiff_picture_error set on failure. Prints nothing: libtiff's errors
// come back as the reason and its warnings are dropped.
[[nodiscard]] KimImage *tiff_picture_read(MemStream *stream);
