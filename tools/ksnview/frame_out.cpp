#include "frame_out.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <png.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "scene_view.h"

namespace {

// One "%[0][width]d" at `p`; returns the character after it, or null.
const char *number_field(const char *p, bool &zero, int &width) {
    ++p;
    zero = *p == '0';
    if (zero) ++p;
    width = 0;
    int digits = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p, ++digits) width = width * 10 + (*p - '0');
    if (digits > 1 || *p != 'd') return nullptr;
    return p + 1;
}

}  // namespace

bool frame_pattern_valid(const char *pattern) {
    int numbers = 0;
    for (const char *p = pattern; *p != '\0';) {
        if (p[0] == '%' && p[1] == '%') {
            p += 2;
            continue;
        }
        if (*p != '%') {
            ++p;
            continue;
        }
        bool zero = false;
        int width = 0;
        p = number_field(p, zero, width);
        if (p == nullptr) return false;
        ++numbers;
    }
    return numbers == 1;
}

std::string frame_file_name(const char *pattern, int64_t frame) {
    std::string name;
    for (const char *p = pattern; *p != '\0';) {
        if (p[0] == '%' && p[1] == '%') {
            name += '%';
            p += 2;
        } else if (*p == '%') {
            bool zero = false;
            int width = 0;
            p = number_field(p, zero, width);
            std::string number = std::to_string(frame);
            if (static_cast<int>(number.size()) < width) number.insert(0, width - number.size(), zero ? '0' : ' ');
            name += number;
        } else {
            name += *p++;
        }
    }
    return name;
}

int frame_save_png(const char *path, const SceneView &view) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(view.width);
    image.height = static_cast<png_uint_32>(view.height);
    if (view.depth == 8) {
        image.format = PNG_FORMAT_RGB_COLORMAP;
        image.colormap_entries = 256;
        return png_image_write_to_file(&image, path, 0, view.pixels8.data(), 0, view.palette) != 0;
    }
    std::vector<uint8_t> rgb(static_cast<size_t>(view.width) * view.height * 3);
    for (int32_t y = 0; y < view.height; ++y)
        for (int32_t x = 0; x < view.width; ++x) {
            const uint32_t c = view_pixel(view, x, y);
            uint8_t *p = &rgb[(static_cast<size_t>(y) * view.width + x) * 3];
            p[0] = static_cast<uint8_t>(c);
            p[1] = static_cast<uint8_t>(c >> 8);
            p[2] = static_cast<uint8_t>(c >> 16);
        }
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path, 0, rgb.data(), 0, nullptr) != 0;
}

int gif_begin(GifOut &out, const char *path, const SceneView &view, int32_t delay) {
    // Opened here rather than by name in the GIF library, which would create
    // the file readable by its owner alone: a plain create's permissions.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return 0;
    int error = 0;
    out = {EGifOpenFileHandle(fd, &error), view.width, view.height, 0, {}};
    if (out.gif == nullptr) {
        close(fd);
        return 0;
    }
    EGifSetGifVersion(out.gif, true);
    ColorMapObject *map = GifMakeMapObject(256, nullptr);
    if (map == nullptr) {
        out.failed = 1;
        return 1;
    }
    for (int i = 0; i < 256; ++i)
        map->Colors[i] = {view.palette[i * 3], view.palette[i * 3 + 1], view.palette[i * 3 + 2]};
    // The application block that makes viewers loop the animation.
    static const uint8_t loop[3] = {1, 0, 0};
    if (EGifPutScreenDesc(out.gif, view.width, view.height, 8, 0, map) != GIF_OK ||
        EGifPutExtensionLeader(out.gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
        EGifPutExtensionBlock(out.gif, 11, "NETSCAPE2.0") != GIF_OK ||
        EGifPutExtensionBlock(out.gif, 3, loop) != GIF_OK || EGifPutExtensionTrailer(out.gif) != GIF_OK)
        out.failed = 1;
    GifFreeMapObject(map);
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.DelayTime = delay;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    EGifGCBToExtension(&control, out.control);
    return 1;
}

void gif_add(GifOut &out, const SceneView &view) {
    if (out.gif == nullptr || out.failed) return;
    std::vector<uint8_t> indices;
    view_indices(view, indices);
    if (EGifPutExtension(out.gif, GRAPHICS_EXT_FUNC_CODE, 4, out.control) != GIF_OK ||
        EGifPutImageDesc(out.gif, 0, 0, out.width, out.height, false, nullptr) != GIF_OK) {
        out.failed = 1;
        return;
    }
    for (int32_t y = 0; y < out.height && !out.failed; ++y)
        if (EGifPutLine(out.gif, &indices[static_cast<size_t>(y) * out.width], out.width) != GIF_OK) out.failed = 1;
}

int gif_end(GifOut &out) {
    if (out.gif == nullptr) return 0;
    int error = 0;
    const bool closed = EGifCloseFile(out.gif, &error) == GIF_OK;
    out.gif = nullptr;
    return closed && !out.failed;
}
