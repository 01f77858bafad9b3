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
// pixels; the rest of the planes stays zero, and the reader says what was
// missing. Sizes are refused when negative or above KIM_MAX_PIXELS, so the
// 18 header bytes alone never ask for more than that picture's planes.
#include "image/kim.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/byte_view.h"
#include "core/file_io.h"
#include "core/file_output.h"
#include "core/memory.h"

int32_t kim_error = 0;

namespace {

constexpr const char *kim_own_texts[] = {
    "[KIM] Not a KIM file",
    "[KIM] Unsupported version",
    "[KIM] Picture size out of range",
};

}  // namespace

ModuleError kim_errors = {.tag = "[KIM]", .code = &kim_error, .text_code = KIM_ERR_TEXT, .own_texts = kim_own_texts};

const char *kim_error_text() { return module_error_text(kim_errors); }

const KimPlane *kim_plane(uint32_t flag) {
    for (const KimPlane &p : KIM_PLANES)
        if (p.flag == flag) return &p;
    return nullptr;
}

const KimPlane *kim_plane_named(const char *argument) {
    for (const KimPlane &p : KIM_PLANES)
        if (std::strcmp(p.argument, argument) == 0) return &p;
    return nullptr;
}

void kim_shortfall_text(const KimShortfall &shortfall, char *destination, std::size_t capacity) {
    if (capacity == 0) return;
    int n = std::snprintf(destination, capacity, "the file lacks %llu bytes of its planes (",
                          static_cast<unsigned long long>(shortfall.bytes));
    const char *separator = "";
    for (const KimPlane &p : KIM_PLANES) {
        if (!(shortfall.planes & p.flag) || n < 0 || static_cast<std::size_t>(n) >= capacity) continue;
        n += std::snprintf(destination + n, capacity - n, "%s%s", separator, p.name);
        separator = ", ";
    }
    if (n >= 0 && static_cast<std::size_t>(n) < capacity)
        std::snprintf(destination + n, capacity - n, "); read as zero");
}

namespace {

constexpr uint32_t HEADER_SIZE = 18;

// Pixels of a width x height plane; -1 for negative sizes and pictures above KIM_MAX_PIXELS.
int64_t plane_pixels(int32_t width, int32_t height) {
    if (width < 0 || height < 0) return -1;
    const int64_t pixels = static_cast<int64_t>(width) * height;  // at most 2^62, no overflow
    if (pixels > KIM_MAX_PIXELS) return -1;
    return pixels;
}

// A zero-filled block of `bytes` bytes (at most KIM_MAX_PIXELS * 4), or null.
void *alloc_plane(int64_t bytes) {
    if (bytes < 0) return nullptr;
    return memory_new_array<uint8_t>(bytes);
}

template <class T>
T *copy_plane(const T *source, int64_t count) {
    T *plane = static_cast<T *>(alloc_plane(count * static_cast<int64_t>(sizeof(T))));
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

// Reads `count` values of `size` bytes into `out` as far as the data goes, in
// the plane's byte order; adds what the file lacks to `shortfall`.
void read_values(ByteView &in, uint8_t *out, uint64_t count, uint32_t size, KimOrder order, uint32_t flag,
                 KimShortfall &shortfall) {
    const uint64_t n = count <= in.left() / size ? count : in.left() / size;
    if (n < count) {
        shortfall.planes |= flag;
        shortfall.bytes += (count - n) * size;
    }
    const uint8_t *p = in.cursor();
    switch (order) {
        case KimOrder::Raw: std::memcpy(out, p, n * size); break;
        case KimOrder::Little16:
            for (uint64_t i = 0; i < n; ++i) {
                const auto v = static_cast<uint16_t>(p[i * 2] | p[i * 2 + 1] << 8);
                std::memcpy(out + i * 2, &v, 2);
            }
            break;
        case KimOrder::Big32:
            for (uint64_t i = 0; i < n; ++i) {
                const uint8_t *b = p + i * 4;
                const uint32_t v = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                                   static_cast<uint32_t>(b[2]) << 8 | b[3];
                std::memcpy(out + i * 4, &v, 4);
            }
            break;
    }
    in.skip(n * size);
}

KimImage *read_core(ByteView &in, KimShortfall &shortfall) {
    if (!in.has(HEADER_SIZE) || in.u32be() != KIM_MAGIC) return module_fail_null(kim_errors, KIM_ERR_MAGIC);
    if (in.u16be() != KIM_VERSION) return module_fail_null(kim_errors, KIM_ERR_VERSION);
    const auto width = in.i32be();
    const auto height = in.i32be();
    const uint32_t flags = in.u32be();
    const int64_t pixels = plane_pixels(width, height);
    if (pixels < 0) return module_fail_null(kim_errors, KIM_ERR_SIZE);

    ImagePtr image(kim_alloc(width, height, flags));
    if (image == nullptr) return nullptr;
    for (const KimPlane &plane : KIM_PLANES) {
        if (!(flags & plane.flag)) continue;
        if (plane.palette) read_values(in, image->palette, KIM_PALETTE_SIZE, 1, KimOrder::Raw, plane.flag, shortfall);
        read_values(in, static_cast<uint8_t *>(plane.data(*image)), static_cast<uint64_t>(pixels),
                    plane.bytes_per_pixel, plane.order, plane.flag, shortfall);
    }
    return image.release();
}

}  // namespace

KimImage *kim_read(MemStream *stream, KimShortfall *shortfall) {
    kim_error = 0;
    KimShortfall found{};
    KimImage *image = mstream_run(stream, [&found](ByteView &in) { return read_core(in, found); });
    if (shortfall != nullptr) *shortfall = found;
    return image;
}

KimImage *kim_load(const char *path, KimShortfall *shortfall) {
    kim_error = 0;
    MemStream *stream = mstream_open(path, "rb");
    if (stream == nullptr) return module_fail_null(kim_errors, KIM_ERR_OPEN);
    KimImage *image = kim_read(stream, shortfall);
    mstream_close(stream);
    return image;
}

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

bool write_plane(std::FILE *f, const KimPlane &plane, const void *data, uint64_t count) {
    switch (plane.order) {
        case KimOrder::Raw: return write_raw(f, static_cast<const uint8_t *>(data), count * plane.bytes_per_pixel);
        case KimOrder::Little16: {
            const auto *p = static_cast<const uint16_t *>(data);
            return write_encoded(f, count, 2, [p](uint8_t *out, uint64_t i) {
                const uint16_t v = p != nullptr ? p[i] : 0;
                out[0] = static_cast<uint8_t>(v);
                out[1] = static_cast<uint8_t>(v >> 8);
            });
        }
        case KimOrder::Big32: {
            const auto *z = static_cast<const uint32_t *>(data);
            return write_encoded(f, count, 4, [z](uint8_t *out, uint64_t i) { put_u32be(out, z != nullptr ? z[i] : 0); });
        }
    }
    return false;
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

    const int64_t w = image->width > 0 ? image->width : 0, h = image->height > 0 ? image->height : 0;
    const auto count = static_cast<uint64_t>(w * h);
    for (const KimPlane &plane : KIM_PLANES) {
        if (!(image->flags & plane.flag)) continue;
        if (plane.palette && !write_raw(f, image->palette, KIM_PALETTE_SIZE)) return false;
        if (!write_plane(f, plane, plane.data(*image), count)) return false;
    }
    return true;
}

}  // namespace

// The file is written whole or not at all: a temporary beside it takes the
// bytes and replaces it only after every write and the close succeeded, so a
// failed save (a full disk, "2kim -32 x.kim x.kim" on a nearly full one)
// leaves an existing file as it was. A device is written in place.
int kim_save(const char *path, const KimImage *image) {
    kim_error = 0;
    FileOutput *output = file_output_open(path);
    if (output == nullptr) return module_fail(kim_errors, KIM_ERR_OPEN);
    int reason = 0;
    if (!write_planes(output->file, image)) {
        reason = output->error != 0 ? output->error : (errno != 0 ? errno : EIO);
        file_output_abort(output);
    } else if (!file_output_commit(output)) {
        reason = errno != 0 ? errno : EIO;
    }
    if (reason == 0) return 1;
    module_fail_text(kim_errors, "Unable to write %s: %s", path, std::strerror(reason));
    errno = reason;
    return 0;
}

KimImage *kim_create_8(const uint32_t *zbuffer, const uint8_t *palette, const uint8_t *indices, int32_t width,
                       int32_t height) {
    if (palette == nullptr || indices == nullptr) return nullptr;
    ImagePtr image = new_image(zbuffer, width, height, KIM_8BIT | KIM_PALSET);
    if (image == nullptr) return nullptr;
    image->indices = copy_plane(indices, plane_pixels(width, height));
    image->palette = copy_plane(palette, KIM_PALETTE_SIZE);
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

int kim_check_size(ModuleError &m, int64_t width, int64_t height, uint64_t fillable) {
    const auto w = static_cast<long long>(width), h = static_cast<long long>(height);
    if (width < 1 || height < 1) return module_fail_text(m, "picture of %lldx%lld pixels", w, h);
    // Past this bound the product could overflow; such a picture is too large anyway.
    if (width > KIM_MAX_PIXELS || height > KIM_MAX_PIXELS || width * height > KIM_MAX_PIXELS)
        return module_fail_text(m, "%lldx%lld pixels, more than %lld", w, h, static_cast<long long>(KIM_MAX_PIXELS));
    if (static_cast<uint64_t>(width * height) > fillable)
        return module_fail_text(m, "%lldx%lld pixels, more than its data can hold", w, h);
    return 1;
}

KimImage *kim_alloc(int32_t width, int32_t height, uint32_t flags) {
    const int64_t pixels = plane_pixels(width, height);
    if (pixels < 0) return module_fail_null(kim_errors, KIM_ERR_SIZE);
    ImagePtr image(new_record(width, height, flags));
    if (image == nullptr) return module_fail_null(kim_errors, KIM_ERR_MEMORY);
    for (const KimPlane &plane : KIM_PLANES) {
        if (!(flags & plane.flag)) continue;
        if (plane.palette) {
            image->palette = static_cast<uint8_t *>(alloc_plane(KIM_PALETTE_SIZE));
            if (image->palette == nullptr) return module_fail_null(kim_errors, KIM_ERR_MEMORY);
        }
        void *data = alloc_plane(pixels * plane.bytes_per_pixel);
        if (data == nullptr) return module_fail_null(kim_errors, KIM_ERR_MEMORY);
        plane.attach(*image, data);
    }
    return image.release();
}

void kim_free(KimImage *image) {
    if (image == nullptr) return;
    memory_free(image->palette);
    for (const KimPlane &plane : KIM_PLANES) memory_free(plane.data(*image));
    memory_free(image);
}
