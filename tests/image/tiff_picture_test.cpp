/*
 * Checks the TIFF reader against files that libtiff itself writes. tiff_encode turns 8-bit values
 * into a file of a given layout, and the main test works out from the same values which 24-bit
 * pixels must come back. The remaining tests cover refused, damaged and stored files. Because
 * writer and expectation share their rules for depth and palette, a change to one needs the same
 * change in the other.
 */
#include "image/tiff_picture.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/memory.h"
#include "support/picture_writer.h"
#include "support/test_support.h"

namespace {

PicturePtr read_tiff(const Bytes &bytes) { return read_picture(tiff_picture_read, bytes); }

// tiff_encode packs 16-bit and 8-bit samples and treats any other depth as 1-bit, so a new depth
// needs a branch of its own there.
struct TiffLayout {
    const char *name;
    uint16_t photometric;
    uint16_t samples;   // per pixel
    uint16_t bits;      // per sample
    uint16_t compression;
    uint16_t planar;    // PLANARCONFIG_CONTIG or PLANARCONFIG_SEPARATE
};

// Writes a TIFF with libtiff (through a file) from 8-bit values per sample;
// 16-bit samples are v * 257, 1-bit ones v & 1. A palette picture gets a
// colour map whose entry i is (i * 3, i * 5, i * 7) * 257.
Bytes tiff_encode(const TiffLayout &s, uint32_t width, uint32_t height, const Bytes &values) {
    TempDir dir;
    const std::string path = dir.file("t.tif");
    TIFF *t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.planar);
    // With 7 rows this gives strips of 3, 3 and 1, so the short last strip is read too.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 3u);
    if (s.samples == 4) {
        const uint16_t extra = EXTRASAMPLE_ASSOCALPHA;  // unassociated alpha comes back multiplied in
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    std::vector<uint16_t> map[3];
    if (s.photometric == PHOTOMETRIC_PALETTE) {
        // Multiplying by 257 repeats a byte in both halves of a 16-bit entry. For i = 100 in the
        // second channel, 500 % 256 is 244, stored as 62708, whose high byte is 244 again.
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 1 << s.bits; ++i) map[c].push_back(static_cast<uint16_t>((i * (3 + 2 * c)) % 256 * 257));
        TIFFSetField(t, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    // Separate planes are written one after the other with one sample per pixel; otherwise there
    // is a single pass whose rows hold all samples side by side.
    const int planes = s.planar == PLANARCONFIG_SEPARATE ? s.samples : 1, per_row = s.planar == PLANARCONFIG_SEPARATE ? 1 : s.samples;
    for (int p = 0; p < planes; ++p) {
        for (uint32_t y = 0; y < height; ++y) {
            // Rounded up to whole bytes: 9 pixels of 1 bit need 2 bytes, and 9 RGB pixels of 16
            // bits need 54.
            Bytes row((static_cast<std::size_t>(width) * per_row * s.bits + 7) / 8, 0);
            for (uint32_t i = 0; i < width * per_row; ++i) {
                // The values are interleaved by pixel in both arrangements. With width 9 and 3
                // samples, pixel 2 of row 1 in plane 1 is value (9 + 2) * 3 + 1 = 34; in a
                // contiguous row, i counts samples, so i = 2 of row 1 is value 29.
                const std::size_t sample = planes > 1 ? (y * width + i) * s.samples + p : y * width * s.samples + i;
                const uint8_t v = values[sample];
                if (s.bits == 16) {
                    const uint16_t w = static_cast<uint16_t>(v * 257);
                    std::memcpy(&row[i * 2], &w, 2);  // libtiff writes in the host's order
                } else if (s.bits == 8) {
                    row[i] = v;
                } else {
                    // The leftmost pixel goes into the highest bit: pixel 0 into bit 7 of the
                    // first byte, pixel 8 into bit 7 of the second.
                    row[i / 8] |= static_cast<uint8_t>((v & 1) << (7 - i % 8));
                }
            }
            // EXPECT rather than ASSERT, since ASSERT can only be used in a function that returns
            // void.
            EXPECT_EQ(TIFFWriteScanline(t, row.data(), y, static_cast<uint16_t>(p)), 1) << s.name;
        }
    }
    // Closing writes the directory that describes the picture, so the file is complete only after
    // this.
    TIFFClose(t);
    return read_file(path);
}

}  // namespace

// Whatever the layout, the reader must deliver one 24-bit plane. The expected pixels are derived
// from the values by photometric type, and compression and plane arrangement must make no
// difference.
TEST(TiffPicture, EveryLayoutThroughTheRgbaReader) {
    const std::vector<TiffLayout> cases = {
        {"RGB, uncompressed", PHOTOMETRIC_RGB, 3, 8, COMPRESSION_NONE, PLANARCONFIG_CONTIG},
        {"RGB, LZW", PHOTOMETRIC_RGB, 3, 8, COMPRESSION_LZW, PLANARCONFIG_CONTIG},
        {"RGB, deflate, separate planes", PHOTOMETRIC_RGB, 3, 8, COMPRESSION_ADOBE_DEFLATE, PLANARCONFIG_SEPARATE},
        {"RGB 16 bits, PackBits", PHOTOMETRIC_RGB, 3, 16, COMPRESSION_PACKBITS, PLANARCONFIG_CONTIG},
        {"RGBA", PHOTOMETRIC_RGB, 4, 8, COMPRESSION_LZW, PLANARCONFIG_CONTIG},
        {"grey", PHOTOMETRIC_MINISBLACK, 1, 8, COMPRESSION_NONE, PLANARCONFIG_CONTIG},
        {"1-bit, white is 0", PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_PACKBITS, PLANARCONFIG_CONTIG},
        {"palette", PHOTOMETRIC_PALETTE, 1, 8, COMPRESSION_LZW, PLANARCONFIG_CONTIG},
    };
    const uint32_t width = 9, height = 7;
    const std::size_t pixels = width * height;
    std::mt19937 random(31);
    for (const TiffLayout &s : cases) {
        Bytes values(pixels * s.samples);
        // 1-bit cases keep to 0 and 1, so that the value compared later is the one stored.
        for (uint8_t &v : values) v = static_cast<uint8_t>(s.bits == 1 ? random() & 1 : random());
        PicturePtr image = read_tiff(tiff_encode(s, width, height, values));
        ASSERT_NE(image, nullptr) << s.name << ": " << tiff_picture_error_text();
        EXPECT_EQ(image->width, static_cast<int32_t>(width)) << s.name;
        EXPECT_EQ(image->height, static_cast<int32_t>(height)) << s.name;
        EXPECT_EQ(image->flags, KIM_24BIT) << s.name;
        Bytes expected;
        for (std::size_t p = 0; p < pixels; ++p) {
            const uint8_t *v = &values[p * s.samples];
            if (s.photometric == PHOTOMETRIC_RGB) {
                // Only the first three samples count: alpha is left out, and the colours must come
                // back as stored. 16-bit samples return to the byte they were made from, since v *
                // 257 has v as its high byte.
                expected.insert(expected.end(), v, v + 3);
            } else if (s.photometric == PHOTOMETRIC_PALETTE) {
                // The same formula as the colour map in tiff_encode, without the factor 257.
                for (int c = 0; c < 3; ++c) expected.push_back(static_cast<uint8_t>(v[0] * (3 + 2 * c) % 256));
            } else if (s.bits == 1) {
                // In this photometric type 0 is white, so a set bit becomes black.
                expected.insert(expected.end(), 3, v[0] ? 0 : 255);
            } else {
                expected.insert(expected.end(), 3, v[0]);
            }
        }
        EXPECT_EQ(Bytes(image->pixels24, image->pixels24 + pixels * 3), expected) << s.name;
    }
}

TEST(TiffPicture, RefusedFilesSayWhyAndPrintNothing) {
    const Bytes good = tiff_encode({"RGB", PHOTOMETRIC_RGB, 3, 8, COMPRESSION_NONE, PLANARCONFIG_CONTIG}, 4, 4, Bytes(48, 9));
    // Counted after the good file is made, so only the two refused reads can change it.
    const int32_t blocks = memory_blocks();
    // Eight bytes are just the file header. It is recognised as TIFF, but the directory it points
    // to is gone, so the error carries a text instead of the code for another format.
    EXPECT_EQ(read_tiff(Bytes(good.begin(), good.begin() + 8)), nullptr);
    EXPECT_EQ(tiff_picture_error, TIFF_PICTURE_ERR_TEXT);
    EXPECT_NE(std::string(tiff_picture_error_text()).find("[TIFF] "), std::string::npos);
    // "II" announces low byte first, but 42 is stored high byte first, so the signature does not
    // match and the file counts as another format.
    EXPECT_EQ(read_tiff(Bytes{'I', 'I', 0, 42, 0, 0, 0, 0}), nullptr);
    EXPECT_EQ(tiff_picture_error, TIFF_PICTURE_ERR_FORMAT);
    EXPECT_EQ(memory_blocks(), blocks);
}

// A compressed file, so that damage can reach the LZW decoder as well as the directory. The 60
// values are 5 x 4 pixels of three samples.
TEST(TiffPicture, DamagedFilesEndCleanly) {
    read_damaged(tiff_picture_read,
                 tiff_encode({"RGB", PHOTOMETRIC_RGB, 3, 8, COMPRESSION_LZW, PLANARCONFIG_CONTIG}, 5, 4, Bytes(60, 77)), 3);
}

TEST(TiffPicture, RegressionFilesEndCleanly) { EXPECT_GT(replay_pictures(tiff_picture_read, "regress/tiff"), 0); }
