// The lws2ksn program run as a user runs it: whole standard output, standard
// error, exit status and the files it leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "object/kob_file.h"
#include "support/lwob_writer.h"
#include "support/test_support.h"

namespace {

const std::string kProgram = program_path("lws2ksn");

// cube.lwo: one triangle; ship.lwo: one four-sided polygon.
void write_objects(const TempDir &dir) {
    LwobWriter()
        .points({{0, 0, 0}, {1, 2, 0}, {0, 1, 3}})
        .surface_names({"Default"})
        .polygons({{{0, 1, 2}, 1, {}}})
        .save(dir.file("cube.lwo"));
    std::filesystem::create_directories(dir.file("objects"));
    LwobWriter()
        .points({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}})
        .surface_names({"Hull"})
        .polygons({{{0, 1, 2, 3}, 1, {}}})
        .save(dir.file("objects/ship.lwo"));
}

const char *const kCubeReading =
    "[#] Found points chunk, position 20, size 36\n"
    "[-] Found 3 vertices\n"
    "[#] Done\n"
    "[#] Found surfaces name chunk, position 64, size 8\n"
    "[-] Found 1 surfaces(materials)\n"
    "[#] Done\n"
    "[#] Found polygon chunk, position 80, size 10\n"
    "[-] Object consists of:\n"
    "       1 triangular polygons\n"
    "[#] Done\n";

const char *const kShipReading =
    "[#] Found points chunk, position 20, size 48\n"
    "[-] Found 4 vertices\n"
    "[#] Done\n"
    "[#] Found surfaces name chunk, position 76, size 6\n"
    "[-] Found 1 surfaces(materials)\n"
    "[#] Done\n"
    "[#] Found polygon chunk, position 90, size 12\n"
    "[-] Object consists of:\n"
    "       1 4-sided polygons = 2 x triangular polygons\n"
    "[#] Done\n";

// Two objects with a null object between them, the second named the way a
// scene saved on another system names it; a light with falloff; a camera
// with a motion and a target.
const char *const kScene =
    "LWSC\n1\n\n"
    "FirstFrame 1\nLastFrame 60\nFrameStep 1\nFramesPerSecond 30\n\n"
    "LoadObject cube.lwo\nShowObject 6 7\nObjectMotion (unnamed)\n  9\n  2\n"
    "  0 0 0 0 0 0 1 1 1\n  0 0 0 0 0\n"
    "  10 5 0 90 0 0 1 1 1\n  30 0 0 0 0\n"
    "EndBehavior 1\nShadowOptions 7\n\n"
    "AddNullObject Null\nParentObject 1\nShadowOptions 7\n\n"
    "LoadObject OBJECTS\\SHIP.LWO\nParentObject 2\nPivotPoint 0 1 0\nShadowOptions 7\n\n"
    "AmbientColor 255 255 255\nAmbIntensity 0.25\n\n"
    "AddLight\nLightName Light\nShowLight 1 7\nLightColor 255 255 255\nLgtIntensity 1.0\nLightType 0\n"
    "LightFalloff 0.5\nShadowCasting 1\n\n"
    "ShowCamera 1 7\nCameraMotion (unnamed)\n  9\n  1\n  0 2 -10 0 0 0 1 1 1\n  0 0 0 0 0\n"
    "EndBehavior 1\nTargetObject 1\nZoomFactor 3.2\n";

TEST(Lws2ksn, Usage) {
    for (const auto &args : {std::vector<std::string>{}, std::vector<std::string>{"scene.lws"}}) {
        const ProgramResult r = run_program(kProgram, args);
        EXPECT_EQ(r.out, " usage: lws2ksn <infile> <outfile>\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
    }
}

TEST(Lws2ksn, ConvertsASceneWithItsMeshes) {
    TempDir dir;
    write_objects(dir);
    write_text(dir.file("scene.lws"), kScene);
    std::filesystem::create_directories(dir.file("out"));
    const ProgramResult r = run_program(kProgram, {"scene.lws", "out/scene.ksn", "ignored"}, dir.path());

    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("-+- Reading LWS file -+-\n"
                                 "Version: 1\n"
                                 "\376 Reading object information\n"
                                 "  \376 Reading File:'cube.lwo'\n") +
                         kCubeReading +
                         "  \376 Refresh and Colorvalue: 6,7\n"
                         "  \376 Objectmotion (channels,keys): 9,2\n"
                         "  \376 Loop behavior\n"
                         "  \376 Shadow options..  ending object..\n"
                         "\376 Reading object information\n"
                         "  \376 Reading Nullobject\n"
                         "  \376 Parent object: 1\n"
                         "  \376 Shadow options..  ending object..\n"
                         "\376 Reading object information\n"
                         "  \376 Reading File:'OBJECTS\\SHIP.LWO'\n" +
                         kShipReading +
                         "  \376 Parent object: 2\n"
                         "  \376 Shadow options..  ending object..\n"
                         "\376 Reading Light\n"
                         "dolight: LightName\n  \376 Light name: Light\n"
                         "dolight: ShowLight\n  \376 Refresh & Color value: 1,7\n"
                         "dolight: LightColor\n  \376 Lightcolor: (255,255,255)\n"
                         "dolight: LgtIntensity\n  \376 Lightintens..\n"
                         "dolight: LightType\n  \376 Lighttype...\n"
                         "dolight: LightFalloff\n  \376 Falloff...\n"
                         "dolight: ShadowCasting\n  \376 Shadowcasting: 1\n"
                         "\376 Reading camera\n"
                         "  \376 Objectmotion (channels,keys): 9,1\n"
                         "  + Target: 1\n"
                         "-+- Writing KSN file -+-\n"
                         "\376 Writing scene information.\n"
                         "\376 Writing lightsources.\n"
                         "\376 Writing objects.\n"
                         "Writing Header\nWriting textures: 0\nWriting materials: 1\nWriting vertexes: 3\n"
                         "Writing surfaces: 1\n"
                         "Writing Header\nWriting textures: 0\nWriting materials: 1\nWriting vertexes: 4\n"
                         "Writing surfaces: 2\n"
                         "\376 Writing camera.\n");

    EXPECT_EQ(read_text(dir.file("out/scene.ksn")),
              "__KSN__\n"
              "AMBIENT\t15 15 15\n"
              "MAXLIGHT 128 128 128\n"
              "FPS 30.000\n"
              "ZCLIP 0.000000 1000.000000\n"
              "LIGHT\n{\n"
              "    TYPE omni\n"
              "    COLOR 255 255 255\n"
              "\t\tINTENSITY     1.000\n"
              "    FALLOFF     0.500\n"
              "}\n"
              "OBJECT\n{\n"
              "    TYPE kob\n"
              "    FILE obj0.kob\n"
              "    ANGLEADD 0 0 0\n"
              "    ANIM\n    {\n"
              "        INFOCH 9\n"
              "        KEYNUM 2\n"
              "        KEY 0.000000 0.000000 -0.000000 0.000000 0.000000 0.000000 0.000000 1.000000 1.000000 "
              "1.000000 0.000000 0.000000 0.000000 \n"
              "        KEY 30.000000 10.000000 -5.000000 0.000000 0.000000 4096.000000 0.000000 1.000000 "
              "1.000000 1.000000 0.000000 0.000000 0.000000 \n"
              "    }\n"
              "}\n"
              "OBJECT\n{\n"
              "    TYPE null\n"
              "    PARENT 1\n"
              "    ANGLEADD 0 0 0\n"
              "}\n"
              "OBJECT\n{\n"
              "    TYPE kob\n"
              "    FILE obj2.kob\n"
              "    PARENT 2\n"
              "    ANGLEADD 0 0 0\n"
              "}\n"
              "CAMERA\n{\n"
              "    UPV  0.000 10.000  0.000\n"
              "    ANGLEADD 0 0 0\n"
              "    TARGET 1\n"
              "    ANIM\n    {\n"
              "        INFOCH 9\n"
              "        KEYNUM 1\n"
              "        KEY 0.000000 0.000000 -2.000000 -10.000000 0.000000 0.000000 0.000000 1.000000 1.000000 "
              "1.000000 0.000000 0.000000 0.000000 \n"
              "    }\n"
              "}\n");

    // The meshes go to the current folder, named by their place in the list.
    EXPECT_FALSE(file_exists(dir.file("obj1.kob")));
    EXPECT_FALSE(file_exists(dir.file("out/obj0.kob")));
    KobObject *cube = kob_load(dir.file("obj0.kob").c_str(), nullptr);
    KobObject *ship = kob_load(dir.file("obj2.kob").c_str(), nullptr);
    ASSERT_NE(cube, nullptr);
    ASSERT_NE(ship, nullptr);
    ASSERT_EQ(cube->numvertex, 3);
    EXPECT_EQ(cube->orgvertex[1].y, -2.0f);  // LightWave's y turned over
    ASSERT_EQ(cube->numsurface, 1);
    EXPECT_EQ(cube->surfaces[0].vertex[2], 2);
    EXPECT_STREQ(cube->materials[0].name, "Default");
    ASSERT_EQ(ship->numvertex, 4);
    EXPECT_EQ(ship->orgvertex[2].y, 0.0f);  // -1 moved by the pivot point (0, 1, 0)
    EXPECT_EQ(ship->orgvertex[0].y, 1.0f);
    ASSERT_EQ(ship->numsurface, 2);
    EXPECT_EQ(ship->surfaces[1].vertex[1], 2);
    EXPECT_EQ(ship->surfaces[1].vertex[2], 3);
    kob_free(cube);
    kob_free(ship);
}

TEST(Lws2ksn, InputsThatCannotBeRead) {
    TempDir dir;
    write_objects(dir);
    std::filesystem::create_directories(dir.file("lw/objects"));
    std::filesystem::copy_file(dir.file("cube.lwo"), dir.file("lw/objects/ship.lwo"));
    // A drive letter names nothing here, even though lw/objects/ship.lwo exists.
    write_text(dir.file("drive.lws"), "LWSC\n1\nLoadObject C:\\lw\\Objects\\ship.lwo\nShadowOptions 7\n");
    const std::string unreadable = "-+- Reading LWS file -+-\nVersion: 1\n\376 Reading object information\n"
                                   "  \376 Reading File:'C:\\lw\\Objects\\ship.lwo'\n"
                                   "[LWS] Unable to open file\n[!] [LWS] Unable to open file\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    };
    const Case cases[] = {
        {{"drive.lws", "out.ksn"}, unreadable, "", 0},
        {{"missing.lws", "out.ksn"}, "-+- Reading LWS file -+-\n[!] [LWS] Unable to open file\n", "", 0},
        {{"bad.lws", "out.ksn"}, "-+- Reading LWS file -+-\n", "Parse error: Expected 'LWSC', but found 'LWS'.\n",
         255},
        {{"empty.lws", "no/such/dir/out.ksn"}, "-+- Reading LWS file -+-\nVersion: 1\n-+- Writing KSN file -+-\n",
         "", 0},
    };
    write_text(dir.file("bad.lws"), "LWS 1\n");
    write_text(dir.file("empty.lws"), "LWSC 1\n");
    for (const Case &c : cases) {
        const ProgramResult r = run_program(kProgram, c.args, dir.path());
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_FALSE(file_exists(dir.file("out.ksn"))) << c.args[0];
        EXPECT_FALSE(file_exists(dir.file("obj0.kob"))) << c.args[0];
    }
}

}  // namespace
