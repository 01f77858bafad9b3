// PNM pictures (PBM, PGM, PPM: P1 to P6, plain and raw) read into KIM images.
#pragma once

#include <cstdint>

#include "core/module_error.h"
#include "core/mstream.h"
#include "image/kim.h"

// The PNM module's error code: 0 none, 1 cannot open (the system's reason
// kept), 2 allocation, 3 not a PNM file, 4 text in the module's buffer (a
// damaged file).
extern int32_t pnm_error;
extern ModuleError pnm_errors;
inline constexpr int32_t PNM_ERR_FORMAT = 3;
inline constexpr int32_t PNM_ERR_TEXT = 4;
// "[PNM] ..." for the current code.
const char *pnm_error_text();

// Reads the first picture of a PNM file from the stream's position: a bitmap
// (P1, P4) gives a paletted image whose entry 0 is white and 1 black; a grey
// map (P2, P5) or pixel map (P3, P6) a 24-bit image, grey spread to red,
// green and blue, samples scaled to 0..255 with rounding. The stream stays
// open; on success its position is left after the last byte read, on failure
// where it was. Null with pnm_error set on failure. Prints nothing.
[[nodiscard]] KimImage *pnm_read(MemStream *stream);
