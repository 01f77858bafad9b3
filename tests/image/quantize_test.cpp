/*
 * Tests the reduction of a picture to a palette and the lookups that use one. The quantizer runs
 * on plain, crowded and noisy pictures, with 3 and 4 bytes per pixel, and its palette and indices
 * are checked for range, agreement and, by hash, for exact content. Small hand-made palettes then
 * pin how palette_nearest picks an entry and how palette_remap moves a picture to another palette.
 * Buffers are often preset to 0xAA, so that bytes which must not be written show up.
 */
#include "image/quantize.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/memory.h"

namespace {

using Bytes8 = std::vector<uint8_t>;

// Red sits in the lowest byte. Arguments must lie in 0..255, since a larger one would spill into
// the next channel.
uint32_t pack(int red, int green, int blue) { return uint32_t(red) | uint32_t(green) << 8 | uint32_t(blue) << 16; }

Bytes8 with_fourth_byte(const Bytes8 &rgb) {
    Bytes8 out;
    // The fourth byte varies between pixels, so a quantizer that let it count would not match the
    // 24-bit result.
    for (size_t i = 0; i < rgb.size(); i += 3) out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2], uint8_t(i * 7)});
    return out;
}

TEST(Quantize, OneColourIsOneEntryAndEveryIndexZero) {
    Bytes8 pixels;
    for (int k = 0; k < 256; ++k) pixels.insert(pixels.end(), {10, 200, 77});
    const int32_t blocks = memory_blocks();
    Bytes8 palette(768, 0xAA), indices(256, 0xAA);
    ASSERT_EQ(quantize_rgb24(palette.data(), pixels.data(), indices.data(), 256), 1);
    EXPECT_EQ(Bytes8(palette.begin(), palette.begin() + 3), (Bytes8{10, 200, 77}));
    EXPECT_EQ(Bytes8(palette.begin() + 3, palette.end()), Bytes8(765, 0xAA)) << "entries after the last colour";
    EXPECT_EQ(indices, Bytes8(256, 0));
    EXPECT_EQ(memory_blocks(), blocks);
}

TEST(Quantize, ManyColoursFitIn254AndBothPixelSizesAgree) {
    std::mt19937 random(3);
    Bytes8 pixels;
    // Green and blue walk a 64 x 64 grid in steps of 4, so all 4096 colours differ whatever the
    // random red is.
    for (int k = 0; k < 64 * 64; ++k)
        pixels.insert(pixels.end(), {uint8_t(random()), uint8_t(k % 64 * 4), uint8_t(k / 64 * 4)});
    Bytes8 palette(768, 0xAA), indices(64 * 64);
    ASSERT_EQ(quantize_rgb24(palette.data(), pixels.data(), indices.data(), 64 * 64), 1);
    // Counts the entries before the first one whose red and green still hold the preset.
    int used = 0;
    while (used < 256 && !(palette[used * 3] == 0xAA && palette[used * 3 + 1] == 0xAA)) ++used;
    EXPECT_GT(used, 16);
    EXPECT_LE(used, 254);
    for (uint8_t index : indices) ASSERT_LT(index, used);

    Bytes8 palette32(768, 0xAA), indices32(64 * 64);
    const Bytes8 wide = with_fourth_byte(pixels);
    ASSERT_EQ(quantize_rgbx32(palette32.data(), wide.data(), indices32.data(), 64 * 64), 1);
    EXPECT_EQ(palette32, palette);
    EXPECT_EQ(indices32, indices);
}

TEST(Quantize, OutOfMemoryFailsAndLeavesNothing) {
    const Bytes8 pixels(300, 5);
    Bytes8 palette(768), indices(100);
    const int32_t blocks = memory_blocks();
    memory_set_block_limit(4096);
    EXPECT_EQ(quantize_rgb24(palette.data(), pixels.data(), indices.data(), 100), 0);
    EXPECT_EQ(palette_from_colours(palette.data(), pixels.data(), 100), 0);
    memory_set_block_limit(0);
    EXPECT_EQ(memory_blocks(), blocks);
}

TEST(PaletteFromColours, FillsFromEntryOneAndLeavesTheEnds) {
    // Green is given before red, yet red is expected in entry 1 and green in entry 2: the tree
    // decides the order, not the input.
    const Bytes8 colours = {0, 200, 0, 200, 0, 0, 200, 0, 0};
    Bytes8 palette(768, 0xAA);
    ASSERT_EQ(palette_from_colours(palette.data(), colours.data(), 3), 1);
    Bytes8 expected(768, 0xAA);
    const Bytes8 written = {200, 0, 0, 0, 200, 0};  // post-order: red above the centre comes first
    std::copy(written.begin(), written.end(), expected.begin() + 3);
    EXPECT_EQ(palette, expected);
}

TEST(PaletteNearest, LargestChannelDifferenceAndLowestTie) {
    struct Case {
        const char *name;
        uint8_t fill;                                 // entries 1 to 254
        std::vector<std::pair<int, Bytes8>> entries;  // entry, colour
        uint32_t colour;
        int expected;
    };
    // Distance is the largest difference in a single channel: from 10, 10, 10 the colour 14, 14,
    // 14 is 4 away and beats 15, 10, 10 at 5, although the sums are 12 and 5. In the first case
    // both entries are 5 away, so entry 3 wins over 7.
    const std::vector<Case> cases = {
        {"tie goes to the lower entry", 200, {{7, {105, 100, 100}}, {3, {100, 95, 100}}}, pack(100, 100, 100), 3},
        {"all black, black wanted", 0, {}, pack(0, 0, 0), 1},
        {"largest difference, not the sum", 200, {{9, {14, 14, 14}}, {4, {15, 10, 10}}}, pack(10, 10, 10), 9},
        {"entries 0 and 255 never",
         200,
         {{0, {50, 50, 50}}, {255, {50, 50, 50}}, {200, {60, 50, 50}}},
         pack(50, 50, 50),
         200},
    };
    for (const Case &c : cases) {
        Bytes8 palette(768, 0);
        // The fill spares entries 0 and 255, which stay black unless a case sets them. With black
        // wanted, entry 0 would match exactly, but the answer must still be 1.
        std::fill(palette.begin() + 3, palette.begin() + 255 * 3, c.fill);
        for (const auto &[entry, colour] : c.entries)
            std::copy(colour.begin(), colour.end(), palette.begin() + entry * 3);
        EXPECT_EQ(palette_nearest(palette.data(), c.colour), c.expected) << c.name;
    }
}

TEST(PaletteRemap, PictureTakesThePaletteAndNearestIndices) {
    Bytes8 target(768, 0);
    for (int e = 1; e < 255; ++e) target[e * 3] = uint8_t(e);  // reds 1..254
    target[255 * 3] = 255;
    target[255 * 3 + 1] = 255;
    target[255 * 3 + 2] = 255;
    Bytes8 picture(768, 0);
    picture[0 * 3] = 0;    // black: nearest red 1
    picture[1 * 3] = 255;  // full red: 254, not white at 255
    picture[2 * 3] = 100;
    Bytes8 indices = {0, 1, 2, 2, 1, 0};
    // The old colours must be looked up before the target palette replaces them: index 2 stands
    // for red 100 and so becomes 100. Black becomes 1 because entry 0, though equal, is not a
    // candidate.
    palette_remap(target.data(), picture.data(), indices.data(), 3, 2);
    EXPECT_EQ(picture, target);
    EXPECT_EQ(indices, (Bytes8{1, 254, 100, 100, 254, 1}));

    Bytes8 untouched = {7, 7};
    // A width of 0 means no pixels, so the indices must stay as they are.
    palette_remap(target.data(), picture.data(), untouched.data(), 0, 2);
    EXPECT_EQ(untouched, (Bytes8{7, 7}));
}

}  // namespace

namespace {

// Fractal value noise, 3 channels: many colours over the whole cube, so the
// reduction runs many rounds and the lookups meet many cells.
Bytes8 noise_picture(int side, unsigned seed) {
    // The golden hashes below rest on this mixing and on the float steps after it; a change to
    // either gives other pictures and so other hashes.
    const auto hash = [](uint32_t x) {
        x ^= x >> 16;
        x *= 0x7feb352dU;
        x ^= x >> 15;
        x *= 0x846ca68bU;
        return x ^ (x >> 16);
    };
    Bytes8 p;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            for (uint32_t c = 0; c < 3; ++c) {
                float sum = 0, strength = 0.5f;
                // Six layers, with cells from 64 down to 2 pixels, each half as strong as the one
                // before. The strengths add up to 0.984375, so sum stays below 1.
                for (int cell = 64; cell >= 2; cell /= 2, strength *= 0.5f) {
                    const auto corner = [&](int cx, int cy) {
                        // Channel and seed enter only as their sum, so the green and blue planes
                        // of seed 1 are the red and green planes of seed 2.
                        return float(hash(uint32_t(cx) * 0x9E3779B1u ^ uint32_t(cy) * 0x85EBCA77u ^ (c + seed) * 977u ^
                                          uint32_t(cell)) & 0xFF) / 255.0f;
                    };
                    const int gx = x / cell, gy = y / cell;
                    const float tx = float(x % cell) / float(cell), ty = float(y % cell) / float(cell);
                    const float top = corner(gx, gy) * (1 - tx) + corner(gx + 1, gy) * tx;
                    const float bottom = corner(gx, gy + 1) * (1 - tx) + corner(gx + 1, gy + 1) * tx;
                    sum += (top * (1 - ty) + bottom * ty) * strength;
                }
                // Stretches the middle of the range: 0.25 becomes 0, 0.5 becomes 127.5 and is
                // stored as 127, 0.75 becomes 255, and the clamp catches what lies outside.
                const float v = (sum - 0.25f) * 510.0f;
                p.push_back(static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v));
            }
    return p;
}

uint64_t fnv1a(const Bytes8 &a, const Bytes8 &b) {
    uint64_t h = 1469598103934665603ull;
    for (const Bytes8 *part : {&a, &b})
        for (uint8_t v : *part) h = (h ^ v) * 1099511628211ull;
    return h;
}

}  // namespace

// The palette and indices of two pictures are pinned: a faster reduction or
// lookup must give exactly what the pass-by-pass reduction and the plain
// subtree search gave.
TEST(Quantize, GoldenPicturesKeepTheirPaletteAndIndices) {
    const std::vector<std::pair<unsigned, uint64_t>> cases = {{1, 0x39989bc413353311}, {2, 0x1ea3e0fac882100d}};
    for (const auto &[seed, golden] : cases) {
        const Bytes8 rgb = noise_picture(256, seed);
        // The hash covers all 768 palette bytes, and entries the quantizer does not write keep
        // these zeros, so another preset could change it.
        Bytes8 palette(768), indices(256 * 256);
        ASSERT_EQ(quantize_rgb24(palette.data(), rgb.data(), indices.data(), 256 * 256), 1);
        EXPECT_EQ(fnv1a(palette, indices), golden) << "seed " << seed;
    }
}
