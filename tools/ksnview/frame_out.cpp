/*
 * Turns rendered views into files: single PNG pictures, numbered by a name pattern, or one
 * animated GIF. PNG rows are pulled one at a time through a callback that reads the view directly.
 * A GIF is built in steps on a shared GifOut: gif_begin opens it, gif_add appends each frame, and
 * gif_end commits the file or gif_abort drops it. A failure in between only marks the GifOut, so
 * later frames are skipped and gif_end reports it.
 */
#include "frame_out.h"

#include <gif_lib.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/file_output.h"
#include "image/png_picture.h"

#include "view/scene_view.h"

namespace {

// One "%[0][width]d" at `p`; returns the character after it, or null.
const char *number_field(const char *p, bool &zero, int &width) {
    ++p;
    zero = *p == '0';
    if (zero) ++p;
    width = 0;
    int digits = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p, ++digits) width = width * 10 + (*p - '0');
    // One width digit at most may follow the optional zero: "%04d" gives zero and width 4, "%d"
    // gives width 0, and "%12d" is refused.
    if (digits > 1 || *p != 'd') return nullptr;
    return p + 1;
}

}  // namespace

// Accepts a pattern with exactly one number field. "%%" is stepped over as a pair, so "a%%d" holds
// no number and fails.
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

// The pattern must have passed frame_pattern_valid, because number_field's null is not tested
// here. With "f%04d.png", frame 37 becomes "f0037.png"; a number longer than the width keeps all
// its digits, so 12345 gives "f12345.png".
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

namespace {

// One row of the frame: scene palette indices at depth 8, else red, green
// and blue of the view's pixels.
void fill_row(const void *source, int32_t y, uint8_t *out) {
    const auto &view = *static_cast<const SceneView *>(source);
    if (view.depth == 8) {
        std::memcpy(out, &view.pixels8[static_cast<size_t>(y) * view.width], static_cast<size_t>(view.width));
        return;
    }
    for (int32_t x = 0; x < view.width; ++x, out += 3) {
        // The pixel holds red in its lowest byte, then green, then blue.
        const uint32_t c = view_pixel(view, x, y);
        out[0] = static_cast<uint8_t>(c);
        out[1] = static_cast<uint8_t>(c >> 8);
        out[2] = static_cast<uint8_t>(c >> 16);
    }
}

// The GIF library's writes go to the output's stream.
int gif_write(GifFileType *gif, const GifByteType *bytes, int length) {
    // A short count returned from here is how the library learns that a write failed.
    auto *output = static_cast<FileOutput *>(gif->UserData);
    return static_cast<int>(std::fwrite(bytes, 1, static_cast<std::size_t>(length), output->file));
}

}  // namespace

int frame_save_png(const char *path, const SceneView &view) {
    PngRows rows;
    rows.width = view.width;
    rows.height = view.height;
    // The format has to match what fill_row writes at this depth: one byte a pixel for Indexed,
    // three for Rgb.
    rows.format = view.depth == 8 ? PngFormat::Indexed : PngFormat::Rgb;
    rows.palette = view.palette;
    rows.fill_row = fill_row;
    rows.source = &view;
    return png_save(path, rows);
}

// Returns 0 only when the output or the encoder cannot be opened, and then nothing is left to
// release. Later failures still return 1 with `failed` set, so the caller must finish with gif_end
// or gif_abort.
int gif_begin(GifOut &out, const char *path, const SceneView &view, int32_t delay) {
    out = {nullptr, nullptr, view.width, view.height, 0, {}};
    out.output = file_output_open(path);
    if (out.output == nullptr) return 0;
    int error = 0;
    out.gif = EGifOpen(out.output, gif_write, &error);
    if (out.gif == nullptr) {
        file_output_abort(out.output);
        out.output = nullptr;
        // Set after the abort, so that its own calls cannot replace the reason.
        errno = ENOMEM;
        return 0;
    }
    // Extension blocks belong to GIF89a, and the version goes out with the screen descriptor, so
    // it is chosen first.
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
    // The library keeps its own copy of the map.
    GifFreeMapObject(map);
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    // GIF counts delays in hundredths of a second.
    control.DelayTime = delay;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    // Packed once here; gif_add writes the same four bytes before each frame.
    EGifGCBToExtension(&control, out.control);
    return 1;
}

void gif_add(GifOut &out, const SceneView &view) {
    if (out.gif == nullptr || out.failed) return;
    std::vector<uint8_t> indices;
    view_indices(view, indices);
    // The control block applies to the image that follows it, so it goes first. Without a colour
    // map of its own, the frame uses the palette taken in gif_begin. Its size also comes from
    // there, so the view must keep its dimensions.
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
    const bool closed = EGifCloseFile(out.gif, &error) == GIF_OK;  // writes the trailer; the stream stays open
    out.gif = nullptr;
    FileOutput *output = out.output;
    // Both pointers are cleared before the output is committed or aborted, so a second gif_end
    // returns 0 at once.
    out.output = nullptr;
    if (closed && !out.failed) return file_output_commit(output);
    // A write that fell short left its reason; the GIF library refuses
    // nothing else but for a want of memory.
    const int reason = output->error != 0 ? output->error : ENOMEM;
    file_output_abort(output);
    errno = reason;
    return 0;
}

void gif_abort(GifOut &out) {
    if (out.gif != nullptr) {
        // Closing still writes through gif_write, so the encoder goes before the output; its
        // result does not matter for a dropped file.
        int error = 0;
        (void)EGifCloseFile(out.gif, &error);
        out.gif = nullptr;
    }
    file_output_abort(out.output);
    out.output = nullptr;
}
