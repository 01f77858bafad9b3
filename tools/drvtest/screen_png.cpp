#include "screen_png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>

#include "core/file_output.h"
#include "core/memory.h"

namespace {

// libpng's errors end in a long jump back to the setjmp of write_png, and its
// warnings are of no use here; neither prints anything. A failed write is
// then named by the output's own reason.
[[noreturn]] void png_failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_warned(png_structp, png_const_charp) {}

// libpng reports errors by a long jump back to the setjmp here, so nothing
// between the two may need a destructor.
int write_png(std::FILE *file, const uint16_t *pixels, int32_t width, int32_t height, uint8_t *row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warned);
    if (png == nullptr) return 0;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return 0;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y) {
        const uint16_t *src = pixels + int64_t{y} * width;
        for (int32_t x = 0; x < width; ++x) {
            const ScreenRgb8 c = screen_expand_565(src[x]);
            row[3 * x] = c.r;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.b;
        }
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return 1;
}

}  // namespace

// The picture goes to an output that replaces the file only once every write
// and the close succeeded; a device such as /dev/full is written in place and
// never removed, whatever the outcome.
int screen_save_png(const char *path, const uint16_t *pixels, int32_t width, int32_t height) {
    if (pixels == nullptr || width < 1 || height < 1) {
        errno = EINVAL;
        return 0;
    }
    MemoryGuard<uint8_t> row(memory_new_array<uint8_t>(int64_t{width} * 3));
    if (!row) {
        errno = ENOMEM;
        return 0;
    }
    FileOutput *output = file_output_open(path);
    if (output == nullptr) return 0;
    if (!write_png(output->file, pixels, width, height, row.get())) {
        // A write that fell short left its reason; anything else libpng
        // refuses is a want of memory.
        const int reason = output->error != 0 ? output->error : ENOMEM;
        file_output_abort(output);
        errno = reason;
        return 0;
    }
    return file_output_commit(output);
}
