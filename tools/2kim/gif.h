// GIF pictures (87a and 89a alike) read into paletted KIM images.
#pragma once

#include "core/mstream.h"
#include "image/kim.h"

// A paletted image (KIM_8BIT | KIM_PALSET, 8-bit palette components) of the
// file's last picture; a file without a picture gives an image of width 0,
// height 0 and flags 0. Null when the file cannot be opened, is no GIF, is
// damaged beyond reading, or an allocation fails. Prints nothing.
[[nodiscard]] KimImage *gif_load(const char *path);

// The reading core over an open stream, from its position; the stream stays
// open and its position is left after the last byte read.
[[nodiscard]] KimImage *gif_read(MemStream *stream);
