// Pixel format conversions.
//
// The plane makers test their sources in a fixed order, paletted first: an
// image that holds a palette and a 24-bit plane gets its 16- and 32-bit planes
// from the palette. For the palette the 24-bit plane is preferred over the
// 32-bit plane, and a 16-bit plane suppresses quantization altogether (the
// palette and index plane stay zero), as images have always been converted.
// A plane pointer whose flag is clear may still hold a plane that a strip left
// behind; a maker replaces it.
#include "image/pixel_convert.h"

#include <cstring>

#include "core/memory.h"
#include "image/quantize.h"

void kim_plane_rgb(const KimImage &image, uint32_t plane, int64_t first, int64_t n, uint8_t *rgb) {
    if (plane == KIM_24BIT) {
        if (n > 0) std::memcpy(rgb, image.pixels24 + first * 3, static_cast<std::size_t>(n) * 3);
        return;
    }
    for (int64_t i = first; i < first + n; ++i, rgb += 3) {
        switch (plane) {
            case KIM_32BIT:
                std::memcpy(rgb, image.pixels32 + i * 4, 3);
                break;
            case KIM_16BIT: {
                const unsigned p = image.pixels16[i];
                rgb[0] = widen5(p >> 11);
                rgb[1] = widen6(p >> 5);
                rgb[2] = widen5(p);
                break;
            }
            default:
                std::memcpy(rgb, image.palette + image.indices[i] * 3, 3);
                break;
        }
    }
}

void pal_to_565(const uint8_t *palette, const uint8_t *indices, uint16_t *destination, int32_t n) {
    if (n <= 0) return;
    uint16_t colours[256];
    for (int e = 0; e < 256; ++e) colours[e] = rgb565(palette[e * 3], palette[e * 3 + 1], palette[e * 3 + 2]);
    for (int32_t i = 0; i < n; ++i) destination[i] = colours[indices[i]];
}

void rgb_to_565(const uint8_t *pixels, uint16_t *destination, int32_t n) {
    for (int32_t i = 0; i < n; ++i, pixels += 3) destination[i] = rgb565(pixels[0], pixels[1], pixels[2]);
}

void pal_to_rgbx(const uint8_t *palette, const uint8_t *indices, uint8_t *destination, int32_t n) {
    for (int32_t i = 0; i < n; ++i, destination += 4) {
        const uint8_t *entry = palette + indices[i] * 3;
        destination[0] = entry[0];
        destination[1] = entry[1];
        destination[2] = entry[2];
        destination[3] = 0;
    }
}

void rgb_to_rgbx(const uint8_t *pixels, uint8_t *destination, int32_t n) {
    for (int32_t i = 0; i < n; ++i, pixels += 3, destination += 4) {
        destination[0] = pixels[0];
        destination[1] = pixels[1];
        destination[2] = pixels[2];
        destination[3] = 0;
    }
}

namespace {

// The image's pixel count, or -1 for sizes that no plane could have.
int64_t pixel_count(const KimImage *image) {
    if (image->width < 0 || image->height < 0) return -1;
    const int64_t n = static_cast<int64_t>(image->width) * image->height;
    return n <= INT32_MAX ? n : -1;
}

bool has_palette(const KimImage *image) {
    return (image->flags & KIM_8BIT) && image->palette != nullptr && image->indices != nullptr;
}
bool has_24(const KimImage *image) { return (image->flags & KIM_24BIT) && image->pixels24 != nullptr; }
bool has_32(const KimImage *image) { return (image->flags & KIM_32BIT) && image->pixels32 != nullptr; }

// Replaces whatever `plane` held by a new zero-filled plane of `count` values.
template <class T>
bool new_plane(T *&plane, int64_t count) {
    memory_free(plane);
    plane = memory_new_array<T>(count);
    return plane != nullptr;
}

}  // namespace

namespace {

// Adds the plane of `flag` from the palette, else from the 24-bit plane. With
// neither, the new zero-filled plane stays attached and the flags stay as they were.
template <class T>
int make_plane(KimImage *image, uint32_t flag, T *KimImage::*plane, int64_t per_pixel,
               void (*from_palette)(const uint8_t *, const uint8_t *, T *, int32_t),
               void (*from_rgb)(const uint8_t *, T *, int32_t)) {
    if (image->flags & flag) return 1;
    const int64_t n = pixel_count(image);
    if (n < 0 || !new_plane(image->*plane, n * per_pixel)) return 0;
    const auto count = static_cast<int32_t>(n);
    if (has_palette(image)) {
        from_palette(image->palette, image->indices, image->*plane, count);
    } else if (has_24(image)) {
        from_rgb(image->pixels24, image->*plane, count);
    } else {
        return 0;
    }
    image->flags |= flag;
    return 1;
}

}  // namespace

int kim_make_32(KimImage *image) {
    return make_plane(image, KIM_32BIT, &KimImage::pixels32, 4, pal_to_rgbx, rgb_to_rgbx);
}

int kim_make_16(KimImage *image) {
    return make_plane(image, KIM_16BIT, &KimImage::pixels16, 1, pal_to_565, rgb_to_565);
}

int kim_make_8(KimImage *image) {
    if (image->flags & KIM_8BIT) return 1;
    const int64_t n = pixel_count(image);
    if (n < 0 || !new_plane(image->palette, 768)) return 0;
    if (!new_plane(image->indices, n)) {
        memory_free(image->palette);
        image->palette = nullptr;
        return 0;
    }
    const auto count = static_cast<int32_t>(n);
    int quantized = 1;
    if (image->flags & KIM_16BIT) {
        // nothing is quantized: the palette and index plane stay zero
    } else if (has_24(image)) {
        quantized = quantize_rgb24(image->palette, image->pixels24, image->indices, count);
    } else if (has_32(image)) {
        quantized = quantize_rgbx32(image->palette, image->pixels32, image->indices, count);
    }
    if (!quantized) {
        // A half-written palette would pass for a picture: drop both planes.
        memory_free(image->palette);
        memory_free(image->indices);
        image->palette = nullptr;
        image->indices = nullptr;
        return 0;
    }
    image->flags |= KIM_8BIT | KIM_PALSET;
    return 1;
}
