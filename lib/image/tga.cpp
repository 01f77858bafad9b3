// TGA reader.
//
// An 18-byte little-endian header, an identification field (a text of the
// writing program, often empty), an optional colour map, then the pixels:
//   0   identification length    1  colour-map type (0 none, 1 present)
//   2   image type: 1 colour-mapped, 2 true colour, 3 grey; 9, 10, 11 the
//       same run-length encoded
//   3   first map entry (2)       5  map length (2)      7  map entry bits
//   8   x and y origin (2 + 2, not used)
//   12  width (2)                 14 height (2)
//   16  bits per pixel            17 descriptor: bit 0x10 set when the
//       rightmost pixel of a row is stored first, 0x20 when the top row is
// Pixels of 15 and 16 bits are little-endian words with red in bits 10-14,
// green in 5-9 and blue in 0-4 (bit 15 is an attribute, dropped); 24 and 32
// bits are blue, green, red (and alpha, dropped). Colour-mapped pictures hold
// 8-bit indices into a map of 15-, 16-, 24- or 32-bit entries; the map's
// entry k is the colour of index first + k. Grey pictures hold 8-bit samples.
//
// Run-length data are packets: a byte h, then, when h & 0x80, one pixel
// repeated (h & 0x7F) + 1 times, else (h & 0x7F) + 1 pixels as they are.
// Packets run on across rows, as many writers let them.
//
// Results: colour-mapped pictures become paletted images (the map widened to
// 8-bit components, entries outside the map black); true colour and grey
// become 24-bit images, 5-bit components widened by repeating their top bits.
// The image's row 0 is always the top row.
//
// TGA has no signature, so a file counts as one only when its colour-map type
// and image type are known ones; anything else in such a file that cannot be
// read is a reason. Damaged files: a width or height of 0, uncompressed
// pixels the file does not hold entirely, or more run-length pixels than the
// data could stand for (128 per two bytes) are refused; run-length data that
// end early leave the rest of the picture zero.
#include "image/tga.h"

#include <cstdint>
#include <cstring>

#include "core/byte_view.h"
#include "core/memory.h"
#include "image/pixel_convert.h"

int32_t tga_error = 0;

namespace {

constexpr const char *tga_own_texts[] = {"[TGA] Not a TGA file"};

}  // namespace

ModuleError tga_errors = {.tag = "[TGA]", .code = &tga_error, .text_code = TGA_ERR_TEXT, .own_texts = tga_own_texts};

const char *tga_error_text() { return module_error_text(tga_errors); }

namespace {

constexpr uint8_t TYPE_MAPPED = 1;
constexpr uint8_t TYPE_TRUE_COLOUR = 2;
constexpr uint8_t TYPE_GREY = 3;
constexpr uint8_t TYPE_RUN_LENGTH = 8;  // added to the three types above
constexpr uint8_t RIGHT_FIRST = 0x10;
constexpr uint8_t TOP_FIRST = 0x20;
constexpr uint64_t MAX_PIXELS_PER_TWO_BYTES = 128;

using ImageGuard = Owned<KimImage, kim_free>;

struct TgaHeader {
    uint8_t id_length, map_type, type;
    uint16_t map_first, map_length;
    uint8_t map_bits;
    uint16_t width, height;
    uint8_t depth, descriptor;
};

// One colour of `bits` bits (15, 16, 24, 32) at p, as red, green, blue.
void colour_at(const uint8_t *p, uint8_t bits, uint8_t *rgb) {
    if (bits <= 16) {
        const unsigned v = p[0] | p[1] << 8;
        rgb[0] = widen5(v >> 10 & 31);
        rgb[1] = widen5(v >> 5 & 31);
        rgb[2] = widen5(v & 31);
    } else {
        rgb[0] = p[2];
        rgb[1] = p[1];
        rgb[2] = p[0];
    }
}

bool colour_bits(uint8_t bits) { return bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// The pixel's size in the file for the header's type and depth; 0 when the
// pair cannot be read (the reason is set).
std::size_t pixel_size(const TgaHeader &h) {
    const uint8_t base = h.type & 7;
    const bool fits = base == TYPE_TRUE_COLOUR ? colour_bits(h.depth) : h.depth == 8;
    if (!fits) return module_fail_text(tga_errors, "%u bits per pixel not supported", h.depth);
    if (base == TYPE_MAPPED && (h.map_type != 1 || !colour_bits(h.map_bits)))
        return module_fail_text(tga_errors, "colour map of %u-bit entries not supported", h.map_bits);
    return (h.depth + 7u) / 8u;
}

bool read_header(ByteView &file, TgaHeader &h) {
    h.id_length = file.u8();
    h.map_type = file.u8();
    h.type = file.u8();
    h.map_first = file.u16le();
    h.map_length = file.u16le();
    h.map_bits = file.u8();
    file.skip(4);  // origin
    h.width = file.u16le();
    h.height = file.u16le();
    h.depth = file.u8();
    h.descriptor = file.u8();
    const uint8_t base = h.type & ~TYPE_RUN_LENGTH;
    if (h.map_type > 1 || base < TYPE_MAPPED || base > TYPE_GREY || (h.type & 0xF0) != 0)
        return module_fail(tga_errors, TGA_ERR_FORMAT);
    if (file.is_short()) return module_fail_text(tga_errors, "header cut short");
    return true;
}

// Reads the colour map into the 768-byte palette: entry k is index first + k.
bool read_map(ByteView &file, const TgaHeader &h, uint8_t *palette) {
    const std::size_t entry = (h.map_bits + 7u) / 8u;
    const std::size_t bytes = entry * h.map_length;
    if (!file.has(bytes)) return module_fail_text(tga_errors, "colour map cut short");
    const uint8_t *map = file.cursor();
    file.skip(bytes);
    if (palette == nullptr) return true;
    for (std::size_t k = 0; k < h.map_length && h.map_first + k < 256; ++k)
        colour_at(map + k * entry, h.map_bits, palette + (h.map_first + k) * 3);
    return true;
}

// The file's pixels in stored order, `size` bytes each, unpacked: the data
// themselves when uncompressed, else decoded into `unpacked` (zero where the
// data end early). Null with the reason set when the data cannot hold them.
const uint8_t *stored_pixels(ByteView &file, const TgaHeader &h, std::size_t size, uint8_t *unpacked) {
    const std::size_t count = static_cast<std::size_t>(h.width) * h.height;
    if (!(h.type & TYPE_RUN_LENGTH)) {
        if (file.left() / size < count) return module_fail_text_null(tga_errors, "pixel data cut short");
        const uint8_t *data = file.cursor();
        file.skip(count * size);
        return data;
    }
    for (std::size_t done = 0; done < count && !file.at_end();) {
        const uint8_t packet = file.u8();
        const std::size_t n = (packet & 0x7Fu) + 1 < count - done ? (packet & 0x7Fu) + 1 : count - done;
        if (packet & 0x80) {
            if (!file.has(size)) break;
            for (std::size_t i = 0; i < n; ++i) std::memcpy(unpacked + (done + i) * size, file.cursor(), size);
            file.skip(size);
        } else {
            const std::size_t whole = file.left() / size < n ? file.left() / size : n;
            std::memcpy(unpacked + done * size, file.cursor(), whole * size);
            file.skip(whole * size);
            if (whole < n) break;
        }
        done += n;
    }
    return unpacked;
}

// Puts the stored pixels into the image's plane, top row first and left to right.
void place_pixels(const TgaHeader &h, const uint8_t *in, std::size_t size, KimImage *image) {
    const std::size_t w = h.width;
    const bool mapped = (h.type & 7) == TYPE_MAPPED, grey = (h.type & 7) == TYPE_GREY;
    for (std::size_t y = 0; y < h.height; ++y) {
        const std::size_t row = (h.descriptor & TOP_FIRST) ? y : h.height - 1 - y;
        for (std::size_t x = 0; x < w; ++x, in += size) {
            const std::size_t column = (h.descriptor & RIGHT_FIRST) ? w - 1 - x : x;
            const std::size_t at = row * w + column;
            if (mapped) {
                image->indices[at] = in[0];
            } else if (grey) {
                std::memset(image->pixels24 + at * 3, in[0], 3);
            } else {
                colour_at(in, h.depth, image->pixels24 + at * 3);
            }
        }
    }
}

KimImage *read_tga(ByteView &all) {
    ByteView file = all.sub(all.left());
    TgaHeader h{};
    if (!read_header(file, h)) return nullptr;
    const std::size_t size = pixel_size(h);
    if (size == 0) return nullptr;
    if (!kim_check_size(tga_errors, h.width, h.height, KIM_NO_DATA_BOUND)) return nullptr;
    const auto pixels = static_cast<int64_t>(h.width) * h.height;
    if (!file.skip(h.id_length)) return module_fail_text_null(tga_errors, "identification field cut short");
    const bool mapped = (h.type & 7) == TYPE_MAPPED;

    ImageGuard image(memory_new<KimImage>());
    if (image == nullptr) return module_fail_null(tga_errors, MODULE_ERR_MEMORY);
    image->width = h.width;
    image->height = h.height;
    if (mapped) {
        image->flags = KIM_8BIT | KIM_PALSET;
        image->palette = static_cast<uint8_t *>(memory_alloc(KIM_PALETTE_SIZE));
        if (image->palette == nullptr) return module_fail_null(tga_errors, MODULE_ERR_MEMORY);
    }
    if (h.map_type == 1 && !read_map(file, h, image->palette)) return nullptr;
    if ((h.type & TYPE_RUN_LENGTH) &&
        !kim_check_size(tga_errors, h.width, h.height, file.left() / 2 * MAX_PIXELS_PER_TWO_BYTES))
        return nullptr;

    MemoryGuard<uint8_t> unpacked;
    if (h.type & TYPE_RUN_LENGTH) {
        unpacked.reset(static_cast<uint8_t *>(memory_alloc(static_cast<std::size_t>(pixels) * size)));
        if (unpacked == nullptr) return module_fail_null(tga_errors, MODULE_ERR_MEMORY);
    }
    const uint8_t *stored = stored_pixels(file, h, size, unpacked.get());
    if (stored == nullptr) return nullptr;
    if (mapped) {
        image->indices = static_cast<uint8_t *>(memory_alloc(static_cast<std::size_t>(pixels)));
        if (image->indices == nullptr) return module_fail_null(tga_errors, MODULE_ERR_MEMORY);
    } else {
        image->flags = KIM_24BIT;
        image->pixels24 = static_cast<uint8_t *>(memory_alloc(static_cast<std::size_t>(pixels) * 3));
        if (image->pixels24 == nullptr) return module_fail_null(tga_errors, MODULE_ERR_MEMORY);
    }
    place_pixels(h, stored, size, image.get());
    all.seek_to(file);  // mstream_run takes the stream's new position from this view
    return image.release();
}

}  // namespace

KimImage *tga_read(MemStream *stream) {
    tga_error = 0;
    return mstream_run(stream, read_tga);
}

KimImage *tga_load(const char *path) {
    tga_error = 0;
    return mstream_read_path(path, tga_read, &tga_errors);
}
