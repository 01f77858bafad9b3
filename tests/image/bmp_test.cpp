/*
 * Writes BMP files in many layouts, reads them back through bmp_read and compares size, flags,
 * samples and palette with what went in. Further tests feed the reader a run-length stream built
 * by hand, files it must refuse with an exact message, and damaged files. The sample helpers make
 * data that survives the trip unchanged, so plain equality is enough. Counts of memory blocks
 * taken before and after reading show whether pictures and failed reads gave their memory back.
 */
#include "image/bmp.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/memory.h"
#include "support/picture_writer.h"
#include "support/raster_writer.h"
#include "support/test_support.h"

namespace {

PicturePtr read_bmp(const Bytes &bytes) { return read_picture(bmp_read, bytes); }

// Random samples below 2^bits, widened to 8 bits by repeating their bits, so
// that a reader that widens right gives them back exactly.
Bytes widened(std::size_t count, const std::vector<int> &bits, unsigned seed) {
    // The standard fixes the output of mt19937, so a seed gives the same samples on every
    // platform.
    std::mt19937 random(seed);
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The widths repeat over the samples: {5, 6, 5} makes every red and blue a 5-bit value and
        // every green a 6-bit one.
        const int b = bits[i % bits.size()];
        const unsigned v = random() & ((1u << b) - 1);
        unsigned w = 0;
        // Copies of v go in from the top bit down, and the last is cut to fit. For b = 5 and v =
        // 10110, the first pass gives 10110000 and the second has at = -2, which adds 101:
        // 10110101, or 181. A width of 0 would never end the loop.
        for (int filled = 0; filled < 8; filled += b) {
            const int at = 8 - filled - b;
            w |= at >= 0 ? v << at : v >> -at;
        }
        out[i] = static_cast<uint8_t>(w);
    }
    return out;
}

Bytes random_indices(std::size_t count, int bits, unsigned seed) {
    std::mt19937 random(seed);
    Bytes out(count);
    // Runs, so the run-length cases hold runs and literal runs alike.
    for (std::size_t i = 0; i < count; ++i)
        out[i] = i > 0 && random() % 3 == 0 ? out[i - 1] : static_cast<uint8_t>(random() & ((1u << bits) - 1));
    return out;
}

// Copies into a vector so that comparisons go by content. The caller must know that n bytes can be
// read at p.
Bytes plane(const uint8_t *p, std::size_t n) { return Bytes(p, p + n); }

}  // namespace

TEST(Bmp, EveryLayoutGivesThePicture) {
    struct Case {
        const char *name;
        BmpLayout layout;
    };
    const std::vector<Case> cases = {
        {"1 bit", {.bits = 1}},
        {"4 bits", {.bits = 4}},
        {"8 bits", {.bits = 8}},
        {"8 bits, top row first", {.bits = 8, .top_down = true}},
        {"8 bits, OS/2 header", {.header = 12, .bits = 8}},
        {"8 bits, 20 colours in the table", {.bits = 8, .colours = 20}},
        {"RLE8", {.bits = 8, .compression = 1}},
        {"RLE4", {.bits = 4, .compression = 2}},
        {"16 bits, 5-5-5", {.bits = 16}},
        {"16 bits, 5-6-5 bit fields", {.bits = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}}},
        {"24 bits", {.bits = 24}},
        {"24 bits, top row first, 124-byte header", {.header = 124, .bits = 24, .top_down = true}},
        {"32 bits", {.bits = 32}},
        {"32 bits, bit fields in another order", {.bits = 32, .compression = 3, .masks = {0xFF, 0xFF00, 0xFF000000}}},
        {"32 bits, 10-bit fields, 56-byte header",
         {.header = 56, .bits = 32, .compression = 3, .masks = {0x3FF00000, 0xFFC00, 0x3FF}}},
        {"32 bits, bit fields, 108-byte header", {.header = 108, .bits = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF}}},
    };
    const int32_t width = 13, height = 5;  // odd rows: every row has padding
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    for (const Case &c : cases) {
        const BmpLayout &s = c.layout;
        const bool paletted = s.bits <= 8;
        // A colour count in the layout wins over the full table of 1 << bits entries, 16 for 4
        // bits. Layouts above 8 bits have no table unless they state a count.
        const int entries = s.colours != 0 ? s.colours : paletted ? 1 << s.bits : 0;
        const Bytes palette = widened(static_cast<std::size_t>(entries) * 3, {8}, 3);
        Bytes samples = paletted ? random_indices(pixels, s.bits, 4) : Bytes{};
        // Keeps each index inside the shortened table: with 20 colours, index 45 becomes 5.
        if (paletted && s.colours != 0)
            for (uint8_t &v : samples) v = static_cast<uint8_t>(v % s.colours);
        if (!paletted) {
            // The samples must have the width of the channel that stores them. A 6-bit 33 widens
            // to 134, but stored in 5 bits it would come back as 132.
            const bool six = s.bits == 16 && s.masks[1] == 0x07E0;
            samples = widened(pixels * 3, s.bits == 16 ? std::vector<int>{5, six ? 6 : 5, 5} : std::vector<int>{8}, 5);
        }
        // The count is taken before the inner scope, whose end destroys the picture, so the
        // comparison after it sees only what the read left behind.
        const int32_t blocks = memory_blocks();
        {
            PicturePtr image = read_bmp(bmp_write(width, height, samples, s, palette));
            ASSERT_NE(image, nullptr) << c.name << ": " << bmp_error_text();
            EXPECT_EQ(image->width, width) << c.name;
            EXPECT_EQ(image->height, height) << c.name;
            if (paletted) {
                EXPECT_EQ(image->flags, KIM_8BIT | KIM_PALSET) << c.name;
                EXPECT_EQ(plane(image->indices, pixels), samples) << c.name;
                // A reader must zero the entries the file does not define: 20 colours fill 60
                // bytes and leave 708 at zero.
                Bytes expected(768, 0);
                std::copy(palette.begin(), palette.end(), expected.begin());
                EXPECT_EQ(plane(image->palette, 768), expected) << c.name;
            } else {
                EXPECT_EQ(image->flags, KIM_24BIT) << c.name;
                EXPECT_EQ(plane(image->pixels24, pixels * 3), samples) << c.name;
            }
        }
        EXPECT_EQ(memory_blocks(), blocks) << c.name;
    }
}

TEST(Bmp, NarrowChannelsAreWidenedByRepeatingTheirBits) {
    // 5-5-5 white, and red 16 (10000 -> 10000100), green 1 (00001 -> 00001000), blue 0.
    const Bytes file = bmp_write(2, 1, {255, 255, 255, 0x80, 0x08, 0}, BmpLayout{.bits = 16});
    PicturePtr image = read_bmp(file);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(plane(image->pixels24, 6), (Bytes{255, 255, 255, 132, 8, 0}));
}

TEST(Bmp, RunLengthEscapesMoveAndEnd) {
    // 4 x 3 RLE8 from the bottom row: a run of 2, a move right by 1 and up by
    // 1, a literal run of 3 (padded), the end of the picture. The rest stays 0.
    ByteWriter w;
    // The pixel offset is the sum of the file header, the information header and two palette
    // entries of 4 bytes.
    w.text("BM").u32le(0).u32le(0).u32le(14 + 40 + 8);
    // A positive height of 3 means the bottom row comes first. The 12 zero bytes cover the image
    // size too, so the reader gets no length for the run-length data from the header.
    w.u32le(40).u32le(4).u32le(3).u16le(1).u16le(8).u32le(1).zeros(12).u32le(2).u32le(0);
    w.raw({0, 0, 0, 0, 9, 9, 9, 0});
    // The run fills x 0 and 1 of the bottom row, and the move leads to x = 3 in the row above.
    // Only the 4 fits there; 5 and 6 fall past the right edge and are dropped, not carried into
    // the next row. Index 4 is kept although the palette has two entries.
    w.raw({2, 1, 0, 2, 1, 1, 0, 3, 4, 5, 6, 0, 0, 1});
    PicturePtr image = read_bmp(w.bytes);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(plane(image->indices, 12), (Bytes{0, 0, 0, 0, /**/ 0, 0, 0, 4, /**/ 1, 1, 0, 0}));
}

TEST(Bmp, RefusedFilesSayWhy) {
    struct Case {
        const char *name;
        Bytes file;
        std::string text;
    };
    const Bytes rgb(12, 7);
    Bytes cut = bmp_write(2, 2, rgb, BmpLayout{});
    cut.pop_back();
    Bytes huge_rle = bmp_write(2, 2, {1, 1, 1, 1}, BmpLayout{.bits = 8, .compression = 1});
    // Bytes 18 and 22 begin the little-endian width and height. 0x1F1F is 7967, so the header
    // claims over 63 million pixels for the data of four.
    huge_rle[18] = huge_rle[19] = huge_rle[22] = huge_rle[23] = 0x1F;  // 7967 x 7967
    Bytes odd_header = bmp_write(2, 2, rgb, BmpLayout{});
    // Byte 14 is the low byte of the information header's size.
    odd_header[14] = 20;
    const std::vector<Case> cases = {
        {"2 bits per pixel", bmp_write(4, 1, {0, 1, 2, 3}, BmpLayout{.bits = 2}), "[BMP] 2 bits per pixel not supported"},
        {"embedded JPEG", bmp_write(2, 2, rgb, BmpLayout{.bits = 24, .compression = 4}),
         "[BMP] compression 4 with 24 bits per pixel not supported"},
        {"pixels cut short", cut, "[BMP] pixel data cut short"},
        {"width 0", bmp_write(0, 2, {}, BmpLayout{}), "[BMP] picture of 0x2 pixels"},
        {"run-length picture larger than its data", huge_rle, "[BMP] 7967x7967 pixels, more than its data can hold"},
        {"20-byte information header", odd_header, "[BMP] information header of 20 bytes not supported"},
        {"no BMP", {'B', 'A', 0, 0}, "[BMP] Not a BMP file"},
        {"empty", {}, "[BMP] Not a BMP file"},
    };
    const int32_t blocks = memory_blocks();
    for (const Case &c : cases) {
        EXPECT_EQ(read_bmp(c.file), nullptr) << c.name;
        EXPECT_EQ(bmp_error_text(), c.text) << c.name;
    }
    EXPECT_EQ(memory_blocks(), blocks);
}

TEST(Bmp, DamagedFilesEndCleanly) {
    // These three take the reader through both run-length forms and through bit fields, with
    // pictures of at most 21 pixels.
    read_damaged(bmp_read, bmp_write(7, 3, random_indices(21, 8, 6), BmpLayout{.bits = 8, .compression = 1}), 7);
    read_damaged(bmp_read, bmp_write(5, 2, random_indices(10, 4, 8), BmpLayout{.bits = 4, .compression = 2}), 9);
    read_damaged(bmp_read, bmp_write(3, 3, widened(27, {8}, 10), BmpLayout{.bits = 32, .compression = 3,
                                                                         .masks = {0xFF, 0xFF00, 0xFF0000}}), 11);
}

// Requiring a result above 0 keeps the test from passing when nothing was replayed.
TEST(Bmp, RegressionFilesEndCleanly) { EXPECT_GT(replay_pictures(bmp_read, "regress/bmp"), 0); }
