/*
 * Builds small scenes by hand, captures what ksn_dump prints and compares it, whole or in part,
 * with the expected listing, so a change of spacing or order in the dump fails here. The last test
 * steps the globals ksn_error and object_error through their codes and checks the text of each.
 * Each scene is handed to scene_free_all together with the items, lights and meshes attached to
 * it. The error globals outlive a test, so the test that sets them also resets them.
 */
#include "scene/ksn_dump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "object/kob_object.h"
#include "scene/ksn_parse.h"
#include "support/test_support.h"

namespace {

std::string dump_of(const Scene *scene) {
    return capture_stdout([&] { ksn_dump(scene); });
}

// \376 is a single octal escape for the byte 0xFE. An octal escape takes at most three digits, so
// the text behind it is not swallowed.
const std::string HEADER = "\n-\376- Dumping contents of KSN structure! -\376-\n";
const std::string SEPARATOR = "\n----------------------------------------------\n";

// Without objects and lights neither table heading is printed, but both separators still are, so
// they follow each other directly.
TEST(KsnDump, FreshScene) {
    Scene *scene = scene_create();
    EXPECT_EQ(dump_of(scene), HEADER +
                                  "Ambient.: 0,0,0\n"
                                  "Maxlight: 128,128,128\n"
                                  "Zclip...: 0.000000,1000.000000\n"
                                  "Fps.....: 40.000000\n" +
                                  SEPARATOR + SEPARATOR);
    scene_free_all(scene);
}

SceneItem *add(Scene *scene, int32_t type, void *data, float radius) {
    SceneItem *item = item_create();
    item->type = type;
    item->data = data;
    item->radius = radius;
    scene_add_item(scene, item);
    return item;
}

SceneLight *light(int32_t flags, uint8_t r, uint8_t g, uint8_t b, float intensity) {
    SceneLight *l = light_create();
    l->flags = flags;
    l->colour[0] = r;
    l->colour[1] = g;
    l->colour[2] = b;
    l->intensity = intensity;
    return l;
}

TEST(KsnDump, ObjectsAndLights) {
    Scene *scene = scene_create();
    scene->ambient[0] = 16;
    scene->fps = 25.0f;
    KobObject *mesh = kob_new();
    add(scene, ITEM_KOB, mesh, 5.0f);
    // A null item gets a Radius line but no Type line.
    add(scene, ITEM_NULL, nullptr, 1.0f);
    // Objects are listed in the order they were added, lights newest first: this light goes in
    // before the spotlight, yet appears as Light: 1.
    add(scene, ITEM_LIGHT, light(LIGHT_OMNI, 255, 128, 0, 94.5f), 1.0f);
    // LIGHT_FALLOFF turns "Use dist" to yes and LIGHT_EXACT does the same for "Exact"; the omni
    // light has neither flag.
    add(scene, ITEM_LIGHT, light(LIGHT_SPOT | LIGHT_EXACT | LIGHT_FALLOFF, 1, 2, 3, 63.0f), 1.0f);

    EXPECT_EQ(dump_of(scene), HEADER +
                                  "Ambient.: 16,0,0\n"
                                  "Maxlight: 128,128,128\n"
                                  "Zclip...: 0.000000,1000.000000\n"
                                  "Fps.....: 25.000000\n"
                                  "Global object table found!\n"
                                  "Object: 0\n"
                                  "    Type....: KOB\n"
                                  "   Radius..:  5.000\n"
                                  "-\376- Dumping KOB, version 125 -\376-\n"
                                  "  Name....: \n"
                                  "  Vertexes:0\n"
                                  "  Surfaces:0\n"
                                  "  Material:0\n"
                                  "  Textures:0\n"
                                  "Object: 1\n"
                                  "   Radius..:  1.000\n" +
                                  SEPARATOR +
                                  "Global lighttable found!\n"
                                  "Light: 0\n"
                                  "    Type....: Spotlight\n"
                                  "    Color...: 1,2,3\n"
                                  "    Intens..: 63.000\n"
                                  "    Use dist: yes\n"
                                  "    Exact...: yes\n"
                                  "Light: 1\n"
                                  "    Type....: Omnilight\n"
                                  "    Color...: 255,128,0\n"
                                  "    Intens..: 94.500\n"
                                  "    Use dist: no\n"
                                  "    Exact...: no\n" +
                                  SEPARATOR);
    scene_free_all(scene);
}

TEST(KsnDump, KobObjectWithoutMeshPrintsNoSummary) {
    Scene *scene = scene_create();
    add(scene, ITEM_KOB, nullptr, 1.0f);
    const std::string out = dump_of(scene);
    // The Radius line must run straight into the separator, so a KOB summary printed in between
    // would break the match.
    EXPECT_NE(out.find("Object: 0\n    Type....: KOB\n   Radius..:  1.000\n" + SEPARATOR), std::string::npos) << out;
    scene_free_all(scene);
}

TEST(KsnErrorText, EveryCode) {
    const int32_t saved_object = object_error;
    // The text for code 4 quotes the text of object_error, so that global needs a known value
    // first: 1 gives "Unable to open file", to which the KSN text adds a period.
    object_error = 1;
    struct Case {
        int32_t code;
        const char *text;
    };
    // Code 3 is absent because its text depends on the parse that failed; the parser tests check
    // it.
    const Case cases[] = {
        {0, "[KSN] No error"},
        {1, "[KSN] Unable to open file"},
        {2, "[KSN] Unable to allocate memory"},
        {4, "[KSN] - [OBJECT] Unable to open file."},
        {5, "[KSN] Unknown error!"},
        {-1, "[KSN] Unknown error!"},
    };
    for (const Case &c : cases) {
        ksn_error = c.code;
        EXPECT_STREQ(ksn_error_text(), c.text) << c.code;
    }
    object_error = 7;
    EXPECT_STREQ(object_error_text(), "[OBJECT] Unknown error!");
    object_error = 2;
    EXPECT_STREQ(object_error_text(), "[OBJECT] Unable to allocate memory");
    // Both codes are process-wide, so leaving them set would leak into tests that run later.
    object_error = saved_object;
    ksn_error = 0;
}

}  // namespace
