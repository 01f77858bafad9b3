// Scenes drawn in process: the driver opened on the headless layer, a scene
// folder with the fixture meshes, and what a frame shows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "render/display_driver.h"
#include "render/display_headless.h"
#include "scene/ksn_dump.h"
#include "scene/ksn_parse.h"
#include "scene/scene.h"
#include "scene_load.h"
#include "support/headless_driver.h"
#include "support/scene_fixture.h"
#include "support/test_support.h"
#include "view/scene_view.h"

// A scene folder with box.kob (half 1, flat), small.kob (half 0.25, Gouraud),
// quad.kob (half 1, flat), tquad.kob (half 1, textured with tex.kim), tex.kim,
// odd.kob (fixture_odd) and broken.kob (no KOB file at all).
inline void write_meshes(const TempDir &dir) {
    ASSERT_TRUE(fixture_save_kob(dir.file("box.kob"), fixture_box(1.0f, 0x3050D0, KOB_FLAT)));
    ASSERT_TRUE(fixture_save_kob(dir.file("small.kob"), fixture_box(0.25f, 0x30C0C0, KOB_GOURAUD)));
    ASSERT_TRUE(fixture_save_kob(dir.file("quad.kob"), fixture_quad(1.0f, 0x20A0F0, nullptr)));
    ASSERT_TRUE(fixture_save_kob(dir.file("tquad.kob"), fixture_quad(1.0f, 0, "tex.kim")));
    ASSERT_TRUE(fixture_save_kob(dir.file("odd.kob"), fixture_odd()));
    ASSERT_TRUE(fixture_save_texture(dir.file("tex.kim")));
    write_file(dir.file("broken.kob"), Bytes(40, 0x5A));
}

// A scene and its view, drawn at one size and depth.
struct DrawnScene {
    Scene *scene = nullptr;
    SceneView view{};

    DrawnScene(const TempDir &dir, const std::string &ksn, int32_t width, int32_t height, int32_t depth) {
        write_text(dir.file("scene.ksn"), ksn);
        scene = scene_load_for_view(dir.file("scene.ksn").c_str());
        EXPECT_NE(scene, nullptr) << ksn_error_text();
        if (scene != nullptr) {
            EXPECT_TRUE(view_open(view, scene, width, height, depth));
        }
    }
    ~DrawnScene() {
        view_close(view);
        if (scene != nullptr) scene_free_all(scene);
    }

    // The bounding box of the pixels that are not black, and their count.
    struct Coverage {
        int32_t count = 0, x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
        double centre_x() const { return (x0 + x1 + 1) / 2.0; }
        double centre_y() const { return (y0 + y1 + 1) / 2.0; }
    };
    Coverage coverage(float frame) {
        view_render(view, frame);
        Coverage c;
        for (int32_t y = 0; y < view.height; ++y)
            for (int32_t x = 0; x < view.width; ++x) {
                if (view_pixel(view, x, y) == 0) continue;
                ++c.count;
                c.x0 = std::min(c.x0, x);
                c.y0 = std::min(c.y0, y);
                c.x1 = std::max(c.x1, x);
                c.y1 = std::max(c.y1, y);
            }
        return c;
    }
};
