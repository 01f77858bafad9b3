// Scenes of versions 2 to 5: items by id, lights, motions as envelopes or key
// lists, the unknown words' summary, and damaged scenes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/memory.h"
#include "lws.h"
#include "object/kob_object.h"
#include "support/lwo2_writer.h"
#include "support/lwob_writer.h"
#include "support/test_support.h"

namespace {

using ScenePtr = Owned<Scene, scene_free_all>;

struct Parsed {
    ScenePtr scene;
    std::string out;
};

Parsed parse(const std::string &text) {
    Parsed p;
    p.out = capture_stdout([&] { p.scene.reset(lws_parse_text(text.c_str(), LWS_STRICT)); });
    return p;
}

// Two layers: layer 0 a triangle, layer 1 a line.
void write_layers(const std::string &path) {
    write_file(path, Lwo2Writer()
                         .tags({"S"})
                         .layer(0)
                         .points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})
                         .polygons({{0, 1, 2}})
                         .ptag({{0, 0}})
                         .layer(1)
                         .points({{5, 5, 5}, {6, 6, 6}})
                         .polygons({{0, 1}})
                         .ptag({{0, 0}})
                         .bytes());
}

std::string still(double v) { return "{ Envelope\n  1\n  Key " + std::to_string(v) + " 0 0 0 0 0 0 0 0\n  Behaviors 1 1\n}\n"; }

std::string motion(const char *keyword, const std::string &first_channel, int channels = 9) {
    std::string m = std::string(keyword) + "\nNumChannels " + std::to_string(channels) + "\nChannel 0\n" + first_channel;
    for (int c = 1; c < channels; ++c) m += "Channel " + std::to_string(c) + "\n" + still(c >= 6 ? 1.0 : 0.0);
    return m;
}

SceneItem *nth(SceneItem *item, int n) {
    for (; item != nullptr && n > 0; --n) item = item->next;
    return item;
}

const char *const kVersion3 =
    "LWSC\n3\n\nFirstFrame 0\nLastFrame 30\nPreviewFirstFrame 0\nFramesPerSecond 25\n\n"
    "LoadObjectLayer 2 10000000 layers.lwo\nShowObject 6 3\n"
    "ParentItem 10000002\n"
    "LoadObject layers.lwo\n"
    "AddNullObject 10000002 Pivot\nPivotPosition 1 2 3\n"
    "Plugin ItemMotionHandler 1 Wiggle\n  Amount 3\nEndPlugin\n"
    "AmbientColor 1 0.5 0\nAmbientIntensity 0.5\n"
    "AddLight 20000000\nLightName Lamp\nLightColor 1 0.5 0.25\n"
    "LightIntensity (envelope)\n{ Envelope\n  2\n  Key 0.5 0 0 0 0 0 0 0 0\n  Key 1.5 1 3 0 0 0 0 0 0\n"
    "  Behaviors 1 1\n}\nLightType 2\nLightConeAngle 30\n"
    "AddLight 20000001\nLightIntensity 0.75\nLightColor 0.1 0.2 0.3\nLightType 1\n"
    "AddCamera 30000000\nCameraName Camera\nTargetItem 10000001\nZoomFactor 3.2\n{ Mystery\n  Inside 1\n}\n";

TEST(LwsVersioned, ItemsLightsAndIds) {
    TempDir dir(true);
    write_layers("layers.lwo");
    Parsed p = parse(kVersion3);
    ASSERT_TRUE(p.scene) << p.out;
    EXPECT_EQ(p.out.find("Version: 3\n"), 0u);
    // PreviewFirstFrame, the plug-in block, LightConeAngle, and ZoomFactor with
    // the block on the line after it.
    EXPECT_NE(p.out.find("[?] Skipped 4 unknown words (first: 'PreviewFirstFrame')\n"), std::string::npos) << p.out;
    EXPECT_EQ(p.scene->fps, 25.0f);

    SceneItem *layer2 = nth(p.scene->objects, 0), *all = nth(p.scene->objects, 1), *null = nth(p.scene->objects, 2);
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(nth(p.scene->objects, 3), nullptr);
    const auto *mesh = static_cast<const KobObject *>(layer2->data);
    ASSERT_EQ(mesh->numvertex, 2);  // LoadObjectLayer 2: the file's second layer
    EXPECT_EQ(mesh->orgvertex[0].x, 5.0f);
    EXPECT_EQ(static_cast<const KobObject *>(all->data)->numvertex, 5);
    EXPECT_EQ(layer2->parent_index, 3);  // 10000002: the third object, 1-based
    EXPECT_EQ(all->parent_index, -1);
    EXPECT_EQ(null->type, ITEM_NULL);

    // Lights come newest first; colours are 0..1 from version 3 on.
    const auto *second = static_cast<const SceneLight *>(nth(p.scene->lights, 0)->data);
    const auto *first = static_cast<const SceneLight *>(nth(p.scene->lights, 1)->data);
    EXPECT_EQ(first->colour[0], 255);
    EXPECT_EQ(first->colour[1], 128);
    EXPECT_EQ(first->colour[2], 64);
    EXPECT_EQ(first->flags, LIGHT_SPOT);
    EXPECT_FLOAT_EQ(first->intensity, 0.5f);  // the envelope at the first frame
    EXPECT_FLOAT_EQ(second->intensity, 0.75f);
    EXPECT_EQ(second->flags, LIGHT_OMNI);
    EXPECT_EQ(second->colour[2], 77);
    // Ambient: bytes 255, 128, 0 divided by 4 and scaled by the intensity.
    EXPECT_EQ(p.scene->ambient[0], 31);
    EXPECT_EQ(p.scene->ambient[1], 16);
    EXPECT_EQ(p.scene->ambient[2], 0);
    ASSERT_NE(p.scene->camera, nullptr);
    EXPECT_EQ(p.scene->camera->target_index, 2);
}

// A motion in radians (version 3); key times are seconds. (Version 2 once
// stood here with envelope Key lines in degrees; its motions are key lists,
// checked against a version 3 twin in Version2ReadsAsItsVersion3Twin.)
TEST(LwsVersioned, MotionsPerVersion) {
    const std::string heading3 =
        "{ Envelope\n  2\n  Key 0 0 0 0 0 0 0 0 0\n  Key 3.14159265 1 3 0 0 0 0 0 0\n  Behaviors 1 1\n}\n";
    for (const auto &[version, heading] : {std::pair{3, heading3}}) {
        std::string m = "ObjectMotion\nNumChannels 9\n";
        for (int c = 0; c < 9; ++c) {
            m += "Channel " + std::to_string(c) + "\n";
            if (c == 3)
                m += heading;
            else if (version == 3)
                m += still(c == 1 ? 2.0 : c >= 6 ? 1.0 : 0.0);
            else
                m += "  1\n  Key " + std::string(c == 1 ? "2" : c >= 6 ? "1" : "0") + " 0 0 0 0 0 0 0 0\n";
        }
        Parsed p = parse("LWSC\n" + std::to_string(version) + "\nFirstFrame 0\nLastFrame 20\nFramesPerSecond 10\n" +
                         "AddNullObject Spinner\n" + m + "ShadowOptions 7\n");
        ASSERT_TRUE(p.scene) << version;
        Track *track = p.scene->objects->track;
        ASSERT_NE(track, nullptr) << version;
        // A straight line to frame 10, constant after: the corner at frame 10
        // costs keys around it, the rest none.
        EXPECT_LE(track->key_count, 7) << version;
        for (float f : {0.0f, 5.0f, 10.0f, 20.0f}) {
            track_evaluate(track, f);
            EXPECT_NEAR(track->current[1], -2.0f, 1e-4f) << version;
            EXPECT_NEAR(track->current[4], f >= 10 ? 8192.0f : 819.2f * f, 0.5f) << version << " frame " << f;
            EXPECT_NEAR(track->current[3], 0.0f, 0.5f);
            EXPECT_NEAR(track->current[6], 1.0f, 1e-4f);
        }
    }
    // Version 2 colours are bytes.
    Parsed p = parse("LWSC\n2\nAddLight\nLightColor 255 128 0\n");
    ASSERT_TRUE(p.scene);
    EXPECT_EQ(static_cast<const SceneLight *>(p.scene->lights->data)->colour[1], 128);
}

// A version 2 scene as LightWave writes it (channel count, key lists in
// degrees, Pre/PostBehavior over two lines, light colours in bytes) and its
// version 3 twin (envelopes of TCB keys in radians) give the same tracks.
TEST(LwsVersioned, Version2ReadsAsItsVersion3Twin) {
    const std::string regress = std::string(KESTRIN_TEST_DATA) + "/regress/lws/";
    Parsed v2 = parse(read_text(regress + "valid-v2-key-lists.lws"));
    Parsed v3 = parse(read_text(regress + "valid-v2-twin-in-v3.lws"));
    ASSERT_TRUE(v2.scene) << v2.out;
    ASSERT_TRUE(v3.scene) << v3.out;
    // The one key of shape 0 reads as TCB and is counted.
    EXPECT_NE(v2.out.find("[?] Skipped 1 unknown words (first: 'key shape 0')\n"), std::string::npos) << v2.out;
    Track *a = v2.scene->objects->track, *b = v3.scene->objects->track;
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    bool moves = false;
    for (int f = 1; f <= 60; ++f) {
        float got[TRACK_MAX_CHANNELS], want[TRACK_MAX_CHANNELS];
        track_evaluate_from(a, nullptr, static_cast<float>(f), got);
        track_evaluate_from(b, nullptr, static_cast<float>(f), want);
        for (int c = 0; c < 9; ++c) {
            // Both within the tolerance of the same curve: twice it apart at most.
            EXPECT_NEAR(got[c], want[c], c >= 3 && c <= 5 ? 1.0 : 2e-4 * std::max(1.0f, std::fabs(want[c])))
                << "frame " << f << ", channel " << c;
            moves = moves || got[c] != a->first_key->values[c];
        }
    }
    EXPECT_TRUE(moves);
    // Channel 0 oscillates after its last key (1.5 s): frame 50 mirrors frame 40.
    float at40[TRACK_MAX_CHANNELS], at50[TRACK_MAX_CHANNELS];
    track_evaluate_from(a, nullptr, 40.0f, at40);
    track_evaluate_from(a, nullptr, 50.0f, at50);
    EXPECT_NEAR(at40[0], at50[0], 2e-4);
    const auto *lamp2 = static_cast<const SceneLight *>(v2.scene->lights->data);
    const auto *lamp3 = static_cast<const SceneLight *>(v3.scene->lights->data);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(lamp2->colour[c], lamp3->colour[c]) << c;
    EXPECT_EQ(lamp2->colour[1], 128);
}

// A key of a span shape not known reads as a linear span, and is counted.
TEST(LwsVersioned, UnknownSpanShapeReadsAsLinear) {
    Parsed p = parse("LWSC\n3\nFirstFrame 0\nLastFrame 10\nFramesPerSecond 10\nAddNullObject 10000000 N\n" +
                     motion("ObjectMotion", "{ Envelope\n  2\n  Key 0 0 0 0 0 0 0 0 0\n  Key 10 1 9 0 0 0 0 0 0\n"
                                            "  Behaviors 1 1\n}\n"));
    ASSERT_TRUE(p.scene);
    EXPECT_NE(p.out.find("[?] Skipped 1 unknown words (first: 'key shape 9')\n"), std::string::npos) << p.out;
    for (float f : {2.0f, 5.0f, 9.0f}) {
        float got[TRACK_MAX_CHANNELS];
        track_evaluate_from(p.scene->objects->track, nullptr, f, got);
        EXPECT_NEAR(got[0], f, 1e-4f) << f;
    }
}

TEST(LwsVersioned, ObjectThatCannotBeRead) {
    TempDir dir(true);
    const int32_t blocks = memory_blocks();
    Parsed p = parse("LWSC\n4\nAddNullObject 10000000 N\nLoadObjectLayer 1 10000001 missing.lwo\n");
    EXPECT_FALSE(p.scene);
    EXPECT_STREQ(lws_error_text(), "[LWS] Unable to open file");
    // The failure is the caller's to print, once.
    EXPECT_EQ(p.out.find("Unable to open file"), std::string::npos);
    EXPECT_EQ(memory_blocks(), blocks);
}

// A version 3 scene cut at every length reads to a scene without leaving a
// block behind, whatever the cut leaves of its envelopes and items.
TEST(LwsVersioned, CutScenesEndCleanly) {
    TempDir dir(true);
    write_layers("layers.lwo");
    const std::string text = std::string(kVersion3) + "AddNullObject 10000003 Mover\n" +
                             motion("ObjectMotion",
                                    "{ Envelope\n  3\n  Key 0 0 0 0 0 0 0 0 0\n  Key 1 0.5 5 0 0 0.2 1 0 0\n"
                                    "  Key -1 1 1 0 0 0 2 -2 0\n  Behaviors 4 3\n}\n");
    const int32_t blocks = memory_blocks();
    const std::size_t last_block = text.rfind("{ Envelope");
    for (std::size_t n = std::string("LWSC\n3").size(); n <= text.size(); ++n) {
        Parsed p = parse(text.substr(0, n));
        // Cut inside the last envelope, the scene says so.
        if (n > last_block + 1 && n + 2 < text.size()) {
            EXPECT_NE(p.out.find("[&] Scene ends inside the block opened on line"), std::string::npos) << n;
        }
        p.scene.reset();
        ASSERT_EQ(memory_blocks(), blocks) << n;
    }
}

}  // namespace
