// PCX reader.
//
// A file is a 128-byte header (little-endian words), run-length encoded rows,
// and, for 256-colour pictures, a trailer of the marker byte 12 and 256
// palette entries of red, green, blue in the last 769 bytes of the file:
//   0    manufacturer 10        1  version 5      2  encoding (0 none, else RLE)
//   3    bits per pixel         4  xmin, ymin, xmax, ymax
//   12   resolution (4 bytes)   16 header palette (48 bytes, not used)
//   64   reserved               65 planes         66 bytes per line
//   68   palette info           70..127 filler
// Width is xmax - xmin + 1, height ymax - ymin + 1. Each row holds, plane
// after plane, bytes-per-line samples, of which the first width are the
// picture's: conforming writers pad odd widths to an even count, so the
// padding samples are decoded and dropped. A byte with both top bits set
// repeats the next byte (b & 0x3F) times; any other byte is one sample. The
// samples are one stream, plane lines one after another: a run may go on from
// one plane's line into the next plane's (writers merge runs there), and a run
// that goes past the end of a row, which conforming writers never write, goes
// on into the next row as the writer meant it.
//
// One plane with the palette trailer is a paletted picture, its palette the
// trailer's 8-bit components as they stand. Every other picture is a 24-bit
// one: planes 0, 1 and 2 are red, green and blue, a fourth plane (alpha) is
// dropped, and one plane without the trailer is grey (its sample is red,
// green and blue alike). The trailer is looked for only with one plane, since
// the byte 769 bytes before the end of a three-plane file is pixel data.
// With encoding 0 no pixel data are read: the picture is all zero.
//
// Damaged files: a file shorter than its header, a width or height below 1, or
// bytes per line below the width (samples of fewer than 8 bits) are refused, and
// so is a picture with more samples than its data could hold at 63 samples per
// two bytes, which keeps a short file from asking for a huge plane. Rows that
// the data do not reach stay zero.
#include "image/pcx.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/byte_view.h"
#include "core/memory.h"

int32_t pcx_error = 0;

namespace {

constexpr const char *pcx_own_texts[] = {"[PCX] Not a PCX file", "[PCX] Unsupported number of planes"};

}  // namespace

ModuleError pcx_errors = {.tag = "[PCX]", .code = &pcx_error, .text_code = PCX_ERR_TEXT, .own_texts = pcx_own_texts};

const char *pcx_error_text() { return module_error_text(pcx_errors); }

namespace {

constexpr std::size_t HEADER_SIZE = 128;
constexpr std::size_t TRAILER_SIZE = 769;  // the marker and 768 palette bytes
constexpr uint8_t PALETTE_MARKER = 12;
constexpr uint64_t MAX_SAMPLES_PER_TWO_BYTES = 63;

using ImageGuard = Owned<KimImage, kim_free>;

struct PcxHeader {
    uint8_t encoding;
    int32_t width;
    int32_t height;
    uint8_t planes;
    uint16_t bytes_per_line;
};

// Reads the header and prints its trace; 0 when the file is no PCX file.
bool read_header(ByteView &file, PcxHeader &h) {
    if (file.size() < HEADER_SIZE) return false;
    const uint8_t manufacturer = file.u8();
    const uint8_t version = file.u8();
    if (manufacturer != 10 || version != 5) return false;
    h.encoding = file.u8();
    std::printf("encode: %i\n", h.encoding);
    std::printf("bpp: %i\n", file.u8());
    const int32_t xmin = file.u16le(), ymin = file.u16le();
    const int32_t xmax = file.u16le(), ymax = file.u16le();
    h.width = xmax - xmin + 1;
    h.height = ymax - ymin + 1;
    file.skip(4 + 48 + 1);  // resolution, header palette, reserved
    h.planes = file.u8();
    h.bytes_per_line = file.u16le();
    const uint16_t palette_info = file.u16le();
    std::printf("cpp: %i, bpsl: %i, pdata: %i\n", h.planes, h.bytes_per_line, palette_info);
    return true;
}

// Whether the file can hold the picture the header describes; sets the reason when not.
bool fits_file(const PcxHeader &h, std::size_t file_size) {
    if (!kim_check_size(pcx_errors, h.width, h.height, KIM_NO_DATA_BOUND)) return false;
    if (h.bytes_per_line < h.width)
        return module_fail_text(pcx_errors, "%d bytes per line for %d pixels", h.bytes_per_line, h.width);
    // Every pixel is a sample of each plane, and a line holds bytes_per_line of
    // them: the data must hold that many samples, not just the pixels.
    const uint64_t samples_per_pixel_row = static_cast<uint64_t>(h.bytes_per_line) * h.planes;
    const uint64_t fillable_rows = (file_size - HEADER_SIZE) * MAX_SAMPLES_PER_TWO_BYTES / 2 / samples_per_pixel_row;
    return kim_check_size(pcx_errors, h.width, h.height, fillable_rows * static_cast<uint64_t>(h.width));
}

// Decodes the run-length rows into `out`, `stride` bytes per pixel, plane p
// into byte p of each pixel; planes at or past the stride are dropped.
void decode_rows(ByteView &data, const PcxHeader &h, uint8_t *out, int stride) {
    const auto width = static_cast<std::size_t>(h.width);
    const std::size_t line = h.bytes_per_line;
    std::size_t pending = 0;  // samples of the current run not stored yet
    uint8_t value = 0;
    for (int32_t y = 0; y < h.height; ++y) {
        uint8_t *row = out + static_cast<std::size_t>(y) * width * stride;
        for (int p = 0; p < h.planes; ++p) {
            for (std::size_t x = 0; x < line;) {
                if (pending == 0) {
                    if (data.at_end()) return;  // the rest stays zero
                    value = data.u8();
                    pending = 1;
                    if ((value & 0xC0) == 0xC0) {
                        pending = value & 0x3F;
                        value = data.u8();
                    }
                    continue;  // a run of 0 stores nothing
                }
                const std::size_t run = pending < line - x ? pending : line - x;
                if (p < stride) {
                    const std::size_t kept = x >= width ? 0 : (run < width - x ? run : width - x);
                    for (std::size_t i = 0; i < kept; ++i) row[(x + i) * stride + p] = value;
                }
                x += run;
                pending -= run;
            }
        }
    }
}

// The byte 769 bytes before the end of the file, or 0 when the file is shorter.
uint8_t trailer_marker(ByteView file) {
    if (file.size() < TRAILER_SIZE) return 0;
    file.seek(file.size() - TRAILER_SIZE);
    return file.u8();
}

}  // namespace

namespace {

KimImage *read_pcx(ByteView &all) {
    ByteView file = all.sub(all.left());
    PcxHeader h{};
    if (!read_header(file, h)) return module_fail_null(pcx_errors, PCX_ERR_FORMAT);
    if (h.planes < 1 || h.planes > 4) {
        std::printf("unsupported mode!\n");
        return module_fail_null(pcx_errors, PCX_ERR_PLANES);
    }
    if (!fits_file(h, file.size())) return nullptr;

    const uint8_t marker = trailer_marker(file);
    const bool paletted = h.planes == 1 && marker == PALETTE_MARKER;
    const int stride = paletted ? 1 : 3;
    const uint64_t pixels = static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height);
    ImageGuard image(memory_new<KimImage>());
    uint8_t *plane = image != nullptr ? static_cast<uint8_t *>(memory_alloc(pixels * stride)) : nullptr;
    if (plane == nullptr) {
        std::printf("Out of memory\n");
        return module_fail_null(pcx_errors, MODULE_ERR_MEMORY);
    }
    image->width = h.width;
    image->height = h.height;
    if (paletted) {
        image->indices = plane;
        image->flags = KIM_8BIT | KIM_PALSET;
    } else {
        image->pixels24 = plane;
        image->flags = KIM_24BIT;
    }

    file.seek(HEADER_SIZE);
    if (h.encoding != 0) decode_rows(file, h, plane, stride);

    if (paletted) {
        image->palette = static_cast<uint8_t *>(memory_alloc(768));
        if (image->palette == nullptr) {
            std::printf("Out of memory\n");
            return module_fail_null(pcx_errors, MODULE_ERR_MEMORY);
        }
        file.seek(file.size() - KIM_PALETTE_SIZE);
        file.bytes(image->palette, KIM_PALETTE_SIZE);
    } else {
        std::printf("hmmm...  no colorcode byte found: %i,%i\n", static_cast<int>(file.size()) - 768, marker);
        std::printf("assuming 24 bits picture.\n");
        if (h.planes == 1) {
            for (uint64_t i = 0; i < pixels; ++i) plane[i * 3 + 1] = plane[i * 3 + 2] = plane[i * 3];
        }
    }
    std::printf("Done!\n");
    all.seek_to(file);  // mstream_run takes the stream's new position from this view
    return image.release();
}

}  // namespace

KimImage *pcx_read(MemStream *stream) {
    pcx_error = 0;
    return mstream_run(stream, read_pcx);
}

KimImage *pcx_load(const char *path) {
    pcx_error = 0;
    return mstream_read_path(path, pcx_read, &pcx_errors);
}


