#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "image/kim.h"
#include "image/pixel_convert.h"
#include "image/quantize.h"
#include "support/picture_writer.h"
#include "support/raster_writer.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kUsage =
    "usage: 2kim -<switches> [input] [output]\n"
    "Input images can be in: .gif, .tif, .pcx, .scx, .bmp, .ppm\n"
    "Output only in .kim\n"
    "switches:\n"
    "  8/16/24/32 : number of bits in output!\n"
    "\t -s         : strip kim-file from data\n"
    "  h,?        : this screen\n"
    "  x<size>    : new x-size \n"
    "  y<size>    : new y-size \n";

// The pictures: a 4 x 2 GIF on a grey ramp, a 4 x 2 PCX with a palette
// trailer, a 2 x 2 TGA, and a 2 x 1 KIM with 16- and 24-bit planes.
const Bytes kIndices = {0, 1, 2, 3, 3, 2, 1, 0};
const Bytes kRgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 8, 4, 8};

Bytes pcx_palette() {
    Bytes palette(768);
    for (int i = 0; i < 768; ++i) palette[i] = uint8_t(i * 5);
    return palette;
}

Bytes gif_picture() {
    GifImage image(4, 2, kIndices);
    image.min_code_size = 2;
    return GifWriter().screen(4, 2).global_table(grey_ramp(4)).image(image).bytes();
}

Bytes pcx_picture() {
    PcxPicture picture(4, 2, 1, kIndices);
    picture.palette = pcx_palette();
    return pcx_file(picture);
}

Bytes kim_header(int32_t width, int32_t height, uint32_t flags) {
    ByteWriter w;
    w.raw({0x4B, 0x49, 0x4D, 0x00}).u16be(288).u32be(uint32_t(width)).u32be(uint32_t(height)).u32be(flags);
    return w.bytes;
}

Bytes kim_picture() {
    ByteWriter w;
    w.raw(kim_header(2, 1, KIM_16BIT | KIM_24BIT)).u16le(0xF800).u16le(0x001F).raw({1, 2, 3, 4, 5, 6});
    return w.bytes;
}

// The palette planes that the GIF and the PCX load as.
Bytes gif_palette_plane() {
    Bytes palette = grey_ramp(4);
    palette.resize(768, 0);
    return palette;
}

// The PCX palette goes into the KIM file with the file's 8-bit components
// (it was once cut to 6 bits, which made the picture about four times too
// dark; this expectation changed with that on purpose).
Bytes pcx_as_kim() {
    return ByteWriter().raw(kim_header(4, 2, KIM_8BIT | KIM_PALSET)).raw(pcx_palette()).raw(kIndices).bytes;
}

Bytes gif_as_kim() {
    return ByteWriter().raw(kim_header(4, 2, KIM_8BIT | KIM_PALSET)).raw(gif_palette_plane()).raw(kIndices).bytes;
}

Bytes rgbx(const Bytes &palette, const Bytes &indices) {
    Bytes out;
    for (uint8_t i : indices) out.insert(out.end(), {palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2], 0});
    return out;
}

const std::string kPcxTrace = "encode: 1\nbpp: 8\ncpp: 1, bpsl: 4, pdata: 1\nDone!\n";

// "argc:" and the echo of each argument, but those at the given positions.
std::string echo(const std::vector<std::string> &args, const std::vector<size_t> &consumed = {}) {
    std::string out = "argc:" + std::to_string(args.size() + 1) + "\n";
    for (size_t i = 0; i < args.size(); ++i)
        if (std::find(consumed.begin(), consumed.end(), i + 1) == consumed.end())
            out += "arg: " + std::to_string(i + 1) + ", " + args[i] + "\n";
    return out;
}

class TwoKim : public testing::Test {
protected:
    void SetUp() override {
        write_file(dir.file("pic.gif"), gif_picture());
        write_file(dir.file("pic.pcx"), pcx_picture());
        write_file(dir.file("pic.tga"), tga_file(2, 2, kRgb));
        write_file(dir.file("in.kim"), kim_picture());
        write_file(dir.file("notes.txt"), Bytes{'h', 'i'});
    }
    void expect(const std::vector<std::string> &args, const std::string &out, int status) {
        const ProgramResult r = run_program(program_path("2kim"), args, dir.path());
        std::string joined;
        for (const auto &a : args) joined += a + " ";
        EXPECT_EQ(r.out, out) << joined;
        EXPECT_EQ(r.err, "") << joined;
        EXPECT_EQ(r.status, status) << joined;
    }
    Bytes written(const std::string &name) { return read_file(dir.file(name)); }
    TempDir dir;
};

TEST_F(TwoKim, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::vector<size_t> echoed;  // positions echoed before the stop
        std::string message;         // between the echo and the usage text
    };
    const std::vector<Case> cases = {
        {{}, {}, ""},
        {{"-h"}, {1}, ""},
        {{"pic.gif", "/?", "out.kim"}, {1, 2}, ""},
        {{"pic.gif", "a.kim", "b.kim"}, {1, 2, 3}, "[!] Unable to handle multiple files.. (sorry)\n"},
        {{"-8"}, {1}, "[Error] No input image.\n"},
        {{"-s", "8"}, {1}, "[Error] No input image.\n"},
        // A value switch at the end has no value to read.
        {{"pic.gif", "-s"}, {1, 2}, "[Error] No value after -s\n"},
        {{"pic.gif", "out.kim", "-x"}, {1, 2, 3}, "[Error] No value after -x\n"},
        {{"-ysize"}, {1}, "[Error] No value after -ysize\n"},
    };
    for (const Case &c : cases) {
        std::string out = "argc:" + std::to_string(c.args.size() + 1) + "\n";
        for (size_t p : c.echoed) out += "arg: " + std::to_string(p) + ", " + c.args[p - 1] + "\n";
        expect(c.args, out + c.message + kUsage, 1);
    }
    EXPECT_FALSE(file_exists(dir.file("a.kim")));
    EXPECT_FALSE(file_exists(dir.file("out.kim")));
    EXPECT_FALSE(file_exists(dir.file("output.kim")));
}

TEST_F(TwoKim, UnknownDepthStopsAfterLoading) {
    for (const std::string depth : {"-q", "-0", "/"}) {
        const std::vector<std::string> args = {depth, "pic.pcx", "out.kim"};
        expect(args,
               echo(args) + "Converting..\n" + kPcxTrace + "- Loaded 4x2x8 image\n" +
                   "[Error] Unknown output bit-format only (8,16,24,32 bits)\n" + kUsage,
               1);
    }
    EXPECT_FALSE(file_exists(dir.file("out.kim")));
}

// The failure line names the reason of the reader that took the file for its
// own, or the system's; a file that no reader takes gets the line alone, and
// standard error says why and names the formats read.
TEST_F(TwoKim, InputThatNoReaderLoads) {
    Bytes version = kim_picture();
    version[5] = 0x21;  // 289
    write_file(dir.file("newer.kim"), version);
    write_file(dir.file("two-bit.bmp"), bmp_write(4, 1, {0, 1, 2, 3}, BmpLayout{.bits = 2}));
    Bytes no_width = gif_picture();
    const std::size_t image = 13 + 12;  // after the header, the screen and the 4-entry table
    ASSERT_EQ(no_width[image], 0x2C);
    no_width[image + 5] = no_width[image + 6] = 0;
    write_file(dir.file("no-width.gif"), no_width);
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"missing.gif", ": No such file or directory", ""},
        {"notes.txt", "",
         "2kim: notes.txt: not a picture format 2kim reads (KIM, GIF, PCX, BMP, PNG, JPEG, TIFF, PNM, TGA)\n"},
        {"newer.kim", ": KIM: Unsupported version", ""},
        {"two-bit.bmp", ": BMP: 2 bits per pixel not supported", ""},
        {"no-width.gif", ": GIF: picture of 0x2 pixels", ""},
    };
    for (const auto &[name, reason, err] : cases) {
        const ProgramResult r = run_program(program_path("2kim"), {"-16", name, "out.kim"}, dir.path());
        EXPECT_EQ(r.out, echo({"-16", name, "out.kim"}) + "Converting..\n[Error] Failed while loading " + name + reason + "\n")
            << name;
        EXPECT_EQ(r.err, err) << name;
        EXPECT_EQ(r.status, 0) << name;
    }
    EXPECT_FALSE(file_exists(dir.file("out.kim")));
}

// Every format is found by its own signature, whatever the file's name; the
// libraries' failures come back as the reader's reason, with nothing on
// standard error.
TEST_F(TwoKim, PicturesOfEveryFormat) {
    const std::string regress = std::string(KESTRIN_TEST_DATA) + "/regress/";
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"bmp/valid-8.bmp", "a", "- Loaded 9x7x8 image"},
        {"png/valid-palette-interlaced.png", "b", "- Loaded 9x7x8 image"},
        {"png/valid-grey16.png", "c", "- Loaded 9x7x24 image"},
        {"jpeg/valid-progressive.jpg", "d", "- Loaded 9x7x24 image"},
        {"jpeg/valid-cmyk.jpg", "e", "- Loaded 9x7x24 image"},
        {"tiff/valid-lzw.tif", "f", "- Loaded 9x7x24 image"},
        {"pnm/valid-p4.pbm", "g", "- Loaded 9x7x8 image"},
        {"png/cut-rgb.png", "h", "[Error] Failed while loading h: PNG: file cut short"},
        {"jpeg/cut-header.jpg", "i", "[Error] Failed while loading i: JPEG: header cut short or damaged"},
        {"tiff/cut-lzw.tif", "j", "[Error] Failed while loading j: TIFF: "},
    };
    for (const auto &[source, name, line] : cases) {
        write_file(dir.file(name), read_file(regress + source));
        const ProgramResult r = run_program(program_path("2kim"), {name, name + ".kim"}, dir.path());
        EXPECT_NE(r.out.find("Converting..\n" + line), std::string::npos) << source << "\n" << r.out;
        EXPECT_EQ(r.err, "") << source;
        EXPECT_EQ(r.status, 0) << source;
    }
}

TEST_F(TwoKim, PcxAloneGoesToOutputKim) {
    expect({"pic.pcx"},
           echo({"pic.pcx"}) + "Converting..\n" + kPcxTrace + "- Loaded 4x2x8 image\n" +
               "[Warning] No output file specified, using: \"output.kim\"- Saved KIM file to output.kim\n",
           0);
    EXPECT_EQ(written("output.kim"), pcx_as_kim());
}

TEST_F(TwoKim, SizeSwitchesAreReadAndIgnored) {
    const std::vector<std::string> args = {"-x", "320", "pic.pcx", "/y240", "2", "out.kim"};
    expect(
        args,
        echo(args, {2, 5}) + "Converting..\n" + kPcxTrace + "- Loaded 4x2x8 image\n" + "- Saved KIM file to out.kim\n",
        0);
    EXPECT_EQ(written("out.kim"), pcx_as_kim()) << "at its own size";
}

// --size resamples before the planes are made: the picture is then held in
// 24 bits, and its own size keeps its pixels exactly.
TEST_F(TwoKim, SizeResamplesBeforeThePlanes) {
    const std::vector<std::string> same = {"--size", "2x2", "pic.tga", "a.kim"};
    expect(same, echo(same, {2}) + "Converting..\n- Loaded 2x2x24 image\n- Saved KIM file to a.kim\n", 0);
    EXPECT_EQ(written("a.kim"), ByteWriter().raw(kim_header(2, 2, KIM_24BIT)).raw(kRgb).bytes);

    const std::vector<std::string> larger = {"-16", "--size=8x4", "pic.gif", "b.kim"};
    expect(larger,
           echo(larger) + "Converting..\n- Loaded 4x2x8 image\n" +
               "Converting to 16 bits!\n- Output fileformat: 16\n- Saved KIM file to b.kim\n",
           0);
    const Bytes b = written("b.kim");
    ASSERT_EQ(b.size(), kim_header(8, 4, 0).size() + 8 * 4 * (2 + 3));
    const Bytes header = kim_header(8, 4, KIM_16BIT | KIM_24BIT);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + static_cast<long>(header.size())), header);

    for (const std::vector<std::string> &bad : {std::vector<std::string>{"--size", "0x4", "pic.tga", "c.kim"},
                                                {"--size=4", "pic.tga", "c.kim"},
                                                {"--size", "9000x9000", "pic.tga", "c.kim"},
                                                {"pic.tga", "c.kim", "--size"}}) {
        const ProgramResult r = run_program(program_path("2kim"), bad, dir.path());
        EXPECT_EQ(r.status, 1) << bad[0] << bad[1];
        EXPECT_NE(r.err.find("2kim: --size takes WIDTHxHEIGHT"), std::string::npos) << r.err;
        EXPECT_FALSE(file_exists(dir.file("c.kim")));
    }
}

TEST_F(TwoKim, ThirtyTwoBitsThenStrip) {
    const std::string loaded = "Converting..\n- Loaded 4x2x8 image\n";
    const std::string converted = "Converting to 32 bits!\n- Output fileformat: 32\n- Saved KIM file to out.kim\n";
    expect({"-32", "pic.gif", "out.kim"}, echo({"-32", "pic.gif", "out.kim"}) + loaded + converted, 0);
    Bytes all = gif_as_kim();
    all[17] |= KIM_32BIT;
    const Bytes plane32 = rgbx(gif_palette_plane(), kIndices);
    all.insert(all.end(), plane32.begin(), plane32.end());
    EXPECT_EQ(written("out.kim"), all);

    const std::vector<std::string> strip = {"-32", "-s", "8", "pic.gif", "out.kim"};
    expect(strip, echo(strip, {3}) + loaded + converted, 0);
    EXPECT_EQ(written("out.kim"), ByteWriter().raw(kim_header(4, 2, KIM_PALSET | KIM_32BIT)).raw(plane32).bytes);
}

TEST_F(TwoKim, TrueColourToEachDepth) {
    const std::string loaded = "Converting..\n- Loaded 2x2x24 image\n";
    Bytes plane24 = kRgb;

    expect({"-24", "pic.tga", "a.kim"},
           echo({"-24", "pic.tga", "a.kim"}) + loaded +
               "[sorry] No yet supported!\n- Output fileformat: 24\n- Saved KIM file to a.kim\n",
           0);
    EXPECT_EQ(written("a.kim"), ByteWriter().raw(kim_header(2, 2, KIM_24BIT)).raw(plane24).bytes);

    // The last depth given wins; "16bit" reads as 16, and '/' works as '-'.
    const std::vector<std::string> sixteen = {"-8", "/16bit", "pic.tga", "b.kim"};
    expect(sixteen,
           echo(sixteen) + loaded + "Converting to 16 bits!\n- Output fileformat: 16\n- Saved KIM file to b.kim\n", 0);
    ByteWriter w16;
    w16.raw(kim_header(2, 2, KIM_16BIT | KIM_24BIT)).u16le(0xF800).u16le(0x07E0).u16le(0x001F).u16le(0x0821);
    w16.raw(plane24);
    EXPECT_EQ(written("b.kim"), w16.bytes);

    expect({"-8", "pic.tga", "c.kim"},
           echo({"-8", "pic.tga", "c.kim"}) + loaded + "- Output fileformat: 8\n- Saved KIM file to c.kim\n", 0);
    Bytes palette(768), indices(4);
    ASSERT_EQ(quantize_rgb24(palette.data(), kRgb.data(), indices.data(), 4), 1);
    EXPECT_EQ(written("c.kim"), ByteWriter()
                                    .raw(kim_header(2, 2, KIM_8BIT | KIM_PALSET | KIM_24BIT))
                                    .raw(palette)
                                    .raw(indices)
                                    .raw(plane24)
                                    .bytes);
}

TEST_F(TwoKim, KimInputAndStripValues) {
    const std::string loaded = "Converting..\n- Loaded 2x1x24 image\n";
    const std::vector<std::string> strip16 = {"-s", "16", "in.kim", "out.kim"};
    expect(strip16, echo(strip16, {2}) + loaded + "- Saved KIM file to out.kim\n", 0);
    EXPECT_EQ(written("out.kim"), ByteWriter().raw(kim_header(2, 1, KIM_24BIT)).raw({1, 2, 3, 4, 5, 6}).bytes);

    const std::vector<std::string> odd = {"-s", "12", "in.kim", "odd.kim"};
    expect(odd,
           echo(odd, {2}) + loaded + "[Error] Unknown strip-bit format only (8,16,24,32 bit supported)\n" +
               "- Saved KIM file to odd.kim\n",
           0);
    EXPECT_EQ(written("odd.kim"), kim_picture());

    // A strip may leave no colour plane at all; a 32-bit plane is no source for 16 bits.
    write_file(dir.file("wide.kim"), ByteWriter().raw(kim_header(1, 1, KIM_32BIT)).raw({9, 8, 7, 0}).bytes);
    const std::vector<std::string> none = {"-16", "-s", "32", "wide.kim", "none.kim"};
    expect(none,
           echo(none, {3}) + "Converting..\n- Loaded 1x1x24 image\nConverting to 16 bits!\n" +
               "[Error] Unable to convert to 16 bits!\n- Output fileformat: 16\n- Saved KIM file to none.kim\n",
           0);
    EXPECT_EQ(written("none.kim"), kim_header(1, 1, 0));
}

TEST_F(TwoKim, CutKimIsConvertedAfterAWarning) {
    Bytes cut = kim_picture();
    cut.resize(cut.size() - 4);  // two bytes of the 24-bit plane left: no whole pixel
    write_file(dir.file("cut.kim"), cut);
    const ProgramResult r = run_program(program_path("2kim"), {"cut.kim", "out.kim"}, dir.path());
    EXPECT_EQ(r.out, echo({"cut.kim", "out.kim"}) + "Converting..\n- Loaded 2x1x24 image\n- Saved KIM file to out.kim\n");
    EXPECT_EQ(r.err, "2kim: cut.kim: the file lacks 6 bytes of its planes (24-bit plane); read as zero\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(written("out.kim"),
              ByteWriter().raw(kim_header(2, 1, KIM_16BIT | KIM_24BIT)).u16le(0xF800).u16le(0x001F).zeros(6).bytes);
}

TEST_F(TwoKim, LongFileNamesStayWhole) {
    const std::string input = std::string(150, 'i') + ".gif", output = std::string(200, 'o') + ".kim";
    write_file(dir.file(input), gif_picture());
    expect({input, output},
           echo({input, output}) + "Converting..\n- Loaded 4x2x8 image\n- Saved KIM file to " + output + "\n", 0);
    EXPECT_EQ(written(output), gif_as_kim());
}

// An output that cannot be written whole ends with status 2, the fixed line on
// standard output and the reason on standard error; an existing file stays as
// it was (even when it is the input) and nothing is left beside it.
TEST_F(TwoKim, FailedOutputsLeaveNothingBehind) {
    // 64 x 64 pixels of noise: far more than the one-block file limit.
    ByteWriter big;
    big.raw(kim_header(64, 64, KIM_24BIT));
    uint32_t seed = 12345;
    for (int i = 0; i < 64 * 64 * 3; ++i) big.u8((seed = seed * 1103515245 + 12345) >> 24);
    write_file(dir.file("big.kim"), big.bytes);
    const bool full_is_device = is_character_device("/dev/full");
    // The input itself as the output, on a "disk" that fills up.
    const std::vector<BadOutput> cases = bad_outputs(dir.path(), "out.kim", "big.kim");
    const std::vector<std::string> before = folder_listing(dir.path());
    for (const BadOutput &c : cases) {
        const std::vector<std::string> args = {"-32", "big.kim", c.output};
        const ProgramResult r = run_program_limited(c.limit, program_path("2kim"), args, dir.path());
        EXPECT_EQ(r.status, 2) << c.output;
        EXPECT_EQ(r.out, echo(args) + "Converting..\n- Loaded 64x64x24 image\nConverting to 32 bits!\n"
                                      "- Output fileformat: 32\n[Error] Unable to save KIM file to " +
                             c.output + "\n");
        EXPECT_EQ(r.err, "2kim: Unable to write " + c.output + ": " + c.reason + "\n");
        EXPECT_EQ(written("big.kim"), big.bytes);
        EXPECT_EQ(folder_listing(dir.path()), before) << c.output;
    }
    EXPECT_EQ(is_character_device("/dev/full"), full_is_device);

    // A device is written in place and stays a device.
    const ProgramResult r = run_program(program_path("2kim"), {"in.kim", "/dev/null"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, echo({"in.kim", "/dev/null"}) + "Converting..\n- Loaded 2x1x24 image\n- Saved KIM file to /dev/null\n");
    EXPECT_TRUE(is_character_device("/dev/null"));
}

// A replaced output keeps the permissions of the file it replaces.
TEST_F(TwoKim, ReplacedOutputKeepsItsPermissions) {
    write_file(dir.file("out.kim"), Bytes{1, 2, 3});
    fs::permissions(dir.file("out.kim"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    expect({"in.kim", "out.kim"}, echo({"in.kim", "out.kim"}) + "Converting..\n- Loaded 2x1x24 image\n- Saved KIM file to out.kim\n", 0);
    EXPECT_EQ(written("out.kim"), kim_picture());
    EXPECT_EQ(fs::status(dir.file("out.kim")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// `--help` and `--version` come before the program's own rules (no trace, no
// "No input image"); an unknown "--" word is named on standard error.
TEST_F(TwoKim, CommonOptions) {
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--help"}, {"pic.gif", "--help", "out.kim"}}) {
        const ProgramResult r = run_program(program_path("2kim"), args, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kUsage);
        EXPECT_EQ(r.err, "");
    }
    ProgramResult r = run_program(program_path("2kim"), {"--version"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "2kim (Kestrin tool chain) 1.0.0\n");

    r = run_program(program_path("2kim"), {"pic.gif", "--depth", "out.kim"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, echo({"pic.gif", "--depth", "out.kim"}, {3}) + kUsage);
    EXPECT_EQ(r.err, "2kim: unknown option --depth\n");
    EXPECT_FALSE(file_exists(dir.file("out.kim")));
}

// A '/' word with a further '/' is a file name, so absolute paths work; "/16"
// stays a switch, and after "--" a word starting with '-' is a file name.
TEST_F(TwoKim, AbsolutePathsAndNamesAfterDoubleDash) {
    const std::string input = dir.file("pic.gif"), output = dir.file("abs.kim");
    expect({"/16", input, output},
           echo({"/16", input, output}) + "Converting..\n- Loaded 4x2x8 image\nConverting to 16 bits!\n"
                                          "- Output fileformat: 16\n- Saved KIM file to " + output + "\n",
           0);
    EXPECT_EQ(written("abs.kim").size(), gif_as_kim().size() + 4 * 2 * 2);

    write_file(dir.file("-pic.gif"), gif_picture());
    expect({"--", "-pic.gif", "-out.kim"},
           echo({"--", "-pic.gif", "-out.kim"}) + "Converting..\n- Loaded 4x2x8 image\n- Saved KIM file to -out.kim\n", 0);
    EXPECT_EQ(written("-out.kim"), gif_as_kim());
}

TEST_F(TwoKim, UnsupportedPcxPlaneCountEndsWithOne) {
    Bytes five = pcx_picture();
    five[65] = 5;
    write_file(dir.file("five.pcx"), five);
    expect({"five.pcx", "out.kim"},
           echo({"five.pcx", "out.kim"}) +
               "Converting..\nencode: 1\nbpp: 8\ncpp: 5, bpsl: 4, pdata: 1\nunsupported mode!\n",
           1);
    EXPECT_FALSE(file_exists(dir.file("out.kim")));
}

}  // namespace
