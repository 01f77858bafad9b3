// TGA pictures (colour-mapped, true colour and grey, plain or run-length
// encoded) read into KIM images.
#pragma once

#include "core/module_error.h"
#include "core/mstream.h"
#include "image/kim.h"

// The TGA module's error code: 0 none, 1 cannot open (the system's reason
// kept), 2 allocation, 3 not a TGA file, 4 text in the module's buffer (a
// damaged or unsupported file).
extern int32_t tga_error;
extern ModuleError tga_errors;
inline constexpr int32_t TGA_ERR_FORMAT = 3;
inline constexpr int32_t TGA_ERR_TEXT = 4;
// "[TGA] ..." for the current code.
const char *tga_error_text();

// A paletted image (KIM_8BIT | KIM_PALSET, 8-bit components) for a
// colour-mapped picture, else a 24-bit image (KIM_24BIT). Null, with
// tga_error set, when the file cannot be opened, is no TGA, has a depth or
// map it cannot read, cannot hold its picture, or an allocation fails.
// Prints nothing.
[[nodiscard]] KimImage *tga_load(const char *path);

// The reading core over an open stream, whose position is the start of the
// file; the stream stays open. On success its position is left after the last
// byte read, on failure where it was.
[[nodiscard]] KimImage *tga_read(MemStream *stream);
