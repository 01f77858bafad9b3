// TGA reader.
//
// Only one kind of file is read: no colour map and image type 2
// (uncompressed true colour), that is the bytes 00 02 00 after the first; the
// first byte is the length of an identification field (a text of the writing
// program, often empty) that follows the 18-byte header, and the pixels follow
// that field:
//   0   identification length  12  width (little-endian)   14  height
//   16  bits per pixel          17  descriptor: bit 0x20 set when the top row
//                                   is stored first
// Pixels are blue, green, red, and with 32 bits per pixel a fourth byte
// (alpha), which is dropped. Other depths are refused. Rows are stored from
// the bottom of the picture up unless the descriptor says otherwise; the
// image's row 0 is always the top row.
//
// Damaged files: a width or height of 0, or pixel data that the file does not
// hold entirely, is refused.
#include "tga.h"

#include <cstdint>
#include <cstring>

#include "core/byte_view.h"
#include "core/memory.h"

int32_t tga_error = 0;

namespace {

constexpr const char *tga_own_texts[] = {"[TGA] Not a TGA file"};

}  // namespace

ModuleError tga_errors = {.tag = "[TGA]", .code = &tga_error, .text_code = TGA_ERR_TEXT, .own_texts = tga_own_texts};

const char *tga_error_text() { return module_error_text(tga_errors); }

namespace {

constexpr uint8_t TRUE_COLOUR = 2;
constexpr uint8_t TOP_FIRST = 0x20;

using ImageGuard = Owned<KimImage, kim_free>;

}  // namespace

namespace {

KimImage *read_tga(ByteView &all) {
    ByteView file = all.sub(all.left());
    const uint8_t id_length = file.u8();
    const uint8_t colour_map = file.u8();
    const uint8_t image_type = file.u8();
    const uint8_t colour_map_start = file.u8();
    if (colour_map != 0 || image_type != TRUE_COLOUR || colour_map_start != 0 || !file.seek(12))
        return module_fail_null(tga_errors, TGA_ERR_FORMAT);
    const uint16_t width = file.u16le();
    const uint16_t height = file.u16le();
    const uint8_t depth = file.u8();
    const uint8_t descriptor = file.u8();
    if (file.is_short() || !file.skip(id_length)) return module_fail_text_null(tga_errors, "header cut short");
    if (width == 0 || height == 0) return module_fail_text_null(tga_errors, "picture of %ux%u pixels", width, height);
    if (depth != 24 && depth != 32)
        return module_fail_text_null(tga_errors, "%u bits per pixel not supported", depth);
    const std::size_t pixel_size = depth / 8;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * pixel_size;
    if (file.left() / row_bytes < height) return module_fail_text_null(tga_errors, "pixel data cut short");
    if (static_cast<int64_t>(width) * height > KIM_MAX_PIXELS)
        return module_fail_text_null(tga_errors, "%ux%u pixels, more than %lld", width, height,
                                     static_cast<long long>(KIM_MAX_PIXELS));

    ImageGuard image(memory_new<KimImage>());
    if (image == nullptr) return module_fail_null(tga_errors, 2);
    image->width = width;
    image->height = height;
    image->flags = KIM_24BIT;
    image->pixels24 = static_cast<uint8_t *>(memory_alloc(static_cast<std::size_t>(width) * height * 3));
    if (image->pixels24 == nullptr) return module_fail_null(tga_errors, 2);

    const uint8_t *in = file.cursor();
    for (std::size_t y = 0; y < height; ++y, in += row_bytes) {
        const std::size_t row = (descriptor & TOP_FIRST) ? y : height - 1 - y;
        uint8_t *out = image->pixels24 + row * width * 3;
        for (std::size_t x = 0; x < width; ++x, out += 3) {
            const uint8_t *p = in + x * pixel_size;
            out[0] = p[2];
            out[1] = p[1];
            out[2] = p[0];
        }
    }
    file.skip(row_bytes * height);
    all.seek(file.offset());  // mstream_run takes the stream's new position from this view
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
