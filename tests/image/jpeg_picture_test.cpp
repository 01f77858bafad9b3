/*
 * Makes small JPEG files in memory with TurboJPEG and checks the picture reader against libjpeg's
 * own decode of the same bytes, so no reference pictures are stored. The comparison tests send
 * seeded pixels through jpeg_encode, then hold the reader's 24-bit plane byte for byte against
 * library_decode, directly or after a CMYK conversion. The refusal test alters or shortens such a
 * file and checks the error state and the count of memory blocks.
 */
#include "image/jpeg_picture.h"

#include <gtest/gtest.h>
// jpeglib.h needs the standard I/O declarations first.
#include <cstdio>
#include <jpeglib.h>
#include <turbojpeg.h>

#include <random>
#include <string>
#include <vector>

#include "core/memory.h"
#include "support/picture_writer.h"
#include "support/test_support.h"

namespace {

PicturePtr read_jpeg(const Bytes &bytes) { return read_picture(jpeg_picture_read, bytes); }

// A smooth picture with some noise, which JPEG keeps close to itself.
Bytes picture(int width, int height, int channels, unsigned seed) {
    // The standard fixes the mt19937 sequence, so a seed gives the same pixels everywhere. The
    // cast wraps the sum: x = 36, y = 20, c = 2 gives 432 plus noise, stored as 176 and up.
    std::mt19937 random(seed);
    Bytes out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) out.push_back(static_cast<uint8_t>(x * 7 + y * 3 + c * 60 + random() % 9));
    return out;
}

// Writes a JPEG with TurboJPEG.
Bytes jpeg_encode(const Bytes &pixels, int width, int height, int format, int subsampling, int flags) {
    tjhandle h = tjInitCompress();
    // A null pointer with size 0 makes tjCompress2 allocate the output itself, which is why tjFree
    // has to release it.
    unsigned char *data = nullptr;
    unsigned long size = 0;
    const int pitch = width * tjPixelSize[format];
    EXPECT_EQ(tjCompress2(h, pixels.data(), width, pitch, height, format, &data, &size, subsampling, 90, flags), 0)
        << tjGetErrorStr2(h);
    Bytes out(data, data + size);
    tjFree(data);
    tjDestroy(h);
    return out;
}

// The library's own decode through its classic interface: RGB, or CMYK when asked.
Bytes library_decode(const Bytes &file, J_COLOR_SPACE space) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr errors{};
    // The error manager must be in place before the decompressor is created, since creation can
    // already report an error. The standard manager ends the process on a fatal one.
    d.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), file.size());
    jpeg_read_header(&d, TRUE);
    // Set after the header is read, which chooses a default colour space, and before decompression
    // starts, which fixes the output size from it.
    d.out_color_space = space;
    jpeg_start_decompress(&d);
    Bytes out(static_cast<std::size_t>(d.output_width) * d.output_height * d.output_components);
    while (d.output_scanline < d.output_height) {
        // jpeg_read_scanlines advances output_scanline, so the row address is worked out afresh on
        // each pass.
        JSAMPROW row = out.data() + static_cast<std::size_t>(d.output_scanline) * d.output_width * d.output_components;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

}  // namespace

TEST(JpegPicture, EqualsTheLibrarysOwnDecode) {
    struct Case {
        const char *name;
        int format, subsampling, flags;
    };
    const std::vector<Case> cases = {
        {"baseline YCbCr 4:2:0", TJPF_RGB, TJSAMP_420, 0},
        {"baseline YCbCr 4:2:2", TJPF_RGB, TJSAMP_422, 0},
        {"progressive YCbCr 4:4:4", TJPF_RGB, TJSAMP_444, TJFLAG_PROGRESSIVE},
        {"grey", TJPF_GRAY, TJSAMP_GRAY, 0},
        {"progressive grey", TJPF_GRAY, TJSAMP_GRAY, TJFLAG_PROGRESSIVE},
    };
    // With 4:2:0 a coded unit is 16 x 16, so 37 = 2 * 16 + 5 and 21 = 16 + 5 leave partial units
    // at the right and the bottom.
    const int width = 37, height = 21;  // not whole blocks
    for (const Case &c : cases) {
        const Bytes file = jpeg_encode(picture(width, height, tjPixelSize[c.format], 3), width, height, c.format,
                                       c.subsampling, c.flags);
        PicturePtr image = read_jpeg(file);
        ASSERT_NE(image, nullptr) << c.name << ": " << jpeg_picture_error_text();
        EXPECT_EQ(image->width, width) << c.name;
        EXPECT_EQ(image->height, height) << c.name;
        EXPECT_EQ(image->flags, KIM_24BIT) << c.name;
        EXPECT_EQ(Bytes(image->pixels24, image->pixels24 + width * height * 3), library_decode(file, JCS_RGB)) << c.name;
    }
}

TEST(JpegPicture, AdobeCmykIsInverted) {
    // Stored inks (255 no ink): red = C * K / 255, rounded.
    const int width = 16, height = 8;
    const Bytes file = jpeg_encode(picture(width, height, 4, 5), width, height, TJPF_CMYK, TJSAMP_444, 0);
    const Bytes cmyk = library_decode(file, JCS_CMYK);
    Bytes expected;
    for (std::size_t i = 0; i < cmyk.size(); i += 4)
        for (int c = 0; c < 3; ++c) expected.push_back(static_cast<uint8_t>((cmyk[i + c] * cmyk[i + 3] + 127) / 255));
    PicturePtr image = read_jpeg(file);
    ASSERT_NE(image, nullptr) << jpeg_picture_error_text();
    EXPECT_EQ(Bytes(image->pixels24, image->pixels24 + width * height * 3), expected);
}

TEST(JpegPicture, RefusedFilesSayWhy) {
    const Bytes good = jpeg_encode(picture(16, 16, 3, 7), 16, 16, TJPF_RGB, TJSAMP_420, 0);
    Bytes huge = good;
    // The start-of-frame marker's height and width: 0xFFC0, length, precision, height, width.
    for (std::size_t i = 2; i + 8 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            // Only the high bytes change: 16 is 0x0010 and becomes 0x1010, which is 4112.
            huge[i + 5] = huge[i + 7] = 0x10;  // 4112 x 4112
            break;
        }
    }
    const int32_t blocks = memory_blocks();
    EXPECT_EQ(read_jpeg(huge), nullptr);
    EXPECT_EQ(jpeg_picture_error_text(), std::string("[JPEG] 4112x4112 pixels, more than its data can hold"));
    // Twenty bytes keep the start marker but reach no frame header.
    EXPECT_EQ(read_jpeg(Bytes(good.begin(), good.begin() + 20)), nullptr);
    EXPECT_EQ(jpeg_picture_error, JPEG_PICTURE_ERR_TEXT);
    EXPECT_EQ(read_jpeg(Bytes{0xFF, 0xD8, 0x00}), nullptr);
    EXPECT_EQ(jpeg_picture_error, JPEG_PICTURE_ERR_FORMAT);
    EXPECT_EQ(memory_blocks(), blocks);
}

TEST(JpegPicture, DamagedFilesEndCleanly) {
    read_damaged(jpeg_picture_read, jpeg_encode(picture(24, 16, 3, 9), 24, 16, TJPF_RGB, TJSAMP_420, TJFLAG_PROGRESSIVE), 2);
}

TEST(JpegPicture, RegressionFilesEndCleanly) { EXPECT_GT(replay_pictures(jpeg_picture_read, "regress/jpeg"), 0); }
