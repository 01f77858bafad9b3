// PCX pictures (version 5, 8-bit samples) read into KIM images.
#pragma once

#include "core/mstream.h"
#include "image/kim.h"

// The exit status with which pcx_load ends the program on a plane count other than 1 to 4.
inline constexpr int PCX_EXIT_UNSUPPORTED = 1;

// A paletted image with 6-bit palette components (0 to 63) for one plane and a
// palette trailer, else a 24-bit image. Prints a trace of the header to
// standard output. Null when the file cannot be opened, is no PCX, cannot hold
// its picture, or an allocation fails. On a plane count other than 1 to 4 it
// prints "unsupported mode!\n" and ends the program with PCX_EXIT_UNSUPPORTED.
[[nodiscard]] KimImage *pcx_load(const char *path);

// The reading core over an open stream, whose position is the start of the
// file; the stream stays open. It never ends the program: on an unsupported
// plane count it prints "unsupported mode!\n", sets *unsupported (when not
// null) and returns null.
[[nodiscard]] KimImage *pcx_read(MemStream *stream, bool *unsupported);
