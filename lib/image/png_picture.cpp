// PNG reader and writer. The reader has libpng decode, from memory, straight
// into the image's plane; the writer has it encode one row at a time.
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

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/byte_view.h"
#include "core/file_output.h"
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
    char message[256];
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
    // Each filtered row is its bytes and the filter byte.
    const uint64_t fillable_rows =
        static_cast<uint64_t>(c.size) * MAX_INFLATE_RATIO / (static_cast<uint64_t>(png_get_rowbytes(c.png, c.info)) + 1);
    if (!kim_check_size(png_picture_errors, width, height, fillable_rows * width)) {
        std::snprintf(c.message, sizeof c.message, "%s", png_picture_errors.message);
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
        return module_fail_null(png_picture_errors, MODULE_ERR_MEMORY);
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

namespace {

// libpng's errors end in a long jump back to the setjmp of write_rows, and its
// warnings are of no use to a writer; neither prints anything. A failed write
// is then named by the output's own reason.
[[noreturn]] void on_write_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_write_warning(png_structp, png_const_charp) {}

// The PNG stream into `file`; false when libpng fails. Nothing between the
// setjmp and the end owns anything with a destructor: `row` is the caller's.
bool write_rows(std::FILE *file, const PngRows &rows, uint8_t *row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_write_error, on_write_warning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const int colour = rows.format == PngFormat::Indexed ? PNG_COLOR_TYPE_PALETTE
                       : rows.format == PngFormat::Grey16 ? PNG_COLOR_TYPE_GRAY
                                                          : PNG_COLOR_TYPE_RGB;
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(rows.width), static_cast<png_uint_32>(rows.height),
                 rows.format == PngFormat::Grey16 ? 16 : 8, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (rows.format == PngFormat::Indexed) {
        png_color palette[256];
        for (int i = 0; i < 256; ++i)
            palette[i] = {rows.palette[i * 3], rows.palette[i * 3 + 1], rows.palette[i * 3 + 2]};
        png_set_PLTE(png, info, palette, 256);
    }
    png_write_info(png, info);
    for (int32_t y = 0; y < rows.height; ++y) {
        rows.fill_row(rows.source, y, row);
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

namespace {

// The row buffer of a picture that can be written; null with errno set.
uint8_t *new_row(const PngRows &rows) {
    if (rows.fill_row == nullptr || rows.width < 1 || rows.height < 1 ||
        (rows.format == PngFormat::Indexed && rows.palette == nullptr)) {
        errno = EINVAL;
        return nullptr;
    }
    const int64_t bytes_per_pixel = rows.format == PngFormat::Indexed ? 1 : rows.format == PngFormat::Rgb ? 3 : 2;
    uint8_t *row = memory_new_array<uint8_t>(int64_t{rows.width} * bytes_per_pixel);
    if (row == nullptr) errno = ENOMEM;
    return row;
}

}  // namespace

int png_save(const char *path, const PngRows &rows) {
    MemoryGuard<uint8_t> row(new_row(rows));
    if (row == nullptr) return 0;
    // A write that fell short leaves its reason in the output; anything else
    // libpng refuses is a want of memory.
    return file_output_write(
        path,
        [&](std::FILE *file) {
            const bool written = write_rows(file, rows, row.get());
            if (!written) errno = 0;
            return written;
        },
        ENOMEM);
}

int png_write_stream(std::FILE *file, const PngRows &rows) {
    MemoryGuard<uint8_t> row(new_row(rows));
    if (row == nullptr) return 0;
    if (write_rows(file, rows, row.get()) && std::fflush(file) == 0 && !std::ferror(file)) return 1;
    if (!std::ferror(file)) errno = ENOMEM;
    return 0;
}
