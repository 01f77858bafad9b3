/*
 * Encodes PNG files in memory with libpng, reads them back through png_picture_read and compares
 * the picture with one worked out from the same samples. Palette files must come back as indices
 * plus palette, the other types as 24-bit RGB without alpha or transparency. The remaining tests
 * feed in damaged files and check that the reader refuses them with the right text and that the
 * memory block count returns to where it was.
 */
#include "image/png_picture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/memory.h"
#include "support/picture_writer.h"
#include "support/test_support.h"

namespace {

PicturePtr read_png(const Bytes &bytes) { return read_picture(png_picture_read, bytes); }

struct PngLayout {
    int colour;       // PNG_COLOR_TYPE_*
    int depth;        // bits per sample
    bool interlaced;
    bool transparency;  // a tRNS chunk, which the reader does not apply
};

int channels(int colour) {
    switch (colour) {
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 1;
    }
}

// Writes a PNG with libpng from `samples` (one value per channel, below 2^depth).
Bytes png_encode(int width, int height, const PngLayout &s, const std::vector<uint16_t> &samples, const Bytes &palette) {
    Bytes out;
    // libpng's error callback must not return, so a mistake in the encoding ends the whole test
    // run.
    png_structp png = png_create_write_struct(
        PNG_LIBPNG_VER_STRING, nullptr, [](png_structp, png_const_charp) { std::abort(); }, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto *o = static_cast<Bytes *>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, s.depth, s.colour, s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> entries;
    for (std::size_t i = 0; i + 2 < palette.size(); i += 3) entries.push_back({palette[i], palette[i + 1], palette[i + 2]});
    if (s.colour == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
    // In palette files the two alpha values belong to entries 0 and 1; in grey and RGB files the
    // key names the colour whose samples are all 1.
    png_byte alpha[2] = {0, 128};
    png_color_16 key{};
    key.red = key.green = key.blue = key.gray = 1;
    if (s.transparency) png_set_tRNS(png, info, alpha, 2, &key);
    // Rows as libpng wants them: samples packed to the depth, big-endian at 16 bits.
    const int per_pixel = channels(s.colour);
    std::vector<Bytes> rows(height);
    for (int y = 0; y < height; ++y) {
        Bytes &row = rows[y];
        // Rounded up to whole bytes: 11 samples of 1 bit take 2 bytes, 11 of 4 bits take 6. The
        // row must start at zero because packed samples are ORed into it.
        row.assign((static_cast<std::size_t>(width) * per_pixel * s.depth + 7) / 8, 0);
        for (int i = 0; i < width * per_pixel; ++i) {
            const uint16_t v = samples[static_cast<std::size_t>(y) * width * per_pixel + i];
            if (s.depth == 16) {
                row[i * 2] = static_cast<uint8_t>(v >> 8);
                row[i * 2 + 1] = static_cast<uint8_t>(v);
            } else {
                // The first sample goes into the highest bits: at depth 4, sample 0 is shifted
                // left by 4 and sample 1 by 0, both in byte 0.
                const int bit = i * s.depth;
                row[bit / 8] |= static_cast<uint8_t>(v << (8 - s.depth - bit % 8));
            }
        }
    }
    // libpng keeps these pointers instead of copying the rows, so both vectors must stay in place
    // until png_write_png returns.
    std::vector<png_bytep> pointers;
    for (Bytes &row : rows) pointers.push_back(row.data());
    png_set_rows(png, info, pointers.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Scales the full range to 0..255 and rounds: 1 at 2 bits gives 85, and 1000 at 16 bits gives 4,
// where the high byte alone would give 3.
uint8_t to8(uint16_t v, int depth) { return static_cast<uint8_t>(std::lround(v * 255.0 / ((1 << depth) - 1))); }

}  // namespace

TEST(PngPicture, EveryColourTypeAndDepth) {
    const std::vector<PngLayout> cases = {
        {PNG_COLOR_TYPE_GRAY, 1, false, false},       {PNG_COLOR_TYPE_GRAY, 2, false, true},
        {PNG_COLOR_TYPE_GRAY, 4, true, false},        {PNG_COLOR_TYPE_GRAY, 8, false, false},
        {PNG_COLOR_TYPE_GRAY, 16, false, false},      {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 16, true, false}, {PNG_COLOR_TYPE_RGB, 8, false, true},
        {PNG_COLOR_TYPE_RGB, 8, true, false},         {PNG_COLOR_TYPE_RGB, 16, false, false},
        {PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},  {PNG_COLOR_TYPE_RGB_ALPHA, 16, true, false},
        {PNG_COLOR_TYPE_PALETTE, 1, false, false},    {PNG_COLOR_TYPE_PALETTE, 2, false, true},
        {PNG_COLOR_TYPE_PALETTE, 4, true, false},     {PNG_COLOR_TYPE_PALETTE, 8, false, true},
    };
    const int width = 11, height = 9;  // more rows and columns than one interlace pass holds
    const std::size_t pixels = width * height;
    // One generator with a fixed seed runs through all cases, so failures repeat, but a case added
    // in the middle changes the samples of those after it.
    std::mt19937 random(21);
    for (const PngLayout &s : cases) {
        const std::string name = "colour type " + std::to_string(s.colour) + ", " + std::to_string(s.depth) + " bits" +
                                 (s.interlaced ? ", interlaced" : "");
        const int per_pixel = channels(s.colour);
        const bool paletted = s.colour == PNG_COLOR_TYPE_PALETTE;
        const int entries = paletted ? 1 << s.depth : 0;
        std::vector<uint16_t> samples(pixels * per_pixel);
        for (uint16_t &v : samples) v = static_cast<uint16_t>(random() % (paletted ? entries : 1u << s.depth));
        Bytes palette(static_cast<std::size_t>(entries) * 3);
        for (uint8_t &b : palette) b = static_cast<uint8_t>(random());

        PicturePtr image = read_png(png_encode(width, height, s, samples, palette));
        ASSERT_NE(image, nullptr) << name << ": " << png_picture_error_text();
        EXPECT_EQ(image->width, width) << name;
        EXPECT_EQ(image->height, height) << name;
        if (paletted) {
            EXPECT_EQ(image->flags, KIM_8BIT | KIM_PALSET) << name;
            EXPECT_EQ(Bytes(image->indices, image->indices + pixels), Bytes(samples.begin(), samples.end())) << name;
            // A file of depth 1, 2 or 4 fills only the first 2, 4 or 16 entries; the rest of the
            // 256 must be zero.
            Bytes expected(768, 0);
            std::copy(palette.begin(), palette.end(), expected.begin());
            EXPECT_EQ(Bytes(image->palette, image->palette + 768), expected) << name;
            continue;
        }
        Bytes expected;
        const bool colour = s.colour & PNG_COLOR_MASK_COLOR;
        // Only colour samples are read here, so alpha, the last sample of a pixel, must leave no
        // trace in the result. A grey sample is repeated for all three channels.
        for (std::size_t p = 0; p < pixels; ++p) {
            const uint16_t *px = &samples[p * per_pixel];
            if (colour) {
                for (int c = 0; c < 3; ++c) expected.push_back(to8(px[c], s.depth));
            } else {
                expected.insert(expected.end(), 3, to8(px[0], s.depth));
            }
        }
        EXPECT_EQ(image->flags, KIM_24BIT) << name;
        EXPECT_EQ(Bytes(image->pixels24, image->pixels24 + pixels * 3), expected) << name;
    }
}

TEST(PngPicture, RefusedFilesSayWhy) {
    std::vector<uint16_t> samples(4 * 4 * 3, 200);
    const Bytes good = png_encode(4, 4, {PNG_COLOR_TYPE_RGB, 8, false, false}, samples, {});
    Bytes crc = good;
    // IEND is 12 bytes long (length, type and CRC, no data), so the four bytes before it are the
    // CRC to damage.
    crc[crc.size() - 12 - 4] ^= 1;  // the IDAT chunk's CRC, just before IEND
    Bytes huge = good;
    // The signature takes 8 bytes and the length and type of IHDR 4 each, so bytes 16 and 20 are
    // the highest bytes of width and height.
    huge[16] = huge[20] = 0x7F;  // width and height near 2^31; the CRC is not checked before the size
    struct Case {
        const char *name;
        Bytes file;
        std::string text;
    };
    // The cut at 40 falls inside a chunk header: signature and IHDR take 8 + 25 = 33 bytes, and
    // the next chunk opens with 8 bytes of length and type.
    const std::vector<Case> cases = {
        {"CRC error", crc, "[PNG] IDAT: CRC error"},
        {"cut short", Bytes(good.begin(), good.begin() + 40), "[PNG] file cut short"},
        {"not a PNG", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}, "[PNG] Not a PNG file"},
    };
    const int32_t blocks = memory_blocks();
    for (const Case &c : cases) {
        EXPECT_EQ(read_png(c.file), nullptr) << c.name;
        EXPECT_EQ(png_picture_error_text(), c.text) << c.name;
    }
    EXPECT_EQ(read_png(huge), nullptr);
    EXPECT_EQ(png_picture_error, PNG_PICTURE_ERR_TEXT);
    EXPECT_EQ(memory_blocks(), blocks);
}

TEST(PngPicture, DamagedFilesEndCleanly) {
    std::vector<uint16_t> samples(6 * 5);
    // The 30 pixels use all 16 indices of the 4-bit palette, whose 48 bytes make 16 entries.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>(i % 16);
    read_damaged(png_picture_read, png_encode(6, 5, {PNG_COLOR_TYPE_PALETTE, 4, true, false}, samples, Bytes(48, 3)), 1);
}

TEST(PngPicture, RegressionFilesEndCleanly) { EXPECT_GT(replay_pictures(png_picture_read, "regress/png"), 0); }
