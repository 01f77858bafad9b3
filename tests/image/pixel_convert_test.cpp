/*
 * Checks the conversions between the pixel planes of a picture, first as bare functions on raw
 * buffers and then as the kim_make calls that add a plane to a KimImage. The usual input is one 2
 * x 2 picture, held both as palette plus indices and as RGB, so that both routes must end in the
 * same pixels. The kim_make tests read flags, planes and the memory block count to pin which plane
 * serves as the source and what a repeated or failed call leaves behind.
 */
#include "image/pixel_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/memory.h"
#include "image/quantize.h"

namespace {

using Bytes8 = std::vector<uint8_t>;

using KimPtr = Owned<KimImage, kim_free>;

// A 2 x 2 picture: its palette (entries 0..3) and the same colours as RGB.
const uint8_t kColours[4][3] = {{255, 255, 255}, {8, 4, 8}, {7, 3, 7}, {200, 100, 50}};
// Pixel i has colour 3 - i, so a conversion that skipped the indices would return the colours in
// the wrong order.
const uint8_t kIndices[4] = {3, 2, 1, 0};

Bytes8 picture_palette() {
    Bytes8 palette(768, 0);
    for (int e = 0; e < 4; ++e) std::memcpy(&palette[e * 3], kColours[e], 3);
    return palette;
}

Bytes8 picture_rgb() {
    Bytes8 rgb;
    for (uint8_t index : kIndices) rgb.insert(rgb.end(), kColours[index], kColours[index] + 3);
    return rgb;
}

KimPtr paletted() { return KimPtr(kim_create_8(nullptr, picture_palette().data(), kIndices, 2, 2)); }
KimPtr true_colour() { return KimPtr(kim_create_24(nullptr, picture_rgb().data(), 2, 2)); }

// Adds a 24-bit plane holding another picture than the palette.
void add_other_24(KimImage *image) {
    // Four pixels of 3 bytes. A pixel of 1, 1, 1 becomes 0 in 5-6-5 while the palette's white
    // becomes 0xFFFF, so the result tells which source was read.
    image->pixels24 = static_cast<uint8_t *>(memory_alloc(12));
    std::memset(image->pixels24, 1, 12);
    image->flags |= KIM_24BIT;
}

TEST(PixelConvert, FiveSixFiveDropsLowBits) {
    // Red and blue lose three bits, green two: 200 >> 3 = 25, 100 >> 2 = 25, 50 >> 3 = 6. The
    // colour 7, 3, 7 lies just below the first step and gives 0, while 8, 4, 8 gives 1 in each
    // field.
    const uint16_t expected[4] = {0x0000 | 25 << 11 | 25 << 5 | 6, 0, 0x0821, 0xFFFF};  // in index order 3, 2, 1, 0
    uint16_t from_palette[5] = {1, 1, 1, 1, 0xAAAA}, from_rgb[5] = {1, 1, 1, 1, 0xAAAA};
    pal_to_565(picture_palette().data(), kIndices, from_palette, 4);
    rgb_to_565(picture_rgb().data(), from_rgb, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(from_palette[i], expected[i]) << i;
        EXPECT_EQ(from_rgb[i], expected[i]) << i;
    }
    EXPECT_EQ(from_palette[4], 0xAAAA);
    EXPECT_EQ(rgb565(0xF8, 0, 0), 0xF800);
}

TEST(PixelConvert, FourBytePixelsEndInZero) {
    Bytes8 from_palette(17, 0xAA), from_rgb(17, 0xAA);
    pal_to_rgbx(picture_palette().data(), kIndices, from_palette.data(), 4);
    rgb_to_rgbx(picture_rgb().data(), from_rgb.data(), 4);
    const Bytes8 expected = {200, 100, 50, 0, 7, 3, 7, 0, 8, 4, 8, 0, 255, 255, 255, 0, 0xAA};
    EXPECT_EQ(from_palette, expected);
    EXPECT_EQ(from_rgb, expected);

    Bytes8 none(4, 0xAA);
    rgb_to_rgbx(picture_rgb().data(), none.data(), 0);
    pal_to_rgbx(picture_palette().data(), kIndices, none.data(), -3);
    EXPECT_EQ(none, Bytes8(4, 0xAA));
}

TEST(KimMake, SixteenAndThirtyTwoPreferThePalette) {
    KimPtr both = paletted();
    add_other_24(both.get());
    ASSERT_EQ(kim_make_16(both.get()), 1);
    ASSERT_EQ(kim_make_32(both.get()), 1);
    EXPECT_EQ(both->flags, KIM_8BIT | KIM_PALSET | KIM_24BIT | KIM_16BIT | KIM_32BIT);
    EXPECT_EQ(both->pixels16[3], 0xFFFF) << "from the palette, not the 24-bit plane";
    EXPECT_EQ(Bytes8(both->pixels32, both->pixels32 + 4), (Bytes8{200, 100, 50, 0}));

    KimPtr rgb = true_colour();
    ASSERT_EQ(kim_make_16(rgb.get()), 1);
    ASSERT_EQ(kim_make_32(rgb.get()), 1);
    EXPECT_EQ(rgb->pixels16[2], 0x0821);
    EXPECT_EQ(Bytes8(rgb->pixels32 + 12, rgb->pixels32 + 16), (Bytes8{255, 255, 255, 0}));

    // A second call changes nothing.
    const uint16_t *plane16 = rgb->pixels16;
    ASSERT_EQ(kim_make_16(rgb.get()), 1);
    EXPECT_EQ(rgb->pixels16, plane16);
}

TEST(KimMake, WithoutASourceFailsAndKeepsTheFlags) {
    const uint8_t p32[16] = {};
    KimPtr only32(kim_create_32(nullptr, p32, 2, 2));
    EXPECT_EQ(kim_make_16(only32.get()), 0) << "a 32-bit plane is never a source";
    EXPECT_EQ(only32->flags, KIM_32BIT);
    // The 32-bit plane is already there, so the call succeeds although nothing could serve as its
    // source.
    EXPECT_EQ(kim_make_32(only32.get()), 1);

    const uint16_t p16[4] = {};
    KimPtr only16(kim_create_16(nullptr, p16, 2, 2));
    EXPECT_EQ(kim_make_32(only16.get()), 0);
    EXPECT_EQ(only16->flags, KIM_16BIT);
}

TEST(KimMake, EightQuantizesUnlessSixteenBitsArePresent) {
    KimPtr rgb = true_colour();
    ASSERT_EQ(kim_make_8(rgb.get()), 1);
    EXPECT_EQ(rgb->flags, KIM_24BIT | KIM_8BIT | KIM_PALSET);
    // The quantizer leaves entries after the last colour untouched, so these zeros match only if
    // the image's unused entries are zero too.
    Bytes8 palette(768), indices(4);
    ASSERT_EQ(quantize_rgb24(palette.data(), picture_rgb().data(), indices.data(), 4), 1);
    EXPECT_EQ(Bytes8(rgb->palette, rgb->palette + 768), palette);
    EXPECT_EQ(Bytes8(rgb->indices, rgb->indices + 4), indices);

    // From 32 bits alone, the same picture gives the same palette.
    Bytes8 p32(16);
    rgb_to_rgbx(picture_rgb().data(), p32.data(), 4);
    KimPtr wide(kim_create_32(nullptr, p32.data(), 2, 2));
    ASSERT_EQ(kim_make_8(wide.get()), 1);
    EXPECT_EQ(Bytes8(wide->palette, wide->palette + 768), palette);

    // With a 16-bit plane present the call still returns 1 and sets the flags, but palette and
    // indices are all zero, so the order of kim_make_16 and kim_make_8 changes the result.
    KimPtr with16 = true_colour();
    ASSERT_EQ(kim_make_16(with16.get()), 1);
    ASSERT_EQ(kim_make_8(with16.get()), 1);
    EXPECT_EQ(with16->flags, KIM_24BIT | KIM_16BIT | KIM_8BIT | KIM_PALSET);
    EXPECT_EQ(Bytes8(with16->palette, with16->palette + 768), Bytes8(768, 0));
    EXPECT_EQ(Bytes8(with16->indices, with16->indices + 4), Bytes8(4, 0));
}

TEST(KimMake, StrippedPlaneIsReplacedWithoutALeak) {
    KimPtr image = paletted();
    ASSERT_EQ(kim_make_32(image.get()), 1);
    image->flags &= ~KIM_32BIT;  // what a strip leaves: the plane, without its flag
    // This is the red of entry 3, which the first pixel uses: a rebuilt plane starts with 1, the
    // old one with 200.
    image->palette[3 * 3] = 1;
    // Counted while the stripped plane is still allocated; an old block left behind when the new
    // one is made would raise the count.
    const int32_t blocks = memory_blocks();
    ASSERT_EQ(kim_make_32(image.get()), 1);
    EXPECT_EQ(memory_blocks(), blocks);
    EXPECT_EQ(image->pixels32[0], 1) << "made again from the palette";
}

TEST(KimMake, EightFailsCleanlyWhenTheQuantizerRunsOutOfMemory) {
    KimPtr rgb = true_colour();
    const int32_t blocks = memory_blocks();
    memory_set_block_limit(4096);  // the planes fit, a block of tree nodes does not
    // EXPECT rather than ASSERT, because a fatal failure would leave the test before the limit is
    // lifted and carry it into later tests.
    EXPECT_EQ(kim_make_8(rgb.get()), 0);
    memory_set_block_limit(0);
    EXPECT_EQ(rgb->flags, KIM_24BIT);
    EXPECT_EQ(rgb->palette, nullptr);
    EXPECT_EQ(rgb->indices, nullptr);
    EXPECT_EQ(memory_blocks(), blocks);
}

}  // namespace
