/*
 * Checks kim_resample against pictures small enough to work out by hand. One 2 x 2 pattern is
 * built in each of the four colour planes, and resampling it at its own size must give the same
 * 24-bit bytes from each. A second test shrinks and enlarges 24-bit pictures to check how colours
 * are averaged. The last one passes sizes and sources that must give null without leaving a block
 * allocated.
 */
#include "image/resample.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "image/pixel_convert.h"

namespace {

using KimPtr = Owned<KimImage, kim_free>;
using Bytes8 = std::vector<uint8_t>;

// Two colours whose 5-6-5 forms widen back to themselves, so that every
// plane holds exactly the same picture.
const uint8_t kColours[2][3] = {{255, 0, 255}, {0, 130, 0}};
// Pixels in row order: the green at both ends and the magenta in the two middle places, so
// neighbours differ across and down, and a shifted row or column shows.
const uint8_t kIndices[4] = {1, 0, 0, 1};

// The 12 bytes that a 24-bit plane of the pattern holds; picture_in builds its deeper planes from
// them, and the first test expects them back.
Bytes8 expected_rgb() {
    Bytes8 rgb;
    for (uint8_t i : kIndices) rgb.insert(rgb.end(), kColours[i], kColours[i] + 3);
    return rgb;
}

// The caller owns the picture. Palette entries after the first two stay black.
KimImage *picture_in(uint32_t plane) {
    Bytes8 palette(768, 0);
    std::memcpy(palette.data(), kColours, sizeof kColours);
    const Bytes8 rgb = expected_rgb();
    switch (plane) {
        case KIM_8BIT: return kim_create_8(nullptr, palette.data(), kIndices, 2, 2);
        case KIM_16BIT: {
            uint16_t pixels[4];
            // Green 130 becomes 32 in six bits, and repeating the top bits gives 32 * 4 + 2 = 130
            // again; 0 and 255 also survive.
            rgb_to_565(rgb.data(), pixels, 4);
            return kim_create_16(nullptr, pixels, 2, 2);
        }
        case KIM_24BIT: return kim_create_24(nullptr, rgb.data(), 2, 2);
        default: {
            uint8_t pixels[16];
            rgb_to_rgbx(rgb.data(), pixels, 4);
            return kim_create_32(nullptr, pixels, 2, 2);
        }
    }
}

// At its own size, every colour plane gives the same pixels exactly.
TEST(KimResample, SameSizeCopiesEveryPlaneExactly) {
    for (const uint32_t plane : {KIM_8BIT, KIM_16BIT, KIM_24BIT, KIM_32BIT}) {
        KimPtr source(picture_in(plane));
        ASSERT_NE(source, nullptr);
        KimPtr out(kim_resample(source.get(), 2, 2));
        ASSERT_NE(out, nullptr) << plane;
        // The output is 24-bit whatever the source was; the mask keeps flags other than the colour
        // planes out of the comparison.
        EXPECT_EQ(out->flags & (KIM_8BIT | KIM_16BIT | KIM_24BIT | KIM_32BIT), KIM_24BIT);
        EXPECT_EQ(Bytes8(out->pixels24, out->pixels24 + 12), expected_rgb()) << plane;
    }
}

// The filter works in linear light: black beside white averages to the sRGB
// byte of half the light (about 188), not to the byte halfway (128); one
// colour stays that colour at any size.
TEST(KimResample, FiltersInLinearLight) {
    const uint8_t black_white[6] = {0, 0, 0, 255, 255, 255};
    KimPtr pair(kim_create_24(nullptr, black_white, 2, 1));
    KimPtr one(kim_resample(pair.get(), 1, 1));
    ASSERT_NE(one, nullptr);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(one->pixels24[c], 188, 2);

    // The source is 5 x 3 and the target is square, so the two directions are scaled by different
    // factors. Weights that did not add up to one would shift the flat colour.
    Bytes8 flat(5 * 3 * 3);
    for (size_t i = 0; i < flat.size(); i += 3) flat[i] = 200, flat[i + 1] = 100, flat[i + 2] = 50;
    KimPtr small(kim_create_24(nullptr, flat.data(), 5, 3));
    KimPtr big(kim_resample(small.get(), KIM_TEXTURE_SIDE, KIM_TEXTURE_SIDE));
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(big->width, KIM_TEXTURE_SIDE);
    for (int i = 0; i < KIM_TEXTURE_SIDE * KIM_TEXTURE_SIDE; ++i) {
        ASSERT_NEAR(big->pixels24[i * 3], 200, 1) << i;
        ASSERT_NEAR(big->pixels24[i * 3 + 1], 100, 1) << i;
        ASSERT_NEAR(big->pixels24[i * 3 + 2], 50, 1) << i;
    }
}

TEST(KimResample, RefusesWhatItCannotMake) {
    KimPtr source(picture_in(KIM_24BIT));
    // This picture has pixels but no colour plane, so there is nothing to resample.
    KimPtr depth_only(kim_alloc(2, 2, KIM_ZBUFFER));
    ASSERT_NE(depth_only, nullptr);
    // Counted once both sources exist, so any difference at the end comes from the refused calls.
    const int32_t blocks = memory_blocks();
    EXPECT_EQ(kim_resample(source.get(), 0, 4), nullptr);
    EXPECT_EQ(kim_resample(source.get(), 4, -1), nullptr);
    EXPECT_EQ(kim_resample(source.get(), 16384, 16384), nullptr) << "more than KIM_MAX_PIXELS";
    EXPECT_EQ(kim_resample(nullptr, 4, 4), nullptr);
    EXPECT_EQ(kim_resample(depth_only.get(), 4, 4), nullptr);
    EXPECT_EQ(memory_blocks(), blocks) << "nothing stays allocated";
}

}  // namespace
