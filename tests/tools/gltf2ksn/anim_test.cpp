// glTF node transforms and animations as KSN tracks, checked the way the
// engine sees them: each track written as KSN text, read back by the parser,
// and composed parent first by the viewer's rules (translate . rotate .
// scale, angles as written), against glTF's own world transform of the node
// turned into the engine's axes.
#include "gltf_anim.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "render/angle.h"
#include "scene/ksn_dump.h"
#include "scene/ksn_parse.h"
#include "scene/ksn_write.h"

namespace {

using M3 = std::array<std::array<double, 3>, 3>;
using V3 = std::array<double, 3>;
using Q4 = std::array<double, 4>;  // x, y, z, w

constexpr double PI = std::numbers::pi;

// A transform in double: x' = r . x + t.
struct Xf {
    // Both parts start at zero, not at the identity, so a default Xf sends every point to the
    // origin until its fields are filled.
    M3 r{};
    V3 t{};
};

// Rows of a by columns of b, summed into a zeroed matrix. Applied to a column vector the product
// turns by b first, then by a, so swapping the arguments changes the result.
M3 mul(const M3 &a, const M3 &b) {
    M3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}

// The transform b acts first and a on its result: a . (b . x) gives the linear part a.r . b.r and
// the translation a.t + a.r . b.t. Callers therefore pass the parent as a and the child as b.
Xf compose(const Xf &a, const Xf &b) {
    Xf r{mul(a.r, b.r), a.t};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) r.t[i] += a.r[i][k] * b.t[k];
    return r;
}

// The engine's rotation of three angles (16384 a turn) taken as written:
// X(ax) . Y(ay) . Z(az) as render/angle.h defines the three.
M3 engine_rotation(double ax, double ay, double az) {
    auto rad = [](double a) { return a * 2 * PI / ANGLE_TURN; };
    const double cx = std::cos(rad(ax)), sx = std::sin(rad(ax)), cy = std::cos(rad(ay)), sy = std::sin(rad(ay)),
                 cz = std::cos(rad(az)), sz = std::sin(rad(az));
    // The sines of X and Z have the opposite sign to those of quat_rotation, while Y agrees with
    // it. With az = 4096, a quarter turn, z takes +x to -y, whereas a quaternion of +90 degrees
    // about z takes it to +y.
    const M3 x = {{{1, 0, 0}, {0, cx, sx}, {0, -sx, cx}}};
    const M3 y = {{{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}}};
    const M3 z = {{{cz, sz, 0}, {-sz, cz, 0}, {0, 0, 1}}};
    return mul(mul(x, y), z);
}

// The axis may have any length except zero, by which it would be divided. A quaternion holds half
// the angle, hence 360 and not 180: 200 degrees gives h = 100 degrees and a negative w of about
// -0.17, which is why neighbouring keys can have opposite signs.
Q4 axis_angle(V3 axis, double degrees) {
    const double n = std::hypot(axis[0], axis[1], axis[2]), h = degrees * PI / 360;
    return {axis[0] / n * std::sin(h), axis[1] / n * std::sin(h), axis[2] / n * std::sin(h), std::cos(h)};
}

// Normalising first lets callers pass the raw result of a cubic spline, whose length is not 1. A
// zero quaternion has no direction and gives NaN in every element.
M3 quat_rotation(Q4 q) {
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    const double x = q[0] / n, y = q[1] / n, z = q[2] / n, w = q[3] / n;
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
             {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
             {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}}};
}

// A glTF local transform T . R . S.
Xf trs(V3 t, Q4 q, V3 s) {
    // Multiplying column j by s[j] is R . S: the scale acts along the node's own axes before the
    // turn, and a negative factor mirrors. The translation is left unscaled.
    Xf x{quat_rotation(q), t};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) x.r[i][j] *= s[j];
    return x;
}

// The engine-side copy of a glTF transform: F . X . F with F = diag(1, -1, -1)
// on the linear part, the translation scaled by S and turned by F.
Xf engine_axes(const Xf &x, double scale) {
    // F is its own inverse, so converting each local transform and then composing equals composing
    // first and converting once. The uniform scale cancels out of the linear part and stays in the
    // translation alone: with scale 2, (1, 2, 3) becomes (2, -4, -6).
    Xf e;
    const double f[3] = {1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        e.t[i] = scale * f[i] * x.t[i];
        for (int j = 0; j < 3; ++j) e.r[i][j] = f[i] * x.r[i][j] * f[j];
    }
    return e;
}

// Does not clamp s. Callers take it from along, which holds the first and last key values outside
// the span; along in turn needs t0 < t1.
double lerp(double a, double b, double s) { return a + (b - a) * s; }
// Where t falls in [t0, t1], clamped: 0 .. 1.
double along(double t, double t0, double t1) { return std::clamp((t - t0) / (t1 - t0), 0.0, 1.0); }

// glTF model built in memory: one buffer, a view per accessor, float data.
struct ModelBuilder {
    tinygltf::Model model;
    // Buffer 0 and animation 0 must exist before accessor and channel index them. A model without
    // channels still has this one empty animation unless the test clears it.
    ModelBuilder() {
        model.buffers.emplace_back();
        model.animations.emplace_back();
    }
    // Appends the floats to buffer 0 and returns the new accessor's number. The size of data must
    // be a multiple of components, since the division for the count would drop a remainder.
    int accessor(const std::vector<float> &data, int type, int components) {
        tinygltf::Buffer &buffer = model.buffers[0];
        tinygltf::BufferView view;
        view.buffer = 0;
        // The offset is the buffer's size before it grows; taken after the resize it would point
        // past the new data.
        view.byteOffset = buffer.data.size();
        view.byteLength = data.size() * sizeof(float);
        buffer.data.resize(buffer.data.size() + view.byteLength);
        std::memcpy(buffer.data.data() + view.byteOffset, data.data(), view.byteLength);
        model.bufferViews.push_back(view);
        tinygltf::Accessor a;
        a.bufferView = static_cast<int>(model.bufferViews.size()) - 1;
        a.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
        a.type = type;
        a.count = data.size() / static_cast<std::size_t>(components);
        model.accessors.push_back(a);
        return static_cast<int>(model.accessors.size()) - 1;
    }
    // A channel of animation 0; rotations take x, y, z, w per value.
    void channel(int node, const std::string &path, const std::string &interpolation, const std::vector<float> &times,
                 const std::vector<float> &values) {
        // The times are stored before the values, so the first channel owns accessor and view 0
        // for its times and 1 for its values. The damage cases in BadDataIsRefusedWithAReason rely
        // on these numbers.
        tinygltf::Animation &animation = model.animations[0];
        tinygltf::AnimationSampler sampler;
        sampler.input = accessor(times, TINYGLTF_TYPE_SCALAR, 1);
        const bool four = path == "rotation";
        sampler.output = path == "weights" ? accessor(values, TINYGLTF_TYPE_SCALAR, 1)
                                           : accessor(values, four ? TINYGLTF_TYPE_VEC4 : TINYGLTF_TYPE_VEC3,
                                                      four ? 4 : 3);
        sampler.interpolation = interpolation;
        animation.samplers.push_back(sampler);
        tinygltf::AnimationChannel channel;
        // Each channel gets a sampler of its own, just appended, so changing one sampler in a test
        // affects one channel.
        channel.sampler = static_cast<int>(animation.samplers.size()) - 1;
        channel.target_node = node;
        channel.target_path = path;
        animation.channels.push_back(channel);
    }
    // Nodes are numbered in the order of the calls, and children may name nodes not added yet. The
    // returned reference points into the vector and lasts only until the next call, which may move
    // the nodes.
    tinygltf::Node &node(V3 t, Q4 r, V3 s, std::vector<int> children = {}) {
        tinygltf::Node n;
        n.translation.assign(t.begin(), t.end());
        n.rotation.assign(r.begin(), r.end());
        n.scale.assign(s.begin(), s.end());
        n.children = std::move(children);
        model.nodes.push_back(n);
        return model.nodes.back();
    }
};

// Flattens the quaternions in x, y, z, w order, the layout of a glTF VEC4. For CUBICSPLINE the
// caller lists three per key: in-tangent, value, out-tangent.
std::vector<float> floats(std::initializer_list<Q4> qs) {
    std::vector<float> v;
    for (const Q4 &q : qs)
        for (double c : q) v.push_back(static_cast<float>(c));
    return v;
}

// The scene's tracks written as KSN text (one null object per node, parents
// by number) and parsed back; the objects in node order.
struct ReadBack {
    // Stays null when the parser refuses the text, and items is then empty, so tests check it
    // first. The items belong to the scene and go with it; a copy of a ReadBack would free the
    // same scene twice.
    Scene *scene = nullptr;
    std::vector<SceneItem *> items;
    ReadBack(const std::vector<Track *> &tracks, const std::vector<int> &parents) {
        char *text = nullptr;
        std::size_t size = 0;
        std::FILE *file = open_memstream(&text, &size);
        std::fprintf(file, "__ksn__\n");
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            std::fprintf(file, "OBJECT\n{\n    TYPE null\n");
            // The parents given count from 0 with -1 for a root, while the text counts objects
            // from 1: parent 0 is written as PARENT 1, and a root has no PARENT line.
            if (parents[i] >= 0) std::fprintf(file, "    PARENT %d\n", parents[i] + 1);
            ksn_write_anim(file, tracks[i]);
            std::fprintf(file, "}\n");
        }
        // Closing the memory stream brings text and size up to date and ends the text with a null
        // byte. The buffer then belongs to the caller, hence the free after parsing.
        std::fclose(file);
        // Whatever the parser prints is caught and dropped. The capture has to be ended before
        // another one can start.
        testing::internal::CaptureStdout();
        scene = ksn_parse_text(text, nullptr, nullptr);
        (void)testing::internal::GetCapturedStdout();
        std::free(text);
        if (scene != nullptr)
            for (SceneItem *item = scene->objects; item != nullptr; item = item->next) items.push_back(item);
    }
    ~ReadBack() { scene_free_all(scene); }
};

// A parsed object's local transform at `frame`: translate . rotate . scale
// with the angles as the track holds them, a scale of 0 taken as 1.
Xf engine_local(Track *track, double frame) {
    // Evaluation leaves its result in track->current: position in 0 to 2, angles in 3 to 5, scale
    // in 6 to 8. The next evaluation of the same track overwrites it.
    track_evaluate(track, static_cast<float>(frame));
    const float *v = track->current;
    Xf x{engine_rotation(v[3], v[4], v[5]), {v[0], v[1], v[2]}};
    for (int j = 0; j < 3; ++j) {
        const double s = v[6 + j] == 0 ? 1.0 : v[6 + j];
        for (int i = 0; i < 3; ++i) x.r[i][j] *= s;
    }
    return x;
}

// The tolerances grow with the wanted size but never fall below that for size 1: a translation of
// 50 may be off by 0.005. Rotation is judged by column, because each column carries the scale of
// its axis.
void expect_near_transform(const Xf &got, const Xf &want, const std::string &where) {
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got.t[i], want.t[i], 1e-4 * std::max(1.0, std::fabs(want.t[i]))) << where << " t" << i;
    for (int j = 0; j < 3; ++j) {
        const double length = std::hypot(want.r[0][j], want.r[1][j], want.r[2][j]);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got.r[i][j], want.r[i][j], 6e-4 * std::max(1.0, length)) << where << " r" << i << j;
    }
}

TEST(GltfAnim, EngineAnglesGiveBackTheRotation) {
    // The reference rotation is the engine's own at whole angles.
    for (const std::array<int32_t, 3> a : {std::array<int32_t, 3>{0, 0, 0}, {1000, -3000, 5000}, {4096, 100, 12000}}) {
        // Ties this file's engine_rotation to the engine's own matrix first. The later checks all
        // measure with engine_rotation, so a mismatch here ends the test.
        const AngleMatrix m = angle_rotation_matrix(a[0], a[1], a[2]);
        const M3 r = engine_rotation(a[0], a[1], a[2]);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) ASSERT_NEAR(r[i][j], m.m[i][j], 1e-5);
    }
    struct Case {
        const char *name;
        V3 axis;
        double degrees;
        V3 previous;  // the frame before, in engine units
    } const cases[] = {
        {"none", {1, 0, 0}, 0, {0, 0, 0}},
        {"oblique", {1, 2, 3}, 70, {0, 0, 0}},
        {"past a half turn", {0, 1, 0}, 200, {0, -8000, 0}},
        {"turned many times before", {0, 0, 1}, 30, {3 * 16384.0, 16384, -5 * 16384.0}},
        {"lock at +90", {0, 1, 0}, 90, {0, 0, 0}},
        {"lock at -90 after a turn about x", {0, 1, 0}, -90, {700, -4000, 0}},
        {"close to the lock", {0.001, 1, 0.002}, 89.99, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        // The matrix goes in without a change of axes: what is asked is that the angles, read by
        // the engine's rule, rebuild exactly this matrix.
        const M3 m = quat_rotation(axis_angle(c.axis, c.degrees));
        const double m_in[3][3] = {{m[0][0], m[0][1], m[0][2]}, {m[1][0], m[1][1], m[1][2]}, {m[2][0], m[2][1], m[2][2]}};
        const double previous[3] = {c.previous[0], c.previous[1], c.previous[2]};
        double angles[3];
        gltf_rotation_angles(m_in, previous, angles);
        // The angles are compared through the matrix because several triples give the same
        // rotation; at the lock of +90 or -90 degrees about y, x and z turn about one line and
        // infinitely many do.
        const M3 r = engine_rotation(angles[0], angles[1], angles[2]);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(r[i][j], m[i][j], 1e-9) << c.name;
        // Each angle must lie within half a turn, 8192 units, of the frame before. For 200 degrees
        // after -8000, the plain 9102 would be 17102 away; one turn lower, -7282, is only 718
        // away.
        for (int i = 0; i < 3; ++i) EXPECT_LE(std::fabs(angles[i] - previous[i]), ANGLE_TURN / 2 + 1e-6) << c.name;
    }
}

// Reference glTF values of a node at time t (seconds), from the keys below.
using Local = std::function<Xf(double)>;

TEST(GltfAnim, WorldTransformsThroughTheWrittenSceneMatchGltf) {
    ModelBuilder b;
    const double S = 2.0;
    // 0: static root; 1: translation LINEAR, rotation CUBICSPLINE, scale STEP;
    // 2: rotation LINEAR about y across a half turn; 3: matrix node (turned,
    // mirrored); 4: static turn to the gimbal lock; 5: rotation LINEAR about
    // an oblique axis across a half turn, scale STEP through 0.
    const Q4 root_q = axis_angle({0, 0, 1}, 30);
    b.node({1, 2, 3}, root_q, {1, 1, 1}, {1, 4});
    b.node({0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}, {2});
    b.node({0, 1, 0}, {0, 0, 0, 1}, {1, 1, 1}, {3});
    tinygltf::Node &matrix_node = b.node({0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1});
    // The negative z scale makes this matrix a mirror, which no rotation can express, so the track
    // has to carry the sign in its scale.
    const Xf matrix_xf = trs({0.5, 0, -1}, axis_angle({1, 2, 3}, 70), {1.5, 0.5, -2});
    // In glTF a node has either a matrix or separate translation, rotation and scale; the three
    // set by the builder are removed so that the matrix alone speaks.
    matrix_node.translation.clear();
    matrix_node.rotation.clear();
    matrix_node.scale.clear();
    // glTF stores matrices by column, so j runs outside: elements 12 to 14 receive the translation
    // 0.5, 0, -1, and every fourth element is the bottom row 0, 0, 0, 1.
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            matrix_node.matrix.push_back(i == 3 ? (j == 3 ? 1 : 0) : j == 3 ? matrix_xf.t[i] : matrix_xf.r[i][j]);
    const Q4 lock_q = axis_angle({0, 1, 0}, 90);
    b.node({-2, 0, 1}, lock_q, {1, 2, 1}, {5});
    b.node({0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1});
    // Repeats the child lists above from the child's side and must change with them. Each parent
    // has a lower number than its children, which the frame loop needs to find the parent's world
    // transform ready.
    const std::vector<int> parents = {-1, 0, 1, 2, 0, 4};

    b.channel(1, "translation", "LINEAR", {0, 1, 2}, {0, 0, 0, 3, -1, 2, 3, 4, 2});
    const Q4 c0 = axis_angle({1, 0, 0}, 0), c1 = axis_angle({1, 0, 0}, 120);
    // The tangents leave the unit sphere and tilt the turn off the x axis, so the interpolated
    // quaternion must be normalised. The in-tangent of the first key and the out-tangent of the
    // last bear on no span and are zero.
    const Q4 out0 = {0, 0.3, 0, 0}, in1 = {0.2, 0, 0, -0.1}, zero = {0, 0, 0, 0};
    b.channel(1, "rotation", "CUBICSPLINE", {0, 1.5}, floats({zero, c0, out0, in1, c1, zero}));
    b.channel(1, "scale", "STEP", {0, 0.5, 1.2}, {1, 1, 1, 2, 0.5, 1, 0.5, 0.5, 3});
    b.channel(1, "weights", "LINEAR", {0, 1}, {0, 1});
    // The turn crosses 180 degrees, where extracted angles tend to jump. The half angles 75 and
    // 105 degrees have the positive dot product cos 30, so the slerp is a steady turn of 60
    // degrees and the reference may interpolate the degrees.
    b.channel(2, "rotation", "LINEAR", {0.2, 1.8}, floats({axis_angle({0, 1, 0}, 150), axis_angle({0, 1, 0}, 210)}));
    const V3 oblique = {1, 1, 0};
    // The second key given as its negative, the same turn: the arc still runs the short way.
    const Q4 q200 = axis_angle(oblique, 200);
    b.channel(5, "rotation", "LINEAR", {0, 1}, floats({axis_angle(oblique, 170), {-q200[0], -q200[1], -q200[2], -q200[3]}}));
    // Flattened to nothing along x for a while: the viewer takes a scale of 0 as 1.
    b.channel(5, "scale", "STEP", {0, 0.5, 1}, {1, 1, 1, 0, 1, 1, 1, 1, 1});

    // Indexed by node number. These closed forms restate the nodes and channels above, so a
    // changed key has to be changed here too.
    const Local reference[] = {
        [&](double) { return trs({1, 2, 3}, root_q, {1, 1, 1}); },
        [&](double t) {
            const double a = along(t, 0, 1), b2 = along(t, 1, 2);
            const V3 tr = t < 1 ? V3{3 * a, -a, 2 * a} : V3{3, lerp(-1, 4, b2), 2};
            // Hermite on the quaternion's components, tangents times the span.
            const double s = along(t, 0, 1.5), span = 1.5, s2 = s * s, s3 = s2 * s;
            // Halfway, at s = 0.5, the weights are 0.5 for each key value, 1.5 * 0.125 = 0.1875
            // for the out-tangent and -0.1875 for the in-tangent. The sum is left unnormalised
            // because trs normalises it.
            Q4 q;
            for (int i = 0; i < 4; ++i)
                q[i] = (2 * s3 - 3 * s2 + 1) * c0[i] + span * (s3 - 2 * s2 + s) * out0[i] + (-2 * s3 + 3 * s2) * c1[i] +
                       span * (s3 - s2) * in1[i];
            // A STEP value takes over at its key time itself, so t = 0.5 already belongs to the
            // second key.
            const V3 sc = t < 0.5 ? V3{1, 1, 1} : t < 1.2 ? V3{2, 0.5, 1} : V3{0.5, 0.5, 3};
            return trs(tr, q, sc);
        },
        [&](double t) { return trs({0, 1, 0}, axis_angle({0, 1, 0}, lerp(150, 210, along(t, 0.2, 1.8))), {1, 1, 1}); },
        [&](double) { return matrix_xf; },
        [&](double) { return trs({-2, 0, 1}, lock_q, {1, 2, 1}); },
        [&](double t) {
            // The reference really flattens x to 0, while engine_local reads an exact 0 as 1. The
            // two agree only if the written track holds a tiny scale other than 0.
            const V3 sc = t >= 0.5 && t < 1 ? V3{0, 1, 1} : V3{1, 1, 1};
            return trs({0, 0, 0}, axis_angle(oblique, lerp(170, 200, along(t, 0, 1))), sc);
        },
    };

    GltfAnimOptions options;
    options.scale = S;
    // Shared by all six calls: keys adds up over the nodes, as the sum below checks, whereas
    // frames stays the length of the animation.
    GltfAnimCounts counts;
    std::vector<Track *> tracks;
    for (int n = 0; n < 6; ++n) {
        bool sheared = false;
        std::string error;
        tracks.push_back(gltf_node_track(b.model, n, options, &counts, &sheared, &error));
        ASSERT_NE(tracks.back(), nullptr) << n << ": " << error;
        // Each track is local, and T . R . S has no shear, mirrored or not. Shear that uneven
        // parent scales cause in world space is left to the composition and is not flagged.
        EXPECT_FALSE(sheared) << n;
    }
    EXPECT_EQ(counts.frames, 61);  // 0 .. 2 s at 30 fps
    EXPECT_EQ(counts.skipped, 1);  // the weights
    const ReadBack back(tracks, parents);
    // The scene was parsed from text and shares nothing with these tracks, so they can go before
    // it is examined.
    for (Track *t : tracks) track_free(t);
    ASSERT_NE(back.scene, nullptr) << ksn_error_text();
    ASSERT_EQ(back.items.size(), 6u);
    int32_t keys = 0;
    for (SceneItem *item : back.items) keys += item->track->key_count;
    EXPECT_EQ(counts.keys, keys);

    std::vector<float> last_angles(6 * 3, 0);
    for (int f = 0; f <= counts.frames + 2; ++f) {  // a little past the end, where everything holds
        const double t = std::min(f, counts.frames - 1) / options.fps;
        // World transforms of this frame, filled in node order. The wanted ones are composed in
        // glTF axes and converted only for the comparison, so an error in the conversion of a
        // single local transform shows in its descendants as well.
        std::vector<Xf> got(6), want(6);
        for (int n = 0; n < 6; ++n) {
            const Xf local = engine_local(back.items[static_cast<std::size_t>(n)]->track, f);
            const Xf gltf = reference[n](t);
            const int p = parents[static_cast<std::size_t>(n)];
            got[static_cast<std::size_t>(n)] = p < 0 ? local : compose(got[static_cast<std::size_t>(p)], local);
            want[static_cast<std::size_t>(n)] = p < 0 ? gltf : compose(want[static_cast<std::size_t>(p)], gltf);
            expect_near_transform(got[static_cast<std::size_t>(n)], engine_axes(want[static_cast<std::size_t>(n)], S),
                                  "node " + std::to_string(n) + " frame " + std::to_string(f));
            // Continuous angles: no frame turns a channel by anything like a half turn.
            const float *v = back.items[static_cast<std::size_t>(n)]->track->current;
            for (int c = 0; c < 3; ++c) {
                // Frame 0 only sets the starting value. A jump of a whole turn would pass the
                // matrix check at every frame yet spin the object between two frames; the limit of
                // 400 units, about 9 degrees, catches it. Node 2, for one, turns by about 57 units
                // a frame.
                float &last = last_angles[static_cast<std::size_t>(n * 3 + c)];
                if (f > 0) {
                    EXPECT_LT(std::fabs(v[3 + c] - last), 400.0f) << "node " << n << " frame " << f;
                }
                last = v[3 + c];
            }
        }
    }
}

TEST(GltfAnim, MatrixWithShearIsFlagged) {
    ModelBuilder b;
    b.model.animations.clear();
    tinygltf::Node n;
    // Stored by column: the 0.5 is row 0 of column 1. Columns (1, 0, 0) and (0.5, 1, 0) are not
    // perpendicular, which no rotation with a scale along its axes can give.
    n.matrix = {1, 0, 0, 0, 0.5, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};  // x gains half of y
    b.model.nodes.push_back(n);
    bool sheared = false;
    std::string error;
    // Shear is reported through the flag and not as a failure: a track still comes back. Without
    // an animation it holds one key, with the translation (3, 4, 5) turned into (3, -4, -5).
    Track *track = gltf_node_track(b.model, 0, GltfAnimOptions{}, nullptr, &sheared, &error);
    ASSERT_NE(track, nullptr) << error;
    EXPECT_TRUE(sheared);
    EXPECT_EQ(track->key_count, 1);
    EXPECT_FLOAT_EQ(track->first_key->values[0], 3);
    EXPECT_FLOAT_EQ(track->first_key->values[1], -4);
    EXPECT_FLOAT_EQ(track->first_key->values[2], -5);
    track_free(track);
}

TEST(GltfAnim, BadDataIsRefusedWithAReason) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *name;
        // Damages a valid model of one node and one channel. Its buffer holds two times in bytes 0
        // to 7 and two vectors in bytes 8 to 31, so byte 12 is the y of the first vector, and a
        // count of 3 would need 36 bytes of a 24-byte view.
        std::function<void(tinygltf::Model &)> damage;
        const char *reason;
        int animation = 0;
    } const cases[] = {
        {"sampler missing", [](tinygltf::Model &m) { m.animations[0].channels[0].sampler = 7; }, "sampler 7 does not exist"},
        {"output accessor missing", [](tinygltf::Model &m) { m.animations[0].samplers[0].output = 99; },
         "accessor 99: does not exist"},
        {"unknown interpolation", [](tinygltf::Model &m) { m.animations[0].samplers[0].interpolation = "SMOOTH"; },
         "unknown interpolation SMOOTH"},
        {"accessor past its view", [](tinygltf::Model &m) { m.accessors[1].count = 3; }, "outside its buffer view"},
        {"view past its buffer", [](tinygltf::Model &m) { m.bufferViews[1].byteLength = 1000; },
         "buffer view outside its buffer"},
        {"short buffer", [](tinygltf::Model &m) { m.buffers[0].data.resize(4); }, "buffer view outside its buffer"},
        {"integer output", [](tinygltf::Model &m) { m.accessors[1].componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT; },
         "wrong component type"},
        {"vector times", [](tinygltf::Model &m) { m.accessors[0].type = TINYGLTF_TYPE_VEC3; }, "wrong element type"},
        {"not a number", [nan](tinygltf::Model &m) { std::memcpy(m.buffers[0].data.data() + 12, &nan, 4); },
         "not finite"},
        {"times going back", [](tinygltf::Model &m) { const float t = 5; std::memcpy(m.buffers[0].data.data(), &t, 4); },
         "key times go backwards"},
        {"cubic without tangents", [](tinygltf::Model &m) { m.animations[0].samplers[0].interpolation = "CUBICSPLINE"; },
         "2 values for 2 key times"},
        {"no such animation", [](tinygltf::Model &) {}, "animation 4 does not exist", 4},
        {"short matrix", [](tinygltf::Model &m) { m.nodes[0].matrix.assign(15, 1.0); }, "matrix does not hold 16"},
        {"infinite translation",
         [](tinygltf::Model &m) { m.nodes[0].translation = {0, std::numeric_limits<double>::infinity(), 0}; },
         "transform is not finite"},
    };
    for (const Case &c : cases) {
        ModelBuilder b;
        b.node({0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1});
        b.channel(0, "translation", "LINEAR", {0, 1}, {0, 0, 0, 1, 1, 1});
        c.damage(b.model);
        GltfAnimOptions options;
        options.animation = c.animation;
        std::string error;
        bool sheared = false;
        Track *track = gltf_node_track(b.model, 0, options, nullptr, &sheared, &error);
        EXPECT_EQ(track, nullptr) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        track_free(track);
    }
}

}  // namespace

// A camera or light hangs from no object in the KSN: its one track must carry
// the world motion of its node under a moving, turned and scaled parent.
TEST(GltfAnim, WorldTrackFollowsTheMovingParents) {
    ModelBuilder b;
    const double S = 0.5;
    const Q4 root_q = axis_angle({0, 1, 0}, 40), child_q = axis_angle({1, 0, 1}, 25);
    // A chain of three nodes in which only the middle one moves. Its scale is the same on all
    // axes, so the world transform has no shear and fits one track.
    b.node({1, 0, -2}, root_q, {1, 1, 1}, {1});
    b.node({0, 0, 0}, {0, 0, 0, 1}, {2, 2, 2}, {2});
    b.node({3, -1, 0.5}, child_q, {1, 1, 1});
    b.channel(1, "translation", "LINEAR", {0, 2}, {0, 0, 0, 4, 2, -6});
    b.channel(1, "rotation", "LINEAR", {0, 1, 2},
              floats({axis_angle({0, 0, 1}, 0), axis_angle({0, 0, 1}, 170), axis_angle({1, 1, 0}, 300)}));
    auto world = [&](double t) {
        const double a = along(t, 0, 2);
        // Up to 1 s the slerp is a plain turn about z, 170 degrees being the short way. Past that
        // the zero quaternion gives NaN, and the block below must replace parent for every t above
        // 1.
        const Q4 r = t <= 1 ? axis_angle({0, 0, 1}, 170 * t) : Q4{};
        Xf parent = trs({4 * a, 2 * a, -6 * a}, r, {2, 2, 2});
        if (t > 1) {
            // The slerp between the two keys, written out by its quaternions.
            const Q4 q0 = axis_angle({0, 0, 1}, 170), q1 = axis_angle({1, 1, 0}, 300);
            double d = 0;
            for (int i = 0; i < 4; ++i) d += q0[i] * q1[i];
            Q4 q1s = q1;
            // A quaternion and its negative are the same turn, but only a non-negative dot product
            // gives the short arc. Here it is cos 85 * cos 150, about -0.075, so the second key is
            // negated and the arc runs over about 86 degrees of half angle.
            if (d < 0) {
                d = -d;
                for (double &v : q1s) v = -v;
            }
            const double angle = std::acos(d), s = t - 1;
            Q4 q;
            for (int i = 0; i < 4; ++i)
                q[i] = (std::sin((1 - s) * angle) * q0[i] + std::sin(s * angle) * q1s[i]) / std::sin(angle);
            parent = trs({4 * a, 2 * a, -6 * a}, q, {2, 2, 2});
        }
        return compose(compose(trs({1, 0, -2}, root_q, {1, 1, 1}), parent), trs({3, -1, 0.5}, child_q, {1, 1, 1}));
    };
    GltfAnimOptions options;
    options.fps = 12;
    options.scale = S;
    // back: engine units along the node's own glTF +Z, the engine's -Z
    // (a directional light's place).
    const struct {
        const char *name;
        double back;
    } cases[] = {{"camera", 0.0}, {"directional light", 1000.0}};
    for (const auto &c : cases) {
        GltfAnimCounts counts;
        bool sheared = false;
        std::string error;
        Track *track = gltf_node_world_track(b.model, 2, options, &counts, &sheared, &error, c.back);
        ASSERT_NE(track, nullptr) << c.name << ": " << error;
        EXPECT_FALSE(sheared) << c.name;
        EXPECT_EQ(counts.frames, 25) << c.name;
        // With no parent in the text, the object's local transform is its world transform and can
        // be compared with world directly.
        ReadBack back({track}, {-1});
        track_free(track);
        ASSERT_EQ(back.items.size(), 1u) << c.name;
        for (int f = 0; f < counts.frames; ++f) {
            Xf want = engine_axes(world(f / options.fps), S);
            // Column 2 is the node's z axis in the world, lengthened by the scale of 2. Dividing
            // by its length makes back a plain distance in engine units, touched neither by the
            // node's scale nor by options.scale.
            const double zl = std::hypot(want.r[0][2], want.r[1][2], want.r[2][2]);
            for (int i = 0; i < 3; ++i) want.t[i] -= c.back * want.r[i][2] / zl;
            const Xf got = engine_local(back.items[0]->track, f);
            const std::string where = std::string(c.name) + " frame " + std::to_string(f);
            if (c.back == 0) {
                expect_near_transform(got, want, where);
            } else {
                // With a distance set, only the place is compared; the turn and scale are checked
                // in the camera case.
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(got.t[i], want.t[i], 1e-4 * std::max(1.0, std::fabs(want.t[i]))) << where << " t" << i;
            }
        }
    }
}
