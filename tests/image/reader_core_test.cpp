// What every picture reader's core promises the caller that tries them in
// turn on one stream: a refusal leaves the stream where it was, a picture
// leaves it after the last byte read, and nothing survives from one read to
// the next. And picture_read, which tries them: each format reaches its own
// reader, and the first reader that recognises the bytes decides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "image/gif.h"
#include "image/bmp.h"
#include "image/jpeg_picture.h"
#include "image/kim.h"
#include "image/png_picture.h"
#include "image/pnm.h"
#include "image/tiff_picture.h"
#include "image/pcx.h"
#include "image/picture.h"
#include "support/picture_writer.h"
#include "support/raster_writer.h"
#include "support/test_support.h"
#include "image/tga.h"

namespace {

KimImage *read_kim(MemStream *stream) { return kim_read(stream); }

// A 2 x 1 KIM file with a palette, two indices and a 24-bit plane.
Bytes kim_file() {
    ByteWriter w;
    w.u32be(KIM_MAGIC).u16be(KIM_VERSION).u32be(2).u32be(1).u32be(KIM_8BIT | KIM_24BIT);
    for (int i = 0; i < 768; ++i) w.u8(static_cast<uint32_t>(i));
    w.u8(3).u8(4).raw({1, 2, 3, 4, 5, 6});
    return w.bytes;
}

// Where a picture leaves the stream.
enum class End {
    AfterPicture,  // after its last byte; bytes after it are not the reader's
    AtEnd,         // at the end of the data, which the reader takes whole (PCX's palette lies at the end)
    InLibrary,     // wherever the decoding library stopped reading
};

struct Core {
    const char *name;
    PictureReader read;
    int32_t *error;
    int32_t not_mine;  // the code of a file of another format
    Bytes file;
    End end;
};

Bytes regression_file(const std::string &name) { return read_file(std::string(KESTRIN_TEST_DATA) + "/regress/" + name); }

std::vector<Core> cores() {
    GifImage picture{3, 2, {0, 1, 2, 3, 2, 1}};
    picture.min_code_size = 2;
    return {
        {"KIM", read_kim, &kim_error, KIM_ERR_MAGIC, kim_file(), End::AfterPicture},
        {"GIF", gif_read, &gif_error, GIF_ERR_FORMAT, GifWriter().global_table(grey_ramp(4)).image(picture).bytes(),
         End::AfterPicture},
        {"PCX", pcx_read, &pcx_error, PCX_ERR_FORMAT, pcx_file(PcxPicture{2, 2, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}),
         End::AtEnd},
        {"BMP", bmp_read, &bmp_error, BMP_ERR_FORMAT, bmp_write(3, 2, {1, 2, 3, 3, 2, 1}, BmpLayout{.bits = 8, .compression = 1}),
         End::AfterPicture},
        {"PNG", png_picture_read, &png_picture_error, PNG_PICTURE_ERR_FORMAT, regression_file("png/valid-rgb.png"),
         End::InLibrary},
        {"JPEG", jpeg_picture_read, &jpeg_picture_error, JPEG_PICTURE_ERR_FORMAT,
         regression_file("jpeg/valid-progressive.jpg"), End::AtEnd},
        {"TIFF", tiff_picture_read, &tiff_picture_error, TIFF_PICTURE_ERR_FORMAT, regression_file("tiff/valid-lzw.tif"),
         End::AtEnd},
        {"PNM", pnm_read, &pnm_error, PNM_ERR_FORMAT, pnm_write(6, 2, 1, {1, 2, 3, 4, 5, 6}), End::AfterPicture},
        {"TGA", tga_read, &tga_error, TGA_ERR_FORMAT, tga_file(2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
         End::AfterPicture},
    };
}

// Reads `bytes` from `start` with the reader; the stream's position afterwards.
uint32_t position_after(const Core &core, const Bytes &bytes, uint32_t start, PicturePtr &image) {
    MemStream *stream = mstream_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()));
    stream->position = start;
    (void)capture_stdout([&] { image.reset(core.read(stream)); });
    const uint32_t position = stream->position;
    mstream_close(stream);
    return position;
}

Bytes plane_bytes(const KimImage *image) {
    Bytes all;
    const auto pixels = static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height);
    for (const KimPlane &plane : KIM_PLANES) {
        if (!(image->flags & plane.flag)) continue;
        if (plane.palette) all.insert(all.end(), image->palette, image->palette + KIM_PALETTE_SIZE);
        const auto *data = static_cast<const uint8_t *>(plane.data(*image));
        all.insert(all.end(), data, data + pixels * plane.bytes_per_pixel);
    }
    return all;
}

}  // namespace

TEST(ReaderCore, APictureLeavesTheStreamAfterItsLastByte) {
    for (const Core &core : cores()) {
        Bytes bytes = core.file;
        if (core.end != End::AtEnd) bytes.insert(bytes.end(), {'t', 'a', 'i', 'l'});
        PicturePtr image;
        const uint32_t position = position_after(core, bytes, 0, image);
        if (core.end == End::InLibrary) {
            EXPECT_GT(position, 0u) << core.name;
            EXPECT_LE(position, bytes.size()) << core.name;
        } else {
            EXPECT_EQ(position, core.file.size()) << core.name;
        }
        EXPECT_NE(image, nullptr) << core.name;
        EXPECT_EQ(*core.error, 0) << core.name;
    }
}

TEST(ReaderCore, ARefusalLeavesTheStreamWhereItWas) {
    const std::vector<Core> all = cores();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Core &core = all[i];
        // Another reader's file, read from its start and from the middle of a
        // stream; and the reader's own file cut after two bytes.
        const Bytes other = all[(i + 1) % all.size()].file;
        Bytes prefixed = {'x', 'y', 'z'};
        prefixed.insert(prefixed.end(), other.begin(), other.end());
        PicturePtr image;
        EXPECT_EQ(position_after(core, other, 0, image), 0u) << core.name;
        EXPECT_EQ(image, nullptr) << core.name;
        EXPECT_EQ(*core.error, core.not_mine) << core.name;
        EXPECT_EQ(position_after(core, prefixed, 3, image), 3u) << core.name;
        EXPECT_EQ(image, nullptr) << core.name;
        const Bytes cut(core.file.begin(), core.file.begin() + 2);
        EXPECT_EQ(position_after(core, cut, 0, image), 0u) << core.name;
        EXPECT_EQ(image, nullptr) << core.name;
        EXPECT_NE(*core.error, 0) << core.name;
    }
}

TEST(ReaderCore, ASecondReadSeesNothingOfTheFirst) {
    for (const Core &core : cores()) {
        const int32_t blocks = memory_blocks();
        PicturePtr first, refused, second;
        (void)position_after(core, core.file, 0, first);
        (void)position_after(core, Bytes(core.file.begin(), core.file.begin() + 2), 0, refused);
        (void)position_after(core, core.file, 0, second);
        ASSERT_NE(first, nullptr) << core.name;
        ASSERT_NE(second, nullptr) << core.name;
        EXPECT_EQ(*core.error, 0) << core.name;  // the failure between them is forgotten
        EXPECT_EQ(second->width, first->width) << core.name;
        EXPECT_EQ(second->height, first->height) << core.name;
        EXPECT_EQ(second->flags, first->flags) << core.name;
        EXPECT_EQ(plane_bytes(second.get()), plane_bytes(first.get())) << core.name;
        first.reset();
        second.reset();
        EXPECT_EQ(memory_blocks(), blocks) << core.name;
    }
}

namespace {

struct PictureResult {
    PicturePtr image;
    PictureRead read;
    uint32_t position = 0;
};

PictureResult read_any(const Bytes &bytes) {
    PictureResult r;
    MemStream *stream = mstream_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()));
    (void)capture_stdout([&] { r.image.reset(picture_read(stream, &r.read)); });
    r.position = stream->position;
    mstream_close(stream);
    return r;
}

}  // namespace

TEST(PictureRead, EachFormatReachesItsOwnReader) {
    for (const Core &core : cores()) {
        PicturePtr alone;
        const uint32_t end = position_after(core, core.file, 0, alone);
        const PictureResult r = read_any(core.file);
        ASSERT_NE(r.image, nullptr) << core.name;
        EXPECT_STREQ(r.read.format, core.name);
        EXPECT_EQ(r.read.failed, nullptr) << core.name;
        EXPECT_EQ(picture_error, 0) << core.name;
        EXPECT_EQ(r.position, end) << core.name;
        EXPECT_EQ(r.image->flags, alone->flags) << core.name;
        EXPECT_EQ(plane_bytes(r.image.get()), plane_bytes(alone.get())) << core.name;
    }
}

// A file its reader recognises but cannot load is that reader's failure: no
// later reader is asked (TGA, having no signature, would otherwise try every
// file), and the stream stays where it was.
TEST(PictureRead, TheReaderThatRecognisesTheBytesDecides) {
    Bytes newer = kim_file();
    newer[5] = 0x21;  // version 289
    Bytes no_width = GifWriter().global_table(grey_ramp(4)).image(GifImage{3, 2, {0, 1, 2, 3, 2, 1}}).bytes();
    const std::size_t descriptor = 13 + 12;  // after the header, the screen and the 4-entry table
    ASSERT_EQ(no_width[descriptor], 0x2C);
    no_width[descriptor + 5] = no_width[descriptor + 6] = 0;  // its width
    PcxPicture five{2, 1, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}};
    struct Case {
        const char *format;
        Bytes file;
        ModuleError *errors;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"KIM", newer, &kim_errors, KIM_ERR_VERSION},
        {"GIF", no_width, &gif_errors, GIF_ERR_TEXT},
        {"PCX", pcx_file(five), &pcx_errors, PCX_ERR_PLANES},
        {"BMP", bmp_write(4, 1, {0, 1, 2, 3}, BmpLayout{.bits = 2}), &bmp_errors, BMP_ERR_TEXT},
    };
    for (const Case &c : cases) {
        const PictureResult r = read_any(c.file);
        EXPECT_EQ(r.image, nullptr) << c.format;
        EXPECT_EQ(picture_error, PICTURE_ERR_READER) << c.format;
        EXPECT_STREQ(r.read.format, c.format);
        EXPECT_EQ(r.read.failed, c.errors) << c.format;
        EXPECT_EQ(*c.errors->code, c.code) << c.format;
        EXPECT_EQ(r.position, 0u) << c.format;
    }
}

TEST(PictureRead, BytesNoReaderRecognisesNameTheFormatsRead) {
    const PictureResult r = read_any(Bytes{'h', 'i', '\n'});
    EXPECT_EQ(r.image, nullptr);
    EXPECT_EQ(r.read.format, nullptr);
    EXPECT_EQ(r.read.failed, nullptr);
    EXPECT_EQ(r.position, 0u);
    EXPECT_STREQ(picture_error_text(),
                 "[Picture] Not a picture format read here (KIM, GIF, PCX, BMP, PNG, JPEG, TIFF, PNM, TGA)");
}
