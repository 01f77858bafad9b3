/*
 * Checks a TGA reader against pictures built in memory, so the expected pixels are known exactly.
 * Accepted layouts must all give the same RGB bytes, top row first, while refused files must give
 * null and leave the memory counters where they were. Most tests go through read_tga, which hands
 * the bytes to tga_read; one takes a real path through tga_load. The last two feed in damaged and
 * stored files.
 */
#include "tga.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/memory.h"
#include "support/picture_writer.h"
#include "support/test_support.h"

namespace {

PicturePtr read_tga(const Bytes &bytes) { return read_picture(tga_read, bytes); }

// A fixed seed gives the same bytes on every run, so a failure can be repeated. The count is in
// pixels and must equal width times height of the picture built from it.
Bytes random_rgb(std::size_t pixels, unsigned seed) {
    std::mt19937 random(seed);
    Bytes rgb(pixels * 3);
    for (uint8_t &b : rgb) b = static_cast<uint8_t>(random());
    return rgb;
}

}  // namespace

TEST(Tga, RowsAndPixelsInEveryLayout) {
    struct Case {
        const char *name;
        int depth;
        bool top_first;
    };
    const std::vector<Case> cases = {
        {"24 bits, bottom row first", 24, false},
        {"24 bits, top row first", 24, true},
        {"32 bits, bottom row first", 32, false},
        {"32 bits, top row first", 32, true},
    };
    // Unequal sides, 5 by 3, make swapped dimensions show up.
    const Bytes rgb = random_rgb(5 * 3, 1);
    for (const Case &c : cases) {
        Bytes file = tga_file(5, 3, rgb, c.depth, c.top_first);
        file.insert(file.end(), 26, 0x41);  // bytes after the pixels, such as a file footer
        PicturePtr image = read_tga(file);
        ASSERT_NE(image, nullptr) << c.name;
        EXPECT_EQ(image->width, 5) << c.name;
        EXPECT_EQ(image->height, 3) << c.name;
        EXPECT_EQ(image->flags, KIM_24BIT) << c.name;
        EXPECT_EQ(Bytes(image->pixels24, image->pixels24 + rgb.size()), rgb) << c.name;
    }
    // One pixel stored blue, green, red, after the 18-byte header and an
    // identification field of as many bytes as the first byte says (0 or 3).
    const Bytes literal = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 30, 20, 10};
    Bytes with_id = literal;
    with_id[0] = 3;
    // The field goes in right after the header, so the pixel moves from offset 18 to 21 and must
    // still read as 10, 20, 30.
    with_id.insert(with_id.begin() + 18, {'I', 'D', 0});
    for (const Bytes &file : {literal, with_id}) {
        PicturePtr one = read_tga(file);
        ASSERT_NE(one, nullptr);
        EXPECT_EQ(Bytes(one->pixels24, one->pixels24 + 3), (Bytes{10, 20, 30}));
    }
}

TEST(Tga, RefusedFiles) {
    struct Case {
        const char *name;
        Bytes file;
    };
    const Bytes rgb = random_rgb(4, 2);
    Bytes cut = tga_file(2, 2, rgb);
    cut.pop_back();
    Bytes with_id = tga_file(2, 2, rgb);
    // No field is inserted here: skipping 4 bytes leaves 8 of the 12 that the 2 x 2 pixels need.
    with_id[0] = 4;
    Bytes colour_mapped = tga_file(2, 2, rgb);
    colour_mapped[1] = 1;
    Bytes short_header = tga_file(2, 2, rgb);
    short_header.resize(17);
    Bytes huge = tga_file(1, 1, {1, 2, 3});
    // Both sizes are 16-bit fields; at three bytes a pixel they ask for 12,884,508,675 bytes, more
    // than 32 bits can count.
    huge[12] = huge[13] = huge[14] = huge[15] = 0xFF;
    const std::vector<Case> cases = {
        {"run-length image type 10", tga_file(2, 2, rgb, 24, false, 10)},
        {"colour-mapped image type 1", tga_file(2, 2, rgb, 24, false, 1)},
        {"identification field past the pixel data", with_id},
        {"colour map present", colour_mapped},
        {"8 bits per pixel", tga_file(2, 2, rgb, 8)},
        {"15 bits per pixel", tga_file(2, 2, rgb, 15)},
        {"16 bits per pixel", tga_file(2, 2, rgb, 16)},
        {"width 0", tga_file(0, 2, {})},
        {"height 0", tga_file(2, 0, {})},
        {"pixel data one byte short", cut},
        {"65535 x 65535 in a tiny file", huge},
        {"header cut", short_header},
        {"empty file", {}},
    };
    // Taken before the loop, so a block kept by any refused read shows as a difference afterwards.
    const int32_t bytes = memory_bytes(), blocks = memory_blocks();
    for (const Case &c : cases) EXPECT_EQ(read_tga(c.file), nullptr) << c.name;
    EXPECT_EQ(memory_bytes(), bytes);
    EXPECT_EQ(memory_blocks(), blocks);
}

TEST(Tga, LoadsFromAPath) {
    TempDir dir;
    const Bytes rgb = random_rgb(6, 3);
    write_file(dir.file("p.tga"), tga_file(3, 2, rgb, 32, true));
    KimImage *image = tga_load(dir.file("p.tga").c_str());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Bytes(image->pixels24, image->pixels24 + rgb.size()), rgb);
    // tga_load returns a plain pointer, which the caller has to free.
    kim_free(image);
    EXPECT_EQ(tga_load(dir.file("missing.tga").c_str()), nullptr);
}

TEST(Tga, DamagedFilesEndCleanly) {
    read_damaged(tga_read, tga_file(7, 5, random_rgb(35, 4)), 5);
    read_damaged(tga_read, tga_file(4, 6, random_rgb(24, 5), 32, true), 6);
}

// A result of zero fails, so a replay that finds nothing cannot pass unnoticed.
TEST(Tga, RegressionFilesEndCleanly) { EXPECT_GT(replay_pictures(tga_read, "regress/tga"), 0); }
