// Uncompressed true-colour TGA pictures read into 24-bit KIM images.
#pragma once

#include "core/mstream.h"
#include "image/kim.h"

// A 24-bit image (KIM_24BIT), or null when the file cannot be opened, is no
// uncompressed true-colour TGA of 24 or 32 bits per pixel, cannot hold its
// picture, or an allocation fails. Prints nothing.
[[nodiscard]] KimImage *tga_load(const char *path);

// The reading core over an open stream, whose position is the start of the
// file; the stream stays open.
[[nodiscard]] KimImage *tga_read(MemStream *stream);
