// PCX pictures (version 5, 8-bit samples) read into KIM images.
#pragma once

#include "core/module_error.h"
#include "core/mstream.h"
#include "image/kim.h"

// The PCX module's error code: 0 none, 1 cannot open (the system's reason
// kept), 2 allocation, 3 not a PCX file, 4 a plane count other than 1 to 4,
// 5 text in the module's buffer (a damaged file).
extern int32_t pcx_error;
extern ModuleError pcx_errors;
inline constexpr int32_t PCX_ERR_FORMAT = 3;
inline constexpr int32_t PCX_ERR_PLANES = 4;
inline constexpr int32_t PCX_ERR_TEXT = 5;
// "[PCX] ..." for the current code.
const char *pcx_error_text();

// A paletted image (8-bit palette components, as in the file) for one plane
// and a palette trailer, else a 24-bit image. Prints a trace of the header to
// standard output (and "unsupported mode!\n" on a plane count other than 1
// to 4). Null, with pcx_error set, when the file cannot be opened, is no PCX,
// has an unsupported plane count (PCX_ERR_PLANES: the caller decides what
// follows; the reader never ends the program), cannot hold its picture, or an
// allocation fails.
[[nodiscard]] KimImage *pcx_load(const char *path);

// The reading core over an open stream, from its position (the start of the
// file); the stream stays open. On success its position is left after the
// last byte read, on failure where it was.
[[nodiscard]] KimImage *pcx_read(MemStream *stream);
