// TIFF reader: libtiff reads from memory through its client interface, with
// error and warning handlers of this open alone (so nothing reaches standard
// error and no other user of libtiff is touched); libtiff's functions answer
// with a status, so no jump crosses a frame of ours.
//
// A file starts with "II*\0" or "MM\0*" (classic) or "II+\0" or "MM\0+"
// (BigTIFF). libtiff's RGBA reader turns every photometric kind it knows into
// red, green, blue and alpha, top row first; alpha is dropped.
//
// Limits: a picture above the picture limit, or one of more than 65536
// pixels per byte of file, is refused before the pixels are allocated; no
// single allocation of libtiff may pass 256 MiB.
#include "image/tiff_picture.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/byte_view.h"
#include "core/memory.h"

int32_t tiff_picture_error = 0;

namespace {

constexpr const char *tiff_picture_own_texts[] = {"[TIFF] Not a TIFF file"};

}  // namespace

ModuleError tiff_picture_errors = {.tag = "[TIFF]", .code = &tiff_picture_error, .text_code = TIFF_PICTURE_ERR_TEXT, .own_texts = tiff_picture_own_texts};

const char *tiff_picture_error_text() { return module_error_text(tiff_picture_errors); }

namespace {

constexpr uint64_t MAX_PIXELS_PER_BYTE = 65536;
constexpr tmsize_t MAX_LIBRARY_BLOCK = tmsize_t{256} << 20;

using ImageGuard = Owned<KimImage, kim_free>;

// The bytes libtiff reads, and the first error it reported.
struct TiffSource {
    const uint8_t *data;
    uint64_t size;
    uint64_t position;
    char message[200];
};

tmsize_t on_read(thandle_t h, void *out, tmsize_t n) {
    auto *s = static_cast<TiffSource *>(h);
    if (n < 0) return -1;
    const uint64_t left = s->size - s->position;
    const uint64_t count = static_cast<uint64_t>(n) < left ? static_cast<uint64_t>(n) : left;
    std::memcpy(out, s->data + s->position, count);
    s->position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t on_write(thandle_t, void *, tmsize_t) { return -1; }

toff_t on_seek(thandle_t h, toff_t offset, int whence) {
    auto *s = static_cast<TiffSource *>(h);
    uint64_t base = whence == SEEK_CUR ? s->position : whence == SEEK_END ? s->size : 0;
    if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
    s->position = base + offset <= s->size ? base + offset : s->size;
    return base + offset;
}

int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t h) { return static_cast<TiffSource *>(h)->size; }
int on_map(thandle_t, void **, toff_t *) { return 0; }
void on_unmap(thandle_t, void *, toff_t) {}

int on_error(TIFF *, void *user, const char *module, const char *format, va_list args) {
    auto *s = static_cast<TiffSource *>(user);
    if (s->message[0] == '\0') {
        char text[160];
        std::vsnprintf(text, sizeof text, format, args);
        std::snprintf(s->message, sizeof s->message, "%s%s%s", module != nullptr ? module : "",
                      module != nullptr ? ": " : "", text);
    }
    return 1;  // handled: the global handler (standard error) is not called
}

int on_warning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

bool tiff_signature(const uint8_t *b) {
    return (b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43));
}

void close_tiff(TIFF *tiff) { TIFFClose(tiff); }
void free_options(TIFFOpenOptions *options) { TIFFOpenOptionsFree(options); }

KimImage *fail_with(const TiffSource &source, const char *fallback) {
    return module_fail_text_null(tiff_picture_errors, "%s", source.message[0] != '\0' ? source.message : fallback);
}

KimImage *read_tiff(ByteView &in) {
    if (!in.has(8) || !tiff_signature(in.cursor())) return module_fail_null(tiff_picture_errors, TIFF_PICTURE_ERR_FORMAT);
    TiffSource source{in.cursor(), in.left(), 0, {}};
    Owned<TIFFOpenOptions, free_options> options(TIFFOpenOptionsAlloc());
    if (options == nullptr) return module_fail_null(tiff_picture_errors, MODULE_ERR_MEMORY);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &source);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), MAX_LIBRARY_BLOCK);
    Owned<TIFF, close_tiff> tiff(TIFFClientOpenExt("memory", "rm", &source, on_read, on_write, on_seek, on_close,
                                                   on_size, on_map, on_unmap, options.get()));
    if (tiff == nullptr) return fail_with(source, "cannot be opened");
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        return fail_with(source, "no picture size");
    if (!kim_check_size(tiff_picture_errors, width, height, source.size * MAX_PIXELS_PER_BYTE)) return nullptr;
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    char why[1024] = "";
    if (!TIFFRGBAImageOK(tiff.get(), why)) return module_fail_text_null(tiff_picture_errors, "%s", why);

    MemoryGuard<uint32_t> raster(memory_new_array<uint32_t>(static_cast<int64_t>(pixels)));
    ImageGuard image(raster != nullptr ? kim_alloc(static_cast<int32_t>(width), static_cast<int32_t>(height), KIM_24BIT)
                                       : nullptr);
    if (image == nullptr) return module_fail_null(tiff_picture_errors, MODULE_ERR_MEMORY);
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.get(), ORIENTATION_TOPLEFT, 0))
        return fail_with(source, "pixels cannot be read");
    uint8_t *out = image->pixels24;
    for (uint64_t i = 0; i < pixels; ++i, out += 3) {
        const uint32_t p = raster.get()[i];
        out[0] = static_cast<uint8_t>(TIFFGetR(p));
        out[1] = static_cast<uint8_t>(TIFFGetG(p));
        out[2] = static_cast<uint8_t>(TIFFGetB(p));
    }
    in.skip(in.left());
    return image.release();
}

}  // namespace

KimImage *tiff_picture_read(MemStream *stream) {
    tiff_picture_error = 0;
    return mstream_run(stream, read_tiff);
}
