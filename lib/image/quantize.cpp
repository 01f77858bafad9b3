// Colour quantization and palette matching. The quantizers run the octree's
// whole sequence (begin, add, reduce to 254 colours, palette, lookups, end)
// and leave no tree behind, whatever happens.
#include "image/quantize.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "image/octree.h"

namespace {

// Two short of the 256 entries, so palette_from_colours can start at entry 1 and still leave entry
// 255 alone.
constexpr uint32_t MAX_COLOURS = 254;

// Size is the bytes per pixel. It picks the add function and is also passed to the lookup, so both
// passes must agree on it; a value other than 3 is added as four-byte pixels.
template <int Size>
int quantize(uint8_t *palette, const uint8_t *pixels, uint8_t *indices, int32_t n) {
    // A negative n becomes 0 here instead of a huge unsigned count.
    const uint32_t count = n > 0 ? static_cast<uint32_t>(n) : 0;
    // The && skips the add when begin fails, yet octree_end below runs either way.
    const int added =
        octree_begin(count, 256, 0, 1) && (Size == 3 ? octree_add(pixels, count) : octree_add_rgbx(pixels, count));
    if (added) {
        octree_reduce(MAX_COLOURS);
        octree_palette(palette, 256);
        octree_lookup_pixels(pixels, Size, count, 0, indices);
    }
    octree_end();
    return added;
}

}  // namespace

int quantize_rgb24(uint8_t *palette, const uint8_t *pixels, uint8_t *indices, int32_t n) {
    return quantize<3>(palette, pixels, indices, n);
}

int quantize_rgbx32(uint8_t *palette, const uint8_t *pixels, uint8_t *indices, int32_t n) {
    return quantize<4>(palette, pixels, indices, n);
}

int palette_from_colours(uint8_t *palette, const uint8_t *colours, int32_t n) {
    const uint32_t count = n > 0 ? static_cast<uint32_t>(n) : 0;
    const int added = octree_begin(count, 256, 0, 1) && octree_add(colours, count);
    if (added) {
        octree_reduce(MAX_COLOURS);
        // Skipping 3 bytes starts at entry 1; 254 entries then end at byte 765, just before entry
        // 255.
        octree_palette(palette + 3, MAX_COLOURS);
    }
    octree_end();
    return added;
}

int palette_nearest(const uint8_t *palette, uint32_t colour) {
    const int red = static_cast<int>(colour & 0xFF), green = static_cast<int>(colour >> 8 & 0xFF),
              blue = static_cast<int>(colour >> 16 & 0xFF);
    // 256 exceeds the largest possible channel difference, 255, so entry 1 is taken first and
    // later entries must be strictly closer.
    int found = 1, best = 256;
    for (int e = 1; e <= 254; ++e) {
        const uint8_t *entry = palette + e * 3;
        // Differences of 5, 10 and 3 give a distance of 10, not their sum.
        const int d = std::max({std::abs(entry[0] - red), std::abs(entry[1] - green), std::abs(entry[2] - blue)});
        if (d < best) {
            best = d;
            found = e;
        }
    }
    return found;
}

void palette_remap(const uint8_t *palette, uint8_t *picture_palette, uint8_t *indices, int32_t width, int32_t height) {
    // The table must be filled before the picture's palette is overwritten, since it is built from
    // the old colours. Each pixel then costs one lookup instead of a search through 254 entries.
    uint8_t map[256];
    for (int i = 0; i < 256; ++i) {
        const uint8_t *entry = picture_palette + i * 3;
        map[i] = static_cast<uint8_t>(palette_nearest(palette, entry[0] | entry[1] << 8 | entry[2] << 16));
    }
    std::memmove(picture_palette, palette, 768);
    // An empty picture still gets the new palette; only the index pass is skipped.
    if (width <= 0 || height <= 0) return;
    const int64_t count = static_cast<int64_t>(width) * height;
    for (int64_t k = 0; k < count; ++k) indices[k] = map[indices[k]];
}
