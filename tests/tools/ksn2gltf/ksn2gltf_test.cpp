// ksn2gltf run as a user runs it: every file it writes is read back (the
// glTF parser, and gltf2ksn's conversion into the engine's scene) and run
// through the Khronos glTF validator.
#include <gtest/gtest.h>

#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "gltf_convert.h"
#include "object/kob_file.h"
#include "scene/ksn_dump.h"
#include "scene/ksn_parse.h"
#include "support/kob_fixture.h"
#include "support/test_support.h"
#include "view/scene_view.h"
#include "view/view_transform.h"

namespace {

const std::string kProgram = program_path("ksn2gltf");
const std::string kSamples = std::string(KESTRIN_TEST_DATA) + "/../../samples/";
const std::string kValidator = KSN2GLTF_VALIDATOR;

ProgramResult export_to(const TempDir &dir, const std::string &input, const std::string &output,
                        std::vector<std::string> options = {}) {
    options.push_back(input);
    options.push_back(output);
    return run_program(kProgram, options, dir.path());
}

// The validator's verdict on the files: its messages (each "FILE: SEVERITY
// CODE POINTER: MESSAGE"), and whether it found no error. The messages are
// echoed, so a run shows its warnings.
bool validates(const std::vector<std::string> &files, std::string &messages) {
    if (!file_exists(kValidator + "/node_modules/gltf-validator/package.json")) {
        messages = "the glTF validator is not installed: run scripts/install-validator.sh";
        return false;
    }
    std::vector<std::string> args = {kValidator + "/validate.js"};
    args.insert(args.end(), files.begin(), files.end());
    const ProgramResult r = run_program("/usr/bin/node", args);
    messages = r.out + r.err;
    if (!messages.empty()) std::cout << messages;
    return r.status == 0;
}

// The written file read back by the glTF parser (pictures kept undecoded).
struct Parsed {
    tinygltf::Model model;
    bool ok = false;
    std::string error;
    explicit Parsed(const std::string &path) {
        tinygltf::TinyGLTF loader;
        loader.SetImageLoader([](tinygltf::Image *, const int, std::string *, std::string *, int, int,
                                 const unsigned char *, int, void *) { return true; },
                              nullptr);
        std::string warning;
        const bool binary = path.size() > 4 && path.compare(path.size() - 4, 4, ".glb") == 0;
        ok = binary ? loader.LoadBinaryFromFile(&model, &error, &warning, path)
                    : loader.LoadASCIIFromFile(&model, &error, &warning, path);
    }
    // Accessor `index` as floats, `width` a element.
    std::vector<float> floats(int index) const {
        const tinygltf::Accessor &a = model.accessors[static_cast<std::size_t>(index)];
        const tinygltf::BufferView &v = model.bufferViews[static_cast<std::size_t>(a.bufferView)];
        const int width = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type));
        std::vector<float> out(a.count * static_cast<std::size_t>(width));
        std::memcpy(out.data(), model.buffers[0].data.data() + v.byteOffset + a.byteOffset, out.size() * 4);
        return out;
    }
};

// The engine's scene read back from a KSN file, its objects in list order.
struct Ksn {
    Scene *scene = nullptr;
    explicit Ksn(const std::string &path, const std::string &folder) {
        testing::internal::CaptureStdout();
        scene = ksn_load(path.c_str(), folder.c_str(), folder.c_str());
        (void)testing::internal::GetCapturedStdout();
        EXPECT_NE(scene, nullptr) << path << ": " << ksn_error_text();
    }
    ~Ksn() { scene_free_all(scene); }
};

std::vector<SceneItem *> objects_of(const Scene *scene) {
    std::vector<SceneItem *> items;
    for (SceneItem *item = scene->objects; item != nullptr; item = item->next) items.push_back(item);
    return items;
}

// The parents by their numbers, as the parser and gltf2ksn both set them.
std::vector<int32_t> parents_of(const std::vector<SceneItem *> &items) {
    std::vector<int32_t> parents;
    for (const SceneItem *item : items)
        parents.push_back(item->parent_index >= 1 && item->parent_index <= static_cast<int32_t>(items.size())
                              ? item->parent_index - 1
                              : -1);
    return parents;
}

// Where the camera stands and how it is turned: the inverse of its view
// transform, so an angle's rounding is not magnified by the eye's distance.
Affine camera_pose(const Affine &view) {
    Affine pose{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) pose.m[i][j] = view.m[j][i];
        for (int k = 0; k < 3; ++k) pose.m[i][3] -= view.m[k][i] * view.m[k][3];
    }
    return pose;
}

// gltf2ksn's tolerance for a transform it fits to glTF's: translations within
// 1e-4 of their size, each column of the linear part within 6e-4 of its length.
void expect_near_transform(const Affine &got, const Affine &want, const std::string &where) {
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got.m[i][3], want.m[i][3], 1e-4 * std::max(1.0f, std::fabs(want.m[i][3]))) << where << " t" << i;
    for (int j = 0; j < 3; ++j) {
        const double length = std::hypot(want.m[0][j], want.m[1][j], want.m[2][j]);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got.m[i][j], want.m[i][j], 6e-4 * std::max(1.0, length)) << where << " m" << i << j;
    }
}

// The surfaces in the order the export writes them: by material, triangles,
// then lines, then dots, each kind in file order.
std::vector<KobSurface> export_order(const KobObject *mesh) {
    std::vector<KobSurface> s(mesh->surfaces, mesh->surfaces + mesh->numsurface);
    const auto rank = [](const KobSurface &x) { return x.flags == KOB_TRIANGLE ? 0 : x.flags == KOB_LINE ? 1 : 2; };
    std::stable_sort(s.begin(), s.end(), [&](const KobSurface &a, const KobSurface &b) {
        return a.material != b.material ? a.material < b.material : rank(a) < rank(b);
    });
    return s;
}

// gltf2ksn leaves a texture's image to the KIM it writes: its flag says it all.
bool textured(const KobObject *mesh, const KobSurface &s, bool image = true) {
    const KobMaterial &m = mesh->materials[s.material];
    return (m.flags & KOB_TEXTURE) != 0 && m.texture < mesh->numtexture && (!image || mesh->textures[m.texture].image != nullptr);
}

// The mesh came back: the same surfaces in the same order, corners within
// 1e-5, texture coordinates within 1e-4 texel where the material is textured.
void expect_same_mesh(const KobObject *got, const KobObject *want, const std::string &where) {
    const std::vector<KobSurface> a = export_order(got), b = export_order(want);
    ASSERT_EQ(a.size(), b.size()) << where;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].flags, b[i].flags) << where << " surface " << i;
        const int corners = b[i].flags == KOB_TRIANGLE ? 3 : b[i].flags == KOB_LINE ? 2 : 1;
        for (int k = 0; k < corners; ++k) {
            const Vec3 p = got->orgvertex[a[i].vertex[k]], q = want->orgvertex[b[i].vertex[k]];
            for (const auto &[x, y] : {std::pair{p.x, q.x}, {p.y, q.y}, {p.z, q.z}})
                ASSERT_NEAR(x, y, 1e-5 * std::max(1.0f, std::fabs(y))) << where << " surface " << i << " corner " << k;
            if (corners < 3) continue;
            ASSERT_EQ(textured(got, a[i], false), textured(want, b[i])) << where << " surface " << i;
            if (!textured(want, b[i])) continue;
            EXPECT_NEAR(a[i].u[k], b[i].u[k], 1e-4) << where << " surface " << i << " corner " << k;
            EXPECT_NEAR(a[i].v[k], b[i].v[k], 1e-4) << where << " surface " << i << " corner " << k;
        }
    }
}

// The objects gltf2ksn makes from the exported nodes, in its order (depth
// first from the scene's roots, nodes with a mesh and their ancestors):
// each one's node, which numbers the exported scene's objects.
std::vector<int> imported_nodes(const tinygltf::Model &model) {
    std::vector<std::pair<int, int>> order;  // node, parent
    std::vector<std::pair<int, int>> stack;
    const std::vector<int> &roots = model.scenes[0].nodes;
    for (auto r = roots.rbegin(); r != roots.rend(); ++r) stack.emplace_back(*r, -1);
    while (!stack.empty()) {
        const auto [node, parent] = stack.back();
        stack.pop_back();
        order.emplace_back(node, parent);
        const std::vector<int> &children = model.nodes[static_cast<std::size_t>(node)].children;
        for (auto c = children.rbegin(); c != children.rend(); ++c) stack.emplace_back(*c, node);
    }
    std::vector<char> kept(model.nodes.size(), 0);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (model.nodes[static_cast<std::size_t>(it->first)].mesh >= 0) kept[static_cast<std::size_t>(it->first)] = 1;
        if (kept[static_cast<std::size_t>(it->first)] && it->second >= 0) kept[static_cast<std::size_t>(it->second)] = 1;
    }
    std::vector<int> nodes;
    for (const auto &[node, parent] : order)
        if (kept[static_cast<std::size_t>(node)]) nodes.push_back(node);
    return nodes;
}

struct Source {
    const char *name;
    const char *converter;
    const char *input;                // in samples/
    std::vector<std::string> beside;  // samples the converter loads, relative to its folder
    std::vector<std::string> args;    // after the input's path
    const char *scene;                // the KSN written
    std::vector<std::string> textures;  // texture names the scene's meshes look for, made from samples/swatch.kim
};

const Source kSources[] = {
    {"LightWave v1", "lws2ksn", "scene.lws", {"samples/cube.lwo", "samples/ship.lwo"}, {"scene.ksn"}, "scene.ksn",
     {"crate.kim", "hull.kim"}},
    {"LightWave v3", "lws2ksn", "orbit.lws", {"lantern.lwo", "cube.lwo"}, {"orbit.ksn"}, "orbit.ksn",
     {"glass.kim", "crate.kim"}},
    {"3D Studio", "3ds2kob", "crates.3ds", {}, {}, "test.ksn", {}},
    {"glTF", "gltf2ksn", "carousel.glb", {}, {"carousel.ksn"}, "carousel.ksn", {}},
};

TEST(Ksn2gltf, SampleScenesComeBackThroughGltf2ksnAndValidate) {
    for (const Source &source : kSources) {
        TempDir dir;
        write_file(dir.file(source.input), read_file(kSamples + source.input));
        for (const std::string &f : source.beside) {
            ASSERT_EQ(std::system(("mkdir -p '" + dir.file(f).substr(0, dir.file(f).rfind('/')) + "'").c_str()), 0);
            write_file(dir.file(f), read_file(kSamples + f.substr(f.rfind('/') + 1)));
        }
        for (const std::string &t : source.textures) write_file(dir.file(t), read_file(kSamples + "swatch.kim"));
        std::vector<std::string> args = {dir.file(source.input)};
        args.insert(args.end(), source.args.begin(), source.args.end());
        const ProgramResult converted = run_program(program_path(source.converter), args, dir.path());
        ASSERT_EQ(converted.status, 0) << source.name << converted.out << converted.err;
        const Ksn original(dir.file(source.scene), dir.path());
        ASSERT_NE(original.scene, nullptr);
        for (const char *output : {"out.glb", "out.gltf"}) {
            const std::string where = std::string(source.name) + " as " + output;
            SCOPED_TRACE(where);
            const ProgramResult r = export_to(dir, source.scene, output);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.err, "");
            std::string messages;
            EXPECT_TRUE(validates({dir.file(output)}, messages)) << messages;

            const Parsed parsed(dir.file(output));
            ASSERT_TRUE(parsed.ok) << parsed.error;
            const Bytes bytes = read_file(dir.file(output));
            GltfOptions options;
            options.fps = original.scene->fps;
            GltfConversion back;
            std::string error;
            testing::internal::CaptureStdout();
            const int imported = gltf_convert(bytes.data(), bytes.size(), dir.path() + "/", "back", options, back, error);
            (void)testing::internal::GetCapturedStdout();
            ASSERT_TRUE(imported) << error;

            const std::vector<SceneItem *> want = objects_of(original.scene), got = objects_of(back.scene);
            const std::vector<int> nodes = imported_nodes(parsed.model);
            ASSERT_EQ(got.size(), nodes.size());
            for (std::size_t j = 0; j < got.size(); ++j) {
                const auto *mesh = static_cast<const KobObject *>(want[static_cast<std::size_t>(nodes[j])]->data);
                const char *file = back.object_files[j];
                if (want[static_cast<std::size_t>(nodes[j])]->type != ITEM_KOB || file == nullptr) continue;
                const std::string name = file;
                const auto number = static_cast<std::size_t>(std::stoi(name.substr(name.rfind("_m") + 2)));
                expect_same_mesh(back.meshes[number], mesh, where + " object " + std::to_string(nodes[j] + 1));
            }
            const std::vector<int32_t> want_parents = parents_of(want), got_parents = parents_of(got);
            std::vector<Affine> want_world, got_world;
            const int32_t last = static_cast<int32_t>(std::ceil(view_last_key_time(original.scene)));
            for (int32_t frame = 0; frame <= last; ++frame) {
                const auto f = static_cast<float>(frame);
                view_world_transforms(want, want_parents, f, want_world);
                view_world_transforms(got, got_parents, f, got_world);
                for (std::size_t j = 0; j < got.size(); ++j)
                    expect_near_transform(got_world[j], want_world[static_cast<std::size_t>(nodes[j])],
                                          where + " object " + std::to_string(nodes[j] + 1) + " frame " +
                                              std::to_string(frame));
                const SceneCamera *camera = original.scene->camera;
                const Affine *target = nullptr;
                for (std::size_t i = 0; i < want.size() && camera != nullptr; ++i)
                    if (want[i] == camera->target) target = &want_world[i];
                ASSERT_EQ(back.scene->camera != nullptr, camera != nullptr);
                if (camera != nullptr)
                    expect_near_transform(camera_pose(view_camera_transform(back.scene->camera, nullptr, f)),
                                          camera_pose(view_camera_transform(camera, target, f)),
                                          where + " camera frame " + std::to_string(frame));
            }
            gltf_conversion_free(back);
        }
    }
}

}  // namespace
