// Motions of scenes of versions 2 to 5 as the engine plays them: converted by
// lws2ksn, the written KSN text read back by the engine's parser, and every
// frame of every motion compared with the scene's own curves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../../../bench/bench_lws_scene.h"
#include "core/memory.h"
#include "lws2ksn.h"
#include "lws_versioned.h"
#include "scene/ksn_parse.h"
#include "support/test_support.h"

namespace {

using ScenePtr = Owned<Scene, scene_free_all>;

struct Watched {
    char kind;
    std::size_t index;
    LwsMotion motion;
    LwsFrames frames;
};

void watch(void *context, char kind, std::size_t index, const LwsMotion &motion, const LwsFrames &frames) {
    static_cast<std::vector<Watched> *>(context)->push_back({kind, index, motion, frames});
}

// The read-back track of the kind's index-th item in file order. Lights were
// listed newest first, written so and listed newest first again on reading:
// back in file order.
Track *track_of(const Scene *scene, char kind, std::size_t index) {
    if (kind == 'c') return scene->camera != nullptr ? scene->camera->track : nullptr;
    SceneItem *item = kind == 'o' ? scene->objects : scene->lights;
    for (; item != nullptr && index > 0; --index) item = item->next;
    return item != nullptr ? item->track : nullptr;
}

// The key count of the conversion's closing note for one motion.
int noted_keys(const std::string &out, const Watched &w) {
    const std::string what = w.kind == 'o' ? "object" : w.kind == 'l' ? "light" : "camera";
    const std::string head = "Motion of " + what + " " + std::to_string(w.index) + ": ";
    const std::size_t at = out.find(head);
    if (at == std::string::npos) return -1;
    const std::size_t comma = out.find(", ", at);
    return std::atoi(out.c_str() + comma + 2);
}

// Converts `scene` (in the current directory) with lws2ksn, reads the KSN it
// wrote with the engine's parser, and checks every frame of every motion.
void expect_round_trip(const std::string &scene, const std::string &label) {
    std::vector<Watched> motions;
    lws_set_motion_watch(watch, &motions);
    const std::string out = capture_stdout([&] {
        char name[] = "lws2ksn", ksn[] = "out.ksn";
        std::string in = scene;
        char *argv[] = {name, in.data(), ksn, nullptr};
        EXPECT_EQ(lws2ksn_main(3, argv), 0) << label;
    });
    lws_set_motion_watch(nullptr, nullptr);
    ASSERT_FALSE(motions.empty()) << label << "\n" << out;
    const std::string text = read_text("out.ksn");
    ScenePtr back;
    (void)capture_stdout([&] { back.reset(ksn_parse_text(text.c_str(), ".", "")); });
    ASSERT_TRUE(back) << label;
    for (const Watched &w : motions) {
        Track *track = track_of(back.get(), w.kind, w.index);
        ASSERT_NE(track, nullptr) << label << " " << w.kind << w.index;
        EXPECT_EQ(noted_keys(out, w), track->key_count) << label << " " << w.kind << w.index;
        int misses = 0;
        for (int32_t f = w.frames.first; f <= w.frames.last; ++f) {
            float want[TRACK_MAX_CHANNELS];
            lws_motion_values(w.motion, w.frames, f, want);
            track_evaluate(track, static_cast<float>(f));
            for (int32_t c = 0; c < track->channels; ++c) {
                if (lws_motion_within(track->current[c], want[c], c) || misses++ > 3) continue;
                ADD_FAILURE() << label << " " << w.kind << w.index << " frame " << f << " channel " << c << ": "
                              << track->current[c] << " instead of " << want[c];
            }
        }
    }
}

// A light standing still at x = -2, y = 1 with scale 1, an object on TCB keys
// that start at 0 s, and one whose keys start at 0.5 s with a linear span.
std::string first_frame_scene(int first) {
    auto still = [](double v) { return "{ Envelope\n  1\n  Key " + std::to_string(v) + " 0 0 0 0 0 0 0 0\n  Behaviors 1 1\n}\n"; };
    auto motion = [&](const char *keyword, const std::string &x, const std::string &heading) {
        std::string m = std::string(keyword) + "\nNumChannels 9\n";
        for (int c = 0; c < 9; ++c)
            m += "Channel " + std::to_string(c) + "\n" +
                 (c == 0 ? x : c == 3 ? heading : still(c == 1 ? 1.0 : c >= 6 ? 1.0 : 0.0));
        return m;
    };
    const std::string tcb = "{ Envelope\n  3\n  Key 0 0 0 0 0 0 0 0 0\n  Key 3 1 0 0.2 0 0 0 0 0\n"
                            "  Key -1 2 0 0 0 0 0 0 0\n  Behaviors 1 1\n}\n";
    const std::string late = "{ Envelope\n  3\n  Key 1 0.5 0 0 0 0 0 0 0\n  Key 4 1 3 0 0 0 0 0 0\n"
                             "  Key 2 1.5 0 0 0 0 0 0 0\n  Behaviors 1 2\n}\n";
    return "LWSC\n3\n\nFirstFrame " + std::to_string(first) + "\nLastFrame 60\nFramesPerSecond 30\n\n" +
           "AddNullObject 10000000 Mover\n" + motion("ObjectMotion", tcb, tcb) +
           "AddNullObject 10000001 Late\n" + motion("ObjectMotion", late, still(1.5)) +
           "AddLight 20000000\n" + motion("LightMotion", still(-2.0), still(0.0)) +
           "AddCamera 30000000\n" + motion("CameraMotion", late, tcb);
}

TEST(LwsMotion, WrittenTracksPlayTheScenesMotions) {
    const std::string samples = std::string(KESTRIN_TEST_DATA) + "/../../samples/";
    const std::string regress = std::string(KESTRIN_TEST_DATA) + "/regress/lws/";
    struct Case {
        std::string label;
        std::string text;
    };
    std::vector<Case> cases = {
        {"orbit.lws", read_text(samples + "orbit.lws")},
        {"valid-v3-envelopes.lws", read_text(regress + "valid-v3-envelopes.lws")},
        {"valid-v2-key-lists.lws", read_text(regress + "valid-v2-key-lists.lws")},
        {"valid-v2-twin-in-v3.lws", read_text(regress + "valid-v2-twin-in-v3.lws")},
        {"bench scene", bench_lws_scene(50, 1000, "")},
    };
    for (int first : {0, 1, 7, -3}) cases.push_back({"FirstFrame " + std::to_string(first), first_frame_scene(first)});
    for (const Case &c : cases) {
        TempDir dir(true);
        for (const char *object : {"cube.lwo", "lantern.lwo"}) std::filesystem::copy_file(samples + object, object);
        write_file("scene.lws", Bytes(c.text.begin(), c.text.end()));
        expect_round_trip("scene.lws", c.label);
    }
}

}  // namespace
