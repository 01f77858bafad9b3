// BMP reader.
//
// A file is a 14-byte header ("BM", file size, two reserved words, the offset
// of the pixels from the start of the file), an information header whose
// first 4 bytes give its size, an optional colour table, and the pixels. All
// fields are little-endian.
//   12 bytes (OS/2 1.x): width, height, planes, bits per pixel, 16 bits each;
//       colour table entries of 3 bytes (blue, green, red).
//   40 bytes and longer (Windows 3 and later, OS/2 2.x): width and height,
//       32 bits signed, planes and bits per pixel, compression (0 none, 1 RLE8,
//       2 RLE4, 3 bit fields, 6 bit fields with alpha), image size,
//       resolution, colours used; the 52-, 56-, 108- and 124-byte headers add
//       the red, green, blue (and alpha) masks at offset 40. With a 40-byte
//       header and bit fields the three masks follow the header. Colour table
//       entries of 4 bytes (blue, green, red, 0), as many as "colours used"
//       says, or 2^bits when it is 0.
// Rows are padded to whole 32-bit words and stored bottom row first, unless
// the height is negative (top row first). Pixels of 1, 4 and 8 bits are
// palette indices, most significant bits first; 16 bits without bit fields
// are 5-5-5, 24 bits blue, green, red, 32 bits without bit fields blue,
// green, red and an unused byte. A bit-field channel narrower than 8 bits is
// widened by repeating its bits; a wider one keeps its top 8. Alpha is
// dropped.
//
// RLE8 and RLE4 data are pairs: a count n > 0 and a value give n pixels (RLE4:
// the value's two nibbles in turn); a count of 0 is an escape: 0 ends the
// row, 1 ends the picture, 2 moves right and up by the next two bytes, and
// n >= 3 is followed by n literal pixels (bytes or nibbles), padded to a
// 16-bit word. Pixels the data never reach are index 0.
//
// Damaged files: pixel data that the file does not hold entirely (for plain
// pictures), sizes of 0 or above the picture limit, and run-length pictures of
// more than 1024 pixels per data byte are refused, so a header never asks for
// more memory than its data could fill.
#include "image/bmp.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/byte_view.h"
#include "core/memory.h"

int32_t bmp_error = 0;

namespace {

constexpr const char *bmp_own_texts[] = {"[BMP] Not a BMP file"};

}  // namespace

ModuleError bmp_errors = {.tag = "[BMP]", .code = &bmp_error, .text_code = BMP_ERR_TEXT, .own_texts = bmp_own_texts};

const char *bmp_error_text() { return module_error_text(bmp_errors); }

namespace {

constexpr uint32_t OS2_HEADER_SIZE = 12;
constexpr uint32_t COMPRESSION_NONE = 0, COMPRESSION_RLE8 = 1, COMPRESSION_RLE4 = 2, COMPRESSION_FIELDS = 3,
                   COMPRESSION_ALPHA_FIELDS = 6;
constexpr uint64_t MAX_RLE_PIXELS_PER_BYTE = 1024;

using ImageGuard = Owned<KimImage, kim_free>;

struct BmpHeader {
    uint32_t pixel_offset;
    uint32_t header_size;
    int32_t width, height;
    bool top_first;
    uint16_t bits;
    uint32_t compression;
    uint32_t colours;
    uint32_t masks[3];
};

// Reads the information header and the masks that belong to it.
bool read_header(ByteView &file, BmpHeader &h) {
    if (file.u8() != 'B' || file.u8() != 'M') return module_fail(bmp_errors, BMP_ERR_FORMAT);
    file.skip(8);  // file size, reserved
    h.pixel_offset = file.u32le();
    h.header_size = file.u32le();
    if (h.header_size == OS2_HEADER_SIZE) {
        h.width = file.u16le();
        h.height = file.u16le();
        file.skip(2);
        h.bits = file.u16le();
    } else if (h.header_size >= 40) {
        h.width = file.i32le();
        h.height = file.i32le();
        file.skip(2);
        h.bits = file.u16le();
        h.compression = file.u32le();
        file.skip(12);  // image size, resolution
        h.colours = file.u32le();
        file.skip(4);  // important colours
        const bool fields = h.compression == COMPRESSION_FIELDS || h.compression == COMPRESSION_ALPHA_FIELDS;
        if (h.header_size >= 52) {
            for (uint32_t &m : h.masks) m = file.u32le();
            file.skip(h.header_size - 52);
        } else {
            file.skip(h.header_size - 40);
            if (fields) {
                for (uint32_t &m : h.masks) m = file.u32le();
                if (h.compression == COMPRESSION_ALPHA_FIELDS) file.skip(4);
            }
        }
    } else {
        return module_fail_text(bmp_errors, "information header of %u bytes not supported", h.header_size);
    }
    if (file.is_short()) return module_fail_text(bmp_errors, "header cut short");
    if (h.height < 0) {
        if (h.height == INT32_MIN) return module_fail_text(bmp_errors, "height out of range");
        h.height = -h.height;
        h.top_first = true;
    }
    return true;
}

// Whether the kind of picture is one this reader knows; sets the reason when not.
bool supported(BmpHeader &h) {
    switch (h.bits) {
        case 1:
        case 4:
        case 8:
            if (h.compression == COMPRESSION_NONE || (h.compression == COMPRESSION_RLE8 && h.bits == 8) ||
                (h.compression == COMPRESSION_RLE4 && h.bits == 4))
                return true;
            break;
        case 16:
        case 24:
        case 32:
            if (h.compression == COMPRESSION_NONE) {
                if (h.bits == 16) {
                    h.masks[0] = 0x7C00, h.masks[1] = 0x03E0, h.masks[2] = 0x001F;
                } else {
                    h.masks[0] = 0xFF0000, h.masks[1] = 0xFF00, h.masks[2] = 0xFF;
                }
                return true;
            }
            if ((h.compression == COMPRESSION_FIELDS || h.compression == COMPRESSION_ALPHA_FIELDS) && h.bits != 24)
                return true;
            break;
        default: return module_fail_text(bmp_errors, "%u bits per pixel not supported", h.bits);
    }
    return module_fail_text(bmp_errors, "compression %u with %u bits per pixel not supported", h.compression, h.bits);
}

// Reads the colour table into the palette (at most 256 entries).
bool read_colour_table(ByteView &file, const BmpHeader &h, uint8_t *palette) {
    const uint32_t entry = h.header_size == OS2_HEADER_SIZE ? 3 : 4;
    uint32_t count = h.colours != 0 ? h.colours : 1u << h.bits;
    if (count > 256) count = 256;
    if (!file.has(static_cast<std::size_t>(count) * entry)) return module_fail_text(bmp_errors, "colour table cut short");
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *p = file.cursor();
        palette[i * 3] = p[2];
        palette[i * 3 + 1] = p[1];
        palette[i * 3 + 2] = p[0];
        file.skip(entry);
    }
    return true;
}

// A bit-field channel: where it starts and how many bits it has.
struct Channel {
    uint32_t mask;
    int shift;
    int bits;
};

Channel channel(uint32_t mask) {
    if (mask == 0) return {0, 0, 0};
    const int shift = std::countr_zero(mask);
    return {mask, shift, std::countr_one(mask >> shift)};
}

// The channel's value widened (or cut) to 8 bits.
uint8_t channel_value(uint32_t pixel, const Channel &c) {
    if (c.bits == 0) return 0;
    const uint32_t v = (pixel & c.mask) >> c.shift & ((c.bits >= 32 ? 0 : 1u << c.bits) - 1u);
    if (c.bits >= 8) return static_cast<uint8_t>(v >> (c.bits - 8));
    uint32_t out = 0;
    for (int filled = 0; filled < 8; filled += c.bits) {
        const int at = 8 - filled - c.bits;
        out |= at >= 0 ? v << at : v >> -at;
    }
    return static_cast<uint8_t>(out);
}

std::size_t row_of(const BmpHeader &h, std::size_t stored) {
    return h.top_first ? stored : static_cast<std::size_t>(h.height) - 1 - stored;
}

void plain_rows(const uint8_t *data, const BmpHeader &h, std::size_t stride, KimImage *image) {
    const auto w = static_cast<std::size_t>(h.width);
    Channel channels[3] = {channel(h.masks[0]), channel(h.masks[1]), channel(h.masks[2])};
    for (std::size_t y = 0; y < static_cast<std::size_t>(h.height); ++y, data += stride) {
        const std::size_t row = row_of(h, y);
        if (h.bits <= 8) {
            uint8_t *out = image->indices + row * w;
            const unsigned per_byte = 8 / h.bits, mask = (1u << h.bits) - 1;
            for (std::size_t x = 0; x < w; ++x) {
                const unsigned shift = 8 - h.bits * (x % per_byte + 1);
                out[x] = static_cast<uint8_t>(data[x / per_byte] >> shift & mask);
            }
        } else if (h.bits == 24) {
            uint8_t *out = image->pixels24 + row * w * 3;
            for (std::size_t x = 0; x < w; ++x) {
                out[x * 3] = data[x * 3 + 2];
                out[x * 3 + 1] = data[x * 3 + 1];
                out[x * 3 + 2] = data[x * 3];
            }
        } else {
            uint8_t *out = image->pixels24 + row * w * 3;
            const std::size_t size = h.bits / 8;
            for (std::size_t x = 0; x < w; ++x) {
                const uint8_t *p = data + x * size;
                const uint32_t v = size == 2 ? static_cast<uint32_t>(p[0] | p[1] << 8)
                                             : static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) |
                                                   static_cast<uint32_t>(p[3]) << 24;
                for (int c = 0; c < 3; ++c) out[x * 3 + c] = channel_value(v, channels[c]);
            }
        }
    }
}

// Decodes RLE8 or RLE4 data into the index plane; pixels outside the picture are dropped.
void rle_rows(ByteView &data, const BmpHeader &h, uint8_t *indices) {
    const auto w = static_cast<std::size_t>(h.width), height = static_cast<std::size_t>(h.height);
    const bool four = h.compression == COMPRESSION_RLE4;
    std::size_t x = 0, y = 0;
    auto put = [&](uint8_t v) {
        if (x < w && y < height) indices[row_of(h, y) * w + x] = v;
        ++x;
    };
    while (data.has(2)) {
        if (y >= height) {  // past the last row: only the end-of-picture escape belongs to the picture
            if (data.cursor()[0] == 0 && data.cursor()[1] == 1) data.skip(2);
            return;
        }
        const uint8_t count = data.u8(), value = data.u8();
        if (count > 0) {
            for (unsigned i = 0; i < count; ++i) put(four ? (i % 2 == 0 ? value >> 4 : value & 15) : value);
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            return;
        } else if (value == 2) {
            x += data.u8();
            y += data.u8();
        } else {
            const std::size_t bytes = four ? (value + 1u) / 2 : value;
            if (!data.has(bytes)) return;
            const uint8_t *p = data.cursor();
            for (unsigned i = 0; i < value; ++i) put(four ? (i % 2 == 0 ? p[i / 2] >> 4 : p[i / 2] & 15) : p[i]);
            data.skip(bytes + (bytes & 1));
        }
    }
}

KimImage *read_bmp(ByteView &all) {
    ByteView file = all.sub(all.left());
    BmpHeader h{};
    if (!read_header(file, h) || !supported(h)) return nullptr;
    if (!kim_check_size(bmp_errors, h.width, h.height, KIM_NO_DATA_BOUND)) return nullptr;
    const bool paletted = h.bits <= 8;
    ImageGuard image(kim_alloc(h.width, h.height, paletted ? KIM_8BIT | KIM_PALSET : KIM_24BIT));
    if (image == nullptr) return module_fail_null(bmp_errors, MODULE_ERR_MEMORY);
    if (paletted && !read_colour_table(file, h, image->palette)) return nullptr;

    if (!file.seek(h.pixel_offset)) return module_fail_text_null(bmp_errors, "pixel data past the end of the file");
    if (h.compression == COMPRESSION_RLE8 || h.compression == COMPRESSION_RLE4) {
        if (!kim_check_size(bmp_errors, h.width, h.height, file.left() * MAX_RLE_PIXELS_PER_BYTE)) return nullptr;
        rle_rows(file, h, image->indices);
    } else {
        const std::size_t stride = (static_cast<std::size_t>(h.width) * h.bits + 31) / 32 * 4;
        if (file.left() / stride < static_cast<std::size_t>(h.height))
            return module_fail_text_null(bmp_errors, "pixel data cut short");
        plain_rows(file.cursor(), h, stride, image.get());
        file.skip(stride * static_cast<std::size_t>(h.height));
    }
    all.seek_to(file);  // mstream_run takes the stream's new position from this view
    return image.release();
}

}  // namespace

KimImage *bmp_read(MemStream *stream) {
    bmp_error = 0;
    return mstream_run(stream, read_bmp);
}
