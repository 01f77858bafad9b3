// KIM images.
//
// File: an 18-byte big-endian header (magic "KIM\0", version 288, width,
// height, the whole flags word), then the planes whose flags are set, back to
// back in this fixed order, which is not the order of the flag bits:
//   KIM_8BIT     768-byte palette, then width*height indices
//   KIM_16BIT    width*height 5-6-5 pixels, low byte first
//   KIM_24BIT    width*height*3 bytes
//   KIM_32BIT    width*height*4 bytes
//   KIM_ZBUFFER  width*height 32-bit depth values, big-endian
// Flag bits without a plane (KIM_PALSET, KIM_YTABLE, 0x80 and up) are kept in
// the word and add no bytes.
//
// A file shorter than its planes is read as far as its data goes, in whole
// pixels; the rest of the planes stays zero. Sizes are refused when negative
// or when a plane would not fit the 32-bit byte counters.
#include "image/kim.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/byte_view.h"
#include "core/file_io.h"
#include "core/memory.h"

namespace {

constexpr uint32_t HEADER_SIZE = 18;
constexpr uint32_t PALETTE_SIZE = 768;

// Pixels of a width x height plane; -1 for negative sizes and for planes that
// no 32-bit byte counter could hold.
int64_t plane_pixels(int32_t width, int32_t height) {
    if (width < 0 || height < 0) return -1;
    const int64_t pixels = static_cast<int64_t>(width) * height;  // at most 2^62, no overflow
    if (pixels > INT32_MAX) return -1;
    return pixels;
}

// A zero-filled plane of `count` elements of T, or null when its byte size
// would pass the 32-bit counters (checked by division, so nothing overflows)
// or the allocation fails.
template <class T>
T *alloc_plane(int64_t count) {
    if (count < 0 || count > INT32_MAX / static_cast<int64_t>(sizeof(T))) return nullptr;
    return memory_new_array<T>(count);
}

template <class T>
T *copy_plane(const T *source, int64_t count) {
    T *plane = alloc_plane<T>(count);
    if (plane != nullptr && count > 0) std::memcpy(plane, source, static_cast<std::size_t>(count) * sizeof(T));
    return plane;
}

// A record without planes; null when the size is refused or the allocation fails.
KimImage *new_record(int32_t width, int32_t height, uint32_t flags) {
    if (plane_pixels(width, height) < 0) return nullptr;
    KimImage *image = memory_new<KimImage>();
    if (image == nullptr) return nullptr;
    image->width = width;
    image->height = height;
    image->flags = flags;
    return image;
}

// The shared part of the four constructors: the record and the optional
// depth plane. Null when the size is refused or an allocation fails.
using ImagePtr = Owned<KimImage, kim_free>;

ImagePtr new_image(const uint32_t *zbuffer, int32_t width, int32_t height, uint32_t flags) {
    ImagePtr image(new_record(width, height, flags));
    if (image == nullptr || zbuffer == nullptr) return image;
    image->zbuffer = copy_plane(zbuffer, plane_pixels(width, height));
    if (image->zbuffer == nullptr) return nullptr;
    image->flags |= KIM_ZBUFFER;
    return image;
}

// Reads a raw plane of `bytes` bytes as far as the data goes, whole pixels only.
void read_raw(ByteView &in, uint8_t *plane, uint64_t bytes, uint32_t pixel_size) {
    const std::size_t left = in.left();
    in.bytes(plane, bytes <= left ? static_cast<std::size_t>(bytes) : left - left % pixel_size);
}

// Reads `count` values of `width` bytes with the view's reader Get as far as the data goes.
template <auto Get, class T>
void read_values(ByteView &in, T *plane, uint64_t count, uint32_t width) {
    const uint64_t n = count <= in.left() / width ? count : in.left() / width;
    for (uint64_t i = 0; i < n; ++i) plane[i] = static_cast<T>((in.*Get)());
}

}  // namespace

KimImage *kim_read(MemStream *stream) {
    ByteView in = mstream_view(stream);
    if (!in.has(HEADER_SIZE)) return nullptr;
    if (in.u32be() != KIM_MAGIC || in.u16be() != KIM_VERSION) return nullptr;
    const auto width = in.i32be();
    const auto height = in.i32be();
    const uint32_t flags = in.u32be();

    ImagePtr image(new_record(width, height, flags));
    if (image == nullptr) return nullptr;
    const int64_t pixels = plane_pixels(width, height);
    const auto count = static_cast<uint64_t>(pixels);

    if (flags & KIM_8BIT) {
        image->palette = alloc_plane<uint8_t>(PALETTE_SIZE);
        image->indices = alloc_plane<uint8_t>(pixels);
        if (image->palette == nullptr || image->indices == nullptr) return nullptr;
        read_raw(in, image->palette, PALETTE_SIZE, 1);
        read_raw(in, image->indices, count, 1);
    }
    if (flags & KIM_16BIT) {
        image->pixels16 = alloc_plane<uint16_t>(pixels);
        if (image->pixels16 == nullptr) return nullptr;
        read_values<&ByteView::u16le>(in, image->pixels16, count, 2);
    }
    if (flags & KIM_24BIT) {
        image->pixels24 = alloc_plane<uint8_t>(pixels * 3);
        if (image->pixels24 == nullptr) return nullptr;
        read_raw(in, image->pixels24, count * 3, 3);
    }
    if (flags & KIM_32BIT) {
        image->pixels32 = alloc_plane<uint8_t>(pixels * 4);
        if (image->pixels32 == nullptr) return nullptr;
        read_raw(in, image->pixels32, count * 4, 4);
    }
    if (flags & KIM_ZBUFFER) {
        image->zbuffer = alloc_plane<uint32_t>(pixels);
        if (image->zbuffer == nullptr) return nullptr;
        read_values<&ByteView::u32be>(in, image->zbuffer, count, 4);
    }
    stream->position = static_cast<uint32_t>(in.position());
    return image.release();
}

KimImage *kim_load(const char *path) { return mstream_read_path(path, kim_read); }

namespace {

// Writes a raw plane; a plane whose flag is set but that was never made is
// written as zeros, so the file keeps its layout. False when a write fell short.
bool write_raw(std::FILE *f, const uint8_t *plane, uint64_t bytes) {
    if (plane != nullptr) return std::fwrite(plane, 1, bytes, f) == bytes;
    static constexpr uint8_t zeros[4096] = {};
    for (uint64_t done = 0; done < bytes; done += sizeof zeros) {
        const uint64_t n = bytes - done < sizeof zeros ? bytes - done : sizeof zeros;
        if (std::fwrite(zeros, 1, n, f) != n) return false;
    }
    return true;
}

// Writes `count` values of `width` bytes, encoded by `put` into a 64 KiB
// block at a time, so big planes need neither one call per value nor a host
// byte order. False when a write fell short.
template <class Put>
bool write_encoded(std::FILE *f, uint64_t count, uint32_t width, Put put) {
    uint8_t buffer[1 << 16];
    const uint64_t per_block = sizeof buffer / width;
    for (uint64_t done = 0; done < count;) {
        const uint64_t n = count - done < per_block ? count - done : per_block;
        for (uint64_t i = 0; i < n; ++i) put(buffer + i * width, done + i);
        if (std::fwrite(buffer, width, n, f) != n) return false;
        done += n;
    }
    return true;
}

void put_u32be(uint8_t *out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}

bool write_planes(std::FILE *f, const KimImage *image) {
    uint8_t header[HEADER_SIZE];
    put_u32be(header, KIM_MAGIC);
    header[4] = static_cast<uint8_t>(KIM_VERSION >> 8);
    header[5] = static_cast<uint8_t>(KIM_VERSION);
    put_u32be(header + 6, static_cast<uint32_t>(image->width));
    put_u32be(header + 10, static_cast<uint32_t>(image->height));
    put_u32be(header + 14, image->flags);
    if (std::fwrite(header, 1, sizeof header, f) != sizeof header) return false;

    const int64_t pixels = plane_pixels(image->width, image->height);
    const uint64_t count = pixels > 0 ? static_cast<uint64_t>(pixels) : 0;
    const uint32_t flags = image->flags;
    if ((flags & KIM_8BIT) && !(write_raw(f, image->palette, PALETTE_SIZE) && write_raw(f, image->indices, count)))
        return false;
    if (flags & KIM_16BIT) {
        const uint16_t *p = image->pixels16;
        const bool written = write_encoded(f, count, 2, [p](uint8_t *out, uint64_t i) {
            const uint16_t v = p != nullptr ? p[i] : 0;
            out[0] = static_cast<uint8_t>(v);
            out[1] = static_cast<uint8_t>(v >> 8);
        });
        if (!written) return false;
    }
    if ((flags & KIM_24BIT) && !write_raw(f, image->pixels24, count * 3)) return false;
    if ((flags & KIM_32BIT) && !write_raw(f, image->pixels32, count * 4)) return false;
    if (flags & KIM_ZBUFFER) {
        const uint32_t *z = image->zbuffer;
        return write_encoded(f, count, 4, [z](uint8_t *out, uint64_t i) { put_u32be(out, z != nullptr ? z[i] : 0); });
    }
    return true;
}

}  // namespace

// A write that falls short (a full disk) fails the save like a file that
// cannot be created; it may show only when the file is closed.
int kim_save(const char *path, const KimImage *image) {
    FileCloser file(std::fopen(path, "wb"));
    if (file.get() == nullptr) return 0;
    const bool written = write_planes(file.get(), image);
    return std::fclose(file.release()) == 0 && written ? 1 : 0;
}

KimImage *kim_create_8(const uint32_t *zbuffer, const uint8_t *palette, const uint8_t *indices, int32_t width,
                       int32_t height) {
    if (palette == nullptr || indices == nullptr) return nullptr;
    ImagePtr image = new_image(zbuffer, width, height, KIM_8BIT | KIM_PALSET);
    if (image == nullptr) return nullptr;
    image->indices = copy_plane(indices, plane_pixels(width, height));
    image->palette = copy_plane(palette, PALETTE_SIZE);
    if (image->indices == nullptr || image->palette == nullptr) return nullptr;
    return image.release();
}

namespace {

// An image holding one copied colour plane (and the depth plane when given).
template <class T>
KimImage *create_with_plane(const uint32_t *zbuffer, const T *pixels, int32_t width, int32_t height, uint32_t flag,
                            T *KimImage::*plane, int64_t values_per_pixel) {
    if (pixels == nullptr) return nullptr;
    ImagePtr image = new_image(zbuffer, width, height, flag);
    if (image == nullptr) return nullptr;
    image.get()->*plane = copy_plane(pixels, plane_pixels(width, height) * values_per_pixel);
    if (image.get()->*plane == nullptr) return nullptr;
    return image.release();
}

}  // namespace

KimImage *kim_create_16(const uint32_t *zbuffer, const uint16_t *pixels, int32_t width, int32_t height) {
    return create_with_plane(zbuffer, pixels, width, height, KIM_16BIT, &KimImage::pixels16, 1);
}

KimImage *kim_create_24(const uint32_t *zbuffer, const uint8_t *pixels, int32_t width, int32_t height) {
    return create_with_plane(zbuffer, pixels, width, height, KIM_24BIT, &KimImage::pixels24, 3);
}

KimImage *kim_create_32(const uint32_t *zbuffer, const uint8_t *pixels, int32_t width, int32_t height) {
    return create_with_plane(zbuffer, pixels, width, height, KIM_32BIT, &KimImage::pixels32, 4);
}

void kim_free(KimImage *image) {
    if (image == nullptr) return;
    memory_free(image->palette);
    memory_free(image->indices);
    memory_free(image->pixels16);
    memory_free(image->pixels24);
    memory_free(image->pixels32);
    memory_free(image->zbuffer);
    memory_free(image);
}
