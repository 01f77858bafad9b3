/*
 * Brings an image of any size to 256 x 256 texels twice, as colours and as palette indices.
 * Colours are sampled first because an image without usable indices of its own gets them from
 * those finished colours, by a nearest-entry search in the scene palette.
 */
#include "view/view_texture.h"

#include <unordered_map>

#include "image/quantize.h"
#include "render/screen_driver.h"

namespace {

// Nearest-neighbour copy of an image plane onto 256 x 256 texels.
template <class Texel>
void resample(const KimImage *image, std::vector<Texel> &out, Texel (*texel)(const KimImage *, int64_t)) {
    out.resize(VIEW_TEXELS);
    for (int32_t y = 0; y < 256; ++y) {
        // With height 100, row 255 reads 25500 / 256 = 99, so the last source row is not passed;
        // 64 bits hold the product.
        const int64_t sy = int64_t{y} * image->height / 256;
        for (int32_t x = 0; x < 256; ++x) {
            const int64_t sx = int64_t{x} * image->width / 256;
            out[y * 256 + x] = texel(image, sy * image->width + sx);
        }
    }
}

// The 32-bit plane is read without a check, so the image must have passed view_image_has_colour.
uint32_t texel_colour(const KimImage *image, int64_t i) {
    if (image->pixels16 != nullptr) {
        const ScreenRgb8 c = screen_expand_565(image->pixels16[i]);
        return view_rgb(c.r, c.g, c.b);
    }
    if (image->indices != nullptr && image->palette != nullptr) {
        const uint8_t *p = image->palette + image->indices[i] * 3;
        return view_rgb(p[0], p[1], p[2]);
    }
    if (image->pixels24 != nullptr)
        return view_rgb(image->pixels24[i * 3], image->pixels24[i * 3 + 1], image->pixels24[i * 3 + 2]);
    return view_rgb(image->pixels32[i * 4], image->pixels32[i * 4 + 1], image->pixels32[i * 4 + 2]);
}

}  // namespace

bool view_image_has_colour(const KimImage *image) {
    return image != nullptr && image->width > 0 && image->height > 0 &&
           (image->pixels16 != nullptr || (image->indices != nullptr && image->palette != nullptr) ||
            image->pixels24 != nullptr || image->pixels32 != nullptr);
}

void view_texture_from_image(const KimImage *image, const uint8_t *palette, ViewTexture &t) {
    resample<uint32_t>(image, t.pixels, texel_colour);
    if (image->indices != nullptr && image->palette != nullptr) {
        resample<uint8_t>(image, t.indices, [](const KimImage *im, int64_t i) { return im->indices[i]; });
        return;
    }
    // Remembers the answer per distinct colour, so the palette search runs once for each instead
    // of for all 65536 texels.
    std::unordered_map<uint32_t, uint8_t> nearest;
    t.indices.resize(VIEW_TEXELS);
    for (int32_t i = 0; i < VIEW_TEXELS; ++i) {
        const uint32_t c = t.pixels[i];
        auto [it, added] = nearest.try_emplace(c, 0);
        if (added) it->second = static_cast<uint8_t>(palette_nearest(palette, c));
        t.indices[i] = it->second;
    }
}
