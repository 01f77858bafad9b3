/*
 * Writes PNM files from known sample values, reads them back with pnm_read and compares the planes
 * with values worked out in floating point. Bitmaps must become an indexed picture with a
 * two-colour palette, grey and colour files a 24-bit one. Hand-written texts cover the loose
 * points of the syntax, and broken files must be refused with the right error text and without
 * leaving memory blocks behind.
 */
#include "image/pnm.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/memory.h"
#include "support/picture_writer.h"
#include "support/raster_writer.h"
#include "support/test_support.h"

namespace {

PicturePtr read_pnm(const Bytes &bytes) { return read_picture(pnm_read, bytes); }

// Values run from 0 to maxval inclusive, and the same seed gives the same values, so a failing
// case can be repeated.
std::vector<uint16_t> random_values(std::size_t count, int maxval, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint16_t> v(count);
    for (uint16_t &s : v) s = static_cast<uint16_t>(random() % static_cast<unsigned>(maxval + 1));
    return v;
}

Bytes plane(const uint8_t *p, std::size_t n) { return Bytes(p, p + n); }

// round(v * 255 / maxval), worked out in floating point.
uint8_t scaled(uint16_t v, int maxval) { return static_cast<uint8_t>(std::lround(v * 255.0 / maxval)); }

}  // namespace

TEST(Pnm, EveryKindGivesThePicture) {
    struct Case {
        int kind;
        int maxval;
    };
    // Kinds 1 to 3 are text and 4 to 6 binary. In binary files a maxval above 255, here 1000 and
    // 65535, makes each sample two bytes wide.
    const std::vector<Case> cases = {{1, 1},   {4, 1},   {2, 255}, {5, 255}, {2, 100}, {5, 1000},
                                     {3, 255}, {6, 255}, {3, 7},   {6, 65535}, {5, 65535}};
    const int width = 11, height = 3;  // rows of bitmaps end inside a byte
    const std::size_t pixels = width * height;
    for (const Case &c : cases) {
        const bool bitmap = c.kind == 1 || c.kind == 4, colour = c.kind == 3 || c.kind == 6;
        const std::vector<uint16_t> values = random_values(pixels * (colour ? 3 : 1), c.maxval, c.kind * 7 + c.maxval);
        const std::string name = "P" + std::to_string(c.kind) + " maxval " + std::to_string(c.maxval);
        PicturePtr image = read_pnm(pnm_write(c.kind, width, height, values, c.maxval));
        ASSERT_NE(image, nullptr) << name << ": " << pnm_error_text();
        EXPECT_EQ(image->width, width) << name;
        EXPECT_EQ(image->height, height) << name;
        if (bitmap) {
            EXPECT_EQ(image->flags, KIM_8BIT | KIM_PALSET) << name;
            // A 1 in a bitmap means black, so with white in entry 0 and black in entry 1 the
            // file's bits serve as indices unchanged.
            EXPECT_EQ(plane(image->palette, 6), (Bytes{255, 255, 255, 0, 0, 0})) << name;
            EXPECT_EQ(plane(image->indices, pixels), Bytes(values.begin(), values.end())) << name;
            continue;
        }
        Bytes expected;
        // A grey sample fills three channels, a colour sample just its own. With maxval 100, a
        // grey 50 becomes 127.5, rounded to 128, three times.
        for (uint16_t v : values) expected.insert(expected.end(), colour ? 1 : 3, scaled(v, c.maxval));
        EXPECT_EQ(image->flags, KIM_24BIT) << name;
        EXPECT_EQ(plane(image->pixels24, pixels * 3), expected) << name;
    }
}

TEST(Pnm, TextDetails) {
    // Comments between the numbers and in the samples; bitmap digits without separators.
    PicturePtr grey = read_pnm(ByteWriter().text("P2 3#c\n 1 100 50 #x\n 0 100").bytes);
    ASSERT_NE(grey, nullptr);
    EXPECT_EQ(plane(grey->pixels24, 9), (Bytes{128, 128, 128, 0, 0, 0, 255, 255, 255}));
    PicturePtr bits = read_pnm(ByteWriter().text("P1\n4 1\n1001").bytes);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(plane(bits->indices, 4), (Bytes{1, 0, 0, 1}));
    PicturePtr over = read_pnm(ByteWriter().text("P5 1 1 10\n").u8(200).bytes);  // above maxval: counts as maxval
    ASSERT_NE(over, nullptr);
    EXPECT_EQ(over->pixels24[0], 255);
}

TEST(Pnm, RefusedFilesSayWhy) {
    struct Case {
        const char *name;
        Bytes file;
        std::string text;
    };
    Bytes cut = pnm_write(6, 2, 2, random_values(12, 255, 1));
    cut.pop_back();
    // Without the rule that a blank follows the magic, P61 1 255 would read as a 1 x 1 picture of
    // kind P6. A digit other than 0 or 1 in a bitmap is reported as missing data, not with a text
    // of its own.
    const std::vector<Case> cases = {
        {"binary samples cut", cut, "[PNM] pixel data cut short"},
        {"text samples cut", ByteWriter().text("P3 2 2 255 1 2 3").bytes, "[PNM] pixel data cut short"},
        {"maxval 0", ByteWriter().text("P2 1 1 0 0").bytes, "[PNM] largest sample 0 out of range"},
        {"maxval 65536", ByteWriter().text("P5 1 1 65536 ").u16be(1).bytes, "[PNM] largest sample 65536 out of range"},
        // Worded as every reader's size check words it (once "picture of ... not read").
        {"huge", ByteWriter().text("P5 100000 100000 255 ").bytes, "[PNM] 100000x100000 pixels, more than 67108864"},
        {"no size", ByteWriter().text("P6 \n").bytes, "[PNM] header cut short or damaged"},
        {"bad bitmap digit", ByteWriter().text("P1 2 1 1 2").bytes, "[PNM] pixel data cut short"},
        {"P7", ByteWriter().text("P7\nWIDTH 1\n").bytes, "[PNM] Not a PNM file"},
        {"no blank after the magic", ByteWriter().text("P61 1 255 ").bytes, "[PNM] Not a PNM file"},
    };
    const int32_t blocks = memory_blocks();
    for (const Case &c : cases) {
        EXPECT_EQ(read_pnm(c.file), nullptr) << c.name;
        EXPECT_EQ(pnm_error_text(), c.text) << c.name;
    }
    EXPECT_EQ(memory_blocks(), blocks);
}

TEST(Pnm, DamagedFilesEndCleanly) {
    read_damaged(pnm_read, pnm_write(3, 3, 2, random_values(18, 300, 2), 300), 3);
    // Each row of 9 bits spills into a second byte, of which only the highest bit counts.
    read_damaged(pnm_read, pnm_write(4, 9, 2, random_values(18, 1, 4), 1), 5);
}

TEST(Pnm, RegressionFilesEndCleanly) { EXPECT_GT(replay_pictures(pnm_read, "regress/pnm"), 0); }
