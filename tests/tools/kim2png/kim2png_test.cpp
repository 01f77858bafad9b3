/*
 * Runs the kim2png program on KIM images made in a temporary folder and checks its exit status,
 * its messages and the pictures it writes. A fixture keeps known pixel data, saves chosen planes
 * of it through the KIM library and starts the program with relative file names. Its output is
 * then decoded by libpng alone and compared byte for byte with the data that went in. Input must
 * be saved before each run, and the expected bytes depend on the fixture's constants, so a changed
 * pixel there changes several tests.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/archive.h"
#include "image/kim.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Compared as a whole: on standard output for the help options, and on standard error after a
// wrong command line, where a line naming the mistake may come before it. A change to the
// program's usage text has to be repeated here.
const std::string kUsage =
    "usage: kim2png IMAGE.kim OUT.png [8|16|24|32|z]\n"
    "writes one plane of a KIM image as a PNG file: 8, 16, 24 or 32 bits, or z for\n"
    "the depth plane; without one, the deepest colour plane of the image\n";

// A PNG file as libpng decodes it, without any transformation.
struct Png {
    bool ok = false;
    uint32_t width = 0, height = 0;
    // -1 is no PNG colour type, whereas 0 is grey, so a file that could not be opened cannot pass
    // for a grey picture.
    int colour = -1, depth = 0;
    std::vector<png_color> palette;
    std::vector<Bytes> rows;
};

// Returns with `ok` false if the file cannot be opened or libpng rejects it; `ok` is set only
// after the last row and the end of the file were read. Samples stay as the file stores them, so
// 16-bit ones have their high byte first.
Png read_png(const std::string &path) {
    Png result;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return result;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler given, libpng reports a fatal error by jumping back here with a
    // nonzero value. The reading is then skipped, and control falls through to the same cleanup as
    // after success.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        result.width = png_get_image_width(png, info);
        result.height = png_get_image_height(png, info);
        result.colour = png_get_color_type(png, info);
        result.depth = png_get_bit_depth(png, info);
        png_colorp palette = nullptr;
        int entries = 0;
        // The palette pointer refers to memory owned by the info struct, so the entries are copied
        // before that struct is destroyed.
        if (png_get_PLTE(png, info, &palette, &entries) != 0) result.palette.assign(palette, palette + entries);
        // Each row must have its full size before libpng fills it: at 3 pixels, 3 bytes for
        // palette indices, 9 for RGB and 6 for 16-bit grey.
        result.rows.assign(result.height, Bytes(png_get_rowbytes(png, info)));
        for (Bytes &row : result.rows) png_read_row(png, row.data(), nullptr);
        png_read_end(png, nullptr);
        result.ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return result;
}

// A 3 x 2 picture in every plane, made by the library and saved as KIM.
struct Planes {
    Bytes palette = Bytes(768);
    Bytes indices{0, 1, 2, 255, 7, 1};
    std::vector<uint16_t> pixels16{0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0821, 0x0000};
    Bytes pixels24{255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90};
    Bytes pixels32{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0, 13, 14, 15, 0, 16, 17, 18, 0};
    // -5 is stored as its two's complement bits. Read as unsigned it would be the largest value,
    // so the test of the depth plane also shows that depths are compared as signed numbers.
    std::vector<uint32_t> depth{static_cast<uint32_t>(-5), 0, 10, 5, static_cast<uint32_t>(-5), 10};

    Planes() {
        // The product wraps at 256, so byte 37 is 259 - 256 = 3. Red and blue of one entry differ
        // by 14 modulo 256, which lets a swapped channel order show up.
        for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i * 7);
    }
};

class Kim2png : public testing::Test {
protected:
    TempDir dir{true};
    Planes p;

    // The temporary folder is passed along so that arguments can be bare names such as "all.kim";
    // the messages then repeat those short names and can be compared exactly.
    ProgramResult run(const std::vector<std::string> &args) const {
        return run_program(program_path("kim2png"), args, dir.path());
    }

    // Saves an image with the planes named by `flags` (8, 16, 24 and 32 bits, depth).
    void save(const std::string &name, uint32_t flags) const {
        // The depth plane is handed over only when asked for, while the 8-bit plane is always
        // there to start from.
        KimImage *image = kim_create_8(flags & KIM_ZBUFFER ? p.depth.data() : nullptr, p.palette.data(),
                                       p.indices.data(), 3, 2);
        ASSERT_NE(image, nullptr);
        KimImage *more[] = {kim_create_16(nullptr, p.pixels16.data(), 3, 2), kim_create_24(nullptr, p.pixels24.data(), 3, 2),
                            kim_create_32(nullptr, p.pixels32.data(), 3, 2)};
        // Move the other planes into the one image.
        std::swap(image->pixels16, more[0]->pixels16);
        std::swap(image->pixels24, more[1]->pixels24);
        std::swap(image->pixels32, more[2]->pixels32);
        for (KimImage *m : more) kim_free(m);
        // Set after the swaps, since they move only pointers. The flags decide what the saved file
        // offers: with KIM_24BIT alone the image in memory still holds the other colour planes,
        // yet the program finds no 16-bit plane in the file.
        image->flags = flags;
        ASSERT_EQ(kim_save(dir.file(name).c_str(), image), 1);
        kim_free(image);
    }
};

// Joins the rows from top to bottom without converting them, so the result may equally be palette
// indices or 16-bit grey.
Bytes rgb_rows(const Png &png) {
    Bytes all;
    for (const Bytes &row : png.rows) all.insert(all.end(), row.begin(), row.end());
    return all;
}

TEST_F(Kim2png, WritesEachPlaneAndDecodesBackExactly) {
    save("all.kim", KIM_8BIT | KIM_PALSET | KIM_16BIT | KIM_24BIT | KIM_32BIT | KIM_ZBUFFER);

    ProgramResult r = run({"all.kim", "p8.png", "8"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote p8.png: 3x2, 8-bit plane\n");
    Png png = read_png(dir.file("p8.png"));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.colour, PNG_COLOR_TYPE_PALETTE);
    // Must stop the test on a mismatch, because the loop below indexes 256 entries.
    ASSERT_EQ(png.palette.size(), 256u);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(png.palette[i].red, p.palette[i * 3]);
        EXPECT_EQ(png.palette[i].blue, p.palette[i * 3 + 2]);
    }
    EXPECT_EQ(rgb_rows(png), p.indices);

    r = run({"all.kim", "p16.png", "16"});
    ASSERT_EQ(r.status, 0) << r.err;
    png = read_png(dir.file("p16.png"));
    EXPECT_EQ(png.colour, PNG_COLOR_TYPE_RGB);
    // Channels are widened to the full range: 31 of 31 becomes 255, not 248. 0x0821 holds 1 in
    // each channel, giving 8 for the 5-bit red and blue and 4 for the 6-bit green.
    EXPECT_EQ(rgb_rows(png), (Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 8, 4, 8, 0, 0, 0}));

    r = run({"all.kim", "p24.png", "24"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rgb_rows(read_png(dir.file("p24.png"))), p.pixels24);

    // The default is the deepest colour plane: 32 bits, without the fourth byte.
    r = run({"all.kim", "p32.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote p32.png: 3x2, 32-bit plane\n");
    EXPECT_EQ(rgb_rows(read_png(dir.file("p32.png"))),
              (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}));

    // Depth as 16-bit grey from the smallest value (-5, black) to the largest (10, white).
    r = run({"all.kim", "z.png", "z"});
    ASSERT_EQ(r.status, 0) << r.err;
    png = read_png(dir.file("z.png"));
    EXPECT_EQ(png.colour, PNG_COLOR_TYPE_GRAY);
    EXPECT_EQ(png.depth, 16);
    // Each value is (depth + 5) / 15 of 65535: depth 0 gives 21845, or 0x5555, and depth 5 gives
    // 43690, or 0xAAAA.
    EXPECT_EQ(rgb_rows(png), (Bytes{0, 0, 0x55, 0x55, 0xFF, 0xFF, 0xAA, 0xAA, 0, 0, 0xFF, 0xFF}));
}

TEST_F(Kim2png, DefaultPlaneIsTheDeepestPresent) {
    struct Case {
        uint32_t flags;
        std::string plane;
    };
    // The last case adds a depth plane to the 8-bit one and still expects 8 bits: depth has to be
    // asked for with z.
    for (const Case &c : {Case{KIM_8BIT | KIM_16BIT, "16-bit"}, Case{KIM_8BIT | KIM_24BIT | KIM_16BIT, "24-bit"},
                          Case{KIM_8BIT | KIM_PALSET | KIM_ZBUFFER, "8-bit"}}) {
        save("in.kim", c.flags);
        const ProgramResult r = run({"in.kim", "out.png"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "wrote out.png: 3x2, " + c.plane + " plane\n");
    }
}

TEST_F(Kim2png, ReadsImagesInsideArchives) {
    save("img.kim", KIM_24BIT);
    Archive *a = archive_create(dir.file("pack.dbf").c_str());
    ASSERT_NE(a, nullptr);
    ArchiveEntry *e = archive_add(a, "tex\\img.kim");
    ASSERT_NE(e, nullptr);
    Bytes kim = read_file(dir.file("img.kim"));
    ASSERT_EQ(archive_write(e, kim.data(), static_cast<uint32_t>(kim.size())), 1);
    ASSERT_EQ(archive_close(a), 1);
    // The folder part "pack" stands for pack.dbf, and the rest names the entry, with slashes for
    // its backslash. The loose img.kim lies directly in the temporary folder, so it cannot satisfy
    // this path.
    const ProgramResult r = run({"pack/tex/img.kim", "out.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rgb_rows(read_png(dir.file("out.png"))), p.pixels24);
}

TEST_F(Kim2png, CutImageIsWrittenWithAWarningAndStatusTwo) {
    save("rgb.kim", KIM_24BIT);
    Bytes cut = read_file(dir.file("rgb.kim"));
    cut.resize(cut.size() - 5);  // the last pixel and two bytes of the one before
    write_file(dir.file("cut.kim"), cut);
    const ProgramResult r = run({"cut.kim", "out.png"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kim2png: cut.kim: the file lacks 6 bytes of its planes (24-bit plane); read as zero\n");
    EXPECT_EQ(r.out, "wrote out.png: 3x2, 24-bit plane\n");
    Bytes expected = p.pixels24;
    // Losses count in whole pixels: 5 missing bytes touch two pixels, so 6 bytes are reported and
    // zeroed. The value 40, still present in the cut file, is dropped with the rest of its pixel.
    std::fill(expected.end() - 6, expected.end(), 0);
    EXPECT_EQ(rgb_rows(read_png(dir.file("out.png"))), expected);
}

TEST_F(Kim2png, ErrorsAreClearAndLeaveNoOutput) {
    save("rgb.kim", KIM_24BIT);
    save("none.kim", KIM_PALSET);
    write_text(dir.file("text.kim"), "not a picture");
    {
        // Made directly because save() always writes 3 x 2 pixels; a width of 0 gives the "0x2" in
        // the expected message.
        KimImage *empty = kim_create_24(nullptr, p.pixels24.data(), 0, 2);
        ASSERT_NE(empty, nullptr);
        ASSERT_EQ(kim_save(dir.file("empty.kim").c_str(), empty), 1);
        kim_free(empty);
    }
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Status 1 means a wrong command line and comes with the usage text; status 2 means the image
    // could not be used. In the last two cases the option is reported rather than a plane, so a
    // leading dash is judged before the plane argument.
    const std::vector<Case> cases = {
        {{}, 1, kUsage},
        {{"rgb.kim"}, 1, kUsage},
        {{"rgb.kim", "out.png", "24", "more"}, 1, kUsage},
        {{"rgb.kim", "out.png", "12"}, 1, "kim2png: unknown plane 12\n" + kUsage},
        {{"missing.kim", "out.png"}, 2, "kim2png: missing.kim: [KIM] Unable to open file: No such file or directory\n"},
        {{"text.kim", "out.png"}, 2, "kim2png: text.kim: [KIM] Not a KIM file\n"},
        {{"rgb.kim", "out.png", "16"}, 2, "kim2png: rgb.kim: the image has no 16-bit plane\n"},
        {{"rgb.kim", "out.png", "z"}, 2, "kim2png: rgb.kim: the image has no depth plane\n"},
        {{"none.kim", "out.png"}, 2, "kim2png: none.kim: the image holds no colour plane\n"},
        {{"empty.kim", "out.png"}, 2, "kim2png: empty.kim: the image has no pixels (0x2)\n"},
        {{"--plane", "rgb.kim", "out.png"}, 1, "kim2png: unknown option --plane\n" + kUsage},
        {{"rgb.kim", "out.png", "-z"}, 1, "kim2png: unknown option -z\n" + kUsage},
    };
    for (const Case &c : cases) {
        const ProgramResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // One check after the loop is enough, as out.png is the only output the cases name.
    EXPECT_FALSE(file_exists(dir.file("out.png")));
}

// `--help`, `-h` and `--version` are answered before the arguments are
// counted; after "--" a name may start with '-'.
TEST_F(Kim2png, CommonOptionsAndNamesAfterDoubleDash) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    for (const Case &c : {Case{{"--help"}, kUsage}, Case{{"a.kim", "b.png", "-h"}, kUsage},
                          Case{{"--version", "a.kim"}, "kim2png (Kestrin tool chain) 1.0.0\n"}}) {
        const ProgramResult r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    save("-in.kim", KIM_24BIT);
    const ProgramResult r = run({"--", "-in.kim", "-out.png", "24"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote -out.png: 3x2, 24-bit plane\n");
    EXPECT_EQ(rgb_rows(read_png(dir.file("-out.png"))), p.pixels24);
}

// A PNG file that cannot be written whole ends with status 2 and the reason;
// an existing file stays as it was and nothing is left beside it.
TEST_F(Kim2png, FailedOutputsLeaveNothingBehind) {
    // 64 x 64 pixels of noise: a PNG far larger than the one-block file limit.
    Bytes noise(64 * 64 * 3);
    uint32_t seed = 7;
    // The unsigned arithmetic wraps by design, and the fixed seed gives the same picture on every
    // run. The top byte is taken because the low bits of such a generator repeat after short
    // periods, which would let the picture compress well.
    for (uint8_t &b : noise) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
    KimImage *image = kim_create_24(nullptr, noise.data(), 64, 64);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(kim_save(dir.file("big.kim").c_str(), image), 1);
    kim_free(image);
    write_text(dir.file("old.png"), "the old picture");
    // Noted beforehand because a system may lack this device; the later check asks only that
    // nothing changed.
    const bool full_is_device = is_character_device("/dev/full");
    const std::vector<BadOutput> cases = bad_outputs(dir.path(), "out.png", "old.png");
    // Taken once the inputs are in place, so a temporary or half-written file left by a run shows
    // up as a difference.
    const std::vector<std::string> before = folder_listing(dir.path());
    for (const BadOutput &c : cases) {
        const ProgramResult r = run_program_limited(c.limit, program_path("kim2png"), {"big.kim", c.output}, dir.path());
        EXPECT_EQ(r.status, 2) << c.output;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "kim2png: " + c.output + ": cannot be written: " + c.reason + "\n");
        EXPECT_EQ(read_text(dir.file("old.png")), "the old picture");
        EXPECT_EQ(folder_listing(dir.path()), before) << c.output;
    }
    EXPECT_EQ(is_character_device("/dev/full"), full_is_device);

    // A device is written in place and stays a device; a replaced file gets the new picture.
    for (const char *output : {"/dev/null", "old.png"}) {
        const ProgramResult r = run({"big.kim", output});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string("wrote ") + output + ": 64x64, 24-bit plane\n");
    }
    EXPECT_TRUE(is_character_device("/dev/null"));
    EXPECT_EQ(rgb_rows(read_png(dir.file("old.png"))), noise);
    // The listing still matches after the successful runs, since old.png was already in it and
    // /dev/null lies outside the folder.
    EXPECT_EQ(folder_listing(dir.path()), before);
}

}  // namespace
