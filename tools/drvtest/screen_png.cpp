/*
 * Hands the screen to png_save as a row callback, so pixels are converted one row at a time,
 * without a second full picture in memory.
 */
#include "screen_png.h"

#include "image/png_picture.h"

namespace {

struct Screen {
    const uint16_t *pixels;
    int32_t width;
};

// One row of 5-6-5 pixels as 8-bit red, green and blue.
void fill_row(const void *source, int32_t y, uint8_t *row) {
    const auto &screen = *static_cast<const Screen *>(source);
    // The 64-bit product keeps the row offset from overflowing int32_t.
    const uint16_t *src = screen.pixels + int64_t{y} * screen.width;
    for (int32_t x = 0; x < screen.width; ++x) {
        const ScreenRgb8 c = screen_expand_565(src[x]);
        row[3 * x] = c.r;
        row[3 * x + 1] = c.g;
        row[3 * x + 2] = c.b;
    }
}

}  // namespace

int screen_save_png(const char *path, const uint16_t *pixels, int32_t width, int32_t height) {
    const Screen screen{pixels, width};
    PngRows rows;
    rows.width = width;
    rows.height = height;
    rows.format = PngFormat::Rgb;
    rows.fill_row = pixels != nullptr ? fill_row : nullptr;
    // Points at a local, so it is valid only until this function returns.
    rows.source = &screen;
    return png_save(path, rows);
}
