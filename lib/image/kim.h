// The engine's picture: up to four colour planes holding the same picture in
// different pixel formats, plus a depth plane. KIM is its file format (header
// big-endian, planes in a fixed order).
#pragma once

#include <cstdint>

#include "core/mstream.h"

inline constexpr uint32_t KIM_8BIT = 0x01;
inline constexpr uint32_t KIM_24BIT = 0x02;
inline constexpr uint32_t KIM_32BIT = 0x04;
inline constexpr uint32_t KIM_PALSET = 0x08;
inline constexpr uint32_t KIM_ZBUFFER = 0x10;
inline constexpr uint32_t KIM_YTABLE = 0x20;
inline constexpr uint32_t KIM_16BIT = 0x40;

inline constexpr uint32_t KIM_MAGIC = 0x4B494D00;
inline constexpr int KIM_VERSION = 288;

struct KimImage {
    int32_t width;
    int32_t height;
    uint32_t flags;      // tests and changes use the low byte only
    uint8_t *palette;    // 768 bytes
    uint8_t *indices;    // width * height
    uint16_t *pixels16;  // 5-6-5
    uint8_t *pixels24;   // red, green, blue
    uint8_t *pixels32;   // red, green, blue, 0
    uint32_t *zbuffer;
};

[[nodiscard]] KimImage *kim_load(const char *path);
// The reading core over an open stream (the stream stays open).
[[nodiscard]] KimImage *kim_read(MemStream *stream);
[[nodiscard]] int kim_save(const char *path, const KimImage *image);
[[nodiscard]] KimImage *kim_create_8(const uint32_t *zbuffer, const uint8_t *palette, const uint8_t *indices,
                                     int32_t width, int32_t height);
[[nodiscard]] KimImage *kim_create_16(const uint32_t *zbuffer, const uint16_t *pixels, int32_t width, int32_t height);
[[nodiscard]] KimImage *kim_create_24(const uint32_t *zbuffer, const uint8_t *pixels, int32_t width, int32_t height);
[[nodiscard]] KimImage *kim_create_32(const uint32_t *zbuffer, const uint8_t *pixels, int32_t width, int32_t height);
void kim_free(KimImage *image);
