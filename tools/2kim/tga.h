// Uncompressed true-colour TGA pictures read into 24-bit KIM images.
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

// A 24-bit image (KIM_24BIT), or null, with tga_error set, when the file
// cannot be opened, is no uncompressed true-colour TGA of 24 or 32 bits per
// pixel, cannot hold its picture, or an allocation fails. Prints nothing.
[[nodiscard]] KimImage *tga_load(const char *path);

// The reading core over an open stream, whose position is the start of the
// file; the stream stays open. On success its position is left after the last
// byte read, on failure where it was.
[[nodiscard]] KimImage *tga_read(MemStream *stream);
