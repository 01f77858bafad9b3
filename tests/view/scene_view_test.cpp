// The view over scenes read by the library's KSN parser: how the camera aims,
// what lights an unlit scene and what colour a material without its texture
// takes.
#include "view/scene_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "scene/ksn_parse.h"
#include "support/headless_driver.h"
#include "support/scene_fixture.h"
#include "support/test_support.h"

namespace {

constexpr int32_t W = 160, H = 120;

// A scene read from KSN text in `dir` (its meshes beside it) and its view.
struct View {
    Scene *scene = nullptr;
    SceneView view{};
    bool open = false;

    View(const TempDir &dir, const std::string &ksn, int32_t depth, bool default_light = true) {
        write_text(dir.file("scene.ksn"), ksn);
        scene = ksn_load(dir.file("scene.ksn").c_str(), dir.path().c_str(), dir.path().c_str());
        EXPECT_NE(scene, nullptr) << ksn;
        if (scene != nullptr) open = view_open(view, scene, W, H, depth, default_light);
        EXPECT_TRUE(open);
    }
    ~View() {
        if (open) view_close(view);
        if (scene != nullptr) scene_free_all(scene);
    }

    // Pixels that are not black at `frame`, with the centre of their bounding box.
    struct Drawn {
        int32_t count = 0;
        double cx = 0, cy = 0;
    };
    Drawn draw(float frame) {
        view_render(view, frame);
        Drawn d;
        int32_t x0 = W, y0 = H, x1 = -1, y1 = -1;
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                if (view_pixel(view, x, y) == 0) continue;
                ++d.count;
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
        d.cx = (x0 + x1 + 1) / 2.0, d.cy = (y0 + y1 + 1) / 2.0;
        return d;
    }
};

std::string box_at(const std::string &position) {
    return "OBJECT { TYPE kob FILE box.kob ANIM { INFOCH 3 KEY 0 " + position + " 0 0 0 } }\n";
}

// A POSTARGET camera stands at channels 0-2 and looks at channels 6-8,
// whatever channels 3-5 say; the point it looks at lands in the middle.
TEST(SceneView, PostargetCameraLooksAtChannelsSixToEight) {
    TempDir dir;
    ASSERT_TRUE(fixture_save_kob(dir.file("box.kob"), fixture_box(0.5f, 0x3050D0, KOB_FLAT)));
    HeadlessDriver driver(W, H);
    struct Case {
        const char *eye, *turn, *target;
    };
    const Case cases[] = {
        {"0 0 -10", "0 0 0", "0 0 0"},
        {"10 0 0", "0 0 0", "0 0 0"},        // the angles alone would look past the box
        {"6 -3 -8", "4000 100 0", "1 2 3"},  // angles that point elsewhere are not used
        {"0 -9 0.5", "0 0 0", "0 0 0.5"},    // looking along the up vector
    };
    for (const Case &c : cases) {
        const std::string ksn = std::string("__KSN__\nAMBIENT 128 128 128\n") + box_at(c.target) +
                                "CAMERA { POSTARGET ANIM { INFOCH 9 KEY 0 " + c.eye + " " + c.turn + " " + c.target +
                                " 0 0 0 } }\n";
        View v(dir, ksn, 16);
        const auto d = v.draw(0);
        ASSERT_GT(d.count, 0) << c.eye;
        EXPECT_NEAR(d.cx, W / 2, 1.5) << c.eye;
        EXPECT_NEAR(d.cy, H / 2, 1.5) << c.eye;
    }
}

// No light and no ambient light: a light at the camera shows the box, unless
// the caller turns it off; a scene with a light of its own keeps its lights.
TEST(SceneView, UnlitSceneIsLitFromTheCamera) {
    TempDir dir;
    ASSERT_TRUE(fixture_save_kob(dir.file("box.kob"), fixture_box(1.0f, 0x3050D0, KOB_FLAT)));
    HeadlessDriver driver(W, H);
    const std::string dark = "__KSN__\nAMBIENT 0 0 0\n" + box_at("0 0 8");
    const std::string behind =  // a light behind the box: its front stays dark
        dark + "LIGHT { TYPE omni COLOR 255 255 255 INTENSITY 1 ANIM { INFOCH 3 KEY 0 0 0 30 0 0 0 } }\n";
    struct Case {
        const std::string *ksn;
        bool default_light, lit;
    };
    const Case cases[] = {{&dark, true, true}, {&dark, false, false}, {&behind, true, false}};
    for (int32_t depth : {8, 16})
        for (const Case &c : cases) {
            View v(dir, *c.ksn, depth, c.default_light);
            EXPECT_EQ(v.view.default_light, c.lit) << depth;
            const auto d = v.draw(0);
            EXPECT_EQ(d.count > 0, c.lit) << depth << " " << c.default_light;
            if (c.lit) {
                EXPECT_NEAR(d.cx, W / 2, 1.5);
            }
        }
}

// A material whose texture cannot be read is drawn in its colour at depth 8
// as at depth 16 (where the 5-6-5 pixels round it).
TEST(SceneView, MissingTextureDrawsTheMaterialColourAtBothDepths) {
    TempDir dir;
    ASSERT_TRUE(fixture_save_kob(dir.file("tquad.kob"), fixture_quad(1.0f, 0x20A0F0, "gone.kim")));
    ASSERT_TRUE(fixture_save_kob(dir.file("box.kob"), fixture_box(0.5f, 0x30C040, KOB_FLAT)));
    HeadlessDriver driver(W, H);
    const std::string ksn = "__KSN__\nAMBIENT 128 128 128\n"
                            "OBJECT { TYPE kob FILE tquad.kob ANIM { INFOCH 3 KEY 0 0 0 8 0 0 0 } }\n" +
                            box_at("3 0 8");
    for (int32_t depth : {8, 16}) {
        View v(dir, ksn, depth);
        view_render(v.view, 0);
        const uint32_t centre = view_pixel(v.view, W / 2, H / 2);
        for (int shift : {0, 8, 16}) {
            const int got = static_cast<int>(centre >> shift & 0xFF);
            const int want = static_cast<int>(0x20A0F0u >> shift & 0xFF);
            EXPECT_NEAR(got, want, 8) << "depth " << depth << ", bits " << shift << ": " << std::hex << centre;
        }
    }
}

}  // namespace
