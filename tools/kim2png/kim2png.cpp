// kim2png's run: the plane is chosen, then handed to png_save one row at a
// time, so no second copy of the picture is ever held. The PNG file is
// written whole or not at all: a temporary beside it replaces it only after
// every write and the close succeeded; a device is written in place.
//
// `--help`, `-h` and `--version` are answered before the arguments are
// counted; any other argument starting with '-' (but "-" itself) is an
// unknown option, named before the usage; after "--" every argument is a
// file name or the plane.
#include "kim2png.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/console.h"
#include "core/memory.h"
#include "core/mstream.h"
#include "image/kim.h"
#include "image/pixel_convert.h"
#include "image/png_picture.h"

namespace {

const char USAGE[] =
    "usage: kim2png IMAGE.kim OUT.png [8|16|24|32|z]\n"
    "writes one plane of a KIM image as a PNG file: 8, 16, 24 or 32 bits, or z for\n"
    "the depth plane; without one, the deepest colour plane of the image\n";

// Colour planes in the order the default is chosen: deepest first.
constexpr uint32_t DEFAULT_ORDER[] = {KIM_32BIT, KIM_24BIT, KIM_16BIT, KIM_8BIT};

void say_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    console_verror("kim2png", format, args);
    va_end(args);
}

// The range of the depth values, which maps onto black to white.
struct DepthRange {
    int64_t low = 0;
    uint64_t span = 0;  // high - low
};

DepthRange depth_range(const KimImage *image, std::size_t pixels) {
    if (pixels == 0) return {};
    int32_t low = static_cast<int32_t>(image->zbuffer[0]), high = low;
    for (std::size_t i = 1; i < pixels; ++i) {
        const auto v = static_cast<int32_t>(image->zbuffer[i]);
        if (v < low) low = v;
        if (v > high) high = v;
    }
    return {low, static_cast<uint64_t>(static_cast<int64_t>(high) - low)};
}

// The plane being written and the range its depth values map onto.
struct PlaneRows {
    const KimImage *image;
    uint32_t flag;
    DepthRange depth;
};

// Fills one PNG row of the plane: palette indices, RGB bytes, or big-endian
// 16-bit grey samples.
void fill_row(const void *source, int32_t y, uint8_t *out) {
    const auto &plane = *static_cast<const PlaneRows *>(source);
    const KimImage *image = plane.image;
    const std::size_t w = static_cast<std::size_t>(image->width);
    const std::size_t first = static_cast<std::size_t>(y) * w;
    switch (plane.flag) {
        case KIM_8BIT: std::memcpy(out, image->indices + first, w); break;
        case KIM_24BIT: std::memcpy(out, image->pixels24 + first * 3, w * 3); break;
        case KIM_32BIT:
            for (std::size_t x = 0; x < w; ++x) std::memcpy(out + x * 3, image->pixels32 + (first + x) * 4, 3);
            break;
        case KIM_16BIT:
            for (std::size_t x = 0; x < w; ++x) {
                const unsigned p = image->pixels16[first + x];
                out[x * 3] = widen5(p >> 11);
                out[x * 3 + 1] = widen6(p >> 5);
                out[x * 3 + 2] = widen5(p);
            }
            break;
        default:
            for (std::size_t x = 0; x < w; ++x) {
                const int64_t v = static_cast<int32_t>(image->zbuffer[first + x]);
                const uint64_t span = plane.depth.span;
                const uint64_t grey = span == 0 ? 0 : static_cast<uint64_t>(v - plane.depth.low) * 65535 / span;
                out[x * 2] = static_cast<uint8_t>(grey >> 8);
                out[x * 2 + 1] = static_cast<uint8_t>(grey);
            }
            break;
    }
}

// Writes the PNG file whole or not at all; false after the error line.
bool write_output(const char *path, const KimImage *image, uint32_t flag) {
    const PlaneRows plane{
        image, flag,
        flag == KIM_ZBUFFER ? depth_range(image, static_cast<std::size_t>(image->width) * image->height) : DepthRange{}};
    PngRows rows;
    rows.width = image->width;
    rows.height = image->height;
    rows.format = flag == KIM_8BIT ? PngFormat::Indexed : flag == KIM_ZBUFFER ? PngFormat::Grey16 : PngFormat::Rgb;
    rows.palette = image->palette;
    rows.fill_row = fill_row;
    rows.source = &plane;
    errno = 0;
    if (png_save(path, rows)) return true;
    say_error("%s: cannot be written: %s", path, std::strerror(errno != 0 ? errno : EIO));
    return false;
}

int usage_error(const char *message) {
    if (message != nullptr) say_error("%s", message);
    std::fputs(USAGE, stderr);
    return 1;
}

// The plane to write: the one asked for, or the deepest colour plane present.
// Null after an error message.
const KimPlane *choose_plane(const KimImage *image, const char *asked, const char *image_name) {
    const uint32_t present = image->flags & 0xFF;  // only the low byte holds plane flags
    if (asked == nullptr) {
        for (uint32_t flag : DEFAULT_ORDER)
            if (present & flag) return kim_plane(flag);
        say_error("%s: the image holds no colour plane", image_name);
        return nullptr;
    }
    const KimPlane *p = kim_plane_named(asked);
    if (p == nullptr) return nullptr;
    if (present & p->flag) return p;
    say_error("%s: the image has no %s", image_name, p->name);
    return nullptr;
}

}  // namespace

int kim2png_main(int argc, char **argv) {
    if (const int answered = command_line_common("kim2png", USAGE, argc, argv); answered >= 0) return answered;
    std::vector<const char *> operands;
    bool names_only = false;  // after "--"
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (names_only || arg[0] != '-' || arg[1] == '\0') {
            operands.push_back(arg);
        } else if (std::strcmp(arg, "--") == 0) {
            names_only = true;
        } else if (std::strcmp(arg, "-h") == 0) {
            std::fputs(USAGE, stdout);
            return 0;
        } else {
            return command_line_unknown("kim2png", USAGE, arg);
        }
    }
    if (operands.size() < 2 || operands.size() > 3) return usage_error(nullptr);
    const char *input = operands[0];
    const char *output = operands[1];
    const char *asked = operands.size() == 3 ? operands[2] : nullptr;
    if (asked != nullptr && kim_plane_named(asked) == nullptr) {
        say_error("unknown plane %s", asked);
        return usage_error(nullptr);
    }
    KimShortfall shortfall{};
    Owned<KimImage, kim_free> image(kim_load(input, &shortfall));
    if (image == nullptr) {
        const char *reason = module_error_reason(kim_errors);
        say_error("%s: %s%s%s", input, kim_error_text(), reason != nullptr ? ": " : "", reason != nullptr ? reason : "");
        return 2;
    }
    if (shortfall.bytes != 0) {
        char text[256];
        kim_shortfall_text(shortfall, text, sizeof text);
        say_error("%s: %s", input, text);
    }
    const KimPlane *plane = choose_plane(image.get(), asked, input);
    if (plane == nullptr) return 2;
    if (image->width <= 0 || image->height <= 0) {
        say_error("%s: the image has no pixels (%dx%d)", input, image->width, image->height);
        return 2;
    }
    if (!write_output(output, image.get(), plane->flag)) return 2;
    std::printf("wrote %s: %dx%d, %s\n", output, image->width, image->height, plane->name);
    return shortfall.bytes != 0 ? 2 : 0;
}
