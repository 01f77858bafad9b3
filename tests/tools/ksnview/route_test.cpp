// Every route into ksnview: a LightWave scene of version 1 and of version 3
// and a 3D Studio file, each converted by its program into a folder of its
// own, then played headless from elsewhere. Each object must be drawn (some
// pixels that are not the black background) around the point its position
// projects to, and the frame must not be one flat colour.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "view/view_transform.h"
#include "view_fixture.h"

namespace {

const std::string kSamples = std::string(KESTRIN_TEST_DATA) + "/../../samples/";

struct Route {
    const char *name;
    const char *converter;
    const char *input;                // in samples/
    std::vector<std::string> beside;  // files the input loads, relative to the converter's folder
    std::vector<std::string> args;    // after the input's path
    const char *scene;                // the KSN written
    std::vector<float> frames;
};

// The 3D Studio sample's first crate scales to 0 at frame 30, so its frames
// are the keys on either side of it.
const Route kRoutes[] = {
    {"LightWave v1", "lws2ksn", "scene.lws", {"samples/cube.lwo", "samples/ship.lwo"}, {"scene.ksn"}, "scene.ksn",
     {0, 60}},
    {"LightWave v3", "lws2ksn", "orbit.lws", {"lantern.lwo", "cube.lwo"}, {"orbit.ksn"}, "orbit.ksn", {1, 45}},
    {"3D Studio", "3ds2kob", "crates.3ds", {}, {}, "test.ksn", {0, 60}},
};

void copy_sample(const std::string &name, const std::string &to) {
    const size_t slash = to.rfind('/');
    ASSERT_EQ(std::system(("mkdir -p '" + to.substr(0, slash) + "'").c_str()), 0);
    const std::string base = name.substr(name.rfind('/') + 1);
    write_file(to, read_file(kSamples + base));
}

// Where an object's origin lands on the picture at `frame`; false behind the eye.
bool projected_origin(const SceneView &view, size_t object, float frame, double &x, double &y) {
    std::vector<SceneItem *> items;
    std::vector<int32_t> parents;
    for (const ViewObject &o : view.objects) items.push_back(o.item), parents.push_back(o.parent);
    std::vector<Affine> world;
    view_world_transforms(items, parents, frame, world);
    const SceneCamera *camera = view.scene->camera;
    const Affine *target = nullptr;
    for (size_t i = 0; i < items.size() && camera != nullptr; ++i)
        if (items[i] == camera->target) target = &world[i];
    const Vec3 p = affine_apply(view_camera_transform(camera, target, frame), affine_origin(world[object]));
    if (!(p.z > 1.0f)) return false;
    const double d = 400.0 * view.width / VIEW_BASE_WIDTH;
    x = view.width / 2.0 + d * p.x / p.z;
    y = view.height / 2.0 + d * p.y / p.z;
    return true;
}

TEST(Routes, EachConvertedSceneShowsEveryObjectWhereItStands) {
    constexpr int32_t W = 320, H = 240;
    for (const Route &r : kRoutes) {
        SCOPED_TRACE(r.name);
        TempDir in, out;
        write_file(in.file(r.input), read_file(kSamples + r.input));
        // The converters load and write meshes in their current folder.
        for (const std::string &f : r.beside) copy_sample(f, out.file(f));
        std::vector<std::string> args = {in.file(r.input)};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const ProgramResult converted = run_program(program_path(r.converter), args, out.path());
        ASSERT_EQ(converted.status, 0) << converted.out << converted.err;
        Scene *scene = scene_load_for_view(out.file(r.scene).c_str());
        ASSERT_NE(scene, nullptr) << ksn_error_text();
        HeadlessDriver driver(W, H);
        for (int32_t depth : {8, 16}) {
            SceneView view{};
            ASSERT_TRUE(view_open(view, scene, W, H, depth));
            size_t meshes = 0;
            for (float frame : r.frames) {
                view_render(view, frame);
                std::vector<uint32_t> full(static_cast<size_t>(W) * H);
                for (int32_t y = 0; y < H; ++y)
                    for (int32_t x = 0; x < W; ++x) full[y * W + x] = view_pixel(view, x, y);
                EXPECT_GT(std::set<uint32_t>(full.begin(), full.end()).size(), 2u) << "frame " << frame;
                // An object's pixels: those that change when it is left out.
                for (size_t i = 0; i < view.objects.size(); ++i) {
                    const KobObject *mesh = view.objects[i].mesh;
                    if (mesh == nullptr || mesh->numsurface == 0) continue;
                    ++meshes;
                    view.objects[i].mesh = nullptr;
                    view_render(view, frame);
                    view.objects[i].mesh = mesh;
                    int32_t count = 0, lit = 0, x0 = W, y0 = H, x1 = -1, y1 = -1;
                    for (int32_t y = 0; y < H; ++y)
                        for (int32_t x = 0; x < W; ++x) {
                            if (view_pixel(view, x, y) == full[y * W + x]) continue;
                            ++count;
                            lit += full[y * W + x] != 0;
                            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                        }
                    const std::string what = std::string(mesh->name) + " at frame " + std::to_string(frame) +
                                             ", depth " + std::to_string(depth);
                    EXPECT_GT(lit, count / 2) << what;  // drawn, and mostly not black
                    double px = 0, py = 0;
                    if (count == 0 || !projected_origin(view, i, frame, px, py)) continue;
                    // A side cut by the picture's edge reaches on beyond it.
                    const double margin = 0.25 * std::max(x1 - x0, y1 - y0) + 4, far = 1e9;
                    const double left = x0 == 0 ? -far : x0 - margin, right = x1 == W - 1 ? far : x1 + margin;
                    const double top = y0 == 0 ? -far : y0 - margin, bottom = y1 == H - 1 ? far : y1 + margin;
                    EXPECT_TRUE(px >= left && px <= right && py >= top && py <= bottom)
                        << what << ": origin at (" << px << ", " << py << "), pixels " << x0 << "," << y0 << " .. "
                        << x1 << "," << y1;
                }
            }
            EXPECT_GT(meshes, 0u);
            view_close(view);
        }
        scene_free_all(scene);
    }
}

}  // namespace
