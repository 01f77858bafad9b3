/*
 * Encodes pictures as GIF files, decodes them with gif_read and compares indices, palette, size
 * and flags. GifWriter chains blocks in file order, and a GifImage carries either indices to
 * encode or a ready code stream, which lets the tests reach streams an ordinary encoder would not
 * write. Other tests cover interlacing, extensions, several images in one file, and files that are
 * empty, refused or damaged. Where memory is counted, the figures must return to their earlier
 * values once the pictures are gone.
 */
#include "image/gif.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/memory.h"
#include "support/picture_writer.h"
#include "support/test_support.h"

namespace {

PicturePtr read_gif(const Bytes &bytes) { return read_picture(gif_read, bytes); }

Bytes indices_of(const KimImage &image) {
    // Relies on rows lying one after another without padding, width times height bytes in all.
    return Bytes(image.indices, image.indices + static_cast<std::size_t>(image.width) * image.height);
}

Bytes palette_of(const KimImage &image) { return Bytes(image.palette, image.palette + 768); }

Bytes random_pixels(std::size_t count, int colours, unsigned seed) {
    std::mt19937 random(seed);
    Bytes pixels(count);
    for (uint8_t &p : pixels) p = static_cast<uint8_t>(random() % static_cast<unsigned>(colours));
    return pixels;
}

// A picture of few colours in long runs, whose strings grow long.
Bytes banded_pixels(std::size_t count, int colours) {
    Bytes pixels(count);
    // Each colour holds for 997 pixels: 0 to 996 get colour 0, 997 to 1993 colour 1, and with
    // three colours pixel 2991 is back at 0.
    for (std::size_t i = 0; i < count; ++i) pixels[i] = static_cast<uint8_t>(i / 997 % static_cast<std::size_t>(colours));
    return pixels;
}

// The palette a reader makes of the tables: the global one from entry 0,
// the local one over it, the rest zero.
Bytes expected_palette(const Bytes &global, const Bytes &local) {
    Bytes palette(768, 0);
    std::copy(global.begin(), global.end(), palette.begin());
    // Overwrites only as many entries as the local table has: 4 local colours over 16 global ones
    // leave entries 4 to 15 global.
    std::copy(local.begin(), local.end(), palette.begin());
    return palette;
}

}  // namespace

TEST(Gif, DecodesWhatWasEncoded) {
    struct Case {
        std::string name;
        std::string version;
        GifImage image;
        Bytes global;
    };
    std::vector<Case> cases;
    for (int size = 2; size <= 8; ++size) {
        // Using 1 << size colours lets the pixels take any plain code the code size allows.
        GifImage image{13, 7, random_pixels(13 * 7, 1 << size, static_cast<unsigned>(size))};
        image.min_code_size = size;
        cases.push_back({"87a, minimum code size " + std::to_string(size), "87a", image, grey_ramp(1 << size)});
    }
    GifImage local{5, 9, random_pixels(45, 4, 11)};
    local.min_code_size = 2;
    local.local_table = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    cases.push_back({"89a, local table over the global one", "89a", local, grey_ramp(16)});

    GifImage mid_clear{40, 30, random_pixels(1200, 8, 13)};
    mid_clear.min_code_size = 3;
    // A clear code empties the string table and takes the code width back to its start, here 4
    // bits, so the decoder has to do both in the middle of the data.
    mid_clear.lzw.clear_after = 50;
    cases.push_back({"clear codes mid-stream", "89a", mid_clear, grey_ramp(8)});

    GifImage no_clear{20, 20, random_pixels(400, 4, 14)};
    no_clear.min_code_size = 2;
    // The decoder must have its table ready before the first code, not only on a clear code.
    no_clear.lzw.clear_first = false;
    cases.push_back({"no clear code before the first code", "89a", no_clear, grey_ramp(4)});

    GifImage full_kept{300, 200, random_pixels(60000, 256, 15)};
    // With 8-bit pixels there are 4096 - 258 = 3838 free codes, which 60000 random pixels use up
    // early. From then on codes stay 12 bits wide and no strings are added.
    full_kept.lzw.clear_when_full = false;
    cases.push_back({"table full at 4096 and kept", "89a", full_kept, grey_ramp(256)});

    GifImage full_cleared{300, 200, random_pixels(60000, 256, 16)};
    cases.push_back({"table full at 4096, then a clear code", "89a", full_cleared, grey_ramp(256)});

    GifImage full_few{500, 400, random_pixels(200000, 4, 17)};
    full_few.min_code_size = 2;
    // Only 4 colours share the full table, so its strings are far longer than in the 256-colour
    // case and test how the decoder unwinds them.
    full_few.lzw.clear_when_full = false;
    cases.push_back({"long strings from a full table of a small code size", "89a", full_few, grey_ramp(4)});

    GifImage banded{1000, 600, banded_pixels(600000, 3)};
    banded.min_code_size = 2;
    cases.push_back({"strings of thousands of pixels", "89a", banded, grey_ramp(4)});

    for (const Case &c : cases) {
        const Bytes file = GifWriter(c.version).global_table(c.global).image(c.image).bytes();
        const int32_t blocks = memory_blocks();
        {
            PicturePtr image = read_gif(file);
            // ASSERT leaves the test at the first null picture, before the lines below would
            // dereference it.
            ASSERT_NE(image, nullptr) << c.name;
            EXPECT_EQ(image->width, c.image.width) << c.name;
            EXPECT_EQ(image->height, c.image.height) << c.name;
            EXPECT_EQ(image->flags, KIM_8BIT | KIM_PALSET) << c.name;
            EXPECT_EQ(indices_of(*image), c.image.indices) << c.name;
            EXPECT_EQ(palette_of(*image), expected_palette(c.global, c.image.local_table)) << c.name;
        }
        EXPECT_EQ(memory_blocks(), blocks) << c.name;
    }
}

// An interlaced picture gives the same image as its non-interlaced twin, for
// heights that end each of the four passes at a different row.
TEST(Gif, InterlacedRowsComeBackInPictureOrder) {
    // Low heights leave passes empty: height 1 has rows in the first pass only, and height 4 has
    // none in the second, which starts at row 4.
    for (uint16_t height = 1; height <= 17; ++height) {
        GifImage plain{3, height, random_pixels(3u * height, 16, height)};
        plain.min_code_size = 4;
        GifImage interlaced = plain;
        interlaced.interlaced = true;
        // The copy still holds the rows in picture order; they are dropped and added again in file
        // order.
        interlaced.indices.clear();
        // Each pair is the first row and the step of a pass. Height 5 gives the rows 0, 4, 2, 1,
        // 3.
        for (const auto &[first, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
            for (int y = first; y < height; y += step)
                interlaced.indices.insert(interlaced.indices.end(), plain.indices.begin() + y * 3,
                                          plain.indices.begin() + y * 3 + 3);
        PicturePtr a = read_gif(GifWriter().global_table(grey_ramp(16)).image(plain).bytes());
        PicturePtr b = read_gif(GifWriter().global_table(grey_ramp(16)).image(interlaced).bytes());
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(indices_of(*b), plain.indices) << "height " << height;
        EXPECT_EQ(indices_of(*a), plain.indices) << "height " << height;
    }
}

TEST(Gif, ExtensionsAreSkippedByTheirSubBlocks) {
    GifImage picture{4, 3, random_pixels(12, 4, 21)};
    picture.min_code_size = 2;
    struct Case {
        const char *name;
        GifWriter before;
    };
    // The payloads hold 0x2C, 0x3B and 0x21, the bytes that open an image, end the file and open
    // an extension. A reader that searches for them would stop inside a payload. Zero bytes are in
    // there too, since only a zero where a sub-block length belongs ends the extension.
    const std::vector<Case> cases = {
        {"graphic control, transparency 0x3B, packed 0, delay 0", GifWriter().graphic_control(0, 0, 0x3B)},
        {"graphic control, transparency 0x2C, packed 0, delay 0", GifWriter().graphic_control(0, 0, 0x2C)},
        {"graphic control, transparency 0x21, delay 0x2C00", GifWriter().graphic_control(1, 0x2C00, 0x21)},
        {"comment with zero bytes in its sub-blocks", GifWriter().extension(0xFE, {{'a', 0, 0x2C}, {0, 0x3B}})},
        {"application block with a loop count of 0",
         GifWriter().extension(0xFF, {{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, {1, 0, 0}})},
    };
    for (const Case &c : cases) {
        // Works on a copy, because the calls that follow add blocks to the writer and the case is
        // const.
        GifWriter w = c.before;
        // The extension after the image must not disturb the picture already read, though its last
        // argument is again the image marker.
        w.global_table(grey_ramp(4)).image(picture).graphic_control(0, 0, 0x2C);
        PicturePtr image = read_gif(w.bytes());
        ASSERT_NE(image, nullptr) << c.name;
        EXPECT_EQ(image->width, 4) << c.name;
        EXPECT_EQ(image->flags, KIM_8BIT | KIM_PALSET) << c.name;
        EXPECT_EQ(indices_of(*image), picture.indices) << c.name;
    }
}

TEST(Gif, LastImageIsKeptAndLocalTablesOverlayTheGlobalOne) {
    GifImage first{8, 8, random_pixels(64, 8, 31)};
    first.min_code_size = 3;
    first.local_table = grey_ramp(8);
    // Smaller than the first image in both directions, so a size or pixels kept from that one
    // would show.
    GifImage second{3, 2, {0, 1, 1, 0, 1, 0}};
    second.min_code_size = 2;
    second.local_table = {200, 201, 202, 203, 204, 205, 206, 207, 208, 209, 210, 211};
    Bytes global;
    for (int i = 0; i < 16 * 3; ++i) global.push_back(static_cast<uint8_t>(100 + i));

    PicturePtr image = read_gif(GifWriter().global_table(global).image(first).image(second).bytes());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    EXPECT_EQ(indices_of(*image), second.indices);
    // Both local tables went over the global one, each as far as it goes.
    Bytes palette = expected_palette(global, first.local_table);
    // The result is layered: entries 0 to 3 from the second table, 4 to 7 from the first, 8 to 15
    // from the global one and the rest zero.
    std::copy(second.local_table.begin(), second.local_table.end(), palette.begin());
    EXPECT_EQ(palette_of(*image), palette);
}

TEST(Gif, CodeStreamsAtTheEdges) {
    struct Case {
        const char *name;
        int min_code_size;
        uint16_t width;
        // Each pair is a code and its width in bits. The widths must grow where the decoder's do,
        // or every later code is misread.
        std::vector<std::pair<uint32_t, int>> codes;
        Bytes extra;  // bytes after the codes in the same sub-block
        Bytes expected;
    };
    // Minimum code size 2: clear 4, end 5, first free code 6, codes of 3 bits
    // until the free code reaches 8.
    const std::vector<Case> cases = {
        {"code above the free code: the previous string and its first byte", 2, 5,
         {{4, 3}, {1, 3}, {7, 3}, {6, 3}, {5, 4}}, {}, {1, 1, 1, 1, 1}},
        {"first code after a clear code at or above the free code gives 0", 2, 4,
         {{4, 3}, {7, 3}, {2, 3}, {6, 3}, {5, 4}}, {}, {0, 2, 0, 2}},
        {"no clear code at the start", 2, 4, {{3, 3}, {2, 3}, {6, 3}, {5, 4}}, {}, {3, 2, 3, 2}},
        {"strings longer than the pixels left are cut", 2, 3, {{4, 3}, {1, 3}, {6, 3}, {6, 3}, {5, 4}}, {}, {1, 1, 1}},
        {"a run of clear codes", 2, 2, {{4, 3}, {4, 3}, {4, 3}, {2, 3}, {5, 3}}, {}, {2, 0}},
        {"codes after the end code are ignored", 2, 3, {{4, 3}, {1, 3}, {5, 3}, {2, 3}, {2, 3}}, {}, {1, 0, 0}},
        {"data ending inside a code", 2, 2, {{4, 3}, {3, 3}}, {}, {3, 0}},
        {"pixels the data do not reach stay zero", 2, 16, {{4, 3}, {2, 3}, {3, 3}, {1, 3}, {6, 4}}, {},
         {2, 3, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"bytes after the end code in its sub-block are skipped", 2, 2, {{4, 3}, {1, 3}, {5, 3}},
         {0x2C, 0x3B, 0x21, 0x2C}, {1, 0}},
        {"minimum code size 9", 9, 4, {{512, 10}, {65, 10}, {66, 10}, {514, 10}, {513, 10}}, {}, {65, 66, 65, 66}},
    };
    for (const Case &c : cases) {
        GifImage picture{c.width, 1, {}};
        picture.min_code_size = c.min_code_size;
        // Codes are packed without regard to bytes: two codes of 3 bits leave 2 bits of the byte,
        // too few for a third, which is the case of data ending inside a code.
        picture.codes = lzw_pack(c.codes);
        // Joined to the codes before the writer cuts sub-blocks, so the extra bytes are data and
        // not new blocks, although they look like block markers.
        picture.codes.insert(picture.codes.end(), c.extra.begin(), c.extra.end());
        // The global table has 4 colours, yet the last case expects indices 65 and 66: indices are
        // not checked against the table.
        PicturePtr image = read_gif(GifWriter().global_table(grey_ramp(4)).image(picture).bytes());
        ASSERT_NE(image, nullptr) << c.name;
        EXPECT_EQ(indices_of(*image), c.expected) << c.name;
    }
}

TEST(Gif, MinimumCodeSizeOutsideTwoToNineDecodesNothing) {
    // Values just outside the range and far from it; 9, the upper end, is accepted in the test
    // above.
    for (const int size : {0, 1, 10, 12, 255}) {
        GifImage picture{6, 5, {}};
        picture.min_code_size = size;
        // The codes are valid for size 2, so only the stated size can keep the decoder from
        // producing pixels.
        picture.codes = lzw_encode(random_pixels(30, 4, 41), 2);
        GifImage after{2, 1, {3, 1}};
        after.min_code_size = 2;
        // The data of the refused image are skipped, so a later image still reads.
        PicturePtr image = read_gif(GifWriter().global_table(grey_ramp(4)).image(picture).bytes());
        ASSERT_NE(image, nullptr) << size;
        EXPECT_EQ(image->width, 6) << size;
        EXPECT_EQ(image->height, 5) << size;
        // Such an image still counts as a picture: it has its size, and all its pixels are 0.
        EXPECT_EQ(indices_of(*image), Bytes(30, 0)) << size;
        PicturePtr later = read_gif(GifWriter().global_table(grey_ramp(4)).image(picture).image(after).bytes());
        ASSERT_NE(later, nullptr) << size;
        EXPECT_EQ(indices_of(*later), after.indices) << size;
    }
}

TEST(Gif, SignatureAndFilesWithoutPictures) {
    PicturePtr empty = read_gif(GifWriter("87a").global_table(grey_ramp(2)).bytes());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->width, 0);
    EXPECT_EQ(empty->height, 0);
    // A file without an image gives a picture, not null, so callers must look at the size. The
    // flags stay 0 even though the file has a global table.
    EXPECT_EQ(empty->flags, 0u);
    EXPECT_NE(read_gif(Bytes{'G', 'I', 'F'}), nullptr);  // no version: the data end as the trailer does

    const int32_t bytes = memory_bytes(), blocks = memory_blocks();
    // The signature has to be complete and in capitals: nothing, two letters, lower case and
    // another format's letters are all refused.
    for (const Bytes &refused : {Bytes{}, Bytes{'G', 'I'}, Bytes{'g', 'i', 'f', '8', '9', 'a'},
                                 Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}})
        EXPECT_EQ(read_gif(refused), nullptr);
    EXPECT_EQ(memory_bytes(), bytes);
    EXPECT_EQ(memory_blocks(), blocks);
}

TEST(Gif, LoadsFromAPath) {
    TempDir dir;
    GifImage picture{3, 1, {2, 0, 1}};
    picture.min_code_size = 2;
    write_file(dir.file("p.gif"), GifWriter().global_table(grey_ramp(4)).image(picture).bytes());
    // gif_load hands over a plain pointer, which the caller must release with kim_free.
    KimImage *image = gif_load(dir.file("p.gif").c_str());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(indices_of(*image), picture.indices);
    kim_free(image);
    EXPECT_EQ(gif_load(dir.file("missing.gif").c_str()), nullptr);
}

TEST(Gif, DamagedFilesEndCleanly) {
    GifImage big{4096, 4096, {}};
    big.codes = lzw_encode(Bytes(64, 1), 8);  // a few bytes of data for 16 million pixels
    // 65535 x 65535 is 4294836225 pixels, more than a signed 32-bit count can hold.
    GifImage huge{65535, 65535, {}};
    huge.codes = Bytes(40000, 0x55);
    GifImage zero_width{0, 5, {}};
    // The codes are well formed, so the zero width alone is the reason to refuse; the zero height
    // below uses the same data.
    zero_width.codes = lzw_encode(Bytes(5, 1), 8);
    GifImage zero_height{5, 0, {}};
    zero_height.codes = zero_width.codes;
    GifImage good{2, 2, {1, 2, 3, 0}};
    good.min_code_size = 2;

    const int32_t bytes = memory_bytes(), blocks = memory_blocks();
    // A good image comes first in each file. The refusal must still give null and release the
    // picture already decoded, not return it.
    for (const GifImage *refused : {&big, &huge, &zero_width, &zero_height}) {
        EXPECT_EQ(read_gif(GifWriter().image(good).image(*refused).bytes()), nullptr)
            << refused->width << "x" << refused->height;
    }
    EXPECT_EQ(memory_bytes(), bytes);
    EXPECT_EQ(memory_blocks(), blocks);

    // Every cut and many single-byte changes of a file with all kinds of blocks.
    GifImage second{30, 20, random_pixels(600, 16, 51)};
    second.min_code_size = 4;
    second.local_table = grey_ramp(16);
    const Bytes file = GifWriter()
                           .global_table(grey_ramp(4))
                           .graphic_control(1, 0, 0x3B)
                           .image(good)
                           .extension(0xFE, {{'x', 0}})
                           .image(second)
                           .bytes();
    read_damaged(gif_read, file, 52);
}

// The result must be above 0, so a run that finds no files fails.
TEST(Gif, RegressionFilesEndCleanly) { EXPECT_GT(replay_pictures(gif_read, "regress/gif"), 0); }
