/*
 * Runs the lwo2kob program as a child process in a temporary folder and compares its standard
 * output, standard error, exit status and written files with fixed expectations. One small object
 * feeds nearly everything: wood_object() builds the input, wood_kob() spells out the bytes it must
 * become, kConversion holds the log printed on the way, and the kDump strings show the same KOB
 * file as text. These describe one model, so a change to the object has to be carried through all
 * of them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/archive.h"
#include "support/lwo2_writer.h"
#include "support/lwob_writer.h"
#include "support/test_support.h"

namespace {

const std::string kBanner = "-\376- lwo2kob converter by Brannok -\376-\n";
const std::string kUsage =
    "Usage:\n"
    "lwo2kob.exe <switch> [infile] [outfile]\n"
    "Switches:\n"
    "  -n  : Calculate pointnormals\n"
    "  -c  : Center object\n"
    "  -d1 : Dump contents of kobfile (only header)\n"
    "  -d2 : Dump.. (header + vertices)\n"
    "  -d3 : Dump.. (header + vertices + surfaces)\n"
    "\n";

// A triangle on a planar-mapped textured surface and a line on a smooth one.
Bytes wood_object() {
    // Polygons name their surface counting from 1, so 1 is Wood and 2 is Red; the KOB file counts
    // the same materials from 0. The order and length of the chunks also fix the positions in
    // kConversion and the cut in DamagedObjectStillConverts.
    return LwobWriter()
        .points({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}})
        .surface_names({"Wood", "Red"})
        .polygons({{{0, 1, 2}, 1}, {{0, 1}, 2}})
        .surface(LwobSurface("Wood").ctex("Planar Image Map").timg("img/wood.iff").tflg(2).tsiz(2, 2, 2))
        .surface(LwobSurface("Red").colr(255, 0, 0).flag(0x4))
        .bytes();
}

// Positions are those of a chunk's data, behind the 12-byte FORM header and the chunk's own 8-byte
// header: points at 12 + 8 = 20, 3 x 12 = 36 bytes long, then names at 20 + 36 + 8 = 64. The names
// take 10 bytes because "Wood" and its zero are padded from 5 to 6. No input or output file name
// appears, so the text serves for conversions under different names.
const std::string kConversion =
    "[#] Found points chunk, position 20, size 36\n"
    "[-] Found 3 vertices\n"
    "[#] Done\n"
    "[#] Found surfaces name chunk, position 64, size 10\n"
    "[-] Found 2 surfaces(materials)\n"
    "[#] Done\n"
    "[#] Found polygon chunk, position 82, size 18\n"
    "[-] Object consists of:\n"
    "       1 lines\n"
    "       1 triangular polygons\n"
    "[#] Done\n"
    "[#] Found surfaces description chunk, position 108, size 76\n"
    "[#] Surface name 'Wood'\n"
    "Found matching surface name 'Wood' - >'Wood'\n"
    "    [0]: Wood\n"
    "[#] Texture subchunk found.\n"
    "[#] Texture image filename subchunk found.\n"
    "Filename: wood.kim\n"
    "[#] Texture flags subchunk found.\n"
    "[#] Texture size subchunk found.\n"
    "Texture size: 2.000000,2.000000,2.000000\n"
    "[#] Done\n"
    "[#] Found surfaces description chunk, position 192, size 22\n"
    "[#] Surface name 'Red'\n"
    "Found matching surface name 'Red' - >'Red'\n"
    "    [1]: Red\n"
    "[#] Color subchunk found.\n"
    "[#] Flags subchunk found.\n"
    "[#] Done\n"
    "Writing Header\n"
    "Writing textures: 1\n"
    "Writing materials: 2\n"
    "Writing vertexes: 3\n"
    "Writing surfaces: 2\n";

// The KOB file of wood_object(), field by field.
Bytes wood_kob() {
    ByteWriter w;
    // The header is 58 bytes: 4 + 2 + 32 + 4 = 42, then four counts for materials (2), textures
    // (1), surfaces (2) and vertices (3).
    w.text("KOB").u8(0).u16be(0x0125).zeros(32).u32le(0).u32le(2).u32le(1).u32le(2).u32le(3);
    // The texture name img/wood.iff loses its folder and gets the extension kim.
    w.raw(name_field("wood.kim", 64)).u32le(0);
    // Wood sets no colour in the object, so the three 200s come from the converter.
    w.raw(name_field("Wood", 64)).u32le(0x12).u8(200).u8(200).u8(200).u32le(0);
    w.raw(name_field("Red", 64)).u32le(0x04).u8(255).u8(0).u8(0).u32le(0);
    // The converter negates y, so a source 0 becomes -0.0f. The sign matters here: files are
    // compared byte by byte, and the dump prints it as -0.000.
    w.f32le(0).f32le(-0.0f).f32le(0).f32le(1).f32le(-0.0f).f32le(0).f32le(0).f32le(-0.0f).f32le(1);
    // planar on Y, size 2: u = 256 (x / 2 + 0.5), v = 256 (-z / 2 + 0.5)
    w.u32le(4).u32le(0).u32le(0).u32le(1).u32le(2);
    // The three u values come first, then the three v values. Point 1 has x = 1, so u = 256 (0.5 +
    // 0.5) = 256; point 2 has z = 1, so v = 256 (-0.5 + 0.5) = 0.
    w.f32le(128).f32le(256).f32le(128).f32le(128).f32le(128).f32le(0);
    // The line: flags 2, material 1, then its two vertices, with no texture coordinates.
    w.u32le(2).u32le(1).u32le(0).u32le(1);
    return w.bytes;
}

// The version is printed in hexadecimal: the stored 0x0125 shows as 125. Each material's flag list
// ends in a comma that backspace, space, backspace wipes out on a terminal; in captured output
// those bytes remain and have to match.
const std::string kDumpHeader =
    "-\376- Dumping KOB, version 125 -\376-\n"
    "  Name....:\n"
    "  Vertexes:3\n"
    "  Surfaces:2\n"
    "  Material:2\n"
    "  Textures:1\n"
    "  Materiallist:\n"
    "    m  0: 'Wood' (200,200,200) Flat,Texture[0],\b \b\n"
    "    m  1: 'Red' (255,0,0) Gourade,\b \b\n"
    "  Texturelist:\n"
    "    t  0: 'wood.kim'\n";
const std::string kDumpVertices =
    "  Vertexlist:\n"
    "    p  0:  0.000,-0.000, 0.000\n"
    "    p  1:  1.000,-0.000, 0.000\n"
    "    p  2:  0.000,-0.000, 1.000\n";
const std::string kDumpSurfaces =
    "  Surfacelist:\n"
    "    s  0: m:0, f:4 - (0,1,2) tex: (128.000000,128.000000),(256.000000,128.000000),(128.000000,0.000000)\n"
    "    s  1:  f: 2 - (0,1)\n";

// Every test gets its own fixture and so its own folder, holding a fresh wood.lwo and wood.kob;
// files left by one test can't satisfy another.
class Lwo2kob : public testing::Test {
protected:
    void SetUp() override {
        write_file(dir.file("wood.lwo"), wood_object());
        write_file(dir.file("wood.kob"), wood_kob());
    }
    // The folder is also the program's working directory, which is why the tests can pass bare
    // file names and expect them unchanged in messages.
    ProgramResult run(const std::vector<std::string> &args) {
        return run_program(program_path("lwo2kob"), args, dir.path());
    }
    // Leaving out err still checks something: standard error must then be empty. The joined
    // arguments label a failure, since one test often makes several calls.
    void expect(const std::vector<std::string> &args, const std::string &out, int status,
                const std::string &err = "") {
        const ProgramResult r = run(args);
        std::string joined;
        for (const auto &a : args) joined += a + " ";
        EXPECT_EQ(r.out, out) << joined;
        EXPECT_EQ(r.err, err) << joined;
        EXPECT_EQ(r.status, status) << joined;
    }
    TempDir dir;
};

TEST_F(Lwo2kob, UsageErrors) {
    expect({}, kBanner + kUsage, 1);
    // A refused switch is named on standard error; the usage stays on standard output.
    expect({"-d"}, kBanner + kUsage, 1, "lwo2kob: unknown option -d\n");
    // Only levels 1 to 3 exist, and the digit is required, as the bare -d above shows.
    expect({"-d4", "wood.kob"}, kBanner + kUsage, 1, "lwo2kob: unknown option -d4\n");
    expect({"wood.kob", "-x"}, kBanner + kUsage, 1, "lwo2kob: unknown option -x\n");
    expect({"-"}, kBanner + kUsage, 1, "lwo2kob: unknown option -\n");
    expect({"-d1"}, kBanner + kUsage, 1);  // a dump needs an input file
    expect({"wood.lwo", "a.kob", "b.kob"}, kBanner + "[!] Error: Only one outfile can be specified!\n", 1);
    EXPECT_FALSE(file_exists(dir.file("a.kob")));
}

TEST_F(Lwo2kob, InputAloneDoesNothing) {
    expect({"wood.lwo"}, kBanner, 0);
    // -cx passes as -c: trailing characters after a known switch are accepted, as with -d2x in
    // DumpLevels.
    expect({"-n", "-cx", "wood.lwo"}, kBanner, 0);
}

TEST_F(Lwo2kob, ConvertsToKob) {
    expect({"wood.lwo", "out.kob"}, kBanner + kConversion, 0);
    EXPECT_EQ(read_file(dir.file("out.kob")), wood_kob());
    // -n and -c change nothing
    expect({"-n", "-c", "wood.lwo", "out2.kob"}, kBanner + kConversion, 0);
    EXPECT_EQ(read_file(dir.file("out2.kob")), wood_kob());
}

// The same object written by a newer modeller (LWO2) converts to the same KOB file.
TEST_F(Lwo2kob, ConvertsAnLwo2Object) {
    // Axis 1 is Y and the size is 2, the same projection that tflg(2) and tsiz(2, 2, 2) give in
    // wood_object(), so the texture coordinates must agree.
    Lwo2Block planar;
    planar.axis = 1;
    planar.size = {2, 2, 2};
    write_file(dir.file("wood2.lwo"), Lwo2Writer()
                                          .tags({"Wood", "Red"})
                                          .clip(1, "img/wood.iff")
                                          .layer(0)
                                          .points({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}})
                                          .polygons({{0, 1, 2}, {0, 1}})
                                          .ptag({{0, 0}, {1, 1}})
                                          .surface(Lwo2Surface("Wood").block(planar))
                                          .surface(Lwo2Surface("Red").colr(1, 0, 0).sman(1.5f))
                                          .bytes());
    // Uses run() rather than expect() because kConversion describes the LWOB chunks; only the
    // status, standard error and resulting file are compared.
    const ProgramResult r = run({"wood2.lwo", "out.kob"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("out.kob")), wood_kob());
}

// Once exit status 0 and no word: an output that cannot be created is now
// reported with the system's reason and ends with status 2 (the failure cases
// of every program are in tests/programs).
TEST_F(Lwo2kob, OutputThatCannotBeCreatedIsAnError) {
    // The input is read completely before the output is opened, so the log is expected up to the
    // first writing line.
    const std::string reading = kConversion.substr(0, kConversion.find("Writing Header"));
    expect({"wood.lwo", "no/such/folder/out.kob"},
           kBanner + reading + "[!] Unable to write no/such/folder/out.kob: No such file or directory\n", 2);
}

TEST_F(Lwo2kob, LongFileNamesAreKeptWhole) {
    // Both names are 74 characters, longer than the 64-byte name fields inside a KOB file.
    const std::string name = std::string(70, 'n') + ".lwo", out = std::string(70, 'k') + ".kob";
    write_file(dir.file(name), wood_object());
    expect({name, out}, kBanner + kConversion, 0);
    EXPECT_EQ(read_file(dir.file(out)), wood_kob());
}

TEST_F(Lwo2kob, DumpWithConversionIsAUsageErrorAfterWriting) {
    // Status 1 doesn't mean nothing was written here: the conversion finishes first, then the
    // usage text follows.
    expect({"-d1", "wood.lwo", "out.kob"}, kBanner + kConversion + kUsage, 1);
    EXPECT_EQ(read_file(dir.file("out.kob")), wood_kob());
}

// The fixed failure lines stay on standard output; why the input could not
// be read follows on standard error (once a missing file said nothing more).
TEST_F(Lwo2kob, InputThatCannotBeRead) {
    expect({"missing.lwo", "out.kob"}, kBanner + "[!] Error: Failed while loading: missing.lwo\n", 1,
           "lwo2kob: missing.lwo: cannot be opened: No such file or directory\n");
    expect({"wood.kob", "out.kob"}, kBanner + "[!] Error: Failed while loading: wood.kob\n", 1,
           "lwo2kob: wood.kob: not a LightWave object (no LWOB or LWO2 form)\n");
    EXPECT_FALSE(file_exists(dir.file("out.kob")));
    expect({"-d1", "wood.lwo"}, kBanner + "[!] Error: wood.lwo, is not a kob file or incorrect verision\n", 1,
           "lwo2kob: wood.lwo: [KOB] Not a KOB files\n");
    expect({"-d2", "missing.kob"}, kBanner + "[!] Error: missing.kob, is not a kob file or incorrect verision\n", 1,
           "lwo2kob: missing.kob: [KOB] Unable to open file: No such file or directory\n");
}

TEST_F(Lwo2kob, DumpLevels) {
    expect({"-d1", "wood.kob"}, kBanner + kDumpHeader, 0);
    expect({"wood.kob", "-d2x"}, kBanner + kDumpHeader + kDumpVertices, 0);
    expect({"-d3", "wood.kob"}, kBanner + kDumpHeader + kDumpVertices + kDumpSurfaces, 0);
    expect({"-d3", "-d1", "wood.kob"}, kBanner + kDumpHeader + kDumpVertices + kDumpSurfaces, 0);  // levels add up
}

TEST_F(Lwo2kob, ObjectInsideAnArchive) {
    const Bytes object = wood_object();
    Archive *archive = archive_create(dir.file("data.dbf").c_str());
    ASSERT_NE(archive, nullptr);
    ArchiveEntry *entry = archive_add(archive, "obj/wood.lwo");
    ASSERT_NE(entry, nullptr);
    Bytes data = object;
    ASSERT_EQ(archive_write(entry, data.data(), static_cast<uint32_t>(data.size())), 1);
    // Closed before the run, because the program opens the archive from another process.
    archive_close(archive);
    // The first part of the path, data, stands for data.dbf; the rest is the entry's name.
    expect({"data/obj/wood.lwo", "out.kob"}, kBanner + kConversion, 0);
    EXPECT_EQ(read_file(dir.file("out.kob")), wood_kob());
}

TEST_F(Lwo2kob, DamagedObjectStillConverts) {
    // Cut inside the polygon chunk: the points and names survive, and the
    // polygons that are whole are kept.
    Bytes cut = wood_object();
    // The polygon data starts at 82 and the triangle takes 10 bytes: a count, three indices and a
    // surface number, 2 bytes each. The chunk header still announces 18 bytes, hence "12 of 18",
    // and both surface descriptions are cut away.
    cut.resize(82 + 12);  // the triangle and 2 bytes of the line
    write_file(dir.file("cut.lwo"), cut);
    const ProgramResult r = run({"cut.lwo", "out.kob"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("[&] Chunk 'POLS' runs past the end of the data, 12 of 18 bytes read!\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("[&] Polygon chunk ends inside a polygon, 2 bytes dropped!\n"), std::string::npos) << r.out;
    const Bytes kob = read_file(dir.file("out.kob"));
    // Covers the whole 58-byte header, so that reading byte 50 below stays in range.
    ASSERT_GE(kob.size(), 58u);
    // The low byte of the little-endian count at offset 50, which is 2 for the whole object.
    EXPECT_EQ(kob[50], 1);  // numsurface: the triangle
}

}  // namespace
