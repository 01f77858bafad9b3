// GIF pictures (87a and 89a alike) read into paletted KIM images.
#pragma once

#include "core/module_error.h"
#include "core/mstream.h"
#include "image/kim.h"

// The GIF module's error code: 0 none, 1 cannot open (the system's reason
// kept), 2 allocation, 3 not a GIF file, 4 text in the module's buffer (a
// damaged file).
extern int32_t gif_error;
extern ModuleError gif_errors;
inline constexpr int32_t GIF_ERR_FORMAT = 3;
inline constexpr int32_t GIF_ERR_TEXT = 4;
// "[GIF] ..." for the current code.
const char *gif_error_text();

// A paletted image (KIM_8BIT | KIM_PALSET, 8-bit palette components) of the
// file's last picture; a file without a picture gives an image of width 0,
// height 0 and flags 0. Null, with gif_error set, when the file cannot be
// opened, is no GIF, is damaged beyond reading, or an allocation fails.
// Prints nothing.
[[nodiscard]] KimImage *gif_load(const char *path);

// The reading core over an open stream, from its position; the stream stays
// open. On success its position is left after the last byte read, on failure
// where it was.
[[nodiscard]] KimImage *gif_read(MemStream *stream);
