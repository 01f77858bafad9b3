/*
 * Checks the TGA reader on files made in memory, where the expected pixels are known. The main
 * test writes one picture per layout and compares the planes, palette and flags read back. Others
 * pin the exact error text of refused files, load through a path, and feed damaged and stored
 * files to the reader. Random content comes from fixed seeds, so a failure can be repeated.
 */
#include "image/tga.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/memory.h"
#include "support/picture_writer.h"
#include "support/raster_writer.h"
#include "support/test_support.h"

namespace {

PicturePtr read_tga(const Bytes &bytes) { return read_picture(tga_read, bytes); }

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
// platform.
Bytes random_rgb(std::size_t pixels, unsigned seed) {
    std::mt19937 random(seed);
    Bytes rgb(pixels * 3);
    for (uint8_t &b : rgb) b = static_cast<uint8_t>(random());
    return rgb;
}

}  // namespace

// Samples are made in plain order, and tga_write lays them out as the case asks. The expectation
// takes no account of the origin or the packing, so the reader has to undo both.
TEST(Tga, EveryTypeDepthAndOriginGivesThePicture) {
    struct Case {
        const char *name;
        TgaLayout layout;
    };
    const std::vector<Case> cases = {
        {"true colour 24, bottom row first", {.type = 2, .depth = 24}},
        {"true colour 24, top row first, identification field", {.type = 2, .depth = 24, .top_first = true, .id = "paint"}},
        {"true colour 32, right to left", {.type = 2, .depth = 32, .right_first = true}},
        {"true colour 15", {.type = 2, .depth = 15}},
        {"true colour 16, top row first", {.type = 2, .depth = 16, .top_first = true}},
        {"run-length true colour 24", {.type = 10, .depth = 24}},
        {"run-length true colour 16", {.type = 10, .depth = 16}},
        {"run-length true colour 32, top row first", {.type = 10, .depth = 32, .top_first = true}},
        {"grey", {.type = 3, .depth = 8}},
        {"run-length grey", {.type = 11, .depth = 8}},
        {"colour-mapped, 24-bit map", {.type = 1, .depth = 8, .map_bits = 24}},
        {"colour-mapped, 32-bit map from entry 5", {.type = 1, .depth = 8, .map_bits = 32, .map_first = 5}},
        {"colour-mapped, 16-bit map", {.type = 1, .depth = 8, .map_bits = 16}},
        {"colour-mapped, 15-bit map, run-length", {.type = 9, .depth = 8, .map_bits = 15, .top_first = true}},
    };
    // Odd and unequal sides, so swapped dimensions or a mirrored row cannot match by chance.
    const int width = 7, height = 5;
    const std::size_t pixels = width * height;
    // One generator runs through all the cases, so adding or moving a case changes the data of
    // those after it.
    std::mt19937 random(11);
    for (const Case &c : cases) {
        const TgaLayout &s = c.layout;
        // The run-length types are the plain ones plus 8: type 10 is 1010 in binary, and its low
        // three bits give 2, true colour.
        const int base = s.type & 7;
        // For a colour-mapped picture the depth of the map entries decides, not the 8 bits of the
        // index.
        const bool narrow = (base == 2 && s.depth <= 16) || (base == 1 && s.map_bits <= 16);
        // Colours that 5-bit channels hold exactly; runs for the run-length types.
        auto colour = [&] { return narrow ? widen5(static_cast<uint8_t>(random())) : static_cast<uint8_t>(random()); };
        Bytes samples, map, expected;
        if (base == 1) {
            // Twelve map entries of three bytes each.
            for (int i = 0; i < 12 * 3; ++i) map.push_back(colour());
            // Every third index repeats the one before it, which gives the run-length type
            // something to pack. Indices count from the map's first entry: with map_first 5 they
            // run from 5 to 16.
            for (std::size_t i = 0; i < pixels; ++i)
                samples.push_back(i % 3 == 2 ? samples.back() : static_cast<uint8_t>(s.map_first + random() % 12));
        } else {
            const std::size_t per = base == 2 ? 3 : 1;
            for (std::size_t i = 0; i < pixels; ++i) {
                if (i % 4 == 3) {
                    samples.insert(samples.end(), samples.end() - static_cast<std::ptrdiff_t>(per), samples.end());
                } else {
                    for (std::size_t k = 0; k < per; ++k) samples.push_back(colour());
                }
            }
        }
        // Grey pictures come back in the 24-bit plane, so each grey value is expected three times.
        if (base == 3)
            for (uint8_t g : samples) expected.insert(expected.end(), 3, g);
        else
            expected = samples;
        PicturePtr image = read_tga(tga_write(width, height, samples, s, map));
        ASSERT_NE(image, nullptr) << c.name << ": " << tga_error_text();
        EXPECT_EQ(image->width, width) << c.name;
        EXPECT_EQ(image->height, height) << c.name;
        if (base == 1) {
            EXPECT_EQ(image->flags, KIM_8BIT | KIM_PALSET) << c.name;
            EXPECT_EQ(Bytes(image->indices, image->indices + pixels), expected) << c.name;
            // Entries the map does not cover are expected to be black. A map from entry 5 starts
            // at byte 15 of the palette and fills 36 bytes.
            Bytes palette(768, 0);
            std::copy(map.begin(), map.end(), palette.begin() + s.map_first * 3);
            EXPECT_EQ(Bytes(image->palette, image->palette + 768), palette) << c.name;
        } else {
            EXPECT_EQ(image->flags, KIM_24BIT) << c.name;
            EXPECT_EQ(Bytes(image->pixels24, image->pixels24 + pixels * 3), expected) << c.name;
        }
    }
    // 15-bit channels widen by repeating their top bits: 10000 becomes 10000100.
    PicturePtr one = read_tga(tga_write(1, 1, {0x80, 0xFF, 0}, TgaLayout{.depth = 15}));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(Bytes(one->pixels24, one->pixels24 + 3), (Bytes{132, 255, 0}));
}

// Most of these files are a good one with a few header bytes or the length changed, so that a
// single fault is there to be reported. The whole text is compared, numbers included.
TEST(Tga, RefusedFiles) {
    struct Case {
        const char *name;
        Bytes file;
        std::string text;
    };
    const Bytes rgb = random_rgb(4, 2);
    Bytes cut = tga_file(2, 2, rgb);
    cut.pop_back();
    Bytes with_id = tga_file(2, 2, rgb);
    // Byte 0 is the length of the identification field. Claiming 4 bytes that were never written
    // makes the reader take them from the 12 bytes of pixels, which leaves 8.
    with_id[0] = 4;
    Bytes short_header = tga_file(2, 2, rgb);
    // A TGA header has 18 bytes, so this one lacks its last.
    short_header.resize(17);
    Bytes huge = tga_file(1, 1, {1, 2, 3});
    // Bytes 12 to 15 hold width and height, low byte first.
    huge[12] = huge[13] = huge[14] = huge[15] = 0xFF;
    Bytes huge_rle = tga_write(2, 2, Bytes(12, 9), TgaLayout{.type = 10});
    // 0x4040 is 16448, and its square is 270536704 pixels, about four times the limit named in the
    // message. Run-length data can stand for more pixels than it has bytes, so the size itself has
    // to be checked.
    huge_rle[12] = huge_rle[13] = huge_rle[14] = huge_rle[15] = 0x40;  // 16448 x 16448 in a few bytes
    const std::vector<Case> cases = {
        {"colour-mapped type without a map", tga_file(2, 2, rgb, 8, false, 1), "[TGA] colour map of 0-bit entries not supported"},
        {"identification field past the pixel data", with_id, "[TGA] pixel data cut short"},
        {"8 bits per pixel of true colour", tga_file(2, 2, rgb, 8), "[TGA] 8 bits per pixel not supported"},
        {"width 0", tga_file(0, 2, {}), "[TGA] picture of 0x2 pixels"},
        {"height 0", tga_file(2, 0, {}), "[TGA] picture of 2x0 pixels"},
        {"pixel data one byte short", cut, "[TGA] pixel data cut short"},
        {"65535 x 65535 in a tiny file", huge, "[TGA] 65535x65535 pixels, more than 67108864"},
        {"run-length picture larger than its data", huge_rle, "[TGA] 16448x16448 pixels, more than 67108864"},
        {"header cut", short_header, "[TGA] header cut short"},
        {"image type 4", tga_file(2, 2, rgb, 24, false, 4), "[TGA] Not a TGA file"},
        {"empty file", {}, "[TGA] Not a TGA file"},
    };
    // Taken after the files are built, so the comparison below covers the reads alone: a refusal
    // must give back whatever it had allocated.
    const int32_t bytes = memory_bytes(), blocks = memory_blocks();
    for (const Case &c : cases) {
        EXPECT_EQ(read_tga(c.file), nullptr) << c.name;
        EXPECT_EQ(tga_error_text(), c.text) << c.name;
    }
    EXPECT_EQ(memory_bytes(), bytes);
    EXPECT_EQ(memory_blocks(), blocks);
}

TEST(Tga, LoadsFromAPath) {
    TempDir dir;
    const Bytes rgb = random_rgb(6, 3);
    // The file holds four bytes per pixel and the loaded plane three, so the fourth must be
    // dropped for the bytes to match.
    write_file(dir.file("p.tga"), tga_file(3, 2, rgb, 32, true));
    KimImage *image = tga_load(dir.file("p.tga").c_str());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Bytes(image->pixels24, image->pixels24 + rgb.size()), rgb);
    // tga_load returns a bare pointer, which the caller frees.
    kim_free(image);
    EXPECT_EQ(tga_load(dir.file("missing.tga").c_str()), nullptr);
}

// The starting files take different paths through the reader: plain 24-bit, run-length with a
// colour map, run-length with 32-bit pixels, and plain 32-bit.
TEST(Tga, DamagedFilesEndCleanly) {
    read_damaged(tga_read, tga_file(7, 5, random_rgb(35, 4)), 5);
    // The map has three entries and all 18 pixels use index 2, the last of them.
    read_damaged(tga_read, tga_write(6, 3, Bytes(18, 2), TgaLayout{.type = 9, .map_bits = 16}, random_rgb(3, 7)), 8);
    read_damaged(tga_read, tga_write(5, 4, random_rgb(20, 9), TgaLayout{.type = 10, .depth = 32}), 10);
    read_damaged(tga_read, tga_file(4, 6, random_rgb(24, 5), 32, true), 6);
}

// A result of 0 fails, so a replay that handled nothing cannot pass unnoticed.
TEST(Tga, RegressionFilesEndCleanly) { EXPECT_GT(replay_pictures(tga_read, "regress/tga"), 0); }
