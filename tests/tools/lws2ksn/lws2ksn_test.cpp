// The lws2ksn program run as a user runs it: whole standard output, standard
// error, exit status and the files it leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/archive.h"
#include "object/kob_file.h"
#include "scene/ksn_parse.h"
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

// Expected outputs kept as files: the whole standard output and the KSN text.
std::string golden(const std::string &name) {
    return read_text(std::string(KESTRIN_TEST_DATA) + "/golden/lws2ksn/" + name);
}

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

// The first line of the usage text is the program's own; the options follow
// on lines of their own. A refused option is named on standard error.
TEST(Lws2ksn, Usage) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string prefix_rule = "lws2ksn: --mesh-prefix takes a name of 1 to 64 letters, digits, '_', '-' or '.'\n";
    const Case cases[] = {
        {{}, ""},
        {{"scene.lws"}, ""},
        {{"--lenient"}, ""},
        {{"--lenient", "scene.lws"}, ""},
        {{"--mesh-prefix", "crate", "scene.lws"}, ""},
        // An unknown option before the file names is named, not taken as a file.
        {{"--strict", "scene.lws", "out.ksn"}, "lws2ksn: unknown option --strict\n"},
        {{"--lenient", "-x", "scene.lws", "out.ksn"}, "lws2ksn: unknown option -x\n"},
        {{"scene.lws", "-", "out.ksn"}, "lws2ksn: unknown option -\n"},
        // The prefix names files beside the scene: no folder, nothing the scene
        // would not read back as one name.
        {{"--mesh-prefix"}, prefix_rule},
        {{"--mesh-prefix", "sub/crate", "scene.lws", "out.ksn"}, prefix_rule},
        {{"--mesh-prefix", "", "scene.lws", "out.ksn"}, prefix_rule},
        {{"--mesh-prefix", "two words", "scene.lws", "out.ksn"}, prefix_rule},
    };
    TempDir dir;
    for (const Case &c : cases) {
        const ProgramResult r = run_program(kProgram, c.args, dir.path());
        EXPECT_EQ(r.out,
                  " usage: lws2ksn <infile> <outfile>\n"
                  "        lws2ksn --lenient <infile> <outfile>   (skips the words it does not know)\n"
                  "        lws2ksn --mesh-prefix NAME <infile> <outfile>   (meshes NAME0.kob, NAME1.kob, ...)\n");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(folder_listing(dir.path()), std::vector<std::string>{});
}

TEST(Lws2ksn, ConvertsASceneWithItsMeshes) {
    TempDir dir;
    write_objects(dir);
    write_text(dir.file("scene.lws"), kScene);
    std::filesystem::create_directories(dir.file("out"));
    const ProgramResult r = run_program(kProgram, {"scene.lws", "out/scene.ksn", "ignored"}, dir.path());

    // The strict reader stops at ZoomFactor and says so on standard error;
    // standard output stays as it was.
    EXPECT_EQ(r.err,
              "lws2ksn: stopped at the unknown word 'ZoomFactor' on line 50; the rest of the scene is not read "
              "(--lenient reads on)\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, golden("scene.out"));

    EXPECT_EQ(read_text(dir.file("out/scene.ksn")), golden("scene.ksn"));

    // The meshes go beside the scene, named by their place in the list (they
    // once went to the current folder, where a player given the scene's folder
    // never found them).
    EXPECT_FALSE(file_exists(dir.file("out/obj1.kob")));
    EXPECT_FALSE(file_exists(dir.file("obj0.kob")));
    KobObject *cube = kob_load(dir.file("out/obj0.kob").c_str(), nullptr);
    KobObject *ship = kob_load(dir.file("out/obj2.kob").c_str(), nullptr);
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

// A scene path into an archive reads the entry; the objects it names are
// found as for a plain scene file, so the golden conversion comes out again.
TEST(Lws2ksn, ReadsTheSceneFromAnArchive) {
    TempDir dir;
    write_objects(dir);
    Archive *archive = archive_create(dir.file("pack.dbf").c_str());
    ASSERT_NE(archive, nullptr);
    ArchiveEntry *entry = archive_add(archive, "scenes/scene.lws");
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(archive_write(entry, kScene, static_cast<uint32_t>(std::strlen(kScene))), 1);
    archive_close(archive);
    std::filesystem::create_directories(dir.file("out"));
    const ProgramResult r = run_program(kProgram, {"pack/scenes/scene.lws", "out/scene.ksn"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, golden("scene.out"));
    EXPECT_EQ(read_text(dir.file("out/scene.ksn")), golden("scene.ksn"));
    EXPECT_TRUE(file_exists(dir.file("out/obj2.kob")));
}

// Two scenes converted into one folder under their own prefixes keep their
// meshes apart, and each reads back from another folder with its own folder
// as the object folder, as a player given the scene finds them.
TEST(Lws2ksn, ScenesShareAFolderThroughTheirPrefixes) {
    TempDir dir;
    write_objects(dir);
    write_text(dir.file("one.lws"), "LWSC\n1\nLoadObject cube.lwo\nShadowOptions 7\n");
    write_text(dir.file("two.lws"), "LWSC\n1\nLoadObject objects/ship.lwo\nShadowOptions 7\n");
    std::filesystem::create_directories(dir.file("t"));
    for (const auto &args : {std::vector<std::string>{"--mesh-prefix", "one_", "one.lws", "t/one.ksn"},
                             std::vector<std::string>{"two.lws", "--mesh-prefix", "two", "t/two.ksn"}}) {
        const ProgramResult r = run_program(kProgram, args, dir.path());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(folder_listing(dir.file("t")),
              (std::vector<std::string>{"one.ksn", "one_0.kob", "two.ksn", "two0.kob"}));
    EXPECT_NE(read_text(dir.file("t/two.ksn")).find("    FILE two0.kob\n"), std::string::npos);

    TempDir elsewhere(true);
    const std::string folder = dir.file("t");
    for (const auto &[scene, vertices] : {std::pair<std::string, int>{"one.ksn", 3}, {"two.ksn", 4}}) {
        Scene *read = ksn_load((folder + "/" + scene).c_str(), folder.c_str(), nullptr);
        ASSERT_NE(read, nullptr) << scene;
        ASSERT_NE(read->objects, nullptr) << scene;
        ASSERT_NE(read->objects->data, nullptr) << scene;
        EXPECT_EQ(static_cast<const KobObject *>(read->objects->data)->numvertex, vertices) << scene;
        scene_free_all(read);
    }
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
                                   "[!] [LWS] Unable to open file\n";  // once: the reader no longer prints it too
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
        // A malformed value stops the output where it stood and writes nothing.
        {{"bad_light.lws", "out.ksn"},
         "-+- Reading LWS file -+-\nVersion: 1\n\376 Reading Light\ndolight: LightColor\n",
         "Parse error: Malformed integer.\n", 255},
        // Once status 0 without a word: a scene file that cannot be made is now
        // reported and ends with status 2 (every program's cases: tests/programs).
        {{"empty.lws", "no/such/dir/out.ksn"},
         "-+- Reading LWS file -+-\nVersion: 1\n-+- Writing KSN file -+-\n"
         "[!] Unable to write no/such/dir/out.ksn: No such file or directory\n",
         "", 2},
    };
    write_text(dir.file("bad.lws"), "LWS 1\n");
    write_text(dir.file("bad_light.lws"), "LWSC\n1\nAddLight\nLightColor 255 x 0\n");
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

// kScene as the programs of its time wrote it: words of their own between the
// ones the reader knows, and a camera that starts with its motion.
std::string era_scene() {
    std::string text = kScene;
    auto insert = [&text](const std::string &before, const std::string &words) {
        text.insert(text.find(before), words);
    };
    insert("FramesPerSecond", "PreviewFirstFrame 1\nPreviewLastFrame 60\nPreviewFrameStep 1\n");
    insert("EndBehavior 1\nShadowOptions", "UnseenByRays 0\nObjDissolve 0.000000\n");
    insert("ShadowCasting", "LensFlare 0\nFlareIntensity 0.500000\n");
    text.erase(text.find("ShowCamera 1 7\n"), std::string("ShowCamera 1 7\n").size());
    text += "RenderMode 2\nZenithColor 0 40 80\nSkyColor 120 180 240\n";
    return text;
}

const char *const kEraSkipped =
    "[?] Skipped 'PreviewFirstFrame' (1 values)\n[?] Skipped 'PreviewLastFrame' (1 values)\n"
    "[?] Skipped 'PreviewFrameStep' (1 values)\n[?] Skipped 'UnseenByRays' (1 values)\n"
    "[?] Skipped 'ObjDissolve' (1 values)\n[?] Skipped 'LensFlare' (1 values)\n"
    "[?] Skipped 'FlareIntensity' (1 values)\n[?] Skipped 'ZoomFactor' (1 values)\n"
    "[?] Skipped 'RenderMode' (1 values)\n[?] Skipped 'ZenithColor' (3 values)\n"
    "[?] Skipped 'SkyColor' (3 values)\n";

// The lenient conversion of the era scene writes what the strict conversion
// of the scene without those words writes, and says what it skipped.
TEST(Lws2ksn, LenientConvertsASceneFromItsTime) {
    TempDir strict_dir;
    write_objects(strict_dir);
    write_text(strict_dir.file("scene.lws"), kScene);
    const ProgramResult strict = run_program(kProgram, {"scene.lws", "scene.ksn"}, strict_dir.path());
    ASSERT_EQ(strict.status, 0);

    TempDir dir;
    write_objects(dir);
    write_text(dir.file("era.lws"), era_scene());
    std::filesystem::create_directories(dir.file("out"));
    const ProgramResult r = run_program(kProgram, {"--lenient", "era.lws", "out/scene.ksn"}, dir.path());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    std::string kept, skipped;
    for (size_t at = 0; at < r.out.size();) {
        const size_t end = r.out.find('\n', at) + 1;
        (r.out.compare(at, 4, "[?] ") == 0 ? skipped : kept) += r.out.substr(at, end - at);
        at = end;
    }
    EXPECT_EQ(skipped, kEraSkipped);
    EXPECT_EQ(kept, golden("scene.out"));
    EXPECT_EQ(read_text(dir.file("out/scene.ksn")), golden("scene.ksn"));
    for (const char *kob : {"obj0.kob", "obj2.kob"}) {
        EXPECT_EQ(read_file(dir.file(std::string("out/") + kob)), read_file(strict_dir.file(kob))) << kob;
    }
}

// The option counts before the file names only; after them it is one of the
// arguments that are ignored.
TEST(Lws2ksn, LenientOptionPlaces) {
    TempDir dir;
    write_objects(dir);
    write_text(dir.file("era.lws"), era_scene());
    struct Case {
        std::vector<std::string> args;
        bool lenient;
    };
    const Case cases[] = {
        {{"--lenient", "era.lws", "out.ksn"}, true},
        {{"--lenient", "--lenient", "era.lws", "out.ksn", "ignored"}, true},
        {{"era.lws", "out.ksn", "--lenient"}, false},
    };
    for (const Case &c : cases) {
        const ProgramResult r = run_program(kProgram, c.args, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.find("[?] Skipped") != std::string::npos, c.lenient) << r.out;
        EXPECT_EQ(read_text(dir.file("out.ksn")) == golden("scene.ksn"), c.lenient);
        std::filesystem::remove(dir.file("out.ksn"));
    }
}

}  // namespace

namespace {

// A version 3 scene converts without an option: the KSN file holds the
// objects and the camera with their tracks, standard error stays empty.
TEST(Lws2ksn, ConvertsAVersion3Scene) {
    TempDir dir;
    write_objects(dir);
    write_text(dir.file("v3.lws"),
               "LWSC\n3\n\nFirstFrame 0\nLastFrame 30\nFramesPerSecond 30\nLensFlareOptions 7\n\n"
               "LoadObjectLayer 1 10000000 cube.lwo\nObjectMotion\nNumChannels 3\n"
               "Channel 0\n{ Envelope\n  2\n  Key 0 0 0 0 0 0 0 0 0\n  Key 2 1 3 0 0 0 0 0 0\n  Behaviors 1 1\n}\n"
               "Channel 1\n{ Envelope\n  1\n  Key 1 0 0 0 0 0 0 0 0\n  Behaviors 1 1\n}\n"
               "Channel 2\n{ Envelope\n  1\n  Key 0 0 0 0 0 0 0 0 0\n  Behaviors 1 1\n}\n"
               "AddNullObject 10000001 Pivot\nParentItem 10000000\n"
               "AddCamera 30000000\nTargetItem 10000001\n");
    const ProgramResult r = run_program(kProgram, {"v3.lws", "v3.ksn"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Version: 3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[?] Skipped 1 unknown words (first: 'LensFlareOptions')\n"), std::string::npos);
    const std::string ksn = read_text(dir.file("v3.ksn"));
    // A straight line in x over one second: its two ends, y turned over, TCB 0.
    EXPECT_NE(ksn.find("KEYNUM 2\n        KEY 0.000000 0.000000 -1.000000 0.000000 0.000000 0.000000 0.000000 \n"
                       "        KEY 30.000000 2.000000 -1.000000 0.000000 0.000000 0.000000 0.000000 \n"),
              std::string::npos)
        << ksn;
    EXPECT_NE(ksn.find("PARENT 1"), std::string::npos);
    EXPECT_TRUE(file_exists(dir.file("obj0.kob")));
}

}  // namespace
