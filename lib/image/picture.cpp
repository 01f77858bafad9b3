/*
 * Runs a table of format readers over one stream until one returns an image or fails for a reason
 * other than an unknown format. The outcome travels in two layers: picture_error holds just the
 * broad result, while the reader's own ModuleError, reached through PictureRead, keeps the detail.
 * These codes are globals, so read them before the next picture_read resets them.
 */
#include "image/picture.h"

#include "image/bmp.h"
#include "image/gif.h"
#include "image/jpeg_picture.h"
#include "image/pcx.h"
#include "image/png_picture.h"
#include "image/pnm.h"
#include "image/tga.h"
#include "image/tiff_picture.h"

int32_t picture_error = 0;

namespace {

// Indexed from code 3, so the order must follow PICTURE_ERR_FORMAT, then PICTURE_ERR_READER.
constexpr const char *picture_own_texts[] = {
    "[Picture] Not a picture format read here (KIM, GIF, PCX, BMP, PNG, JPEG, TIFF, PNM, TGA)",
    "[Picture] The picture's reader failed"};

}  // namespace

ModuleError picture_errors = {
    .tag = "[Picture]", .code = &picture_error, .text_code = PICTURE_ERR_TEXT, .own_texts = picture_own_texts};

const char *picture_error_text() { return module_error_text(picture_errors); }

namespace {

// A reader refuses bytes that are not its format with its "not my format" code
// and leaves the stream's position where it was, so the next one starts at
// the same byte; any other failure means it recognised them.
struct Reader {
    const char *format;
    KimImage *(*read)(MemStream *stream, KimShortfall *shortfall);
    ModuleError *errors;
    int32_t not_mine;
};

// Fits a one-argument reader to Reader::read; the shortfall stays as picture_read cleared it.
template <KimImage *(*Read)(MemStream *)>
KimImage *without_shortfall(MemStream *stream, KimShortfall *) {
    return Read(stream);
}

KimImage *read_kim(MemStream *stream, KimShortfall *shortfall) { return kim_read(stream, shortfall); }

// PICTURE_FORMATS and the first own text repeat this list by hand, so change all three together.
constexpr Reader READERS[] = {
    {"KIM", read_kim, &kim_errors, KIM_ERR_MAGIC},
    {"GIF", without_shortfall<gif_read>, &gif_errors, GIF_ERR_FORMAT},
    {"PCX", without_shortfall<pcx_read>, &pcx_errors, PCX_ERR_FORMAT},
    {"BMP", without_shortfall<bmp_read>, &bmp_errors, BMP_ERR_FORMAT},
    {"PNG", without_shortfall<png_picture_read>, &png_picture_errors, PNG_PICTURE_ERR_FORMAT},
    {"JPEG", without_shortfall<jpeg_picture_read>, &jpeg_picture_errors, JPEG_PICTURE_ERR_FORMAT},
    {"TIFF", without_shortfall<tiff_picture_read>, &tiff_picture_errors, TIFF_PICTURE_ERR_FORMAT},
    {"PNM", without_shortfall<pnm_read>, &pnm_errors, PNM_ERR_FORMAT},
    {"TGA", without_shortfall<tga_read>, &tga_errors, TGA_ERR_FORMAT},
};

}  // namespace

KimImage *picture_read(MemStream *stream, PictureRead *read) {
    picture_error = 0;
    *read = PictureRead{};
    for (const Reader &reader : READERS) {
        KimImage *image = reader.read(stream, &read->shortfall);
        if (image != nullptr) {
            read->format = reader.format;
            return image;
        }
        // A PNG without its signature sets 3, equal to not_mine, and the loop goes on; a damaged
        // one sets 4 and stops here.
        if (*reader.errors->code != reader.not_mine) {
            read->format = reader.format;
            read->failed = reader.errors;
            return module_fail_null(picture_errors, PICTURE_ERR_READER);
        }
    }
    return module_fail_null(picture_errors, PICTURE_ERR_FORMAT);
}
