#include "scene/ksn_write.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "object/kob_file.h"
#include "scene/ksn_parse.h"
#include "scene/scene.h"
#include "support/kob_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

using ScenePtr = Owned<Scene, scene_free_all>;

SceneItem *add_item(Scene *scene, int32_t type, void *data = nullptr) {
    SceneItem *item = item_create();
    item->type = type;
    item->data = data;
    scene_add_item(scene, item);
    return item;
}

SceneItem *add_light(Scene *scene, uint8_t r, uint8_t g, uint8_t b, float intensity, int32_t flags,
                     float falloff = 0.0f) {
    SceneLight *light = light_create();
    light->colour[0] = r;
    light->colour[1] = g;
    light->colour[2] = b;
    light->intensity = intensity;
    light->flags = flags;
    light->falloff = falloff;
    return add_item(scene, ITEM_LIGHT, light);
}

// A mesh of one vertex: its KOB file is the 58-byte header and 12 bytes.
KobObject *one_vertex_mesh(float x) {
    KobObject *mesh = kob_make(0, 0, 0, 1).release();
    mesh->orgvertex[0] = {x, 2.0f, 3.0f};
    return mesh;
}

void set_key(Track *track, float time, std::initializer_list<float> values, float t = 0, float c = 0, float b = 0) {
    TrackKey *key = track_key_at(track, time);
    int i = 0;
    for (float v : values) key->values[i++] = v;
    key->tension = t;
    key->continuity = c;
    key->bias = b;
}

// Two lights (the later one first in the list, with falloff and a 3-channel
// track), a KOB object with a track, a null object with parent 0, angle
// increments and vector rotation, a second KOB object with parent 1, and a
// camera with a target.
ScenePtr small_scene() {
    ScenePtr scene(scene_create());
    scene->ambient[0] = scene->ambient[1] = scene->ambient[2] = 16;
    scene->fps = 30.0f;
    add_light(scene.get(), 10, 20, 30, 63.0f, LIGHT_OMNI);
    SceneItem *spot = add_light(scene.get(), 255, 200, 100, 1.5f, LIGHT_SPOT | LIGHT_FALLOFF, 0.75f);
    spot->track = track_create(3);
    set_key(spot->track, 0, {1, 2, 3});

    SceneItem *first = add_item(scene.get(), ITEM_KOB, one_vertex_mesh(1.0f));
    first->track = track_create(9);
    set_key(first->track, 0, {0, 0, 0, 0, 0, 0, 1, 1, 1});
    set_key(first->track, 10, {5, -10, 0, 0, 4096, 0, 1, 1, 1}, 0.5f, -0.25f, 1.0f);

    SceneItem *null = add_item(scene.get(), ITEM_NULL);
    null->parent_index = 0;
    null->angleadd[0] = 1;
    null->angleadd[1] = 2;
    null->angleadd[2] = 3;
    null->flags |= ITEM_VECTOR_ROTATION;

    SceneItem *second = add_item(scene.get(), ITEM_KOB, one_vertex_mesh(7.0f));
    second->parent_index = 1;

    scene->camera = camera_create();
    scene->camera->flags = CAMERA_TARGET;
    scene->camera->target_index = 1;
    return scene;
}

// The texts the writers produce for small_scene(), kept as files.
std::string golden(const std::string &name) {
    return read_text(std::string(KESTRIN_TEST_DATA) + "/golden/ksn_write/" + name);
}

const char *const kKobSaveLines =
    "Writing Header\nWriting textures: 0\nWriting materials: 0\nWriting vertexes: 1\nWriting surfaces: 0\n";

TEST(KsnWrite, SmallSceneByteForByte) {
    TempDir dir(true);
    ScenePtr scene = small_scene();
    int saved = 0;
    const std::string out = capture_stdout([&] { saved = scene_save(scene.get(), "out.ksn", 0); });
    ASSERT_EQ(saved, 1);

    EXPECT_EQ(read_text("out.ksn"), golden("small_scene.ksn"));
    EXPECT_EQ(out, std::string("\376 Writing scene information.\n\376 Writing lightsources.\n\376 Writing objects.\n") +
                       kKobSaveLines + kKobSaveLines + "\376 Writing camera.\n");

    // The meshes are named by their place in the object list; the null object
    // in between gets no file.
    EXPECT_FALSE(file_exists("obj1.kob"));
    KobObject *first = kob_load("obj0.kob", nullptr);
    KobObject *second = kob_load("obj2.kob", nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->numvertex, 1);
    EXPECT_EQ(first->orgvertex[0].x, 1.0f);
    EXPECT_EQ(second->orgvertex[0].x, 7.0f);
    kob_free(first);
    kob_free(second);
}

// The meshes go into the scene file's folder under the prefix, and the FILE
// lines name them alone, so the scene read back from another folder with its
// own folder for the objects finds them; the assembler form keeps the bare
// names as labels. Nothing lands in the current folder.
TEST(KsnWrite, MeshesGoBesideTheScene) {
    struct Case {
        std::string scene;  // below the scratch folder
        const char *prefix;
        std::string folder;  // where the meshes must land, below the scratch folder
        std::string first, second;
    };
    const Case cases[] = {
        {"out/scene.ksn", nullptr, "out", "obj0.kob", "obj2.kob"},
        {"out/deeper/scene.ksn", "crate", "out/deeper", "crate0.kob", "crate2.kob"},
        {"scene.ksn", "b.2-x_", "", "b.2-x_0.kob", "b.2-x_2.kob"},
    };
    for (int format : {0, 1}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.scene + " format " + std::to_string(format));
            TempDir dir;
            TempDir elsewhere(true);
            const std::string folder = c.folder.empty() ? dir.path() : dir.file(c.folder);
            fs::create_directories(folder);
            const std::string scene_path = dir.file(c.scene);
            ScenePtr scene = small_scene();
            int saved = 0;
            capture_stdout([&] { saved = scene_save(scene.get(), scene_path.c_str(), format, nullptr, c.prefix); });
            ASSERT_EQ(saved, 1);
            const std::string text = read_text(scene_path);
            EXPECT_NE(text.find("    FILE " + c.first + "\n"), std::string::npos) << text;
            EXPECT_NE(text.find("    FILE " + c.second + "\n"), std::string::npos) << text;
            EXPECT_EQ(folder_listing(elsewhere.path()), std::vector<std::string>{});
            if (format == 1) {
                EXPECT_EQ(read_text(folder + "/" + c.first).rfind(";-------++-- Generated file --++------------\n" +
                                                                  c.first + "        dd",
                                                                  0),
                          0u);
                continue;
            }
            Scene *read = ksn_load(scene_path.c_str(), folder.c_str(), nullptr);
            ASSERT_NE(read, nullptr);
            ASSERT_NE(read->objects, nullptr);
            const SceneItem *second = scene_item_at(read, 2);
            ASSERT_NE(second, nullptr);
            ASSERT_NE(second->data, nullptr);
            EXPECT_EQ(static_cast<const KobObject *>(second->data)->orgvertex[0].x, 7.0f);
            scene_free_all(read);
        }
    }
}

// A prefix must make one plain name the scene reads back; the writer refuses
// any other before it makes a file.
TEST(KsnWrite, MeshPrefixes) {
    for (const char *good : {"obj", "a", "Crate_2.v-1", "pppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp"})
        EXPECT_TRUE(ksn_mesh_prefix_valid(good)) << good;
    for (const char *bad : {"", "a/b", "../up", "two words", "x{", "a\"b", "\tx",
                            "ppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp"})
        EXPECT_FALSE(ksn_mesh_prefix_valid(bad)) << bad;
    EXPECT_FALSE(ksn_mesh_prefix_valid(nullptr));

    TempDir dir(true);
    ScenePtr scene = small_scene();
    for (int format : {0, 1}) {
        errno = 0;
        int saved = -1;
        const std::string out = capture_stdout([&] { saved = scene_save(scene.get(), "out.ksn", format, nullptr, "a/b"); });
        EXPECT_EQ(saved, 0);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(out, "");
        EXPECT_EQ(folder_listing("."), std::vector<std::string>{});
    }
}

TEST(KsnWrite, EmptySceneGetsTheDefaultCamera) {
    TempDir dir(true);
    ScenePtr scene(scene_create());
    int written = 0;
    const std::string out = capture_stdout([&] { written = ksn_write(scene.get(), "empty.ksn"); });
    ASSERT_EQ(written, 1);
    EXPECT_EQ(out,
              "\376 Writing scene information.\n\376 Writing lightsources.\n\376 Writing objects.\n"
              "\376 Writing camera.\n");
    EXPECT_EQ(read_text("empty.ksn"),
              "__KSN__\n"
              "AMBIENT\t0 0 0\n"
              "MAXLIGHT 128 128 128\n"
              "FPS 40.000\n"
              "ZCLIP 0.000000 1000.000000\n"
              "CAMERA\n{\n"
              "    UPV  0.000 10.000  0.000\n"
              "    ANGLEADD 0 0 0\n"
              "    POSTARGET\n"
              "    ANIM\n    {\n"
              "        INFOCH 9\n"
              "        KEYNUM 1\n"
              "        KEY 0.000000 0.000000 0.000000 -1000.000000 0.000000 0.000000 0.000000 0.000000 0.000000 "
              "0.000000 0.000000 0.000000 0.000000 \n"
              "    }\n"
              "}\n");
    // The default camera stays in the scene.
    ASSERT_NE(scene->camera, nullptr);
    EXPECT_EQ(scene->camera->flags, CAMERA_POSTARGET);
}

TEST(KsnWrite, AssemblerSource) {
    TempDir dir(true);
    ScenePtr scene = small_scene();
    scene->camera->target_index = 2;
    scene->camera->flags = CAMERA_POSTARGET;
    int saved = 0;
    const std::string out = capture_stdout([&] { saved = scene_save(scene.get(), "scene.asm", 1); });
    ASSERT_EQ(saved, 1);
    EXPECT_EQ(read_text("scene.asm"), golden("small_scene.asm"));
    EXPECT_EQ(out,
              "\376 Generating assembler source..\n\376 Writing scene information.\n\376 Writing lightsources.\n"
              "\376 Writing objects.\n\376 Writing camera.\n");
    // The meshes go out as assembler source under the same names.
    EXPECT_EQ(read_text("obj0.kob").rfind(";-------++-- Generated file --++------------\nobj0.kob", 0), 0u);
    EXPECT_TRUE(file_exists("obj2.kob"));
    EXPECT_FALSE(file_exists("obj1.kob"));

    // Without a camera the assembler form writes none and makes none.
    ScenePtr empty(scene_create());
    int written = 0;
    capture_stdout([&] { written = ksn_write_asm(empty.get(), "empty.asm"); });
    ASSERT_EQ(written, 1);
    EXPECT_EQ(read_text("empty.asm"),
              ";........----  Source code generated with lws2ksn.exe, version 1.01 ----............\n"
              "ambient   dd\t0,0,0\n"
              "maxlight  dd\t128,128,128\n"
              "fps       dd\t40.000\n"
              "zclip     dd  0.000000,1000.000000\n"
              "lightlist dd\n"
              "objectlist dd\n");
    EXPECT_EQ(empty->camera, nullptr);
}

TEST(KsnWrite, NothingWrittenForOtherFormatsOrUncreatableFiles) {
    TempDir dir(true);
    ScenePtr scene = small_scene();
    for (int format : {2, 3, 4, -1}) {
        int saved = -1;
        const std::string out = capture_stdout([&] { saved = scene_save(scene.get(), "out.ksn", format); });
        EXPECT_EQ(saved, 0) << format;
        EXPECT_EQ(out, "") << format;
        EXPECT_FALSE(file_exists("out.ksn")) << format;
    }
    for (int format : {0, 1}) {
        int saved = -1;
        const std::string out =
            capture_stdout([&] { saved = scene_save(scene.get(), "missing/dir/out.ksn", format); });
        EXPECT_EQ(saved, 0) << format;
        EXPECT_EQ(out, "") << format;
        EXPECT_FALSE(file_exists("obj0.kob")) << format;
    }
    // A write that fails on the way (a full disk) is no success. The device
    // is reached through a link here, as the meshes go into the scene's folder.
    if (is_character_device("/dev/full")) {
        fs::create_symlink("/dev/full", "full.ksn");
        capture_stdout([&] {
            EXPECT_EQ(ksn_write(scene.get(), "full.ksn"), 0);
            EXPECT_EQ(ksn_write_asm(scene.get(), "full.ksn"), 0);
        });
    }
}

// Failed files are told to the report with the system's reason, in the order
// met: a mesh that cannot be saved does not stop the later meshes or the scene
// file; a scene file that cannot be made or written fails the save. Nothing
// is left beside the files. Both formats.
TEST(KsnWrite, FailedFilesAreReported) {
    using Failures = std::vector<std::pair<std::string, int>>;
    void (*collect)(void *, const char *, int) = [](void *context, const char *path, int error) {
        static_cast<Failures *>(context)->emplace_back(path, error);
    };
    for (int format : {0, 1}) {
        TempDir dir(true);
        ScenePtr scene = small_scene();
        fs::create_directory("obj0.kob");  // the first mesh's name is a folder's
        write_text("obj2.kob", "old mesh");
        chmod(".", 0755);
        Failures failures;
        const SceneWriteReport report{collect, &failures};
        int saved = -1;
        capture_stdout([&] { saved = scene_save(scene.get(), "out.ksn", format, &report); });
        EXPECT_EQ(saved, 1) << format;
        EXPECT_TRUE(file_exists("out.ksn")) << format;
        EXPECT_NE(read_text("obj2.kob"), "old mesh") << format;
        EXPECT_EQ(failures, (Failures{{"obj0.kob", EISDIR}})) << format;

        failures.clear();
        fs::create_directory("scene.ksn");
        capture_stdout([&] { saved = scene_save(scene.get(), "scene.ksn", format, &report); });
        EXPECT_EQ(saved, 0) << format;
        EXPECT_EQ(failures, (Failures{{"scene.ksn", EISDIR}})) << format;
        std::set<std::string> expected = {"obj0.kob", "obj2.kob", "out.ksn", "scene.ksn"};
        if (is_character_device("/dev/full")) {
            fs::create_symlink("/dev/full", "full.ksn");
            expected.insert("full.ksn");
            failures.clear();
            capture_stdout([&] { saved = scene_save(scene.get(), "full.ksn", format, &report); });
            EXPECT_EQ(saved, 0) << format;
            EXPECT_EQ(errno, ENOSPC) << format;
            EXPECT_EQ(failures, (Failures{{"obj0.kob", EISDIR}, {"full.ksn", ENOSPC}})) << format;
        }
        std::set<std::string> names;
        for (const auto &e : fs::directory_iterator(".")) names.insert(e.path().filename().string());
        EXPECT_EQ(names, expected) << format;
    }
}

}  // namespace
