// A picture made into one of the engine's textures.
#pragma once

#include <string>

struct KimImage;

// Reads the picture at `path` (any format picture_read takes), resamples it
// to 256 x 256 texels (a picture of that size keeps its pixels) and gives it
// the 24-bit, 8-bit and 5-6-5 planes (kim_make_texture). Null, with `why`
// saying what went wrong, when it cannot be opened, read or converted. The
// caller frees the image with kim_free.
[[nodiscard]] KimImage *obj_texture_load(const char *path, std::string &why);
