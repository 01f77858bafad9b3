#include "gltf_export.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "render/angle.h"
#include "view/scene_view.h"
#include "view/view_transform.h"

namespace {

using Quat = std::array<float, 4>;  // x, y, z, w
using M3 = std::array<std::array<double, 3>, 3>;

constexpr double VIEW_WIDTH = 320, VIEW_HEIGHT = 240, VIEW_D = 400;
constexpr double DEFAULT_FPS = 40;
constexpr double SPOT_OUTER_CONE = std::numbers::pi / 4;

// glTF's axes from the engine's: F = diag(1, -1, -1), a half turn about x.
// A rotation R becomes F . R . F.
M3 flip_rotation(const M3 &r) {
    M3 g = r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if ((i == 0) != (j == 0)) g[i][j] = -g[i][j];
    return g;
}

Quat quaternion_of(const M3 &m) {
    double q[4];
    const double trace = m[0][0] + m[1][1] + m[2][2];
    if (trace > 0) {
        const double s = std::sqrt(trace + 1.0) * 2;
        q[3] = s / 4;
        q[0] = (m[2][1] - m[1][2]) / s;
        q[1] = (m[0][2] - m[2][0]) / s;
        q[2] = (m[1][0] - m[0][1]) / s;
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        const double s = std::sqrt(1.0 + m[0][0] - m[1][1] - m[2][2]) * 2;
        q[3] = (m[2][1] - m[1][2]) / s;
        q[0] = s / 4;
        q[1] = (m[0][1] + m[1][0]) / s;
        q[2] = (m[0][2] + m[2][0]) / s;
    } else if (m[1][1] > m[2][2]) {
        const double s = std::sqrt(1.0 + m[1][1] - m[0][0] - m[2][2]) * 2;
        q[3] = (m[0][2] - m[2][0]) / s;
        q[0] = (m[0][1] + m[1][0]) / s;
        q[1] = s / 4;
        q[2] = (m[1][2] + m[2][1]) / s;
    } else {
        const double s = std::sqrt(1.0 + m[2][2] - m[0][0] - m[1][1]) * 2;
        q[3] = (m[1][0] - m[0][1]) / s;
        q[0] = (m[0][2] + m[2][0]) / s;
        q[1] = (m[1][2] + m[2][1]) / s;
        q[2] = s / 4;
    }
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(n > 0) || !std::isfinite(n)) return {0, 0, 0, 1};
    return {static_cast<float>(q[0] / n), static_cast<float>(q[1] / n), static_cast<float>(q[2] / n),
            static_cast<float>(q[3] / n)};
}

// The glTF rotation of channels 3-5 of an evaluated track, as the viewer turns by them.
Quat track_quaternion(const Track *track) {
    const AngleMatrix a =
        angle_rotation_matrix(view_angle_of(view_channel(track, 3, 0)), view_angle_of(view_channel(track, 4, 0)),
                              view_angle_of(view_channel(track, 5, 0)));
    M3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = a.m[i][j];
    return quaternion_of(flip_rotation(r));
}

// The camera node's glTF rotation from the viewer's view transform, whose
// rows are the picture's right, down and forward axes: the engine's camera
// frame is F times glTF's (right, up, backward), so the node turns by F . V^T . F.
Quat camera_quaternion(const Affine &view) {
    M3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = view.m[j][i];
    return quaternion_of(flip_rotation(r));
}

float scale_value(float v) { return v == 0.0f ? 1.0f : v; }

// Channel k of values[] of a track of `channels`, or `missing`.
float channel_of(const float *values, int32_t channels, int k, float missing) {
    return k < channels ? values[k] : missing;
}

// Appends a glTF vector of the engine's translation (or its slope): F / S.
void push_translation(GltfFloats &out, const float (&v)[3], double scale) {
    out.push_back(static_cast<float>(v[0] / scale));
    out.push_back(static_cast<float>(-v[1] / scale));
    out.push_back(static_cast<float>(-v[2] / scale));
}

nlohmann::json vector_json(const float *v, int n) { return std::vector<float>(v, v + n); }

struct Range {
    int64_t first = 0, last = 0;
    double fps = DEFAULT_FPS;
    int64_t frames() const { return last - first + 1; }
    float seconds(double frame) const { return static_cast<float>((frame - static_cast<double>(first)) / fps); }
};

// The animation being made: its samplers and channels, and the one input
// accessor of every whole frame, which the sampled channels share.
struct Animation {
    nlohmann::json samplers = nlohmann::json::array(), channels = nlohmann::json::array();
    int frame_times = -1;
};

void add_channel(Animation &a, int node, const char *path, int input, int output, const char *interpolation) {
    a.samplers.push_back({{"input", input}, {"output", output}, {"interpolation", interpolation}});
    a.channels.push_back({{"sampler", a.samplers.size() - 1}, {"target", {{"node", node}, {"path", path}}}});
}

int frame_times(GltfDocument &doc, Animation &a, const Range &r) {
    if (a.frame_times < 0) {
        GltfFloats times;
        for (int64_t f = r.first; f <= r.last; ++f) times.push_back(r.seconds(static_cast<double>(f)));
        a.frame_times = gltf_add_floats(doc, std::move(times), 1, "SCALAR", true);
    }
    return a.frame_times;
}

bool all_equal(const GltfFloats &values, std::size_t width) {
    for (std::size_t i = width; i < values.size(); ++i)
        if (values[i] != values[i % width]) return false;
    return true;
}

// A track's cubic spans over the range: breakpoints at the range's ends and
// at every key strictly inside, each with its value and the slopes on its two
// sides (value per frame).
struct Spans {
    std::vector<double> frames;
    std::vector<std::array<float, TRACK_MAX_CHANNELS>> values, before, after;
};

Spans track_spans(Track *track, const Range &r) {
    Spans s;
    s.frames.push_back(static_cast<double>(r.first));
    const TrackKey *key = track->first_key;
    for (int32_t i = 0; i < track->key_count; ++i, key = key->next)
        if (key->time > r.first && key->time < r.last) s.frames.push_back(key->time);
    s.frames.push_back(static_cast<double>(r.last));
    for (const double f : s.frames) {
        std::array<float, TRACK_MAX_CHANNELS> v{}, b{}, a{};
        (void)track_evaluate_from(track, nullptr, static_cast<float>(f), v.data());
        track_slopes(track, static_cast<float>(f), b.data(), a.data());
        s.values.push_back(v);
        s.before.push_back(b);
        s.after.push_back(a);
    }
    return s;
}

// A CUBICSPLINE output of channels base..base+2 (missing ones `missing`):
// in-tangent, value, out-tangent per key, tangents per second. False when
// the three channels hold still over the whole range.
bool spline_output(const Spans &s, int32_t channels, int base, float missing, bool translation, double scale,
                   double fps, GltfFloats &out) {
    bool moves = false;
    for (std::size_t k = 0; k < s.frames.size(); ++k) {
        float in[3], value[3], outgoing[3];
        for (int c = 0; c < 3; ++c) {
            value[c] = channel_of(s.values[k].data(), channels, base + c, missing);
            in[c] = static_cast<float>(channel_of(s.before[k].data(), channels, base + c, 0) * fps);
            outgoing[c] = static_cast<float>(channel_of(s.after[k].data(), channels, base + c, 0) * fps);
            moves = moves || in[c] != 0 || outgoing[c] != 0 ||
                    value[c] != channel_of(s.values[0].data(), channels, base + c, missing);
        }
        for (const float(*v)[3] : {&in, &value, &outgoing}) {
            if (translation) {
                push_translation(out, *v, scale);
            } else {
                out.insert(out.end(), *v, *v + 3);
            }
        }
    }
    return moves;
}

// Whether the viewer's rule for a scale of 0 can change the track's scale
// anywhere: at a key holding 0 in a scale channel.
bool scale_meets_zero(const Track *track) {
    const TrackKey *key = track->first_key;
    for (int32_t i = 0; i < track->key_count; ++i, key = key->next)
        for (int c = 6; c < 9 && c < track->channels; ++c)
            if (key->values[c] == 0.0f) return true;
    return false;
}

struct Node {
    SceneItem *item = nullptr;  // an object or a light; null for the camera
    int index = -1;             // in the document's nodes
    bool spot = false;          // a light that turns
    bool zero_scale = false;    // an object whose scale meets 0: sampled, not spliced
    GltfFloats rotations;       // per whole frame of the range, when sampled
    GltfFloats scales;          // per whole frame, when the scale meets 0
};

bool animated(const Track *track, const Range &r) {
    return track != nullptr && track->key_count > 1 && r.last > r.first;
}

// The translation and, for objects, scale channels that follow the track's spans.
void add_spline_channels(GltfDocument &doc, Animation &a, const Node &n, Track *track, const Range &r, double scale,
                         bool with_scale, GltfExportCounts &counts) {
    const Spans s = track_spans(track, r);
    GltfFloats times;
    for (const double f : s.frames) times.push_back(r.seconds(f));
    int input = -1;
    GltfFloats out;
    if (spline_output(s, track->channels, 0, 0.0f, true, scale, r.fps, out)) {
        input = gltf_add_floats(doc, times, 1, "SCALAR", true);
        add_channel(a, n.index, "translation", input, gltf_add_floats(doc, std::move(out), 3, "VEC3", false),
                    "CUBICSPLINE");
        ++counts.channels;
    }
    if (!with_scale || track->channels <= 6 || n.zero_scale) return;
    out = {};
    if (spline_output(s, track->channels, 6, 1.0f, false, 1.0, r.fps, out)) {
        if (input < 0) input = gltf_add_floats(doc, times, 1, "SCALAR", true);
        add_channel(a, n.index, "scale", input, gltf_add_floats(doc, std::move(out), 3, "VEC3", false), "CUBICSPLINE");
        ++counts.channels;
    }
}

void add_sampled_channel(GltfDocument &doc, Animation &a, const Node &n, const GltfFloats &values, int width,
                         const char *path, const Range &r, GltfExportCounts &counts) {
    if (values.empty() || all_equal(values, static_cast<std::size_t>(width))) return;
    const int input = frame_times(doc, a, r);
    add_channel(a, n.index, path, input, gltf_add_floats(doc, values, width, width == 4 ? "VEC4" : "VEC3", false),
                "LINEAR");
    ++counts.channels;
}

// The node's transform at the range's first frame, from its evaluated track.
void static_transform(nlohmann::json &node, const Track *track, double scale, bool turns, bool scales) {
    const float t[3] = {view_channel(track, 0, 0), view_channel(track, 1, 0), view_channel(track, 2, 0)};
    GltfFloats g;
    push_translation(g, t, scale);
    if (g[0] != 0 || g[1] != 0 || g[2] != 0) node["translation"] = g;
    if (turns) {
        const Quat q = track_quaternion(track);
        if (q != Quat{0, 0, 0, 1}) node["rotation"] = vector_json(q.data(), 4);
    }
    if (scales) {
        const float s[3] = {scale_value(view_channel(track, 6, 1)), scale_value(view_channel(track, 7, 1)),
                            scale_value(view_channel(track, 8, 1))};
        if (s[0] != 1 || s[1] != 1 || s[2] != 1) node["scale"] = vector_json(s, 3);
    }
}

// Keeps consecutive quaternions on one side, so LINEAR takes the short way.
void push_quaternion(GltfFloats &out, Quat q) {
    if (out.size() >= 4) {
        const float *p = out.data() + out.size() - 4;
        if (p[0] * q[0] + p[1] * q[1] + p[2] * q[2] + p[3] * q[3] < 0)
            for (float &x : q) x = -x;
    }
    out.insert(out.end(), q.begin(), q.end());
}

// Same mesh when every stored field agrees: two objects loaded from one file.
bool same_mesh(const KobObject *a, const KobObject *b) {
    if (std::memcmp(a->name, b->name, sizeof a->name) != 0 || a->nummaterial != b->nummaterial ||
        a->numtexture != b->numtexture || a->numsurface != b->numsurface || a->numvertex != b->numvertex)
        return false;
    for (int32_t i = 0; i < a->nummaterial; ++i) {
        const KobMaterial &x = a->materials[i], &y = b->materials[i];
        if (std::memcmp(x.name, y.name, sizeof x.name) != 0 || x.flags != y.flags ||
            std::memcmp(x.color, y.color, 3) != 0 || x.texture != y.texture)
            return false;
    }
    for (int32_t i = 0; i < a->numtexture; ++i)
        if (a->textures[i].image != b->textures[i].image ||
            std::memcmp(a->textures[i].name, b->textures[i].name, sizeof a->textures[i].name) != 0)
            return false;
    const auto bytes = [](const void *x, const void *y, std::size_t n) { return n == 0 || std::memcmp(x, y, n) == 0; };
    const auto v = static_cast<std::size_t>(a->numvertex), s = static_cast<std::size_t>(a->numsurface);
    return bytes(a->orgvertex, b->orgvertex, v * sizeof(Vec3)) && bytes(a->orgnormal, b->orgnormal, v * sizeof(Vec3)) &&
           bytes(a->surfaces, b->surfaces, s * sizeof(KobSurface));
}

Range frame_range(const Scene *scene, const GltfExportOptions &o) {
    Range r;
    r.first = std::max<int64_t>(o.first, 0);
    // A key far out (or not finite) ends the default range at the last frame an option may name.
    const double last_key = std::ceil(static_cast<double>(view_last_key_time(scene)));
    const double most = static_cast<double>(GLTF_MAX_FRAME);
    r.last = o.last >= 0 ? o.last : std::isfinite(last_key) ? static_cast<int64_t>(std::clamp(last_key, 0.0, most)) : 0;
    r.last = std::max(r.last, r.first);
    r.fps = o.fps > 0 ? o.fps : scene->fps >= 1.0f && scene->fps <= 1000.0f ? scene->fps : DEFAULT_FPS;
    return r;
}

// The objects' parents as the viewer composes them: an index into the list
// or -1, with a parent chain that comes back to itself cut where it closes.
std::vector<int32_t> object_parents(const std::vector<SceneItem *> &items) {
    const std::size_t n = items.size();
    std::vector<int32_t> parents(n, -1), kept(n, -1);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t p = 0; p < n && items[i]->parent != nullptr; ++p)
            if (items[p] == items[i]->parent) parents[i] = static_cast<int32_t>(p);
    std::vector<uint8_t> state(n, 0);
    std::vector<std::size_t> chain;
    for (std::size_t i = 0; i < n; ++i) {
        chain.clear();
        for (int32_t k = static_cast<int32_t>(i); k >= 0 && state[static_cast<std::size_t>(k)] == 0;
             k = parents[static_cast<std::size_t>(k)]) {
            state[static_cast<std::size_t>(k)] = 1;
            chain.push_back(static_cast<std::size_t>(k));
        }
        for (std::size_t c = chain.size(); c-- > 0;) {
            const int32_t parent = parents[chain[c]];
            if (parent >= 0 && state[static_cast<std::size_t>(parent)] == 2) kept[chain[c]] = parent;
            state[chain[c]] = 2;
        }
    }
    return kept;
}

}  // namespace

double gltf_camera_yfov() { return 2 * std::atan(VIEW_HEIGHT / 2 / VIEW_D); }

int gltf_export_mesh(const KobObject *mesh, const GltfExportOptions &options, GltfDocument &doc,
                     GltfMeshContext &meshes, GltfExportCounts &counts, std::string &error) {
    meshes.scale = options.scale;
    const int index = gltf_add_mesh(doc, meshes, mesh, error);
    if (index == -2) return 0;
    nlohmann::json node = nlohmann::json::object();
    if (index >= 0) node["mesh"] = index;
    gltf_push(doc, "nodes", node);
    doc.root["scenes"] = nlohmann::json::array({{{"nodes", {0}}}});
    doc.root["scene"] = 0;
    counts = GltfExportCounts{};
    counts.nodes = 1;
    return 1;
}

namespace {

// One scene's export under way.
struct SceneExport {
    Scene *scene;
    const GltfExportOptions &options;
    GltfDocument &doc;
    GltfExportCounts &counts;
    Range range;
    std::vector<SceneItem *> items = {};  // the objects, in the scene's order
    std::vector<int32_t> parents = {};    // per object, as the viewer composes them
    std::vector<int> mesh_of = {};        // per object: its glTF mesh, -1 none
    std::vector<Node> nodes = {};         // the objects', then the lights', then the camera's
    std::vector<int> roots = {};
    nlohmann::json node_list = nlohmann::json::array();
    int target = -1;  // the camera's target among the objects
    Affine first_view = AFFINE_IDENTITY;
};

// One glTF mesh per distinct KOB; false when a picture cannot be encoded.
bool add_meshes(SceneExport &e, GltfMeshContext &meshes, std::string &error) {
    std::vector<std::pair<const KobObject *, int>> made;
    e.mesh_of.assign(e.items.size(), -1);
    for (std::size_t i = 0; i < e.items.size(); ++i) {
        const auto *kob = e.items[i]->type == ITEM_KOB ? static_cast<const KobObject *>(e.items[i]->data) : nullptr;
        if (kob == nullptr) continue;
        const auto found =
            std::find_if(made.begin(), made.end(), [&](const auto &m) { return same_mesh(m.first, kob); });
        if (found != made.end()) {
            e.mesh_of[i] = found->second;
            continue;
        }
        const int index = gltf_add_mesh(e.doc, meshes, kob, error);
        if (index == -2) return false;
        made.emplace_back(kob, index);
        e.mesh_of[i] = index;
    }
    return true;
}

void collect_nodes(SceneExport &e) {
    for (std::size_t i = 0; i < e.items.size(); ++i) {
        Node n;
        n.item = e.items[i];
        n.index = static_cast<int>(i);
        n.zero_scale = n.item->track != nullptr && n.item->track->channels > 6 && scale_meets_zero(n.item->track);
        e.nodes.push_back(n);
        if (e.parents[i] < 0) e.roots.push_back(n.index);
    }
    for (SceneItem *item = e.scene->lights; item != nullptr; item = item->next) {
        if (item->type != ITEM_LIGHT || item->data == nullptr) continue;
        Node n;
        n.item = item;
        n.index = static_cast<int>(e.nodes.size());
        n.spot = (static_cast<const SceneLight *>(item->data)->flags & LIGHT_SPOT) != 0;
        e.nodes.push_back(n);
        e.roots.push_back(n.index);
    }
    const SceneCamera *camera = e.scene->camera;
    if (camera == nullptr) return;
    Node n;
    n.index = static_cast<int>(e.nodes.size());
    e.nodes.push_back(n);
    e.roots.push_back(n.index);
    for (std::size_t i = 0; i < e.items.size(); ++i)
        if (e.items[i] == camera->target) e.target = static_cast<int>(i);
}

// Every whole frame of the range: the rotations (and scales that meet 0)
// of what moves, and the camera's view; the objects' and lights' transforms
// at the first frame are their nodes' own.
void sample_frames(SceneExport &e) {
    const Range &r = e.range;
    SceneCamera *camera = e.scene->camera;
    std::vector<Affine> world;
    for (int64_t f = r.first; f <= r.last; ++f) {
        const auto frame = static_cast<float>(f);
        view_world_transforms(e.items, e.parents, frame, world);
        for (Node &n : e.nodes) {
            if (n.item == nullptr) continue;
            Track *track = n.item->track;
            const bool object = n.item->type != ITEM_LIGHT;
            if (!object) view_evaluate(track, frame);
            if (f == r.first) {
                nlohmann::json node = nlohmann::json::object();
                static_transform(node, track, e.options.scale, object || n.spot, object);
                e.node_list.push_back(node);
            }
            if (!animated(track, r) || !(object || n.spot)) continue;
            push_quaternion(n.rotations, track_quaternion(track));
            if (n.zero_scale)
                for (int c = 6; c < 9; ++c) n.scales.push_back(scale_value(view_channel(track, c, 1)));
        }
        if (camera == nullptr) continue;
        const Affine *target = e.target >= 0 ? &world[static_cast<std::size_t>(e.target)] : nullptr;
        const Affine view = view_camera_transform(camera, target, frame);
        push_quaternion(e.nodes.back().rotations, camera_quaternion(view));
        if (f == r.first) e.first_view = view;
    }
}

// Names, meshes and children of the objects; the lights.
void describe_nodes(SceneExport &e) {
    std::vector<std::vector<int>> children(e.items.size());
    for (std::size_t i = 0; i < e.items.size(); ++i)
        if (e.parents[i] >= 0) children[static_cast<std::size_t>(e.parents[i])].push_back(static_cast<int>(i));
    nlohmann::json lights = nlohmann::json::array();
    for (const Node &n : e.nodes) {
        if (n.item == nullptr) continue;
        const auto at = static_cast<std::size_t>(n.index);
        nlohmann::json &node = e.node_list[at];
        if (n.item->type != ITEM_LIGHT) {
            node["name"] = "object" + std::to_string(n.index + 1);
            if (e.mesh_of[at] >= 0) node["mesh"] = e.mesh_of[at];
            if (!children[at].empty()) node["children"] = children[at];
            continue;
        }
        const auto *l = static_cast<const SceneLight *>(n.item->data);
        const double colour[3] = {gltf_linear(l->colour[0]), gltf_linear(l->colour[1]), gltf_linear(l->colour[2])};
        // The engine's full light is 63.
        const double intensity = std::isfinite(l->intensity) ? std::max(0.0, l->intensity / 63.0) : 0.0;
        nlohmann::json light = {{"type", n.spot ? "spot" : "point"}, {"color", colour}, {"intensity", intensity}};
        if (n.spot) light["spot"] = {{"innerConeAngle", 0.0}, {"outerConeAngle", SPOT_OUTER_CONE}};
        node["name"] = "light" + std::to_string(lights.size() + 1);
        node["extensions"] = {{"KHR_lights_punctual", {{"light", lights.size()}}}};
        lights.push_back(light);
    }
    e.counts.lights = static_cast<int32_t>(lights.size());
    if (lights.empty()) return;
    e.doc.root["extensionsUsed"] = {"KHR_lights_punctual"};
    e.doc.root["extensions"] = {{"KHR_lights_punctual", {{"lights", lights}}}};
}

// The camera's node at the first frame and its perspective.
void add_camera(SceneExport &e) {
    const SceneCamera *camera = e.scene->camera;
    if (camera == nullptr) return;
    nlohmann::json node = {{"name", "camera"}, {"camera", 0}};
    Track *track = camera->track;
    view_evaluate(track, static_cast<float>(e.range.first));
    const float eye[3] = {track != nullptr ? view_channel(track, 0, 0) : camera->position.x,
                          track != nullptr ? view_channel(track, 1, 0) : camera->position.y,
                          track != nullptr ? view_channel(track, 2, 0) : camera->position.z};
    GltfFloats t;
    push_translation(t, eye, e.options.scale);
    if (t[0] != 0 || t[1] != 0 || t[2] != 0) node["translation"] = t;
    const Quat q = camera_quaternion(e.first_view);
    if (q != Quat{0, 0, 0, 1}) node["rotation"] = vector_json(q.data(), 4);
    e.node_list.push_back(node);
    const double znear = std::max(1.0f, e.scene->znear);
    nlohmann::json perspective = {
        {"aspectRatio", VIEW_WIDTH / VIEW_HEIGHT}, {"yfov", gltf_camera_yfov()}, {"znear", znear}};
    if (std::isfinite(e.scene->zfar) && e.scene->zfar > znear) perspective["zfar"] = e.scene->zfar;
    e.doc.root["cameras"] = nlohmann::json::array({{{"type", "perspective"}, {"perspective", perspective}}});
    e.counts.cameras = 1;
}

void add_animation(SceneExport &e) {
    Animation a;
    for (const Node &n : e.nodes) {
        Track *track = n.item != nullptr ? n.item->track : e.scene->camera->track;
        const bool object = n.item != nullptr && n.item->type != ITEM_LIGHT;
        if (animated(track, e.range))
            add_spline_channels(e.doc, a, n, track, e.range, e.options.scale, object, e.counts);
        add_sampled_channel(e.doc, a, n, n.rotations, 4, "rotation", e.range, e.counts);
        add_sampled_channel(e.doc, a, n, n.scales, 3, "scale", e.range, e.counts);
    }
    if (!a.channels.empty())
        e.doc.root["animations"] = nlohmann::json::array({{{"channels", a.channels}, {"samplers", a.samplers}}});
}

}  // namespace

int gltf_export_scene(Scene *scene, const GltfExportOptions &options, GltfDocument &doc, GltfMeshContext &meshes,
                      GltfExportCounts &counts, std::string &error) {
    meshes.scale = options.scale;
    counts = GltfExportCounts{};
    SceneExport e{scene, options, doc, counts, frame_range(scene, options)};
    counts.first = e.range.first;
    counts.last = e.range.last;
    counts.fps = e.range.fps;
    counts.frames = static_cast<int32_t>(e.range.frames());
    for (SceneItem *item = scene->objects; item != nullptr; item = item->next) e.items.push_back(item);
    e.parents = object_parents(e.items);
    if (!add_meshes(e, meshes, error)) return 0;
    collect_nodes(e);
    sample_frames(e);
    describe_nodes(e);
    add_camera(e);
    // glTF allows no empty arrays: a scene without nodes has none.
    counts.nodes = static_cast<int32_t>(e.node_list.size());
    if (!e.node_list.empty()) doc.root["nodes"] = std::move(e.node_list);
    doc.root["scenes"] =
        nlohmann::json::array({e.roots.empty() ? nlohmann::json::object() : nlohmann::json{{"nodes", e.roots}}});
    doc.root["scene"] = 0;
    add_animation(e);
    return 1;
}
