// Pixel format conversions: plain pixel-array conversions, and the plane
// makers that add a missing plane to a KimImage from a plane it already has.
#pragma once

#include <cstdint>

#include "image/kim.h"

// The 5-6-5 value of a colour: the low 3, 2 and 3 bits of red, green and blue
// are dropped (red in bits 15..11, green in 10..5, blue in 4..0).
constexpr uint16_t rgb565(uint8_t red, uint8_t green, uint8_t blue) {
    return static_cast<uint16_t>((red >> 3) << 11 | (green >> 2) << 5 | blue >> 3);
}

// A 5- or 6-bit component widened to 8 bits, its top bits repeated in the
// low ones, so 0 stays 0 and the largest value becomes 255.
constexpr uint8_t widen5(unsigned v) { return static_cast<uint8_t>((v & 31) << 3 | (v & 31) >> 2); }
constexpr uint8_t widen6(unsigned v) { return static_cast<uint8_t>((v & 63) << 2 | (v & 63) >> 4); }

// Pixels first .. first + n - 1 of one colour plane of `image` (KIM_32BIT,
// KIM_24BIT, KIM_16BIT widened, or KIM_8BIT through the palette) as 8-bit
// red, green, blue into `rgb` (n * 3 bytes). The caller has checked that the
// plane, and for 8 bits the palette, is there and holds those pixels.
void kim_plane_rgb(const KimImage &image, uint32_t plane, int64_t first, int64_t n, uint8_t *rgb);

// Each converts pixels 0 .. n - 1 in order; n <= 0 converts nothing. The
// palette is 768 bytes (red, green, blue); 4-byte pixels get a fourth byte of 0.
void pal_to_565(const uint8_t *palette, const uint8_t *indices, uint16_t *destination, int32_t n);
void rgb_to_565(const uint8_t *pixels, uint16_t *destination, int32_t n);
void pal_to_rgbx(const uint8_t *palette, const uint8_t *indices, uint8_t *destination, int32_t n);
void rgb_to_rgbx(const uint8_t *pixels, uint8_t *destination, int32_t n);

// Each returns 1 when the image holds the plane afterwards, 0 otherwise; a
// failure leaves the flags as they were.
// 32-bit plane from the palette, else from the 24-bit plane.
[[nodiscard]] int kim_make_32(KimImage *image);
// 16-bit plane from the palette, else from the 24-bit plane (never from 32 bits).
[[nodiscard]] int kim_make_16(KimImage *image);
// Palette and index plane quantized from the 24-bit plane, else from the
// 32-bit plane, into at most 254 colours from entry 0. An image that holds a
// 16-bit plane, or no colour plane, gets an all-zero palette and index plane.
// Fails (0, no new plane) when memory runs out, the quantizer's included.
[[nodiscard]] int kim_make_8(KimImage *image);
