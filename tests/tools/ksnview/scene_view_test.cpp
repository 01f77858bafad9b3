#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "frame_out.h"
#include "image/texture_cache.h"
#include "render/angle.h"
#include "view_fixture.h"

namespace {

// Scenes lit by their ambient colour alone: an ambient of 128 leaves every
// colour as it is, so whatever a mesh covers is not black.
const std::string kLit = "__KSN__\nAMBIENT 128 128 128\nMAXLIGHT 128 128 128\n";

std::string object(const std::string &file, const std::string &key, int channels = 3, const std::string &more = "") {
    return "OBJECT { TYPE kob FILE " + file + " " + more + " ANIM { INFOCH " + std::to_string(channels) + " KEY 0 " +
           key + " 0 0 0 } }\n";
}

std::string camera(const std::string &key, int channels = 3, const std::string &more = "") {
    return "CAMERA { " + more + " ANIM { INFOCH " + std::to_string(channels) + " KEY 0 " + key + " 0 0 0 } }\n";
}

// A flat quad 20 units ahead of a camera at the origin: its picture is centred
// on d * x / z from the middle, d = 400 * width / 320.
TEST(SceneView, ObjectMovingAlongXMovesItsPictureByTheProjection) {
    TempDir dir;
    write_meshes(dir);
    HeadlessDriver driver(160, 120);
    const float d = 400.0f * 160 / 320;
    for (float x : {0.0f, 1.0f, -2.0f, 3.5f}) {
        DrawnScene s(dir, kLit + object("quad.kob", std::to_string(x) + " 0 20"), 160, 120, 8);
        const auto c = s.coverage(0);
        ASSERT_GT(c.count, 0) << x;
        EXPECT_NEAR(c.centre_x(), 80 + d * x / 20, 1.0) << x;
        EXPECT_NEAR(c.centre_y(), 60, 1.0) << x;
    }
}

TEST(SceneView, CameraWithATargetKeepsTheTargetAtTheCentre) {
    TempDir dir;
    write_meshes(dir);
    HeadlessDriver driver(160, 120);
    const char *eyes[] = {"0 0 -10", "6 -3 -8", "-7 2 5", "0 -9 0.5", "9 9 9"};
    for (const char *eye : eyes) {
        DrawnScene s(dir, kLit + object("small.kob", "1 2 3") + camera(eye, 3, "TARGET 1"), 160, 120, 16);
        const auto c = s.coverage(0);
        ASSERT_GT(c.count, 0) << eye;
        EXPECT_NEAR(c.centre_x(), 80, 1.5) << eye;
        EXPECT_NEAR(c.centre_y(), 60, 1.5) << eye;
    }
}

// Nothing behind the eye or beyond the far plane is drawn; a mesh that only
// reaches through the near plane shows the part in front of it.
TEST(SceneView, ViewVolume) {
    struct Case {
        const char *name;
        std::string ksn;
        bool drawn;
    };
    const Case cases[] = {
        {"behind the camera", kLit + object("box.kob", "0 0 -20"), false},
        {"behind a turned camera", kLit + object("box.kob", "0 0 20") + camera("0 0 0 0 8192 0", 6), false},
        {"beyond zfar", kLit + "ZCLIP 0 50\n" + object("box.kob", "0 0 60"), false},
        {"in front", kLit + "ZCLIP 0 50\n" + object("box.kob", "0 0 40"), true},
    };
    TempDir dir;
    write_meshes(dir);
    HeadlessDriver driver(80, 60);
    for (const Case &c : cases) {
        DrawnScene s(dir, c.ksn, 80, 60, 8);
        EXPECT_EQ(s.coverage(0).count > 0, c.drawn) << c.name;
    }
}

TEST(SceneView, TriangleCrossingTheNearPlaneDrawsItsVisiblePart) {
    TempDir dir;
    write_meshes(dir);
    HeadlessDriver driver(80, 60);
    // A floor 2 below the eye from 10 behind it to 30 ahead: the quad (z = 0
    // plane, 20 x 20 after scaling) turned a quarter about x to lie flat.
    DrawnScene s(dir, kLit + object("quad.kob", "0 2 10 4096 0 0 20 20 20", 9), 80, 60, 8);
    const auto c = s.coverage(0);
    ASSERT_GT(c.count, 0);
    EXPECT_GT(c.y0, 30) << "only below the horizon";
    EXPECT_EQ(c.y1, 58) << "down to the picture's last filled row";
    EXPECT_EQ(c.x0, 0);
}

// A child follows its parent's transform: turning the parent a quarter about
// y carries a child set off along x over to z.
TEST(SceneView, ChildFollowsItsParent) {
    TempDir dir;
    write_meshes(dir);
    HeadlessDriver driver(160, 120);
    const std::string parent = object("small.kob", "0 0 20 0 4096 0", 6);
    DrawnScene s(dir, kLit + parent + object("small.kob", "5 0 0", 3, "PARENT 1"), 160, 120, 8);
    const auto c = s.coverage(0);
    EXPECT_NEAR(c.centre_x(), 80, 1.5) << "the child stands in line with the parent, not 5 to its side";
    DrawnScene alone(dir, kLit + object("small.kob", "0 0 20"), 160, 120, 8);
    EXPECT_GT(c.count, alone.coverage(0).count) << "both are drawn";
}

// The golden holds a frame's hash and two rows, run-length coded, at both depths.
std::string describe(DrawnScene &s, float frame) {
    view_render(s.view, frame);
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < s.view.height; ++y)
        for (int32_t x = 0; x < s.view.width; ++x) pixels.push_back(view_pixel(s.view, x, y));
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint32_t p : pixels)
        for (int k = 0; k < 3; ++k) h = (h ^ ((p >> (8 * k)) & 0xFF)) * 0x100000001b3ull;
    std::ostringstream out;
    char text[40];
    std::snprintf(text, sizeof text, "depth %d fnv1a64 %016llx\n", s.view.depth, static_cast<unsigned long long>(h));
    out << text;
    for (int32_t y : {s.view.height / 3, s.view.height / 2}) {
        out << "row " << y << ":";
        for (int32_t x = 0; x < s.view.width;) {
            int32_t n = 0;
            const uint32_t c = pixels[y * s.view.width + x];
            while (x + n < s.view.width && pixels[y * s.view.width + x + n] == c) ++n;
            std::snprintf(text, sizeof text, " %dx%06x", n, c);
            out << text;
            x += n;
        }
        out << "\n";
    }
    return out.str();
}

TEST(SceneView, GoldenFrames) {
    const std::string light =
        "LIGHT { TYPE omni COLOR 255 255 255 INTENSITY 1 FALLOFF 0.01 ANIM { INFOCH 3 KEY 0 -10 -10 -10 0 0 0 } }\n";
    const std::string dark = "__KSN__\nAMBIENT 40 40 40\nMAXLIGHT 128 128 128\n";
    struct Case {
        const char *golden;
        std::string ksn;
        float frame;
    };
    const Case cases[] = {
        {"ksnview_flat_cube.txt",
         dark + light +
             "OBJECT { TYPE kob FILE box.kob ANIM { INFOCH 6 KEY 0 0 0 6 0 0 0 0 0 0 "
             "KEY 10 0 0 6 1500 2500 0 0 0 0 } }\n",
         5},
        {"ksnview_textured_quad.txt", dark + light + object("tquad.kob", "0 0 4 700 -900 0", 6), 0},
        {"ksnview_parent_child.txt",
         dark + light + object("box.kob", "-1 0 9 0 2048 0", 6) + object("small.kob", "2.5 0 0", 3, "PARENT 1"), 0},
    };
    TempDir dir;
    write_meshes(dir);
    HeadlessDriver driver(64, 48);
    for (const Case &c : cases) {
        std::string actual;
        for (int32_t depth : {8, 16}) {
            DrawnScene s(dir, c.ksn, 64, 48, depth);
            actual += describe(s, c.frame);
        }
        EXPECT_EQ(actual, read_text(std::string(KESTRIN_TEST_DATA) + "/golden/" + c.golden)) << c.golden;
    }
}

// A face turned to a light is lighter than the same face turned away from it,
// and a light's falloff darkens what stands far from it.
TEST(SceneView, LightingFollowsFacingAndDistance) {
    TempDir dir;
    write_meshes(dir);
    HeadlessDriver driver(80, 60);
    auto centre_level = [&](const std::string &light) {
        DrawnScene s(dir, "__KSN__\nAMBIENT 0 0 0\n" + light + object("quad.kob", "0 0 10"), 80, 60, 16);
        view_render(s.view, 0);
        return view_pixel(s.view, 40, 30) & 0xFF00;  // green
    };
    auto light_at = [](const char *where, const char *falloff) {
        return std::string("LIGHT { TYPE omni COLOR 255 255 255 INTENSITY 1 ") + falloff + " ANIM { INFOCH 3 KEY 0 " +
               where + " 0 0 0 } }\n";
    };
    const uint32_t facing = centre_level(light_at("0 0 0", ""));
    EXPECT_GT(facing, centre_level(light_at("0 0 20", ""))) << "behind the quad";
    EXPECT_GT(facing, centre_level(light_at("30 0 10", ""))) << "grazing";
    EXPECT_GT(facing, centre_level(light_at("0 0 0", "FALLOFF 0.5")));
}

TEST(SceneView, PngFrameReadsBackAsTheFrame) {
    TempDir dir;
    write_meshes(dir);
    HeadlessDriver driver(48, 36);
    for (int32_t depth : {8, 16}) {
        DrawnScene s(dir, kLit + object("tquad.kob", "0 0 4 600 -700 0", 6) + object("box.kob", "1 1 9"), 48, 36,
                     depth);
        view_render(s.view, 0);
        const std::string path = dir.file("frame.png");
        ASSERT_EQ(frame_save_png(path.c_str(), s.view), 1);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_NE(png_image_begin_read_from_file(&image, path.c_str()), 0);
        EXPECT_EQ(image.width, 48u);
        EXPECT_EQ(image.height, 36u);
        EXPECT_EQ((image.format & PNG_FORMAT_FLAG_COLORMAP) != 0, depth == 8);
        image.format = PNG_FORMAT_RGB;
        std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
        ASSERT_NE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr), 0);
        int32_t differ = 0;
        for (int32_t y = 0; y < 36; ++y)
            for (int32_t x = 0; x < 48; ++x) {
                const uint8_t *p = &rgb[(y * 48 + x) * 3];
                differ += static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) != view_pixel(s.view, x, y);
            }
        EXPECT_EQ(differ, 0) << "depth " << depth;
    }
}

TEST(FramePattern, NamesEachFrame) {
    struct Case {
        const char *pattern;
        bool valid;
        const char *frame_7;
    };
    const Case cases[] = {
        {"f%d.png", true, "f7.png"}, {"f%04d.png", true, "f0007.png"},
        {"%3d", true, "  7"},        {"100%%-%d", true, "100%-7"},
        {"f.png", false, ""},        {"%d%d", false, ""},
        {"%s.png", false, ""},       {"%x", false, ""},
        {"%10d", false, ""},         {"end%", false, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(frame_pattern_valid(c.pattern), c.valid) << c.pattern;
        if (c.valid) {
            EXPECT_EQ(frame_file_name(c.pattern, 7), c.frame_7) << c.pattern;
        }
    }
}

// A missing object is left out (and said so); the others keep their numbers.
// The parser now keeps the missing object as a null object itself, so what is
// checked is the scene it gives, no longer a rewritten text.
TEST(SceneLoad, MissingObjectIsLeftOutAndTheRestKept) {
    TempDir dir;
    write_meshes(dir);
    const std::string ksn = kLit + object("gone.kob", "0 0 10", 3, "SCALE 2 2 2 ORIGO 1 1 1") +
                            object("box.kob", "0 0 3", 3, "PARENT 1 SCALE 0.5 0.5 0.5");
    HeadlessDriver driver(80, 60);
    DrawnScene s(dir, ksn, 80, 60, 8);
    ASSERT_NE(s.scene, nullptr);
    EXPECT_EQ(scene_item_at(s.scene, 0)->type, ITEM_NULL);
    EXPECT_EQ(scene_item_at(s.scene, 1)->parent, scene_item_at(s.scene, 0));
    const auto c = s.coverage(0);
    EXPECT_GT(c.count, 0);
    EXPECT_NEAR(c.centre_x(), 40, 1.0) << "the child stands at its (null) parent's place, z = 13";
}

}  // namespace

namespace {

// Every scene of the folder is drawn at both depths over a few frames, among
// them times before the first key and far past the last; damaged ones are
// refused and leave no block behind.
TEST(SceneView, RegressionScenes) {
    TempDir dir;
    write_meshes(dir);
    // What lives for the process is made before the counters are compared.
    (void)texture_get(dir.file("tex.kim").c_str());
    (void)angle_sine_table();
    HeadlessDriver driver(40, 30);
    const int replayed =
        replay_regressions(std::string(KESTRIN_TEST_DATA) + "/regress/ksnview", [&](const std::string &path) {
            write_text(dir.file("scene.ksn"), read_text(path));
            Scene *scene = scene_load_for_view(dir.file("scene.ksn").c_str());
            if (scene == nullptr) return false;
            for (int32_t depth : {8, 16}) {
                SceneView view{};
                EXPECT_TRUE(view_open(view, scene, 40, 30, depth)) << path;
                for (float frame : {-1.0f, 0.0f, 2.5f, 10.0f, 1e9f}) view_render(view, frame);
                view_close(view);
            }
            scene_free_all(scene);
            return true;
        });
    EXPECT_GE(replayed, 6);
}

}  // namespace
