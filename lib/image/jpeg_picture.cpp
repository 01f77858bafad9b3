// JPEG reader: libjpeg-turbo's TurboJPEG interface decodes from memory
// straight into the image's 24-bit plane. That interface catches the
// library's errors itself and answers with a status and a text, so no jump
// ever crosses a frame of ours, and it prints nothing.
//
// Grey and YCbCr pictures are decoded to RGB by the library. CMYK and YCCK
// pictures are decoded to CMYK and turned into RGB here: Adobe's writers
// store the four inks inverted (255 is no ink), so red is C * K / 255, green
// M * K / 255 and blue Y * K / 255, rounded.
//
// Damaged data: the library fills what the data do not reach and warns; the
// picture is kept, as the library's own tools keep it. A progressive file is
// limited to 500 scans. Before anything is allocated, a picture above the
// picture limit, or one of more than 512 pixels per byte of file (a Huffman
// coded 8 x 8 block takes at least one bit), is refused.
#include "image/jpeg_picture.h"

#include <turbojpeg.h>

#include <cstdint>
#include <cstring>

#include "core/byte_view.h"
#include "core/memory.h"

int32_t jpeg_picture_error = 0;

namespace {

constexpr const char *jpeg_picture_own_texts[] = {"[JPEG] Not a JPEG file"};

}  // namespace

ModuleError jpeg_picture_errors = {.tag = "[JPEG]", .code = &jpeg_picture_error, .text_code = JPEG_PICTURE_ERR_TEXT, .own_texts = jpeg_picture_own_texts};

const char *jpeg_picture_error_text() { return module_error_text(jpeg_picture_errors); }

namespace {

constexpr uint64_t MAX_PIXELS_PER_BYTE = 512;
constexpr int DECODE_FLAGS = TJFLAG_LIMITSCANS;

using ImageGuard = Owned<KimImage, kim_free>;

void destroy(tjhandle handle) { tjDestroy(handle); }
using Decoder = std::unique_ptr<void, FreeWith<destroy>>;

uint8_t ink(unsigned a, unsigned k) { return static_cast<uint8_t>((a * k + 127) / 255); }

// Decodes a CMYK or YCCK picture and turns it into the RGB plane.
bool decode_cmyk(tjhandle handle, ByteView &in, KimImage *image) {
    const std::size_t pixels = static_cast<std::size_t>(image->width) * image->height;
    MemoryGuard<uint8_t> cmyk(static_cast<uint8_t *>(memory_alloc(pixels * 4)));
    if (cmyk == nullptr) return module_fail(jpeg_picture_errors, MODULE_ERR_MEMORY);
    if (tjDecompress2(handle, in.cursor(), in.left(), cmyk.get(), image->width, image->width * 4, image->height,
                      TJPF_CMYK, DECODE_FLAGS) != 0 &&
        tjGetErrorCode(handle) != TJERR_WARNING)
        return module_fail_text(jpeg_picture_errors, "%s", tjGetErrorStr2(handle));
    const uint8_t *p = cmyk.get();
    uint8_t *out = image->pixels24;
    for (std::size_t i = 0; i < pixels; ++i, p += 4, out += 3) {
        out[0] = ink(p[0], p[3]);
        out[1] = ink(p[1], p[3]);
        out[2] = ink(p[2], p[3]);
    }
    return true;
}

KimImage *read_jpeg(ByteView &in) {
    const uint8_t *b = in.cursor();
    if (!in.has(3) || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF) return module_fail_null(jpeg_picture_errors, JPEG_PICTURE_ERR_FORMAT);
    Decoder handle(tjInitDecompress());
    if (handle == nullptr) return module_fail_null(jpeg_picture_errors, MODULE_ERR_MEMORY);
    int width = 0, height = 0, subsampling = 0, colours = 0;
    if (tjDecompressHeader3(handle.get(), in.cursor(), in.left(), &width, &height, &subsampling, &colours) != 0)
        return module_fail_text_null(jpeg_picture_errors, "%s", tjGetErrorStr2(handle.get()));
    // A header cut before its frame gives no size at all.
    if (width <= 0 || height <= 0) return module_fail_text_null(jpeg_picture_errors, "header cut short or damaged");
    if (!kim_check_size(jpeg_picture_errors, width, height, in.left() * MAX_PIXELS_PER_BYTE)) return nullptr;

    ImageGuard image(kim_alloc(width, height, KIM_24BIT));
    if (image == nullptr) return module_fail_null(jpeg_picture_errors, MODULE_ERR_MEMORY);
    if (colours == TJCS_CMYK || colours == TJCS_YCCK) {
        if (!decode_cmyk(handle.get(), in, image.get())) return nullptr;
    } else if (tjDecompress2(handle.get(), in.cursor(), in.left(), image->pixels24, width, width * 3, height, TJPF_RGB,
                             DECODE_FLAGS) != 0 &&
               tjGetErrorCode(handle.get()) != TJERR_WARNING) {
        return module_fail_text_null(jpeg_picture_errors, "%s", tjGetErrorStr2(handle.get()));
    }
    in.skip(in.left());
    return image.release();
}

}  // namespace

KimImage *jpeg_picture_read(MemStream *stream) {
    jpeg_picture_error = 0;
    return mstream_run(stream, read_jpeg);
}
