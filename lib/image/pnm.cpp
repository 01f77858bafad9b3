// PNM reader.
//
// A file starts with "P" and a digit: 1 bitmap, 2 grey map, 3 pixel map in
// decimal text, 4, 5, 6 the same in binary. Then width, height and (but for
// bitmaps) the largest sample value, 1 to 65535, as decimal numbers separated
// by white space; "#" starts a comment that runs to the end of the line. One
// white-space byte ends the header of a binary file. Samples:
//   text     numbers separated by white space (and comments); a bitmap's
//            pixels are the characters 0 and 1, which need no separator
//   binary   bitmaps 8 pixels per byte, most significant bit first, each row
//            starting on a new byte; other samples one byte each, or two
//            (big-endian) when the largest value is above 255
// 1 is black in a bitmap. Grey and colour samples v become
// round(v * 255 / maxval); a sample above maxval counts as maxval.
//
// Damaged files: a size of 0 or above the picture limit, and samples that the
// file does not hold entirely (at least one byte per bitmap pixel and two per
// text sample), are refused before anything is allocated.
#include "image/pnm.h"

#include <cstdint>
#include <cstring>

#include "core/byte_view.h"
#include "core/memory.h"

int32_t pnm_error = 0;

namespace {

constexpr const char *pnm_own_texts[] = {"[PNM] Not a PNM file"};

}  // namespace

ModuleError pnm_errors = {.tag = "[PNM]", .code = &pnm_error, .text_code = PNM_ERR_TEXT, .own_texts = pnm_own_texts};

const char *pnm_error_text() { return module_error_text(pnm_errors); }

namespace {

using ImageGuard = Owned<KimImage, kim_free>;

bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Moves past white space and comments.
void skip_blank(ByteView &in) {
    while (!in.at_end()) {
        const uint8_t c = *in.cursor();
        if (c == '#') {
            while (!in.at_end() && *in.cursor() != '\n' && *in.cursor() != '\r') in.skip(1);
        } else if (is_space(c)) {
            in.skip(1);
        } else {
            return;
        }
    }
}

// The next decimal number, or -1 when there is none (or it passes 2^31).
int64_t number(ByteView &in) {
    skip_blank(in);
    int64_t v = -1;
    while (!in.at_end() && *in.cursor() >= '0' && *in.cursor() <= '9') {
        v = (v < 0 ? 0 : v) * 10 + (*in.cursor() - '0');
        in.skip(1);
        if (v > INT32_MAX) return -1;
    }
    return v;
}

struct PnmHeader {
    int kind;  // 1 to 6
    int64_t width, height, maxval;
};

bool read_header(ByteView &in, PnmHeader &h) {
    const uint8_t p = in.u8(), digit = in.u8();
    if (p != 'P' || digit < '1' || digit > '6' || in.at_end() || !(is_space(*in.cursor()) || *in.cursor() == '#'))
        return module_fail(pnm_errors, PNM_ERR_FORMAT);
    h.kind = digit - '0';
    h.width = number(in);
    h.height = number(in);
    h.maxval = h.kind == 1 || h.kind == 4 ? 1 : number(in);
    if (h.width < 0 || h.height < 0 || h.maxval < 0) return module_fail_text(pnm_errors, "header cut short or damaged");
    if (h.maxval < 1 || h.maxval > 65535) return module_fail_text(pnm_errors, "largest sample %lld out of range",
                                                                    static_cast<long long>(h.maxval));
    if (!kim_check_size(pnm_errors, h.width, h.height, KIM_NO_DATA_BOUND)) return false;
    if (h.kind >= 4 && !(!in.at_end() && is_space(in.u8()))) return module_fail_text(pnm_errors, "header cut short");
    return true;
}

// Reads `count` samples into `out`, scaled to 0..255; false when the data end early.
bool read_samples(ByteView &in, const PnmHeader &h, std::size_t count, uint8_t *out) {
    const auto maxval = static_cast<uint32_t>(h.maxval);
    auto scale = [maxval](uint32_t v) {
        if (v > maxval) v = maxval;
        return static_cast<uint8_t>((v * 255u + maxval / 2) / maxval);
    };
    if (h.kind <= 3) {
        for (std::size_t i = 0; i < count; ++i) {
            const int64_t v = number(in);
            if (v < 0) return false;
            out[i] = scale(v > 65535 ? 65535u : static_cast<uint32_t>(v));
        }
        return true;
    }
    const std::size_t size = maxval > 255 ? 2 : 1;
    if (in.left() / size < count) return false;
    const uint8_t *p = in.cursor();
    if (size == 1 && maxval == 255) {
        std::memcpy(out, p, count);
    } else {
        for (std::size_t i = 0; i < count; ++i) out[i] = scale(size == 2 ? static_cast<uint32_t>(p[i * 2] << 8 | p[i * 2 + 1]) : p[i]);
    }
    in.skip(count * size);
    return true;
}

// Reads a bitmap's pixels (1 black) into the index plane; false when the data end early.
bool read_bits(ByteView &in, const PnmHeader &h, uint8_t *out) {
    const auto w = static_cast<std::size_t>(h.width), height = static_cast<std::size_t>(h.height);
    if (h.kind == 4) {
        const std::size_t stride = (w + 7) / 8;
        if (in.left() / stride < height) return false;
        const uint8_t *p = in.cursor();
        for (std::size_t y = 0; y < height; ++y, p += stride)
            for (std::size_t x = 0; x < w; ++x) out[y * w + x] = p[x / 8] >> (7 - x % 8) & 1;
        in.skip(stride * height);
        return true;
    }
    for (std::size_t i = 0; i < w * height; ++i) {
        skip_blank(in);
        const uint8_t c = in.u8();
        if (c != '0' && c != '1') return false;
        out[i] = c == '1';
    }
    return true;
}

KimImage *read_pnm(ByteView &in) {
    PnmHeader h{};
    if (!read_header(in, h)) return nullptr;
    const auto pixels = static_cast<std::size_t>(h.width * h.height);
    const bool bitmap = h.kind == 1 || h.kind == 4;
    const std::size_t channels = h.kind == 3 || h.kind == 6 ? 3 : 1;
    // Each text sample takes a digit and a separator; a text bitmap pixel one character.
    const std::size_t least = h.kind == 1 ? pixels : h.kind <= 3 ? pixels * channels * 2 - 1 : 0;
    if (in.left() < least) return module_fail_text_null(pnm_errors, "pixel data cut short");

    ImageGuard image(kim_alloc(static_cast<int32_t>(h.width), static_cast<int32_t>(h.height),
                               bitmap ? KIM_8BIT | KIM_PALSET : KIM_24BIT));
    if (image == nullptr) return module_fail_null(pnm_errors, MODULE_ERR_MEMORY);
    if (bitmap) {
        std::memset(image->palette, 255, 3);  // entry 0 white, entry 1 black
        if (!read_bits(in, h, image->indices)) return module_fail_text_null(pnm_errors, "pixel data cut short");
    } else if (channels == 3) {
        if (!read_samples(in, h, pixels * 3, image->pixels24))
            return module_fail_text_null(pnm_errors, "pixel data cut short");
    } else {
        // Grey samples are read into the first third of the plane, then spread from the back.
        uint8_t *plane = image->pixels24;
        if (!read_samples(in, h, pixels, plane)) return module_fail_text_null(pnm_errors, "pixel data cut short");
        for (std::size_t i = pixels; i-- > 0;) std::memset(plane + i * 3, plane[i], 3);
    }
    return image.release();
}

}  // namespace

KimImage *pnm_read(MemStream *stream) {
    pnm_error = 0;
    return mstream_run(stream, read_pnm);
}
