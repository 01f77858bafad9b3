// The 3ds2kob program run as a user runs it: whole standard output, standard
// error, exit status and the files it leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "object/kob_object.h"
#include "scene/ksn_parse.h"
#include "support/tds_writer.h"
#include "support/test_support.h"

namespace {

// The octal escape \376 is one raw byte, 0xFE, and ends after three digits, so the character
// behind it cannot be swallowed as it could be after a hex escape. That byte is not valid UTF-8:
// keep the escape instead of pasting a character, because the program's output is compared byte
// for byte.
const std::string kBanner = "-\376- 3ds2kob converter by Brannok -\376-\n";
// Expected on standard output right behind the banner. The empty last line belongs to the text, so
// a run that leaves it out fails the comparison.
const std::string kUsage =
    "Usage:\n"
    "3ds2kob.exe <switch> [infile] [outfile]\n"
    "Switches:\n"
    "  -n  : Calculate pointnormals\n"
    "  -c  : Center object\n"
    "  -e  : Explicit decide outfiles...\n"
    "  -d1 : Dump contents of kobfile (only header)\n"
    "  -d2 : Dump.. (header + vertices)\n"
    "  -d3 : Dump.. (header + vertices + surfaces)\n"
    "\n";

// Tri: one face; Dot: one point and no face list; Cam: a camera with its
// target. Tri and the camera move.
Bytes scene_file() {
    // Names, points and keys here are tied to the strings below: a longer name or one more chunk
    // moves the hexadecimal offsets in kReading, and a moved point changes the expected mesh
    // bytes. The camera and its target are both called Cam, so only the kind of node tells them
    // apart.
    return tds_file({tds_object("Tri").add(tds_mesh({{0, 0, 0}, {2, 0, 0}, {0, 0, 2}}, {{0, 1, 2}})),
                     tds_object("Dot").add(TdsChunk(TDS_TRIMESH).add(tds_points({{5, 5, 5}}))),
                     tds_object("Cam").add(tds_camera({0, -100, 50}, {0, 0, 0}, 0, 35))},
                    {tds_node(TDS_NODE_OBJECT, "Tri").add(tds_track(TDS_POSITION, {{0, {0, 0, 0}}, {30, {10, 0, 0}}})),
                     tds_node(TDS_NODE_CAMERA, "Cam").add(tds_track(TDS_POSITION, {{0, {0, -100, 50}}})),
                     tds_node(TDS_NODE_TARGET, "Cam").add(tds_track(TDS_POSITION, {{0, {0, 0, 0}}}))});
}

// The pair after "Named object!" is where the object's contents begin, past its name, and where
// they end, in hexadecimal. For Tri, the two outer headers take 12 bytes, the object header 6 and
// "Tri" with its zero 4, giving 22 = 0x16. The mesh takes 6 + 44 + 16 = 66 bytes, so it ends at 88
// = 0x58.
const std::string kReading =
    "[#] Meshdata : c, ac\n"
    "-------------------------------------------------\n"
    "\376 Named object!:  16,58\n"
    "    - Name: Tri\n"
    "   obj - id 4100\n"
    "        - Trimesh.\n"
    "[#] Found points: 3\n"
    "[-] Found 3 vertices\n"
    "[#] Done\n"
    "[-] Found 1 surfaces\n"
    "[#] Done\n"
    "-------------------------------------------------\n"
    "\376 Named object!:  62,7c\n"
    "    - Name: Dot\n"
    "   obj - id 4100\n"
    "        - Trimesh.\n"
    "[#] Found points: 1\n"
    "[-] Found 1 vertices\n"
    "[#] Done\n"
    "-------------------------------------------------\n"
    "\376 Named object!:  86,ac\n"
    "    - Name: Cam\n"
    "   obj - id 4700\n"
    "  - Camera pos....: 0.000000,-100.000000,50.000000\n"
    "  - Camera target.: 0.000000,0.000000,0.000000\n"
    "  - Camera focus..: 0.000000\n"
    "  - Camera banking: 35.000000\n"
    "[#] Reading KeyFramer data!\n"
    "  [#] Keyframer object-node\n"
    "    [#] NodeHeader..\n"
    "       - Nodename: Tri\n"
    "       - Nodeflag: 0\n"
    "     - No parent object.\n"
    "     - Oid: b002\n"
    "    [#] Position keys found, reading: 0,0,2 keys\n"
    "       key[  0]: Time: 0, flags: 0, (0.000000,0.000000,0.000000)\n"
    "       key[  1]: Time: 30, flags: 0, (10.000000,0.000000,0.000000)\n"
    "  [#] Camera object-node\n"
    "    [#] NodeHeader..\n"
    "       - Nodename: Cam\n"
    "       - Nodeflag: 0\n"
    "     - No parent object.\n"
    "     - Oid: b003\n"
    "     - Camera animation!\n"
    "    [#] Position keys found, reading: 0,0,1 keys\n"
    "       key[  0]: Time: 0, flags: 0, (0.000000,-100.000000,50.000000)\n"
    "  [#] Camera target-node\n"
    "    [#] NodeHeader..\n"
    "       - Nodename: Cam\n"
    "       - Nodeflag: 0\n"
    "     - No parent object.\n"
    "     - Oid: b004\n"
    "     - Camera animation!\n"
    "    [#] Position keys found, reading: 0,0,1 keys\n"
    "       key[  0]: Time: 0, flags: 0, (0.000000,0.000000,0.000000)\n"
    "[#] File contains: 3 objects.\n"
    "  Name o0: - Tri\n"
    "  Name o1: - Dot\n"
    "  Name o2: - Cam\n";

// The "\b \b" after "Flat," is real output that wipes the trailing comma on a terminal, so the
// comparison needs both. Tri comes before Dot in the dump and again in the two "Writing Header"
// runs. Dot has no face list, hence no material and no material list. Version 125 is the
// hexadecimal form of the 0x0125 that kob_header writes.
const std::string kDumpAndWrite =
    "\n-\376- Dumping contents of KSN structure! -\376-\n"
    "Ambient.: 0,0,0\n"
    "Maxlight: 128,128,128\n"
    "Zclip...: 0.000000,1000.000000\n"
    "Fps.....: 40.000000\n"
    "Global object table found!\n"
    "Object: 0\n"
    "    Type....: KOB\n"
    "   Radius..:  1.000\n"
    "-\376- Dumping KOB, version 125 -\376-\n"
    "  Name....: \n"
    "  Vertexes:3\n"
    "  Surfaces:1\n"
    "  Material:1\n"
    "  Textures:0\n"
    "  Materiallist:\n"
    "    m  0: 'Std Mtrl!' (200,200,200) Flat,\b \b\n"
    "Object: 1\n"
    "    Type....: KOB\n"
    "   Radius..:  1.000\n"
    "-\376- Dumping KOB, version 125 -\376-\n"
    "  Name....: \n"
    "  Vertexes:1\n"
    "  Surfaces:0\n"
    "  Material:0\n"
    "  Textures:0\n"
    "\n----------------------------------------------\n"
    "\n----------------------------------------------\n"
    "\376 Writing scene information.\n"
    "\376 Writing lightsources.\n"
    "\376 Writing objects.\n"
    "Writing Header\nWriting textures: 0\nWriting materials: 1\nWriting vertexes: 3\nWriting surfaces: 1\n"
    "Writing Header\nWriting textures: 0\nWriting materials: 0\nWriting vertexes: 1\nWriting surfaces: 0\n"
    "\376 Writing camera.\n";

// A KEY line is the time, the nine channels that INFOCH announces and three more numbers, zero
// here. Positions are stored as (X, -Z, Y): the camera at (0, -100, 50) becomes 0, -50, -100 in
// the first three channels, and its target fills the last three. Negating a zero Z gives -0, which
// prints with its sign. Dot has no node and so no ANIM block.
const std::string kScene =
    "__KSN__\n"
    "AMBIENT\t0 0 0\n"
    "MAXLIGHT 128 128 128\n"
    "FPS 40.000\n"
    "ZCLIP 0.000000 1000.000000\n"
    "OBJECT\n{\n"
    "    TYPE kob\n"
    "    FILE obj0.kob\n"
    "    ANGLEADD 0 0 0\n"
    "    VECTOR_ROTATION\n"
    "    ANIM\n    {\n"
    "        INFOCH 9\n"
    "        KEYNUM 2\n"
    "        KEY 0.000000 0.000000 -0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 "
    "0.000000 0.000000 0.000000 \n"
    "        KEY 30.000000 10.000000 -0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 "
    "0.000000 0.000000 0.000000 \n"
    "    }\n"
    "}\n"
    "OBJECT\n{\n"
    "    TYPE kob\n"
    "    FILE obj1.kob\n"
    "    ANGLEADD 0 0 0\n"
    "}\n"
    "CAMERA\n{\n"
    "    UPV  0.000 10.000  0.000\n"
    "    ANGLEADD 0 0 0\n"
    "    POSTARGET\n"
    "    ANIM\n    {\n"
    "        INFOCH 9\n"
    "        KEYNUM 1\n"
    "        KEY 0.000000 0.000000 -50.000000 -100.000000 0.000000 0.000000 0.000000 0.000000 -0.000000 "
    "0.000000 0.000000 0.000000 0.000000 \n"
    "    }\n"
    "}\n";

// The three counts share one type, so a swapped pair still compiles, and Tri would not show
// materials and surfaces exchanged since both are 1. They are given in file order, which has a
// zero between materials and surfaces.
Bytes kob_header(uint32_t materials, uint32_t surfaces, uint32_t vertices) {
    ByteWriter w;
    // The version goes high byte first, as 01 25, while the counts go low byte first.
    w.text("KOB").u8(0).u16be(0x0125).raw(name_field(" ", 32)).u32le(0);
    w.u32le(materials).u32le(0).u32le(surfaces).u32le(vertices);
    return w.bytes;
}

// Tri centred: (0, -0, 0), (2, -0, 0), (0, -2, 0) less (1, -1, 0); the face
// (0, 1, 2) turned to (2, 1, 0).
Bytes tri_kob() {
    ByteWriter w;
    w.raw(kob_header(1, 1, 3));
    w.raw(name_field("Std Mtrl!", 64)).u32le(0x02).u8(200).u8(200).u8(200).u32le(0);
    // The centre is the middle of the extents, not the mean of the points: X runs from 0 to 2 and
    // Y from -2 to 0, giving (1, -1, 0), where the mean of X would be 2/3. So (2, -0, 0) becomes
    // (1, 1, 0) and (0, -2, 0) becomes (-1, -1, 0).
    w.f32le(-1).f32le(1).f32le(0).f32le(1).f32le(1).f32le(0).f32le(-1).f32le(-1).f32le(0);
    w.u32le(4).u32le(0).u32le(2).u32le(1).u32le(0);
    return w.bytes;
}

// The only point is its own centre, so (5, -5, 5) less itself leaves three positive zeros; a -0
// would differ in its bytes.
Bytes dot_kob() { return ByteWriter().raw(kob_header(0, 0, 1)).f32le(0).f32le(0).f32le(0).bytes; }

// gtest builds a new fixture for each test, so each one has its own folder with its own scene.3ds.
// The program runs in that folder, which is why the tests can pass bare relative names and look
// for the obj<n>.kob files there.
class Program3ds2kob : public testing::Test {
protected:
    void SetUp() override { write_file(dir.file("scene.3ds"), scene_file()); }
    // Leaving out err is itself a check: standard error must then be empty. The three comparisons
    // are EXPECTs, so one run reports every difference, and the joined arguments tell which call
    // of a loop failed.
    void expect(const std::vector<std::string> &args, const std::string &out, int status,
                const std::string &err = "") {
        const ProgramResult r = run_program(program_path("3ds2kob"), args, dir.path());
        std::string joined;
        for (const auto &a : args) joined += a + " ";
        EXPECT_EQ(r.out, out) << joined;
        EXPECT_EQ(r.err, err) << joined;
        EXPECT_EQ(r.status, status) << joined;
    }
    // The default is the name the program chooses when no output is given. Cam is the third named
    // object but no mesh, so the numbering must end at obj1.kob.
    void expect_written(const std::string &scene = "test.ksn") {
        EXPECT_EQ(read_text(dir.file(scene)), kScene);
        EXPECT_EQ(read_file(dir.file("obj0.kob")), tri_kob());
        EXPECT_EQ(read_file(dir.file("obj1.kob")), dot_kob());
        EXPECT_FALSE(file_exists(dir.file("obj2.kob")));
    }
    // Mesh numbers start at 0, so a run that wrote meshes under their usual names would have left
    // obj0.kob.
    void expect_nothing_written() {
        EXPECT_FALSE(file_exists(dir.file("test.ksn")));
        EXPECT_FALSE(file_exists(dir.file("obj0.kob")));
    }
    TempDir dir;
};

TEST_F(Program3ds2kob, UsageErrors) {
    expect({}, kBanner + kUsage, 1);
    // A refused switch is named on standard error; the usage stays on standard output.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"-x"}, {"-"}, {"-d"}, {"-d7", "scene.3ds"}, {"scene.3ds", "out.ksn", "-q"}, {"-E", "scene.3ds"}}) {
        // The refused switch stands last in the one case with three arguments and first in the
        // others; a new case has to keep to that or change this line. Upper and lower case differ
        // here: -E is refused although -e exists.
        const std::string refused = args.size() == 3 ? args[2] : args[0];
        expect(args, kBanner + kUsage, 1, "3ds2kob: unknown option " + refused + "\n");
    }
    expect({"scene.3ds", "a.ksn", "b.ksn"}, kBanner + "[!] Error: Only one outfile can be specified!\n", 1);
    // After "--" a leading dash no longer makes a switch, so "-x" counts as a third file name and
    // not as an unknown option.
    expect({"--", "scene.3ds", "a.ksn", "-x"}, kBanner + "[!] Error: Only one outfile can be specified!\n", 1);
    // The mesh prefix names files beside the scene: it needs a plain name.
    const std::string rule = "3ds2kob: --mesh-prefix takes a name of 1 to 64 letters, digits, '_', '-' or '.'\n";
    // Here the switch ends the command line and has no value; in the next call the value holds a
    // slash, which the rule does not allow. Both print the same rule.
    expect({"scene.3ds", "--mesh-prefix"}, kBanner + kUsage, 1, rule);
    expect({"--mesh-prefix", "../crate", "scene.3ds", "out.ksn"}, kBanner + kUsage, 1, rule);
    expect_nothing_written();
}

TEST_F(Program3ds2kob, NothingToDo) {
    // With -e the program picks no names itself, so an input alone has nowhere to go and the run
    // ends after the banner, still with status 0. Without -e the same input is converted to
    // test.ksn.
    expect({"-e", "scene.3ds"}, kBanner, 0);
    // Switches without a file also end in success, unlike an empty command line, which prints the
    // usage and returns 1.
    expect({"-n", "-c", "-d3"}, kBanner, 0);
    expect_nothing_written();
}

// The scene goes to the output file when one is named. (It once went to
// test.ksn whatever the output was called, silently ignoring the name the
// user gave; the meshes still go to obj<n>.kob in the current folder.)
TEST_F(Program3ds2kob, ConvertsWithBothNames) {
    expect({"scene.3ds", "out.ksn"}, kBanner + kReading + kDumpAndWrite, 0);
    expect_written("out.ksn");
    EXPECT_FALSE(file_exists(dir.file("test.ksn")));
    // With both names present -e changes nothing, and -d2 leaves the output as it was. This run
    // writes the two meshes again under the same names.
    expect({"-e", "-d2", "scene.3ds", "other.ksn"}, kBanner + kReading + kDumpAndWrite, 0);
    expect_written("other.ksn");
    EXPECT_FALSE(file_exists(dir.file("test.ksn")));
}

// The meshes go beside the scene under the prefix, and the scene finds them
// from any folder with its own folder as the object folder.
TEST_F(Program3ds2kob, WritesTheMeshesBesideTheScene) {
    // Made beforehand, so the test does not depend on the program creating folders.
    std::filesystem::create_directories(dir.file("out"));
    expect({"--mesh-prefix", "crate", "scene.3ds", "out/s.ksn"}, kBanner + kReading + kDumpAndWrite, 0);
    std::string scene = kScene;
    // Eight characters are "FILE obj" without the digit, so "FILE obj0.kob" turns into "FILE
    // crate0.kob". The digit in the search picks the right object. The line holds no folder, even
    // though the scene lies in out.
    for (const char *n : {"0", "1"}) scene.replace(scene.find(std::string("FILE obj") + n), 8, "FILE crate");
    EXPECT_EQ(read_text(dir.file("out/s.ksn")), scene);
    EXPECT_EQ(read_file(dir.file("out/crate0.kob")), tri_kob());
    EXPECT_EQ(read_file(dir.file("out/crate1.kob")), dot_kob());
    // The whole listing is compared, so a stray obj0.kob in the current folder would fail here.
    EXPECT_EQ(folder_listing(dir.path()),
              (std::vector<std::string>{"out", "out/crate0.kob", "out/crate1.kob", "out/s.ksn", "scene.3ds"}));

    TempDir elsewhere(true);
    // The FILE lines are bare names, so the meshes are found only through the object folder given
    // as the second argument.
    Scene *read = ksn_load(dir.file("out/s.ksn").c_str(), dir.file("out").c_str(), nullptr);
    ASSERT_NE(read, nullptr);
    ASSERT_NE(read->objects, nullptr);
    ASSERT_NE(read->objects->data, nullptr);
    EXPECT_EQ(static_cast<const KobObject *>(read->objects->data)->numvertex, 3);
    scene_free_all(read);
}

TEST_F(Program3ds2kob, ConvertsWithAutomaticNames) {
    // A switch may follow the file name, and "-cx" passes as a switch although "-x" alone is
    // refused. Neither switch changes the expected text or files.
    expect({"-d2", "scene.3ds", "-cx"}, kBanner + "[-] Using automatic filenames...\n" + kReading + kDumpAndWrite, 0);
    expect_written();
}

// The fixed failure line stays on standard output; the reader's text and the
// system's reason follow on standard error (once there was no reason at all).
TEST_F(Program3ds2kob, InputThatCannotBeRead) {
    write_file(dir.file("mesh.kob"), dot_kob());
    // The part after the last colon is the system's reason. It belongs to a failed open only:
    // mesh.kob below opens well and is refused for its contents, so its message ends with the
    // reader's text.
    const std::string missing = "3ds2kob: missing.3ds: [3DS] Unable to open file: No such file or directory\n";
    expect({"missing.3ds", "out.ksn"}, kBanner + "[!] Error: Failed while loading: missing.3ds\n", 1, missing);
    // The automatic names are announced before the input is opened, so that line comes ahead of
    // the failure.
    expect({"missing.3ds"},
           kBanner + "[-] Using automatic filenames...\n[!] Error: Failed while loading: missing.3ds\n", 1, missing);
    expect({"mesh.kob", "out.ksn"}, kBanner + "[!] Error: Failed while loading: mesh.kob\n", 1,
           "3ds2kob: mesh.kob: [3DS] [LOAD] Invalid or no 3ds-file.\n");
    expect_nothing_written();
}

TEST_F(Program3ds2kob, LongFileNamesAreKeptWhole) {
    // With the extension the name has 74 characters, and the missing one below 84; both must come
    // through uncut, in the file system and in the messages.
    const std::string name = std::string(70, 'n') + ".3ds";
    write_file(dir.file(name), scene_file());
    const std::string out = std::string(70, 'k') + ".ksn";
    expect({name, out}, kBanner + kReading + kDumpAndWrite, 0);
    expect_written(out);
    const std::string missing = std::string(80, 'm') + ".3ds";
    // The "x" is there to keep the line about automatic names out of the expected text.
    expect({missing, "x"}, kBanner + "[!] Error: Failed while loading: " + missing + "\n", 1,
           "3ds2kob: " + missing + ": [3DS] Unable to open file: No such file or directory\n");
}

}  // namespace
