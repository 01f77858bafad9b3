#include "lws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/memory.h"
#include "object/kob_object.h"
#include "scene/ksn_write.h"
#include "support/lwob_writer.h"
#include "support/test_support.h"

namespace {

using ScenePtr = Owned<Scene, scene_free_all>;

// A LightWave object of one triangle: points (0,0,0), (1,2,0), (0,1,3).
void write_triangle(const std::string &path) {
    LwobWriter().points({{0, 0, 0}, {1, 2, 0}, {0, 1, 3}}).surface_names({"Default"}).polygons({{{0, 1, 2}, 1, {}}}).save(
        path);
}

struct Loaded {
    ScenePtr scene;
    std::string out;
};

// Writes the scene text to scene.lws in the current folder and reads it.
Loaded load(const std::string &text) {
    write_text("scene.lws", text);
    Loaded r;
    r.out = capture_stdout([&] { r.scene.reset(lws_load("scene.lws")); });
    return r;
}

SceneItem *nth(SceneItem *item, int n) {
    for (; item != nullptr && n > 0; --n) item = item->next;
    return item;
}

TEST(LwsLoad, HeaderValuesAndVersions) {
    TempDir dir(true);
    Loaded r = load("LWSC\n1\nFirstFrame 1\nLastFrame 60\nFrameStep 1\nFramesPerSecond 25,5\n"
                    "AmbientColor 255 128 0\nAmbIntensity 0.5\n");
    ASSERT_TRUE(r.scene);
    EXPECT_EQ(r.out, "Version: 1\n");
    EXPECT_EQ(r.scene->ambient[0], 31);
    EXPECT_EQ(r.scene->ambient[1], 16);
    EXPECT_EQ(r.scene->ambient[2], 0);
    EXPECT_EQ(r.scene->fps, 25.5f);
    EXPECT_EQ(r.scene->objects, nullptr);
    EXPECT_EQ(r.scene->camera, nullptr);

    r = load("lwsc 0 AmbientColor 40 1020 -4 AmbIntensity 0.7");
    ASSERT_TRUE(r.scene);
    EXPECT_EQ(r.out, "Version: 0\n");
    EXPECT_EQ(r.scene->ambient[0], 7);    // 10 x 0.7
    EXPECT_EQ(r.scene->ambient[1], 178);  // 255 x 0.7
    EXPECT_EQ(r.scene->ambient[2], 178);  // -1 kept as the byte 255

    r.scene.reset();
    const int32_t blocks = memory_blocks();
    // Versions 2 to 5 have a reader of their own; above them nothing is read.
    r = load("LWSC\n6\nFramesPerSecond 25\n");
    EXPECT_FALSE(r.scene);
    EXPECT_EQ(r.out, "");
    EXPECT_STREQ(lws_error_text(), "[LWS] Wrong version number: 6");
    EXPECT_EQ(memory_blocks(), blocks);

    EXPECT_EQ(lws_load("no-such-scene.lws"), nullptr);
    EXPECT_STREQ(lws_error_text(), "[LWS] Unable to open file");
}

TEST(LwsLoad, MotionKeysInEngineUnits) {
    TempDir dir(true);
    write_triangle("tri.lwo");
    Loaded r = load("LWSC\n1\nLoadObject tri.lwo\nObjectMotion (unnamed)\n  9\n  2\n"
                    "  0 10 0 90 45 180 1 1 1\n  0 0 0 0 0\n"
                    "  2 0 6 -90 0 0 2 2 2\n  30 1 0.5 -0.5 0.25\n"
                    "EndBehavior 1\nShadowOptions 7\n");
    ASSERT_TRUE(r.scene);
    const Track *track = r.scene->objects->track;
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->channels, 9);
    ASSERT_EQ(track->key_count, 2);
    // y changes sign; heading goes to channel 4 and pitch to channel 3, in
    // 16384 units per turn.
    const float first[9] = {0, -10, 0, 2048, 4096, 8192, 1, 1, 1};
    const float second[9] = {2, 0, 6, 0, -4096, 0, 2, 2, 2};
    const TrackKey *k0 = track->first_key;
    const TrackKey *k1 = k0->next;
    EXPECT_EQ(k0->time, 0.0f);
    EXPECT_EQ(k1->time, 30.0f);
    for (int c = 0; c < 9; ++c) {
        EXPECT_EQ(k0->values[c], first[c]) << c;
        EXPECT_EQ(k1->values[c], second[c]) << c;
    }
    EXPECT_TRUE(std::signbit(k1->values[1]));  // y is negated as it stands: a y of 0 becomes -0
    EXPECT_EQ(k1->tension, 0.5f);
    EXPECT_EQ(k1->continuity, -0.5f);
    EXPECT_EQ(k1->bias, 0.25f);
    EXPECT_EQ(r.out.substr(r.out.find("  \376 Objectmotion")),
              "  \376 Objectmotion (channels,keys): 9,2\n  \376 Loop behavior\n"
              "  \376 Shadow options..  ending object..\n");
}

TEST(LwsLoad, LightsNewestFirst) {
    TempDir dir(true);
    Loaded r = load(
        "LWSC\n1\n"
        "AddLight\nLightName Key\nShowLight 1 7\nLightMotion (unnamed)\n 9\n 1\n 0 100 0 0 0 0 1 1 1\n 0 0 0 0 0\n"
        "EndBehavior 1\nLightColor 255 240 200\nLgtIntensity 0.8\nLightType 1\nLightFalloff 1.0\nShadowCasting 1\n"
        "AddLight\nLightName Fill\nAddLight\nLightColor 300 0 -1\nLgtIntensity 0,5\nLightFalloff 0.25\n"
        "LightRange 10\nTargetObject 1\nShadowType 0\n");
    ASSERT_TRUE(r.scene);
    EXPECT_EQ(r.out,
              "Version: 1\n"
              "\376 Reading Light\n"
              "dolight: LightName\n  \376 Light name: Key\n"
              "dolight: ShowLight\n  \376 Refresh & Color value: 1,7\n"
              "dolight: LightMotion\n  \376 Objectmotion (channels,keys): 9,1\n"
              "dolight: EndBehavior\n  \376 Endbehavior: 1\n"
              "dolight: LightColor\n  \376 Lightcolor: (255,240,200)\n"
              "dolight: LgtIntensity\n  \376 Lightintens..\n"
              "dolight: LightType\n  \376 Lighttype...\n"
              "dolight: LightFalloff\n  \376 Falloff...\n"
              "dolight: ShadowCasting\n  \376 Shadowcasting: 1\n"
              "\376 Reading Light\n"
              "dolight: LightName\n  \376 Light name: Fill\n"
              "dolight: AddLight\n  \376 Adding light to scene\n"
              "dolight: LightColor\n  \376 Lightcolor: (44,0,255)\n"
              "dolight: LgtIntensity\n  \376 Lightintens..\n"
              "dolight: LightFalloff\n  \376 Falloff...\n"
              "dolight: LightRange\n"
              "dolight: TargetObject\n"
              "dolight: ShadowType\n  \376 Shadowtype\n");

    // The light read last comes first; ShadowType ends a light as ShadowCasting does.
    const SceneItem *fill = r.scene->lights;
    const SceneItem *key = nth(r.scene->lights, 1);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(nth(r.scene->lights, 2), nullptr);
    EXPECT_EQ(r.scene->objects, nullptr);
    const auto *fill_light = static_cast<const SceneLight *>(fill->data);
    const auto *key_light = static_cast<const SceneLight *>(key->data);
    EXPECT_EQ(fill->type, ITEM_LIGHT);
    EXPECT_EQ(fill_light->flags, LIGHT_FALLOFF);
    EXPECT_EQ(fill_light->falloff, 0.75f);
    EXPECT_EQ(fill_light->intensity, 0.5f);
    EXPECT_EQ(fill->track, nullptr);
    EXPECT_EQ(key_light->flags, 0);  // falloff 1.0 means none; the light type is not kept
    EXPECT_EQ(key_light->colour[2], 200);
    EXPECT_EQ(key_light->intensity, 0.8f);
    ASSERT_NE(key->track, nullptr);
    EXPECT_EQ(key->track->first_key->values[1], -100.0f);
}

TEST(LwsLoad, ObjectsInFileOrder) {
    TempDir dir(true);
    write_triangle("a.lwo");
    write_triangle("b.lwo");
    Loaded r = load("LWSC\n1\n"
                    "LoadObject a.lwo\nShowObject 6 7\nPivotPoint 1 2 3\nShadowOptions 7\n"
                    "AddNullObject Pivot\nParentObject 1\nLockedChannels 0\nShadowOptions 7\n"
                    "LoadObject b.lwo\nParentObject 2\nHLimits 0 0\nPLimits -1 1\nBLimits 0 0\nGoalObject 0\n"
                    "IKAnchor 0\nDisplacementMap ClipMap DistantDissolve MetaMorph 0.5\nEndBehavior 1\n"
                    "ShadowOptions 7\n"
                    "PreviewFirstFrame 1\nLoadObject missing.lwo\nShadowOptions 7\n");
    // The unknown top-level word ends the read: the scene so far is the result.
    ASSERT_TRUE(r.scene);
    const SceneItem *a = r.scene->objects;
    const SceneItem *null = nth(r.scene->objects, 1);
    const SceneItem *b = nth(r.scene->objects, 2);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(nth(r.scene->objects, 3), nullptr);
    EXPECT_EQ(a->type, ITEM_KOB);
    EXPECT_EQ(null->type, ITEM_NULL);
    EXPECT_EQ(b->type, ITEM_KOB);
    EXPECT_EQ(a->parent_index, -1);
    EXPECT_EQ(null->parent_index, 1);
    EXPECT_EQ(b->parent_index, 2);
    EXPECT_EQ(null->data, nullptr);

    // The pivot point moves the mesh; the point (1, 2, 0) was read as (1, -2, 0).
    const auto *mesh_a = static_cast<const KobObject *>(a->data);
    const auto *mesh_b = static_cast<const KobObject *>(b->data);
    ASSERT_EQ(mesh_a->numvertex, 3);
    EXPECT_EQ(mesh_a->orgvertex[1].x, 2.0f);
    EXPECT_EQ(mesh_a->orgvertex[1].y, 0.0f);
    EXPECT_EQ(mesh_a->orgvertex[1].z, 3.0f);
    EXPECT_EQ(mesh_b->orgvertex[1].y, -2.0f);
    EXPECT_NE(r.out.find("\376 Reading object information\n  \376 Reading Nullobject\n  \376 Parent object: 1\n"
                         "  \376 Shadow options..  ending object..\n"),
              std::string::npos);
    EXPECT_EQ(r.out.find("missing.lwo"), std::string::npos);
}

TEST(LwsLoad, UnknownWordsInSections) {
    TempDir dir(true);
    write_triangle("a.lwo");
    struct Case {
        const char *text;
        bool loads;
        const char *message;  // the error text of a failed read, else the last line printed
    };
    // A failed read prints no failure line of its own: the program reports
    // the error text once.
    const Case cases[] = {
        {"LWSC 1 LoadObject a.lwo ShowObject 6 7 Bogus 1 ShadowOptions 7", false,
         "[LWS] [LWS] Unsupported or unknown chunk"},
        {"LWSC 1 AddLight LightName L LightConeAngle 30 ShadowCasting 1", false,
         "[LWS] [LIGHT] Unsupported or unknown chunk"},
        // A null object that fails is left out and the reading goes on after the word.
        {"LWSC 1 AddNullObject N Bogus LoadObject a.lwo ShadowOptions 7", true,
         "  \376 Shadow options..  ending object..\n"},
    };
    for (const Case &c : cases) {
        const int32_t blocks = memory_blocks();
        {
            Loaded r = load(c.text);
            EXPECT_EQ(static_cast<bool>(r.scene), c.loads) << c.text;
            if (c.loads) {
                const std::string tail = r.out.substr(r.out.size() - std::min(r.out.size(), std::strlen(c.message)));
                EXPECT_EQ(tail, c.message) << c.text;
            } else {
                EXPECT_STREQ(lws_error_text(), c.message) << c.text;
                EXPECT_EQ(r.out.find("Unsupported"), std::string::npos) << c.text;
            }
            if (c.loads) {
                EXPECT_NE(r.out.find("[LWS] [LWS] Unsupported or unknown chunk\n\376 Reading object information\n"),
                          std::string::npos);
                ASSERT_NE(r.scene->objects, nullptr);
                EXPECT_EQ(r.scene->objects->type, ITEM_KOB);
                EXPECT_EQ(r.scene->objects->next, nullptr);
            }
        }
        EXPECT_EQ(memory_blocks(), blocks) << c.text;  // a failed read leaves nothing behind
    }
}

TEST(LwsLoad, MotionChannelCountsBeyondATrack) {
    TempDir dir(true);
    write_triangle("a.lwo");
    std::string forty = "0 10 0 90 0 0 1 1 1";
    for (int v = 9; v < 40; ++v) forty += " " + std::to_string(v);
    struct Case {
        std::string motion;
        int channels;  // of the track kept; 0: none
    };
    const Case cases[] = {
        {"40 1 " + forty + " 0 0 0 0 0", 32},  // the first 32 values are kept
        {"0 2 5 0 0 0 0 10 0 0 0 0", 0},
        {"-3 1 5 0 0 0 0", 0},
    };
    for (const Case &c : cases) {
        // Every number of the motion is read, so the keywords after it are found.
        Loaded r = load("LWSC 1 LoadObject a.lwo ObjectMotion ( unnamed ) " + c.motion +
                        " ParentObject 3 ShadowOptions 7");
        ASSERT_TRUE(r.scene) << c.motion;
        const SceneItem *item = r.scene->objects;
        EXPECT_EQ(item->parent_index, 3) << c.motion;
        if (c.channels == 0) {
            EXPECT_EQ(item->track, nullptr) << c.motion;
            continue;
        }
        ASSERT_NE(item->track, nullptr);
        EXPECT_EQ(item->track->channels, c.channels);
        EXPECT_EQ(item->track->key_count, 1);
        EXPECT_EQ(item->track->first_key->values[1], -10.0f);
        EXPECT_EQ(item->track->first_key->values[4], 4096.0f);
        EXPECT_EQ(item->track->first_key->values[31], 31.0f);
    }
}

TEST(LwsLoad, WordsLongerThanAToken) {
    TempDir dir(true);
    // A path of 258 characters: its first 255 name a real object, which must
    // not be taken for it.
    const std::string cut(255, 'a');
    write_triangle(cut);
    Loaded r = load("LWSC 1 LoadObject " + cut + "bcd ShadowOptions 7");
    EXPECT_FALSE(r.scene);
    EXPECT_STREQ(lws_error_text(), "[LWS] Unable to open file");

    // A long null object name is one word; what follows it reads as usual.
    r = load("LWSC 1 AddNullObject " + std::string(300, 'n') + " ParentObject 4 ShadowOptions 7");
    ASSERT_TRUE(r.scene);
    ASSERT_NE(r.scene->objects, nullptr);
    EXPECT_EQ(r.scene->objects->parent_index, 4);
}

TEST(LwsLoad, Camera) {
    TempDir dir(true);
    Loaded r = load("LWSC 1 ShowCamera 1 7 CameraMotion (unnamed) 9 1 0 2 -10 0 0 0 1 1 1 0 0 0 0 0 "
                    "LockedChannels 0 EndBehavior 1 TargetObject 2 FramesPerSecond 12");
    ASSERT_TRUE(r.scene);
    EXPECT_EQ(r.out, "Version: 1\n\376 Reading camera\n  \376 Objectmotion (channels,keys): 9,1\n"
                     "  + Locked channels\n  + Target: 2\n");
    const SceneCamera *camera = r.scene->camera;
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->target_index, 2);
    ASSERT_NE(camera->track, nullptr);
    EXPECT_EQ(camera->track->first_key->values[1], -2.0f);
    EXPECT_EQ(camera->track->first_key->values[2], -10.0f);
    EXPECT_EQ(r.scene->fps, 12.0f);  // the top level goes on after TargetObject

    // Any other word ends the camera section and is consumed with it.
    r = load("LWSC 1 ShowCamera 1 7 FramesPerSecond 12");
    ASSERT_TRUE(r.scene);
    EXPECT_NE(r.scene->camera, nullptr);
    EXPECT_EQ(r.scene->fps, 40.0f);

    // Only unnamed motions are read; the numbers of another are words that end the section.
    r = load("LWSC 1 ShowCamera 1 7 CameraMotion (Swing) 9 1 0 0 0 0 0 0 1 1 1 0 0 0 0 0");
    ASSERT_TRUE(r.scene);
    EXPECT_EQ(r.scene->camera->track, nullptr);
    EXPECT_STREQ(lws_error_text(), "[LWS] Expected: 'unnamed' but found 'Swing'");
}

// The lenient reading of a scene and what the KSN writer makes of it, in the
// current folder: the KSN text, the KOB files and the progress lines.
struct Converted {
    bool read = false;
    std::string out;
    std::string ksn;
    std::vector<Bytes> kobs;
};

Converted convert(const std::string &text, int mode) {
    Converted c;
    const int32_t blocks = memory_blocks();
    c.out = capture_stdout([&] {
        Scene *scene = lws_parse_text(text.c_str(), mode);
        c.read = scene != nullptr;
        if (scene != nullptr) {
            EXPECT_EQ(scene_save(scene, "scene.ksn", 0), 1);
            scene_free_all(scene);
        }
    });
    EXPECT_EQ(memory_blocks(), blocks) << text;
    c.ksn = read_text("scene.ksn");
    std::remove("scene.ksn");
    for (int n = 0; n < 4; ++n) {
        const std::string name = "obj" + std::to_string(n) + ".kob";
        c.kobs.push_back(read_file(name));
        std::remove(name.c_str());
    }
    return c;
}

// A scene text with the parts only one reading sees: [[...]] is there for the
// lenient reader alone, <<...>> for the strict reader alone.
std::string edition(const std::string &text, bool lenient) {
    std::string result;
    for (size_t i = 0; i < text.size();) {
        const bool lenient_part = text.compare(i, 2, "[[") == 0;
        if (lenient_part || text.compare(i, 2, "<<") == 0) {
            const size_t end = text.find(lenient_part ? "]]" : ">>", i);
            if (lenient_part == lenient) result += text.substr(i + 2, end - i - 2);
            i = end + 2;
        } else {
            result += text[i++];
        }
    }
    return result;
}

std::string skipped_lines(const std::string &out) {
    std::string lines;
    for (size_t at = out.find("[?] "); at != std::string::npos; at = out.find("[?] ", at + 1))
        lines += out.substr(at, out.find('\n', at) - at + 1);
    return lines;
}

std::string without_skipped_lines(std::string out) {
    for (size_t at = out.find("[?] "); at != std::string::npos; at = out.find("[?] ", at))
        out.erase(at, out.find('\n', at) - at + 1);
    return out;
}

const char *const kObject =
    "LoadObject a.lwo\nShowObject 6 7\nObjectMotion (unnamed)\n  9\n  1\n  1 2 3 90 0 0 1 1 1\n  0 0 0 0 0\n";
const char *const kLight =
    "AddLight\nLightName Light\nShowLight 1 7\nLightColor 255 240 200\nLgtIntensity 0.8\nLightType 0\n";
const char *const kCamera = "CameraMotion (unnamed)\n  9\n  1\n  0 2 -10 0 10 0 1 1 1\n  0 0 0 0 0\nEndBehavior 1\n";

// For each scene the lenient reader writes what the strict reader writes for
// the scene without the words it does not know, and prints the same progress
// but for one line per skipped word.
TEST(LwsLenient, ReadsWhatTheStrictReaderReadsWithoutTheUnknownWords) {
    TempDir dir(true);
    write_triangle("a.lwo");
    write_triangle("b.lwo");
    const std::string object = kObject, light = kLight, camera = kCamera;
    struct Case {
        std::string text;
        std::string skipped;
        bool same_progress = true;
    };
    const Case cases[] = {
        {"LWSC\n1\n" + object + "[[UnseenByRays\n]]EndBehavior 1\n[[ObjDissolve 0.5\n]][[ObjColor 255 128 0\n]]"
                                "ShadowOptions 7\n",
         "[?] Skipped 'UnseenByRays' (0 values)\n[?] Skipped 'ObjDissolve' (1 values)\n"
         "[?] Skipped 'ObjColor' (3 values)\n"},
        {"LWSC\n1\n" + light + "[[LensFlare 0\n]][[FlareOff\n]][[FlareColor 255 255 255\n]]ShadowCasting 1\n",
         "[?] Skipped 'LensFlare' (1 values)\n[?] Skipped 'FlareOff' (0 values)\n"
         "[?] Skipped 'FlareColor' (3 values)\n"},
        {"LWSC\n1\nFirstFrame 1\n[[PreviewFirstFrame 1\n]][[SolidBackdrop\n]][[ZenithColor 0 40 80\n]]" + object +
             "ShadowOptions 7\n" + light + "ShadowCasting 1\n[[SkyColor 120,5 180 240\n]]FramesPerSecond 25\n",
         "[?] Skipped 'PreviewFirstFrame' (1 values)\n[?] Skipped 'SolidBackdrop' (0 values)\n"
         "[?] Skipped 'ZenithColor' (3 values)\n[?] Skipped 'SkyColor' (3 values)\n"},
        // A camera that starts with its motion, followed by render settings.
        {"LWSC\n1\n" + object + "ShadowOptions 7\n<<ShowCamera 1 7\n>>" + camera +
             "TargetObject 1\n[[ZoomFactor 3.2\nRenderMode 2\n]]",
         "[?] Skipped 'ZoomFactor' (1 values)\n[?] Skipped 'RenderMode' (1 values)\n"},
        // Words inside the camera section are skipped as well, up to its end.
        {"LWSC\n1\nShowCamera 1 7\n[[ZoomFactor 3.2\n]]" + camera + "[[Resolution 1\n]]LockedChannels 0\n",
         "[?] Skipped 'ZoomFactor' (1 values)\n[?] Skipped 'Resolution' (1 values)\n"},
        // Values that are not numbers are words of their own, skipped in turn;
        // numbers after them go with them.
        {"LWSC\n1\nLoadObject a.lwo\n[[ObjDissolve (envelope)\n  1\n  2\n  0.5\n  0 0 0 0 0\n  1\n  60 0 0 0 0\n]]"
         "ShadowOptions 7\nAddLight\nLightName Light[[ (2)]]\nLightColor 1 2 3\nShadowCasting 1\n"
         "[[BGImage Images/sky.iff\n]][[EnvImage 2.iff\n]]AddNullObject Pivot\nShadowOptions 7\n",
         "[?] Skipped 'ObjDissolve' (0 values)\n[?] Skipped '(' (0 values)\n[?] Skipped 'envelope' (0 values)\n"
         "[?] Skipped ')' (14 values)\n[?] Skipped '(' (1 values)\n[?] Skipped ')' (0 values)\n"
         "[?] Skipped 'BGImage' (0 values)\n[?] Skipped 'Images/sky.iff' (0 values)\n"
         "[?] Skipped 'EnvImage' (0 values)\n[?] Skipped '2.iff' (0 values)\n"},
        // A section left open ends at the next word the top level reads.
        {"LWSC\n1\nLoadObject a.lwo\nParentObject 2\n<<ShadowOptions 7\n>>AddNullObject Pivot\n<<ShadowOptions 7\n>>"
         "AddLight\nLightColor 9 9 9\n<<ShadowCasting 1\n>>" + object + "<<ShadowOptions 7\nShowCamera 1 7\n>>" + camera,
         "", false},
    };
    for (const Case &c : cases) {
        const std::string lenient_text = edition(c.text, true);
        const Converted lenient = convert(lenient_text, LWS_LENIENT);
        const Converted strict = convert(edition(c.text, false), LWS_STRICT);
        ASSERT_TRUE(strict.read) << edition(c.text, false);
        ASSERT_TRUE(lenient.read) << lenient_text;
        EXPECT_EQ(lenient.ksn, strict.ksn) << lenient_text;
        EXPECT_EQ(lenient.kobs, strict.kobs) << lenient_text;
        EXPECT_EQ(skipped_lines(lenient.out), c.skipped) << lenient_text;
        if (c.same_progress) {
            EXPECT_EQ(without_skipped_lines(lenient.out), strict.out) << lenient_text;
        }
    }
}

TEST(LwsLenient, StillRefusesWhatItCannotRead) {
    TempDir dir(true);
    write_triangle("a.lwo");
    struct Case {
        std::string text;
        const char *error;
    };
    const Case cases[] = {
        {"LWSC 6 LensFlare 0", "[LWS] Wrong version number: 6"},
        {"LWSC 1 PreviewFirstFrame 1 LoadObject missing.lwo ShadowOptions 7", "[LWS] Unable to open file"},
    };
    for (const Case &c : cases) {
        const Converted r = convert(c.text, LWS_LENIENT);
        EXPECT_FALSE(r.read) << c.text;
        EXPECT_STREQ(lws_error_text(), c.error) << c.text;
    }
    // Known words keep their numbers: a value that is not one stops as in the
    // strict mode. Such a stop now returns with the reader's error instead of
    // ending the process, so it is checked in process.
    const Case stops[] = {
        {"LWSC 1 AddLight LgtIntensity (envelope) 1 1 0.5 0 0 0 0 0 ShadowCasting 1",
         "[LWS] Line 1: Malformed float."},
        {"LWSC 1 AmbientColor 1 2 3 LensFlare 0",
         "[LWS] Line 1: Expected 'AmbIntensity', but found 'LensFlare'."},
    };
    for (const Case &c : stops) {
        const Converted r = convert(c.text, LWS_LENIENT);
        EXPECT_FALSE(r.read) << c.text;
        EXPECT_STREQ(lws_error_text(), c.error) << c.text;
        EXPECT_NE(lws_parse_failure(), nullptr) << c.text;
    }
}

// A malformed number, a missing word or an early end returns with the LWS
// error and the line of the token, keeps the tokenizer's reason for lws2ksn's
// "Parse error" line, prints nothing after the failing value and leaves no
// block (convert checks the counter).
TEST(LwsParse, TokenizerFailuresReturnWithTheirLine) {
    TempDir dir(true);
    write_triangle("a.lwo");
    struct Case {
        const char *text;
        int mode;
        const char *error;
        const char *reason;
        const char *last_out;  // the end of what was printed
    };
    const Case cases[] = {
        {"LWS 1", LWS_STRICT, "[LWS] Line 1: Expected 'LWSC', but found 'LWS'.",
         "Expected 'LWSC', but found 'LWS'.", ""},
        {"LWSC\none", LWS_STRICT, "[LWS] Line 2: Malformed integer.", "Malformed integer.", ""},
        {"LWSC\n1\nAddLight\nLightColor 255 x 0\n", LWS_STRICT, "[LWS] Line 4: Malformed integer.",
         "Malformed integer.", "dolight: LightColor\n"},
        {"LWSC\n1\nAddLight\nLightColor 255 x 0\n", LWS_LENIENT, "[LWS] Line 4: Malformed integer.",
         "Malformed integer.", "dolight: LightColor\n"},
        {"LWSC\n1\nLoadObject a.lwo\nObjectMotion (unnamed)\n9\n2\n0 0 0 0 0 0 1 1 1 0 0 0 0 0\n"
         "0 0 0 0 0 0 1 1 1 5 0 0 0 nope\n",
         LWS_STRICT, "[LWS] Line 8: Malformed float.", "Malformed float.", "Objectmotion (channels,keys): 9,2\n"},
        {"LWSC\n1\nLoadObject a.lwo\nObjectMotion (unnamed)\n9\n2000000000\n0 0 0", LWS_STRICT,
         "[LWS] Line 7: Unexpected end of file.", "Unexpected end of file.",
         "Objectmotion (channels,keys): 9,2000000000\n"},
        {"LWSC\n1\nLoadObject", LWS_LENIENT, "[LWS] Line 3: Unexpected end of file.", "Unexpected end of file.",
         "\376 Reading object information\n"},
        {"LWSC\n1\nAddNullObject", LWS_STRICT, "[LWS] Line 3: Unexpected end of file.",
         "Unexpected end of file.", "\376 Reading object information\n"},
        {"LWSC\n1\nShowCamera 1 2\nTargetObject x", LWS_STRICT, "[LWS] Line 4: Malformed integer.",
         "Malformed integer.", "\376 Reading camera\n"},
        {"LWSC\n1\nAmbientColor 1 2 3\n", LWS_STRICT, "[LWS] Line 4: Expected 'AmbIntensity', but found ''.",
         "Expected 'AmbIntensity', but found ''.", "Version: 1\n"},
    };
    for (const Case &c : cases) {
        const Converted r = convert(c.text, c.mode);
        EXPECT_FALSE(r.read) << c.text;
        EXPECT_STREQ(lws_error_text(), c.error) << c.text;
        ASSERT_NE(lws_parse_failure(), nullptr) << c.text;
        EXPECT_STREQ(lws_parse_failure(), c.reason) << c.text;
        const std::string end = c.last_out;
        EXPECT_TRUE(r.out.size() >= end.size() && r.out.compare(r.out.size() - end.size(), end.size(), end) == 0)
            << c.text << "\n" << r.out;
    }
    // Any other outcome leaves no parse failure behind.
    const Converted missing = convert("LWSC 1 LoadObject missing.lwo", LWS_STRICT);
    EXPECT_FALSE(missing.read);
    EXPECT_EQ(lws_parse_failure(), nullptr);
}

// Inputs that once misbehaved, and a few small valid files, in both modes.
TEST(LwsLoad, RegressionFilesEndCleanly) {
    int files = 0;
    capture_stdout([&] {
        for (const int mode : {LWS_STRICT, LWS_LENIENT}) {
            files += replay_regressions("regress/lws", [mode](const std::string &path) {
                Scene *scene = lws_load(path.c_str(), mode);
                scene_free_all(scene);
                return scene != nullptr;
            });
        }
    });
    EXPECT_GT(files, 0);
}

}  // namespace
