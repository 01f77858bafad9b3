// ksn2gltf run as a user runs it: every file it writes is read back (the
// glTF parser, and gltf2ksn's conversion into the engine's scene) and run
// through the Khronos glTF validator.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/mstream.h"
#include "gltf_convert.h"
#include "image/kim.h"
#include "image/png_picture.h"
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

// `input` exported to `output` in `dir` (status 0 expected), validated and
// read back; `r` keeps the run's outputs.
Parsed exported(const TempDir &dir, const std::string &input, const std::string &output, ProgramResult &r,
                const std::vector<std::string> &options = {}) {
    r = export_to(dir, input, output, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string messages;
    EXPECT_TRUE(validates({dir.file(output)}, messages)) << messages;
    return Parsed(dir.file(output));
}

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
    return (m.flags & KOB_TEXTURE) != 0 && m.texture < mesh->numtexture &&
           (!image || mesh->textures[m.texture].image != nullptr);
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
        if (kept[static_cast<std::size_t>(it->first)] && it->second >= 0)
            kept[static_cast<std::size_t>(it->second)] = 1;
    }
    std::vector<int> nodes;
    for (const auto &[node, parent] : order)
        if (kept[static_cast<std::size_t>(node)]) nodes.push_back(node);
    return nodes;
}

struct Source {
    const char *name;
    const char *converter;
    const char *input;                  // in samples/
    std::vector<std::string> beside;    // samples the converter loads, relative to its folder
    std::vector<std::string> args;      // after the input's path
    const char *scene;                  // the KSN written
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
            ProgramResult r;
            const Parsed parsed = exported(dir, source.scene, output, r);
            ASSERT_TRUE(parsed.ok) << parsed.error;
            EXPECT_EQ(r.err, "");
            const Bytes bytes = read_file(dir.file(output));
            GltfOptions options;
            options.fps = original.scene->fps;
            GltfConversion back;
            std::string error;
            testing::internal::CaptureStdout();
            const int imported =
                gltf_convert(bytes.data(), bytes.size(), dir.path() + "/", "back", options, back, error);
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
                    expect_near_transform(
                        got_world[j], want_world[static_cast<std::size_t>(nodes[j])],
                        where + " object " + std::to_string(nodes[j] + 1) + " frame " + std::to_string(frame));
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

// The sampler of `node`'s channel for `path`, or null.
const tinygltf::AnimationSampler *sampler_of(const tinygltf::Model &model, int node, const std::string &path) {
    if (model.animations.empty()) return nullptr;
    const tinygltf::Animation &a = model.animations[0];
    for (const tinygltf::AnimationChannel &c : a.channels)
        if (c.target_node == node && c.target_path == path) return &a.samplers[static_cast<std::size_t>(c.sampler)];
    return nullptr;
}

// glTF's cubic spline between keys k and k + 1 at time t, component c of a
// VEC3 output (in-tangent, value, out-tangent per key).
double cubic_at(const std::vector<float> &times, const std::vector<float> &out, std::size_t k, double t, int c) {
    const double dt = times[k + 1] - times[k], s = (t - times[k]) / dt;
    const double p0 = out[(3 * k + 1) * 3 + c], b0 = out[(3 * k + 2) * 3 + c];
    const double p1 = out[(3 * k + 4) * 3 + c], a1 = out[(3 * k + 3) * 3 + c];
    return (2 * s * s * s - 3 * s * s + 1) * p0 + (s * s * s - 2 * s * s + s) * dt * b0 +
           (-2 * s * s * s + 3 * s * s) * p1 + (s * s * s - s * s) * dt * a1;
}

TEST(Ksn2gltf, CubicSplineKeysFollowTheTrackBetweenKeys) {
    // Keys at frames 0, 10 and 30 (x 0, 10, 40; y twice x); the middle one
    // has bias 0.5, so the spans meet there with a kink. The rotation about
    // x turns a quarter from frame 10 to 30. At 10 frames a second:
    //   key 0:  out = (V2 - V1) / d = 10 / 10 = 1 a frame
    //   key 10: in  = ((1 - b) 10 + (1 + b) 30) / (30 - 0) = 50 / 30 a frame,
    //           out = ((1 + b) 10 + (1 - b) 30) / (30 - 0) = 1 a frame
    //   key 30: in  = 30 / 20 = 1.5 a frame
    // glTF's tangents are per second, and y is turned over.
    TempDir dir;
    write_text(dir.file("spline.ksn"),
               "__KSN__\nFPS 10\nOBJECT\n{\n TYPE null\n ANIM\n {\n  INFOCH 9\n"
               "  KEY 0 0 0 0 0 0 0 1 1 1 0 0 0\n"
               "  KEY 10 10 20 0 0 0 0 1 1 1 0 0 0.5\n"
               "  KEY 30 40 80 0 4096 0 0 1 1 1 0 0 0\n }\n}\n");
    ProgramResult r;
    const Parsed parsed = exported(dir, "spline.ksn", "spline.glb", r);
    ASSERT_TRUE(parsed.ok) << parsed.error;

    const tinygltf::AnimationSampler *move = sampler_of(parsed.model, 0, "translation");
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->interpolation, "CUBICSPLINE");
    const std::vector<float> times = parsed.floats(move->input), out = parsed.floats(move->output);
    ASSERT_EQ(times, (std::vector<float>{0, 1, 3}));
    const std::vector<float> want = {0,         0,           0, 0,  0,   0, 10, -20, 0,   // key 0: in, value, out
                                     50.0f / 3, -100.0f / 3, 0, 10, -20, 0, 10, -20, 0,   // key 10
                                     15,        -30,         0, 40, -80, 0, 0,  0,   0};  // key 30
    ASSERT_EQ(out.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(out[i], want[i], 1e-4) << "component " << i;
    EXPECT_EQ(sampler_of(parsed.model, 0, "scale"), nullptr);

    // Between keys, the spline is the engine's track wherever it is looked at.
    const Ksn scene(dir.file("spline.ksn"), dir.path());
    Track *track = scene.scene->objects->track;
    for (double frame = 0; frame <= 30; frame += 0.125) {
        track_evaluate(track, static_cast<float>(frame));
        const std::size_t k = frame < 10 ? 0 : 1;
        EXPECT_NEAR(cubic_at(times, out, k, frame / 10, 0), track->current[0], 2e-5 * std::max(1.0f, track->current[0]))
            << "frame " << frame;
        EXPECT_NEAR(cubic_at(times, out, k, frame / 10, 1), -track->current[1],
                    2e-5 * std::max(1.0f, track->current[1]))
            << "frame " << frame;
    }

    // The rotation: one LINEAR quaternion per whole frame, the engine's X of a
    // quarter turn at the end, which is a turn of -90 degrees about glTF's x.
    const tinygltf::AnimationSampler *turn = sampler_of(parsed.model, 0, "rotation");
    ASSERT_NE(turn, nullptr);
    EXPECT_EQ(turn->interpolation, "LINEAR");
    const std::vector<float> frames = parsed.floats(turn->input), q = parsed.floats(turn->output);
    ASSERT_EQ(frames.size(), 31u);
    EXPECT_FLOAT_EQ(frames[30], 3.0f);
    const float h = std::sqrt(0.5f);
    for (const auto &[at, x, w] : {std::tuple{0, 0.0f, 1.0f}, {30, -h, h}}) {
        EXPECT_NEAR(q[static_cast<std::size_t>(at) * 4], x, 1e-6) << "frame " << at;
        EXPECT_NEAR(q[static_cast<std::size_t>(at) * 4 + 3], w, 1e-6) << "frame " << at;
    }
}

// A square of four vertices in the engine's z = 0 plane as two triangles,
// (0, 1, 2) and (0, 2, 3), of material 0; `lift` raises vertex 3 off the
// plane, folding the square along its diagonal.
KobPtr square(int32_t flags, float lift = 0, int32_t extra_surfaces = 0) {
    KobPtr kob = kob_make(1, 1, 2 + extra_surfaces, 4);
    const Vec3 corners[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, lift}};
    std::copy(corners, corners + 4, kob->orgvertex);
    std::strcpy(kob->textures[0].name, "missing.kim");
    KobMaterial &m = kob->materials[0];
    std::strcpy(m.name, "paint");
    m.flags = flags;
    m.color[0] = 255, m.color[1] = 128, m.color[2] = 0;
    const int32_t triangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int t = 0; t < 2; ++t) {
        KobSurface &s = kob->surfaces[t];
        s.flags = KOB_TRIANGLE;
        for (int k = 0; k < 3; ++k) {
            s.vertex[k] = triangles[t][k];
            s.u[k] = 256 * corners[triangles[t][k]].x;
            s.v[k] = 256 * corners[triangles[t][k]].y;
        }
    }
    return kob;
}

// The mesh written as a KOB file, exported as out.glb and read back.
Parsed export_mesh(const TempDir &dir, KobObject *kob, ProgramResult &r) {
    capture_stdout([&] { ASSERT_TRUE(kob_save(dir.file("mesh.kob").c_str(), kob)); });
    return exported(dir, "mesh.kob", "out.glb", r);
}

TEST(Ksn2gltf, VerticesSplitOnlyWhereNormalOrTextureCoordinatesDiffer) {
    struct Case {
        const char *name;
        int32_t flags;
        float lift;
        bool move_uv;  // the second triangle gives vertex 0 other texture coordinates
        std::size_t vertices;
    };
    const Case cases[] = {
        {"smooth", KOB_GOURAUD, 0, false, 4},
        {"flat, both faces in one plane", KOB_FLAT, 0, false, 4},
        {"flat, folded", KOB_FLAT, 0.5f, false, 6},
        {"smooth, folded: the vertex normals hold", KOB_GOURAUD, 0.5f, false, 4},
        {"textured, shared coordinates", KOB_GOURAUD | KOB_TEXTURE, 0, false, 4},
        {"textured, one corner's coordinates differ", KOB_GOURAUD | KOB_TEXTURE, 0, true, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("missing.kim"), read_file(kSamples + "swatch.kim"));
        KobPtr kob = square(c.flags, c.lift);
        if (c.move_uv) kob->surfaces[1].u[0] = 128;
        ProgramResult r;
        const Parsed parsed = export_mesh(dir, kob.get(), r);
        ASSERT_TRUE(parsed.ok) << parsed.error;
        ASSERT_EQ(parsed.model.meshes.size(), 1u);
        ASSERT_EQ(parsed.model.meshes[0].primitives.size(), 1u);
        const tinygltf::Primitive &p = parsed.model.meshes[0].primitives[0];
        EXPECT_EQ(p.mode, TINYGLTF_MODE_TRIANGLES);
        const std::vector<float> positions = parsed.floats(p.attributes.at("POSITION"));
        const std::vector<float> normals = parsed.floats(p.attributes.at("NORMAL"));
        EXPECT_EQ(positions.size(), 3 * c.vertices);
        EXPECT_EQ(p.attributes.count("TEXCOORD_0"), (c.flags & KOB_TEXTURE) != 0 ? 1u : 0u);
        const tinygltf::Accessor &indices = parsed.model.accessors[static_cast<std::size_t>(p.indices)];
        ASSERT_EQ(indices.count, 6u);
        EXPECT_EQ(indices.componentType, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT);
        const tinygltf::BufferView &view = parsed.model.bufferViews[static_cast<std::size_t>(indices.bufferView)];
        uint16_t index[6];
        std::memcpy(index, parsed.model.buffers[0].data.data() + view.byteOffset, sizeof index);
        // Each glTF triangle winds counter-clockwise around the normals its
        // corners carry: the side the engine shows is glTF's front. The
        // square's front faces the engine's -z, glTF's +z.
        for (int t = 0; t < 2; ++t) {
            const float *a = &positions[index[3 * t] * 3u], *b = &positions[index[3 * t + 1] * 3u],
                        *d = &positions[index[3 * t + 2] * 3u];
            const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]},
                         e2[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
            const double face[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                    e1[0] * e2[1] - e1[1] * e2[0]};
            EXPECT_GT(face[2], 0) << "triangle " << t;
            for (int k = 0; k < 3; ++k) {
                const float *n = &normals[index[3 * t + k] * 3u];
                EXPECT_NEAR(std::hypot(n[0], n[1], n[2]), 1.0, 1e-6);
                EXPECT_GT(n[0] * face[0] + n[1] * face[1] + n[2] * face[2], 0) << "triangle " << t << " corner " << k;
            }
        }
    }
}

TEST(Ksn2gltf, MaterialsKindsAndTextures) {
    // One material: its colour decoded from sRGB, double-sided; a triangle,
    // a line and a dot of it, and a texture that is nowhere to be found.
    TempDir dir;
    KobPtr kob = square(KOB_FLAT | KOB_TEXTURE | KOB_DOUBLESIDED, 0, 2);
    kob->surfaces[1].flags = KOB_LINE;
    kob->surfaces[2] = {KOB_DOT, 0, {3, 0, 0}, {}, {}};
    kob->surfaces[3] = {KOB_TRIANGLE, 0, {3, 2, 1}, {}, {}};
    ProgramResult r;
    const Parsed parsed = export_mesh(dir, kob.get(), r);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(r.err, "[&] Texture missing.kim cannot be read; its materials keep their colour\n");
    ASSERT_EQ(parsed.model.materials.size(), 1u);
    const tinygltf::Material &m = parsed.model.materials[0];
    const std::vector<double> colour = m.pbrMetallicRoughness.baseColorFactor;
    ASSERT_EQ(colour.size(), 4u);
    EXPECT_DOUBLE_EQ(colour[0], 1.0);
    EXPECT_NEAR(colour[1], 0.2158605, 1e-6);
    EXPECT_DOUBLE_EQ(colour[2], 0.0);
    EXPECT_EQ(m.pbrMetallicRoughness.metallicFactor, 0.0);
    EXPECT_EQ(m.pbrMetallicRoughness.roughnessFactor, 1.0);
    EXPECT_EQ(m.pbrMetallicRoughness.baseColorTexture.index, -1);
    EXPECT_TRUE(m.doubleSided);
    EXPECT_TRUE(parsed.model.images.empty());
    std::vector<std::pair<int, std::size_t>> kinds;  // mode, index count
    for (const tinygltf::Primitive &p : parsed.model.meshes[0].primitives) {
        kinds.emplace_back(p.mode, parsed.model.accessors[static_cast<std::size_t>(p.indices)].count);
        EXPECT_EQ(p.attributes.count("TEXCOORD_0"), 0u);
        EXPECT_EQ(p.attributes.count("NORMAL"), p.mode == TINYGLTF_MODE_TRIANGLES ? 1u : 0u);
    }
    EXPECT_EQ(kinds, (std::vector<std::pair<int, std::size_t>>{
                         {TINYGLTF_MODE_TRIANGLES, 6}, {TINYGLTF_MODE_LINE, 2}, {TINYGLTF_MODE_POINTS, 1}}));

    // Found, the texture is the picture of its 24-bit plane, wrapping as the
    // engine wraps its 256 texels.
    write_file(dir.file("missing.kim"), read_file(kSamples + "swatch.kim"));
    const Parsed textured = export_mesh(dir, kob.get(), r);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(textured.model.images.size(), 1u);
    EXPECT_EQ(textured.model.images[0].mimeType, "image/png");
    ASSERT_EQ(textured.model.samplers.size(), 1u);
    EXPECT_EQ(textured.model.samplers[0].wrapS, TINYGLTF_TEXTURE_WRAP_REPEAT);
    EXPECT_EQ(textured.model.samplers[0].wrapT, TINYGLTF_TEXTURE_WRAP_REPEAT);
    EXPECT_EQ(textured.model.materials[0].pbrMetallicRoughness.baseColorTexture.index, 0);
    const tinygltf::Primitive &p = textured.model.meshes[0].primitives[0];
    const std::vector<float> uv = textured.floats(p.attributes.at("TEXCOORD_0"));
    EXPECT_EQ(*std::max_element(uv.begin(), uv.end()), 1.0f);  // the square's 256 texels
}

TEST(Ksn2gltf, TexturePicturesComeFromTheBestColourPlane) {
    // Each plane of the 2 x 2 KIM holds a colour of its own, so the picture
    // tells which one it was made from: the 24-bit plane, else the 8-bit plane
    // through its palette, else the 5-6-5 plane widened, else the 32-bit one.
    struct Case {
        const char *name;
        uint32_t planes;
        std::array<uint8_t, 3> colour;
    };
    const Case cases[] = {
        {"every plane", KIM_24BIT | KIM_8BIT | KIM_16BIT | KIM_32BIT, {200, 10, 10}},
        {"8, 16 and 32 bits", KIM_8BIT | KIM_16BIT | KIM_32BIT, {10, 200, 10}},
        {"16 and 32 bits", KIM_16BIT | KIM_32BIT, {0, 0, 255}},
        {"32 bits", KIM_32BIT, {1, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        KimImage *kim = kim_alloc(2, 2, c.planes);
        ASSERT_NE(kim, nullptr);
        for (int i = 0; i < 4; ++i) {
            if (kim->pixels24 != nullptr) std::memcpy(kim->pixels24 + i * 3, "\310\012\012", 3);
            if (kim->pixels16 != nullptr) kim->pixels16[i] = 0x001F;
            if (kim->pixels32 != nullptr) std::memcpy(kim->pixels32 + i * 4, "\001\002\003", 4);
        }
        if (kim->palette != nullptr) std::memcpy(kim->palette + 5 * 3, "\012\310\012", 3);
        if (kim->indices != nullptr) std::memset(kim->indices, 5, 4);
        const int saved = kim_save(dir.file("missing.kim").c_str(), kim);
        kim_free(kim);
        ASSERT_TRUE(saved);
        KobPtr kob = square(KOB_GOURAUD | KOB_TEXTURE);
        ProgramResult r;
        const Parsed parsed = export_mesh(dir, kob.get(), r);
        ASSERT_TRUE(parsed.ok) << parsed.error;
        ASSERT_EQ(parsed.model.images.size(), 1u);
        const tinygltf::BufferView &view =
            parsed.model.bufferViews[static_cast<std::size_t>(parsed.model.images[0].bufferView)];
        MemStream *stream = mstream_from_memory(parsed.model.buffers[0].data.data() + view.byteOffset,
                                                static_cast<uint32_t>(view.byteLength));
        KimImage *picture = png_picture_read(stream);
        mstream_close(stream);
        ASSERT_NE(picture, nullptr) << png_picture_error_text();
        ASSERT_NE(picture->pixels24, nullptr);
        EXPECT_EQ(picture->width, 2);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ((std::array<uint8_t, 3>{picture->pixels24[i * 3], picture->pixels24[i * 3 + 1],
                                              picture->pixels24[i * 3 + 2]}),
                      c.colour)
                << "pixel " << i;
        kim_free(picture);
    }
}

TEST(Ksn2gltf, IndicesAre16BitWhileEveryIndexFits) {
    // 65535 is kept for primitive restart: 65535 vertices are the most with 16 bits.
    for (const auto &[count, type] :
         {std::pair{65535, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT}, {65536, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT}}) {
        TempDir dir;
        KobPtr kob = kob_make(1, 0, count, count);
        for (int32_t i = 0; i < count; ++i) {
            kob->orgvertex[i] = {static_cast<float>(i), 0, 0};
            kob->surfaces[i] = {KOB_DOT, 0, {i, 0, 0}, {}, {}};
        }
        ProgramResult r;
        const Parsed parsed = export_mesh(dir, kob.get(), r);
        ASSERT_TRUE(parsed.ok) << parsed.error;
        const tinygltf::Primitive &p = parsed.model.meshes[0].primitives[0];
        const tinygltf::Accessor &a = parsed.model.accessors[static_cast<std::size_t>(p.indices)];
        EXPECT_EQ(a.componentType, type) << count << " vertices";
        EXPECT_EQ(a.count, static_cast<std::size_t>(count));
    }
}

TEST(Ksn2gltf, NodesLightsAndCamera) {
    // Two objects of one file, the second hanging from a null object; a spot
    // and an omni light (the KSN's intensity 1 is the engine's full light,
    // glTF's 1); a camera that looks at the first object.
    TempDir dir;
    KobPtr kob = square(KOB_GOURAUD);
    capture_stdout([&] { ASSERT_TRUE(kob_save(dir.file("m.kob").c_str(), kob.get())); });
    write_text(dir.file("nodes.ksn"),
               "__KSN__\nFPS 25\nZCLIP 0 500\n"
               "LIGHT\n{\n TYPE spot\n COLOR 255 128 0\n INTENSITY 0.5\n ANIM\n {\n  INFOCH 9\n"
               "  KEY 0 1 2 3 0 4096 0 1 1 1 0 0 0\n }\n}\n"
               "LIGHT\n{\n TYPE omni\n COLOR 255 255 255\n INTENSITY 1\n}\n"
               "OBJECT\n{\n TYPE kob\n FILE m.kob\n ANIM\n {\n  INFOCH 9\n  KEY 0 0 0 50 0 0 0 1 1 1 0 0 0\n }\n}\n"
               "OBJECT\n{\n TYPE null\n}\n"
               "OBJECT\n{\n TYPE kob\n FILE m.kob\n PARENT 2\n}\n"
               "CAMERA\n{\n UPV 0 10 0\n TARGET 1\n ANIM\n {\n  INFOCH 9\n  KEY 0 10 -20 0 0 0 0 1 1 1 0 0 0\n }\n}\n");
    ProgramResult r;
    const Parsed parsed = exported(dir, "nodes.ksn", "my nodes.gltf", r);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const tinygltf::Model &m = parsed.model;
    EXPECT_TRUE(m.animations.empty());  // no track with a second key

    ASSERT_EQ(m.nodes.size(), 6u);  // three objects, two lights, the camera
    EXPECT_EQ(m.meshes.size(), 1u);
    EXPECT_EQ(m.nodes[0].mesh, 0);
    EXPECT_EQ(m.nodes[1].mesh, -1);
    EXPECT_EQ(m.nodes[2].mesh, 0);
    EXPECT_EQ(m.nodes[1].children, std::vector<int>{2});
    EXPECT_EQ(m.scenes[0].nodes, (std::vector<int>{0, 1, 3, 4, 5}));
    EXPECT_EQ(m.nodes[0].translation, (std::vector<double>{0, 0, -50}));

    // Lights: the list holds the last one read first.
    ASSERT_EQ(m.lights.size(), 2u);
    EXPECT_EQ(m.lights[0].type, "point");
    EXPECT_DOUBLE_EQ(m.lights[0].intensity, 1.0);
    EXPECT_EQ(m.lights[1].type, "spot");
    EXPECT_DOUBLE_EQ(m.lights[1].intensity, 0.5);
    EXPECT_EQ(m.lights[1].color[0], 1.0);
    EXPECT_NEAR(m.lights[1].color[1], 0.2158605, 1e-6);
    EXPECT_EQ(m.nodes[4].translation, (std::vector<double>{1, -2, -3}));
    // The spot turned a quarter about the engine's y shines along its z,
    // glTF's node -z: the engine's x.
    ASSERT_EQ(m.nodes[4].rotation.size(), 4u);
    const double *q = m.nodes[4].rotation.data();
    const double shine[3] = {-2 * (q[0] * q[2] + q[1] * q[3]), -2 * (q[1] * q[2] - q[0] * q[3]),
                             -(1 - 2 * (q[0] * q[0] + q[1] * q[1]))};
    EXPECT_NEAR(shine[0], 1, 1e-6);
    EXPECT_NEAR(shine[1], 0, 1e-6);
    EXPECT_NEAR(shine[2], 0, 1e-6);

    // The camera: the viewer's 320 x 240 picture at d = 400, looking from
    // (10, 20, 0) in glTF's axes at the first object, 50 along glTF's -z.
    ASSERT_EQ(m.cameras.size(), 1u);
    EXPECT_EQ(m.cameras[0].type, "perspective");
    EXPECT_DOUBLE_EQ(m.cameras[0].perspective.aspectRatio, 4.0 / 3.0);
    EXPECT_NEAR(std::tan(m.cameras[0].perspective.yfov / 2) * 400, 120, 1e-9);
    EXPECT_EQ(m.cameras[0].perspective.znear, 1.0);
    EXPECT_EQ(m.cameras[0].perspective.zfar, 500.0);
    const tinygltf::Node &camera = m.nodes[5];
    EXPECT_EQ(camera.camera, 0);
    EXPECT_EQ(camera.translation, (std::vector<double>{10, 20, 0}));
    ASSERT_EQ(camera.rotation.size(), 4u);
    const double *c = camera.rotation.data();
    const double look[3] = {-2 * (c[0] * c[2] + c[1] * c[3]), -2 * (c[1] * c[2] - c[0] * c[3]),
                            -(1 - 2 * (c[0] * c[0] + c[1] * c[1]))};
    const double to_target[3] = {-10, -20, -50}, length = std::hypot(-10.0, -20.0, -50.0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(look[k], to_target[k] / length, 1e-6) << "axis " << k;
    // Up stays up: the camera's +y has no part along glTF's -y.
    const double up_y = 1 - 2 * (c[0] * c[0] + c[2] * c[2]);
    EXPECT_GT(up_y, 0);

    // Beside the .gltf: its buffer, named after it (a URI: the blank as %20).
    EXPECT_TRUE(file_exists(dir.file("my nodes.bin")));
    EXPECT_NE(read_text(dir.file("my nodes.gltf")).find("\"uri\":\"my%20nodes.bin\""), std::string::npos);
}

TEST(Ksn2gltf, UnreadableInputsFailWithTheModulesLineAndWriteNothing) {
    struct Case {
        const char *name;
        const char *input;
        std::string content;  // empty: no such file
        const char *line;     // the start of standard error
        std::vector<std::string> options = {};
    };
    const Case cases[] = {
        {"missing scene", "none.ksn", "", "[!] none.ksn: [KSN]"},
        {"malformed number", "bad.ksn", "__KSN__\nFPS x\n", "[!] bad.ksn: [KSN] [PARSE] Line 2"},
        {"an object's file missing", "lost.ksn", "__KSN__\nOBJECT\n{\n TYPE kob\n FILE gone.kob\n}\n",
         "[!] lost.ksn: [KSN] - [OBJECT]"},
        {"missing mesh", "none.kob", "", "[!] none.kob: [KOB]"},
        {"not a mesh", "text.kob", "KSN, not KOB", "[!] text.kob: [KOB]"},
        // glTF has no number for these: JSON would write them as null.
        {"a track value that is not finite", "nan.ksn",
         "__KSN__\nOBJECT\n{\n TYPE null\n ANIM\n {\n  INFOCH 3\n  KEY 0 nan 0 0 0 0 0\n  KEY 9 1 1 1 0 0 0\n }\n}\n",
         "[!] nan.ksn: holds a number that is not finite"},
        {"a place past a float at the scale asked for",
         "far.ksn",
         "__KSN__\nOBJECT\n{\n TYPE null\n ANIM\n {\n  INFOCH 3\n  KEY 0 3e38 0 0 0 0 0\n }\n}\n",
         "[!] far.ksn: holds a number that is not finite, or that no float holds at this scale",
         {"--scale", "0.5"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (!c.content.empty()) write_text(dir.file(c.input), c.content);
        const std::vector<std::string> before = folder_listing(dir.path());
        const ProgramResult r = export_to(dir, c.input, "out.glb", c.options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(folder_listing(dir.path()), before);
    }
}

TEST(Ksn2gltf, AFailedWriteKeepsTheOldFiles) {
    // A .gltf whose buffer cannot be written: status 2, the old files as they were.
    TempDir dir;
    KobPtr kob = square(KOB_GOURAUD);
    capture_stdout([&] { ASSERT_TRUE(kob_save(dir.file("m.kob").c_str(), kob.get())); });
    write_text(dir.file("out.gltf"), "old");
    ASSERT_EQ(mkdir(dir.file("out.bin").c_str(), 0755), 0);  // a folder where the buffer goes
    const ProgramResult r = export_to(dir, "m.kob", "out.gltf");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("[!] Unable to write out.bin: "), std::string::npos) << r.out;
    EXPECT_EQ(read_text(dir.file("out.gltf")), "old");
    EXPECT_EQ(folder_listing(dir.path()), (std::vector<std::string>{"m.kob", "out.bin", "out.gltf"}));
}

TEST(Ksn2gltf, AScenePackedInAnArchiveExportsAsItsPlainFiles) {
    // data/s.ksn is the entry s.ksn of data.dbf; its object and texture are
    // entries beside it.
    TempDir dir;
    KobPtr kob = square(KOB_GOURAUD | KOB_TEXTURE);
    ASSERT_EQ(mkdir(dir.file("plain").c_str(), 0755), 0);
    capture_stdout([&] { ASSERT_TRUE(kob_save(dir.file("plain/m.kob").c_str(), kob.get())); });
    write_file(dir.file("plain/missing.kim"), read_file(kSamples + "swatch.kim"));
    write_text(dir.file("plain/s.ksn"), "__KSN__\nOBJECT\n{\n TYPE kob\n FILE m.kob\n}\n");
    const ProgramResult packed =
        run_program(program_path("dbf"), {"c", "../data.dbf", "s.ksn", "m.kob", "missing.kim"}, dir.file("plain"));
    ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
    for (const auto &[input, output] : {std::pair{"plain/s.ksn", "plain.glb"}, {"data/s.ksn", "data.glb"}}) {
        const ProgramResult r = export_to(dir, input, output);
        ASSERT_EQ(r.status, 0) << input << ": " << r.out << r.err;
        EXPECT_EQ(r.err, "") << input;
    }
    EXPECT_EQ(read_file(dir.file("data.glb")), read_file(dir.file("plain.glb")));
    const Parsed parsed(dir.file("data.glb"));
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.model.images.size(), 1u);
}

TEST(Ksn2gltf, OptionsPickFramesRateAndScale) {
    // x runs 0, 10, 40 at frames 0, 10, 30 (10 frames a second).
    const std::string ksn =
        "__KSN__\nFPS 10\nOBJECT\n{\n TYPE null\n ANIM\n {\n  INFOCH 3\n"
        "  KEY 0 0 0 0 0 0 0\n  KEY 10 10 0 0 0 0 0\n  KEY 30 40 0 0 0 0 0\n }\n}\n";
    struct Case {
        std::vector<std::string> options;
        std::vector<float> times;  // of the translation's keys
        float first_x, last_x;     // the node's x at the first frame and at the last breakpoint
    };
    const Case cases[] = {
        {{}, {0, 1, 3}, 0, 40},
        {{"--frames", "10:30"}, {0, 2}, 10, 40},
        // The ends cut spans, halfway each: at 5, 0/2 + 10/2 + (10 - 40/3)/8 = 55/12;
        // at 20, 10/2 + 40/2 + (80/3 - 30)/8 = 295/12.
        {{"--frames", "5:20"}, {0, 0.5f, 1.5f}, 55.0f / 12, 295.0f / 12},
        {{"--fps", "20"}, {0, 0.5f, 1.5f}, 0, 40},
        {{"--scale", "2"}, {0, 1, 3}, 0, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        TempDir dir;
        write_text(dir.file("s.ksn"), ksn);
        ProgramResult r;
        const Parsed parsed = exported(dir, "s.ksn", "s.glb", r, c.options);
        ASSERT_TRUE(parsed.ok) << parsed.error;
        const tinygltf::AnimationSampler *move = sampler_of(parsed.model, 0, "translation");
        ASSERT_NE(move, nullptr);
        EXPECT_EQ(parsed.floats(move->input), c.times);
        const std::vector<float> out = parsed.floats(move->output);
        EXPECT_NEAR(out[out.size() - 6], c.last_x, 1e-4);
        const std::vector<double> &t = parsed.model.nodes[0].translation;
        EXPECT_NEAR(t.empty() ? 0.0 : t[0], c.first_x, 1e-4);
    }
    // Values the options refuse, and an output that is neither .glb nor .gltf.
    for (const std::vector<std::string> &options : {std::vector<std::string>{"--frames", "30:10"},
                                                    {"--frames", "-1:5"},
                                                    {"--frames", "3"},
                                                    {"--scale", "0"},
                                                    {"--fps", "x"},
                                                    {"--colour"}}) {
        TempDir dir;
        write_text(dir.file("s.ksn"), ksn);
        const ProgramResult r = export_to(dir, "s.ksn", "s.glb", options);
        EXPECT_EQ(r.status, 1) << ::testing::PrintToString(options);
        EXPECT_FALSE(file_exists(dir.file("s.glb")));
    }
    TempDir dir;
    write_text(dir.file("s.ksn"), ksn);
    EXPECT_EQ(export_to(dir, "s.ksn", "s.obj").status, 1);
    EXPECT_EQ(folder_listing(dir.path()), std::vector<std::string>{"s.ksn"});

    // A key far past any frame ends the default range at the last frame an
    // option may name.
    write_text(dir.file("far.ksn"),
               "__KSN__\nOBJECT\n{\n TYPE null\n ANIM\n {\n  INFOCH 3\n"
               "  KEY 0 0 0 0 0 0 0\n  KEY 1e30 1 1 1 0 0 0\n }\n}\n");
    const ProgramResult far = export_to(dir, "far.ksn", "far.glb");
    EXPECT_EQ(far.status, 0) << far.err;
    EXPECT_NE(far.out.find(" 1000001 frames (0 to 1000000 "), std::string::npos) << far.out;
}

}  // namespace
