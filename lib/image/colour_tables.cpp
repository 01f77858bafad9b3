// Shade and blend tables.
//
// Shaded colours of one entry (from, to): per channel, start = (from - 128) * 2
// and step = (to - from) * 2 / 64, in single precision; level L shifts every
// palette colour by start + L steps (accumulated in single precision),
// truncated toward zero, the result clamped to 0..255. Level 0 thus shifts by
// twice the difference of `from` from mid-grey, and each level moves 1/64 of
// the way to the shift of `to`.
//
// Blended colours of one entry (A, B): per channel (a * A + b * B) * 0.01,
// where 0.01 is the single-precision constant (a little below one hundredth)
// and the rest is computed in double precision, as extended-precision float
// arithmetic always did it: 200 and 100 at 50/50 give 149, not 150.
//
// Building: with shades pending, the palette is requantized for all shaded
// colours; then, with blends pending, again for all blends of that palette; the
// last tree then looks up every table colour of the final palette (its palette
// numbers count from entry 1, hence the + 1).
#include "image/colour_tables.h"

#include <algorithm>

#include "core/memory.h"
#include "image/octree.h"

namespace {

struct ShadeEntry {
    uint8_t *table;
    uint32_t from, to;
};

struct BlendEntry {
    uint8_t *table;
    float weight_a, weight_b;
};

ShadeEntry shades[TABLES_MAX_PENDING];
BlendEntry blends[TABLES_MAX_PENDING];
int shade_count = 0;
int blend_count = 0;

constexpr uint32_t MAX_COLOURS = 254;

uint8_t channel(uint32_t colour, int c) { return static_cast<uint8_t>(colour >> (8 * c)); }

uint8_t clamp_byte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

void shade_colours(const ShadeEntry &e, const uint8_t *palette, uint8_t *out) {
    float offset[3], step[3];
    for (int c = 0; c < 3; ++c) {
        offset[c] = static_cast<float>((channel(e.from, c) - 128) * 2);
        step[c] = static_cast<float>(channel(e.to, c) - channel(e.from, c)) * 2.0f * 0.015625f;
    }
    for (int level = 0; level < 64; ++level) {
        int shift[3];
        for (int c = 0; c < 3; ++c) shift[c] = static_cast<int>(offset[c]);  // truncation toward zero
        for (int e_index = 0; e_index < 256; ++e_index, out += 3)
            for (int c = 0; c < 3; ++c) out[c] = clamp_byte(palette[e_index * 3 + c] + shift[c]);
        for (int c = 0; c < 3; ++c) offset[c] += step[c];
    }
}

uint8_t blend_component(int a, int b, double weight_a, double weight_b) {
    const double v = (a * weight_a + b * weight_b) * static_cast<double>(0.01f);
    if (!(v >= 1.0)) return 0;  // below 1 (and NaN) truncates to 0 or below
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(v);
}

void blend_colours(const BlendEntry &e, const uint8_t *palette, uint8_t *out) {
    const double wa = e.weight_a, wb = e.weight_b;
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b, out += 3)
            for (int c = 0; c < 3; ++c) out[c] = blend_component(palette[a * 3 + c], palette[b * 3 + c], wa, wb);
}

// The colours of every entry of one kind, one entry's block at a time through
// `work`, handed to `use` (colours, count, entry index); false when `use` fails.
template <class Entry, class Make, class Use>
bool each_block(const Entry *entries, int count, int block, const uint8_t *palette, uint8_t *work, Make make, Use use) {
    for (int k = 0; k < count; ++k) {
        make(entries[k], palette, work);
        if (!use(work, static_cast<uint32_t>(block), k)) return false;
    }
    return true;
}

// Requantizes entries 1 .. 254 for the colours of one kind; the tree stays.
template <class Entry, class Make>
bool requantize(const Entry *entries, int count, int block, uint8_t *palette, uint8_t *work, Make make) {
    if (!octree_begin(static_cast<uint32_t>(count) * static_cast<uint32_t>(block), 256, 0, 1)) return false;
    const bool added = each_block(entries, count, block, palette, work, make,
                                  [](const uint8_t *colours, uint32_t n, int) { return octree_add(colours, n) != 0; });
    if (!added) return false;
    octree_reduce(MAX_COLOURS);
    octree_palette(palette + 3, MAX_COLOURS);
    return true;
}

template <class Entry, class Make>
void fill_tables(const Entry *entries, int count, int block, const uint8_t *palette, uint8_t *work, Make make) {
    each_block(entries, count, block, palette, work, make, [entries](const uint8_t *colours, uint32_t n, int k) {
        octree_lookup_pixels(colours, 3, n, 1, entries[k].table);
        return true;
    });
}

int build(uint8_t *palette, const ShadeEntry *shade, int s, const BlendEntry *blend, int b) {
    if (s == 0 && b == 0) return 1;
    const int block = b > 0 ? BLEND_TABLE_SIZE : SHADE_TABLE_SIZE;
    MemoryGuard<uint8_t> work(static_cast<uint8_t *>(memory_alloc(static_cast<std::size_t>(block) * 3)));
    bool ok = work != nullptr;
    if (ok && s > 0) {
        ok = requantize(shade, s, SHADE_TABLE_SIZE, palette, work.get(), shade_colours);
        if (ok && b > 0) octree_end();
    }
    if (ok && b > 0) ok = requantize(blend, b, BLEND_TABLE_SIZE, palette, work.get(), blend_colours);
    if (ok) {
        fill_tables(shade, s, SHADE_TABLE_SIZE, palette, work.get(), shade_colours);
        fill_tables(blend, b, BLEND_TABLE_SIZE, palette, work.get(), blend_colours);
    }
    octree_end();
    return ok ? 1 : 0;
}

}  // namespace

int tables_reset() {
    shade_count = 0;
    blend_count = 0;
    return 1;
}

int tables_add_shade(uint8_t *table, uint32_t from, uint32_t to) {
    if (shade_count == TABLES_MAX_PENDING) return 0;
    shades[shade_count++] = ShadeEntry{table, from, to};
    return 1;
}

int tables_add_blend(uint8_t *table, float weight_a, float weight_b) {
    if (blend_count == TABLES_MAX_PENDING) return 0;
    blends[blend_count++] = BlendEntry{table, weight_a, weight_b};
    return 1;
}

int tables_build(uint8_t *palette) { return build(palette, shades, shade_count, blends, blend_count); }

int shade_table(uint8_t *table, uint8_t *palette, uint32_t from, uint32_t to) {
    const ShadeEntry entry{table, from, to};
    return build(palette, &entry, 1, nullptr, 0);
}

int blend_table(uint8_t *table, uint8_t *palette, float weight_a, float weight_b) {
    const BlendEntry entry{table, weight_a, weight_b};
    return build(palette, nullptr, 0, &entry, 1);
}
