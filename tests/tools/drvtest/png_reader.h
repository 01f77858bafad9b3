// Reads a PNG picture back as 8-bit RGB, for checking what drvtest saved.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/x_session.h"

// An unreadable or damaged file yields the default Picture: width, height and pixels are filled in
// only after the whole image has been decoded. The row stride of 0 asks libpng for tightly packed
// rows.
inline Picture read_png(const std::string &path) {
    Picture p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return p;
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    p.rgb = std::move(rgb);
    return p;
}

// The xor comes before the multiplication, which wraps modulo 2^64; the order of the bytes counts.
inline uint64_t fnv1a(const std::vector<uint8_t> &bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
}
