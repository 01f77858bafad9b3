// PNG reader: libpng decodes, from memory, straight into the image's plane.
//
// libpng reports errors by calling back a function that must not return, so
// it jumps back to the setjmp in decode(). That function and the callbacks
// hold only plain pointers, kept in the context record: no frame between the
// setjmp and libpng owns anything with a destructor, and after a jump the
// context says what to free. Warnings are dropped.
//
// Transforms: palette indices of 1, 2 and 4 bits are unpacked to bytes; grey
// of 1, 2 and 4 bits is widened to 8 bits, grey is spread to red, green and
// blue, 16-bit samples are scaled (v * 255 / 65535, rounded), alpha is
// dropped and transparency chunks are not applied. Interlaced pictures are
// put together by libpng.
//
// Limits: a picture above the picture limit, or one whose filtered rows would
// take more than 1032 bytes per byte of file (deflate's greatest ratio), is
// refused before anything is allocated.
#include "image/png_picture.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/byte_view.h"
#include "core/memory.h"

int32_t png_picture_error = 0;

namespace {

constexpr const char *png_picture_own_texts[] = {"[PNG] Not a PNG file"};

}  // namespace

ModuleError png_picture_errors = {.tag = "[PNG]", .code = &png_picture_error, .text_code = PNG_PICTURE_ERR_TEXT, .own_texts = png_picture_own_texts};

const char *png_picture_error_text() { return module_error_text(png_picture_errors); }

namespace {

constexpr uint64_t MAX_INFLATE_RATIO = 1032;

// Everything a decode needs and everything it must free after a jump.
struct PngContext {
    const uint8_t *data;
    std::size_t size;
    std::size_t position;
    png_structp png;
    png_infop info;
    KimImage *image;
    uint8_t **rows;
    char message[200];
};

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto *c = static_cast<PngContext *>(png_get_error_ptr(png));
    std::snprintf(c->message, sizeof c->message, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t n) {
    auto *c = static_cast<PngContext *>(png_get_io_ptr(png));
    if (n > c->size - c->position) png_error(png, "file cut short");
    std::memcpy(out, c->data + c->position, n);
    c->position += n;
}

// Sets the transforms and checks the size; false with the message set.
bool prepare(PngContext &c, uint32_t &flags) {
    png_read_info(c.png, c.info);
    const png_uint_32 width = png_get_image_width(c.png, c.info), height = png_get_image_height(c.png, c.info);
    const int depth = png_get_bit_depth(c.png, c.info), colour = png_get_color_type(c.png, c.info);
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    if (pixels > static_cast<uint64_t>(KIM_MAX_PIXELS)) {
        std::snprintf(c.message, sizeof c.message, "%ux%u pixels, more than %lld", width, height,
                      static_cast<long long>(KIM_MAX_PIXELS));
        return false;
    }
    const uint64_t filtered = (static_cast<uint64_t>(png_get_rowbytes(c.png, c.info)) + 1) * height;
    if (filtered > static_cast<uint64_t>(c.size) * MAX_INFLATE_RATIO) {
        std::snprintf(c.message, sizeof c.message, "%ux%u pixels, more than its data can hold", width, height);
        return false;
    }
    if (colour == PNG_COLOR_TYPE_PALETTE) {
        flags = KIM_8BIT | KIM_PALSET;
        if (depth < 8) png_set_packing(c.png);
    } else {
        flags = KIM_24BIT;
        if (depth == 16) png_set_scale_16(c.png);
        if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(c.png);
        if (colour & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(c.png);
        if (!(colour & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(c.png);
    }
    png_set_interlace_handling(c.png);
    png_read_update_info(c.png, c.info);
    return true;
}

// The decode proper. Returns true with c.image filled; false with c.message
// set. Holds nothing with a destructor: libpng's errors jump back to its setjmp.
bool decode(PngContext &c) {
    if (setjmp(png_jmpbuf(c.png))) return false;
    uint32_t flags = 0;
    if (!prepare(c, flags)) return false;
    const png_uint_32 width = png_get_image_width(c.png, c.info), height = png_get_image_height(c.png, c.info);
    c.image = kim_alloc(static_cast<int32_t>(width), static_cast<int32_t>(height), flags);
    c.rows = static_cast<uint8_t **>(memory_alloc(sizeof(uint8_t *) * (height != 0 ? height : 1)));
    if (c.image == nullptr || c.rows == nullptr) png_error(c.png, "Unable to allocate memory");
    uint8_t *plane = flags & KIM_8BIT ? c.image->indices : c.image->pixels24;
    const std::size_t stride = static_cast<std::size_t>(width) * (flags & KIM_8BIT ? 1 : 3);
    if (png_get_rowbytes(c.png, c.info) != stride) png_error(c.png, "unexpected row size");
    for (png_uint_32 y = 0; y < height; ++y) c.rows[y] = plane + y * stride;
    png_read_image(c.png, c.rows);
    if (flags & KIM_8BIT) {
        png_colorp palette = nullptr;
        int entries = 0;
        if (png_get_PLTE(c.png, c.info, &palette, &entries) & PNG_INFO_PLTE) {
            for (int i = 0; i < entries && i < 256; ++i) {
                c.image->palette[i * 3] = palette[i].red;
                c.image->palette[i * 3 + 1] = palette[i].green;
                c.image->palette[i * 3 + 2] = palette[i].blue;
            }
        }
    }
    return true;
}

KimImage *read_png(ByteView &in) {
    if (!in.has(8) || png_sig_cmp(in.cursor(), 0, 8) != 0) return module_fail_null(png_picture_errors, PNG_PICTURE_ERR_FORMAT);
    PngContext c{};
    c.data = in.cursor();
    c.size = in.left();
    c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c, on_error, on_warning);
    c.info = c.png != nullptr ? png_create_info_struct(c.png) : nullptr;
    if (c.info == nullptr) {
        png_destroy_read_struct(&c.png, nullptr, nullptr);
        return module_fail_null(png_picture_errors, 2);
    }
    png_set_read_fn(c.png, &c, on_read);
    png_set_user_limits(c.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    const bool done = decode(c);
    png_destroy_read_struct(&c.png, &c.info, nullptr);
    memory_free(c.rows);
    if (!done) {
        kim_free(c.image);
        return module_fail_text_null(png_picture_errors, "%s", c.message);
    }
    in.skip(c.position);
    return c.image;
}

}  // namespace

KimImage *png_picture_read(MemStream *stream) {
    png_picture_error = 0;
    return mstream_run(stream, read_png);
}
