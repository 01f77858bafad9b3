// Node transforms: glTF keeps a node's local transform as translation,
// rotation (a unit quaternion x, y, z, w) and scale, or as one column-major
// 4 x 4 matrix. Animations key the three parts apart, each channel through a
// sampler of key times (seconds) and values: STEP holds a key's value up to
// the next key, LINEAR interpolates (rotations along the great arc), and
// CUBICSPLINE stores an in-tangent, the value and an out-tangent per key,
// the tangents per second, so a span scales them by its length. Before the
// first key a channel holds that key's value, after the last the last's.
//
// The engine turns a point by X(ax) . Y(ay) . Z(az) (render/angle.h), whose
// X and Z turn the other way from the usual right-hand rotations: in those,
// the product is Rx(-ax) . Ry(ay) . Rz(-az), which is how the angles are
// read off a matrix here.
#include "gltf_anim.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "core/memory.h"
#include "render/angle.h"
#include "scene/track_fit.h"

namespace {

using Vec4 = std::array<double, 4>;
using Mat3 = double[3][3];

constexpr int TRACK_CHANNELS = 9;
constexpr uint32_t ANGLE_CHANNELS = 0x38;         // channels 3, 4, 5
// A node's turn also carries its children: its angle errors add to theirs in
// the world rotation, and times the lever arm in their world positions. So a
// node shares the angle tolerance of a single track with the turning nodes
// above and below it, and a node with children fits closer still by how far
// they reach. No tolerance goes below FIT_FLOOR_UNITS, above the float steps
// of the written angles (0.002 below eight turns).
constexpr double FIT_FLOOR_UNITS = 0.004;
// Three angles each off by u units turn a point at distance d by at most
// 3 u 2 pi d / 16384: 0.08 / d units keep it within 1e-4 over a chain.
constexpr double FIT_REACH_UNITS = 0.08;
constexpr double SMALLEST_SCALE = 1e-6;     // six decimals in the text
constexpr int64_t MAX_FRAMES = 1000000;           // a day and more at 10 fps; keeps the sample table bounded
constexpr double UNITS_PER_RADIAN = ANGLE_TURN / (2.0 * std::numbers::pi);

// A local transform in glTF's axes.
struct Trs {
    double t[3] = {0, 0, 0};
    Vec4 r = {0, 0, 0, 1};  // x, y, z, w
    double s[3] = {1, 1, 1};
};

enum Path { PATH_TRANSLATION, PATH_ROTATION, PATH_SCALE, PATH_COUNT };

// One channel's keys, read and checked.
struct Curve {
    enum Kind { STEP, LINEAR, CUBIC } kind = LINEAR;
    int width = 3;               // 3, or 4 for rotations
    std::vector<double> times;   // seconds, non-decreasing
    std::vector<double> values;  // width per key; three entries of width per key for CUBIC
};

bool all_finite(const double *v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

void quat_matrix(const Vec4 &q, Mat3 &m) {
    double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(n > 0)) n = 1;
    const double x = q[0] / n, y = q[1] / n, z = q[2] / n, w = q[3] / n;
    m[0][0] = 1 - 2 * (y * y + z * z);
    m[0][1] = 2 * (x * y - z * w);
    m[0][2] = 2 * (x * z + y * w);
    m[1][0] = 2 * (x * y + z * w);
    m[1][1] = 1 - 2 * (x * x + z * z);
    m[1][2] = 2 * (y * z - x * w);
    m[2][0] = 2 * (x * z - y * w);
    m[2][1] = 2 * (y * z + x * w);
    m[2][2] = 1 - 2 * (x * x + y * y);
}

// The unit quaternion of a rotation matrix.
Vec4 matrix_quat(const Mat3 &m) {
    const double trace = m[0][0] + m[1][1] + m[2][2];
    Vec4 q;
    if (trace > 0) {
        const double s = 2 * std::sqrt(trace + 1);
        q = {(m[2][1] - m[1][2]) / s, (m[0][2] - m[2][0]) / s, (m[1][0] - m[0][1]) / s, s / 4};
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        const double s = 2 * std::sqrt(1 + m[0][0] - m[1][1] - m[2][2]);
        q = {s / 4, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s, (m[2][1] - m[1][2]) / s};
    } else if (m[1][1] > m[2][2]) {
        const double s = 2 * std::sqrt(1 + m[1][1] - m[0][0] - m[2][2]);
        q = {(m[0][1] + m[1][0]) / s, s / 4, (m[1][2] + m[2][1]) / s, (m[0][2] - m[2][0]) / s};
    } else {
        const double s = 2 * std::sqrt(1 + m[2][2] - m[0][0] - m[1][1]);
        q = {(m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, s / 4, (m[1][0] - m[0][1]) / s};
    }
    return q;
}

double det3(const Mat3 &a) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// The rotation nearest `a` (its polar factor, turned to a proper rotation
// when `a` mirrors): Newton's iteration R <- (R + R^-T) / 2. False when `a`
// is singular.
bool nearest_rotation(const Mat3 &a, Mat3 &r) {
    std::memcpy(r, a, sizeof(Mat3));
    for (int pass = 0; pass < 100; ++pass) {
        const double d = det3(r);
        if (!(std::fabs(d) > 1e-300)) return false;
        Mat3 next;
        double change = 0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
                const double inverse_transpose = (r[i1][j1] * r[i2][j2] - r[i1][j2] * r[i2][j1]) / d;
                next[i][j] = (r[i][j] + inverse_transpose) / 2;
                change = std::max(change, std::fabs(next[i][j] - r[i][j]));
            }
        std::memcpy(r, next, sizeof(Mat3));
        if (change < 1e-15) break;
    }
    return true;
}

// TRS of a column-major 4 x 4 matrix. A mirroring matrix gets a negative x
// scale. A matrix whose 3 x 3 part is not a rotation times a scale (shear)
// gets the rotation nearest it and the scales along that rotation's axes,
// and `sheared` is set.
Trs decompose(const std::vector<double> &matrix, bool *sheared) {
    Trs trs;
    Mat3 a;  // row-major
    for (int i = 0; i < 3; ++i) {
        trs.t[i] = matrix[static_cast<std::size_t>(12 + i)];
        for (int j = 0; j < 3; ++j) a[i][j] = matrix[static_cast<std::size_t>(4 * j + i)];
    }
    const double sign = det3(a) < 0 ? -1.0 : 1.0;
    Mat3 unmirrored;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) unmirrored[i][j] = a[i][j] * (j == 0 ? sign : 1.0);
    Mat3 r;
    if (!nearest_rotation(unmirrored, r)) {
        // Singular: keep the column lengths, lose the turn.
        for (int j = 0; j < 3; ++j) trs.s[j] = std::hypot(a[0][j], a[1][j], a[2][j]);
        return trs;
    }
    double largest = 0;
    for (int j = 0; j < 3; ++j) {
        // The scale along the rotation's axis j: that axis against column j.
        trs.s[j] = r[0][j] * a[0][j] + r[1][j] * a[1][j] + r[2][j] * a[2][j];
        largest = std::max(largest, std::hypot(a[0][j], a[1][j], a[2][j]));
    }
    double misfit = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) misfit = std::max(misfit, std::fabs(r[i][j] * trs.s[j] - a[i][j]));
    if (misfit > 1e-6 * std::max(1.0, largest) && sheared != nullptr) *sheared = true;
    trs.r = matrix_quat(r);
    return trs;
}

bool node_trs(const tinygltf::Node &node, int index, Trs *trs, bool *sheared, std::string *error) {
    auto bad = [&](const char *what) {
        *error = "node " + std::to_string(index) + ": " + what;
        return false;
    };
    if (!node.matrix.empty()) {
        if (node.matrix.size() != 16) return bad("matrix does not hold 16 numbers");
        if (!all_finite(node.matrix.data(), 16)) return bad("matrix is not finite");
        *trs = decompose(node.matrix, sheared);
        return true;
    }
    if (!node.translation.empty()) {
        if (node.translation.size() != 3) return bad("translation does not hold 3 numbers");
        std::copy(node.translation.begin(), node.translation.end(), trs->t);
    }
    if (!node.rotation.empty()) {
        if (node.rotation.size() != 4) return bad("rotation does not hold 4 numbers");
        std::copy(node.rotation.begin(), node.rotation.end(), trs->r.begin());
    }
    if (!node.scale.empty()) {
        if (node.scale.size() != 3) return bad("scale does not hold 3 numbers");
        std::copy(node.scale.begin(), node.scale.end(), trs->s);
    }
    if (!all_finite(trs->t, 3) || !all_finite(trs->r.data(), 4) || !all_finite(trs->s, 3))
        return bad("transform is not finite");
    if (trs->r[0] == 0 && trs->r[1] == 0 && trs->r[2] == 0 && trs->r[3] == 0) return bad("rotation is zero");
    return true;
}

// ---- Accessors

// Component i of element e of an accessor, as a double (normalized integers
// mapped to [-1, 1] or [0, 1]); the accessor is known to lie in its buffer.
double component(const unsigned char *at, int type, bool normalized) {
    auto load = [at]<typename T>(T) {
        T v;
        std::memcpy(&v, at, sizeof v);
        return v;
    };
    switch (type) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: return static_cast<double>(load(float{}));
        case TINYGLTF_COMPONENT_TYPE_BYTE: {
            const double v = load(int8_t{});
            return normalized ? std::max(v / 127.0, -1.0) : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: {
            const double v = load(uint8_t{});
            return normalized ? v / 255.0 : v;
        }
        case TINYGLTF_COMPONENT_TYPE_SHORT: {
            const double v = load(int16_t{});
            return normalized ? std::max(v / 32767.0, -1.0) : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
            const double v = load(uint16_t{});
            return normalized ? v / 65535.0 : v;
        }
        default: return 0;
    }
}

// Reads accessor `index` as `count` elements of `width` components into
// `out`; the element type must be `type` (TINYGLTF_TYPE_*), floats or, where
// `integers` allows, normalized 8- and 16-bit integers.
bool read_accessor(const tinygltf::Model &model, int index, int type, int width, bool integers,
                   std::vector<double> *out, std::string *error) {
    const std::string name = "accessor " + std::to_string(index);
    auto bad = [&](const std::string &what) {
        *error = name + ": " + what;
        return false;
    };
    if (index < 0 || static_cast<std::size_t>(index) >= model.accessors.size())
        return bad("does not exist");
    const tinygltf::Accessor &a = model.accessors[static_cast<std::size_t>(index)];
    if (a.type != type) return bad("has the wrong element type");
    const int ct = a.componentType;
    const bool is_float = ct == TINYGLTF_COMPONENT_TYPE_FLOAT;
    const bool is_small_int = ct == TINYGLTF_COMPONENT_TYPE_BYTE || ct == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
                              ct == TINYGLTF_COMPONENT_TYPE_SHORT || ct == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
    if (!is_float && !(integers && is_small_int && a.normalized)) return bad("has the wrong component type");
    if (a.sparse.isSparse) return bad("is sparse");
    if (a.count == 0) return bad("is empty");
    if (a.bufferView < 0 || static_cast<std::size_t>(a.bufferView) >= model.bufferViews.size())
        return bad("has no buffer view");
    const tinygltf::BufferView &view = model.bufferViews[static_cast<std::size_t>(a.bufferView)];
    if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= model.buffers.size())
        return bad("has no buffer");
    const tinygltf::Buffer &buffer = model.buffers[static_cast<std::size_t>(view.buffer)];
    const std::size_t size = buffer.data.size();
    if (view.byteOffset > size || view.byteLength > size - view.byteOffset) return bad("buffer view outside its buffer");
    const std::size_t component_size = is_float ? 4 : (ct == TINYGLTF_COMPONENT_TYPE_BYTE ||
                                                       ct == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE)
                                                          ? 1
                                                          : 2;
    const std::size_t element = component_size * static_cast<std::size_t>(width);
    const std::size_t stride = view.byteStride != 0 ? view.byteStride : element;
    if (stride < element) return bad("stride shorter than an element");
    // offset + stride * (count - 1) + element <= byteLength, without overflow.
    const std::size_t length = view.byteLength;
    if (a.byteOffset > length || element > length - a.byteOffset ||
        (a.count - 1) > (length - a.byteOffset - element) / stride)
        return bad("outside its buffer view");
    if (a.count > SIZE_MAX / static_cast<std::size_t>(width)) return bad("too large");
    out->resize(a.count * static_cast<std::size_t>(width));
    const unsigned char *base = buffer.data.data() + view.byteOffset + a.byteOffset;
    for (std::size_t e = 0; e < a.count; ++e)
        for (int c = 0; c < width; ++c) {
            const double v = component(base + e * stride + static_cast<std::size_t>(c) * component_size, ct,
                                       a.normalized);
            if (!std::isfinite(v)) return bad("holds a number that is not finite");
            (*out)[e * static_cast<std::size_t>(width) + static_cast<std::size_t>(c)] = v;
        }
    return true;
}

bool read_curve(const tinygltf::Model &model, const tinygltf::Animation &animation, int sampler, Path path,
                Curve *curve, std::string *error) {
    if (sampler < 0 || static_cast<std::size_t>(sampler) >= animation.samplers.size()) {
        *error = "sampler " + std::to_string(sampler) + " does not exist";
        return false;
    }
    const tinygltf::AnimationSampler &s = animation.samplers[static_cast<std::size_t>(sampler)];
    if (s.interpolation == "STEP") curve->kind = Curve::STEP;
    else if (s.interpolation == "CUBICSPLINE") curve->kind = Curve::CUBIC;
    else if (s.interpolation == "LINEAR" || s.interpolation.empty()) curve->kind = Curve::LINEAR;
    else {
        *error = "sampler " + std::to_string(sampler) + ": unknown interpolation " + s.interpolation;
        return false;
    }
    curve->width = path == PATH_ROTATION ? 4 : 3;
    if (!read_accessor(model, s.input, TINYGLTF_TYPE_SCALAR, 1, false, &curve->times, error)) return false;
    for (std::size_t k = 1; k < curve->times.size(); ++k)
        if (curve->times[k] < curve->times[k - 1]) {
            *error = "sampler " + std::to_string(sampler) + ": key times go backwards";
            return false;
        }
    const int type = path == PATH_ROTATION ? TINYGLTF_TYPE_VEC4 : TINYGLTF_TYPE_VEC3;
    if (!read_accessor(model, s.output, type, curve->width, path == PATH_ROTATION, &curve->values, error))
        return false;
    const std::size_t per_key = static_cast<std::size_t>(curve->width) * (curve->kind == Curve::CUBIC ? 3 : 1);
    if (curve->values.size() != curve->times.size() * per_key) {
        *error = "sampler " + std::to_string(sampler) + ": " + std::to_string(curve->values.size() / curve->width) +
                 " values for " + std::to_string(curve->times.size()) + " key times";
        return false;
    }
    return true;
}

Vec4 slerp(Vec4 a, Vec4 b, double s) {
    double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    if (d < 0) {  // the shorter arc
        d = -d;
        for (double &v : b) v = -v;
    }
    double wa = 1 - s, wb = s;
    if (d < 1 - 1e-9) {
        const double angle = std::acos(std::min(d, 1.0));
        const double sine = std::sin(angle);
        wa = std::sin((1 - s) * angle) / sine;
        wb = std::sin(s * angle) / sine;
    }
    Vec4 r;
    for (int i = 0; i < 4; ++i) r[static_cast<std::size_t>(i)] = wa * a[static_cast<std::size_t>(i)] +
                                                                   wb * b[static_cast<std::size_t>(i)];
    return r;
}

// The curve's value at `t` seconds into out[0 .. width - 1].
void sample(const Curve &curve, double t, double *out) {
    const std::size_t w = static_cast<std::size_t>(curve.width);
    const bool cubic = curve.kind == Curve::CUBIC;
    // Value of key k (the middle of its three entries for cubic curves).
    auto value = [&](std::size_t k) { return &curve.values[(cubic ? 3 * k + 1 : k) * w]; };
    const std::vector<double> &times = curve.times;
    const std::size_t n = times.size();
    if (t <= times.front() || n == 1) return (void)std::copy(value(0), value(0) + w, out);
    if (t >= times.back()) return (void)std::copy(value(n - 1), value(n - 1) + w, out);
    // The span [times[k], times[k + 1]) holding t.
    const std::size_t k = static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), t) - times.begin()) - 1;
    const double span = times[k + 1] - times[k];
    if (curve.kind == Curve::STEP || !(span > 0)) return (void)std::copy(value(k), value(k) + w, out);
    const double s = (t - times[k]) / span;
    if (curve.kind == Curve::LINEAR) {
        if (w == 4) {
            Vec4 a, b;
            std::copy(value(k), value(k) + 4, a.begin());
            std::copy(value(k + 1), value(k + 1) + 4, b.begin());
            const Vec4 r = slerp(a, b, s);
            std::copy(r.begin(), r.end(), out);
        } else {
            for (std::size_t i = 0; i < w; ++i) out[i] = value(k)[i] + s * (value(k + 1)[i] - value(k)[i]);
        }
        return;
    }
    const double s2 = s * s, s3 = s2 * s;
    const double *out_tangent = &curve.values[(3 * k + 2) * w];
    const double *in_tangent = &curve.values[(3 * (k + 1)) * w];
    for (std::size_t i = 0; i < w; ++i)
        out[i] = (2 * s3 - 3 * s2 + 1) * value(k)[i] + span * (s3 - 2 * s2 + s) * out_tangent[i] +
                 (-2 * s3 + 3 * s2) * value(k + 1)[i] + span * (s3 - s2) * in_tangent[i];
}

// The engine's nine channel values of a glTF local transform (as doubles;
// the angles continue from `previous`).
void engine_values(const Trs &trs, double scale, const double (&previous)[3], double (&values)[TRACK_CHANNELS]) {
    values[0] = scale * trs.t[0];
    values[1] = -scale * trs.t[1];
    values[2] = -scale * trs.t[2];
    Mat3 r;
    quat_matrix(trs.r, r);
    // F . R . F with F = diag(1, -1, -1): the signs of rows and columns 1, 2 flip.
    Mat3 engine;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) engine[i][j] = ((i == 0) == (j == 0)) ? r[i][j] : -r[i][j];
    double angles[3];
    gltf_rotation_angles(engine, previous, angles);
    for (int c = 0; c < 3; ++c) {
        values[3 + c] = angles[c];
        // The viewer takes a scale of 0 as 1 (an unset channel): a scale
        // the text would write as 0 stays the smallest it can write.
        values[6 + c] = std::fabs(trs.s[c]) < SMALLEST_SCALE ? std::copysign(SMALLEST_SCALE, trs.s[c]) : trs.s[c];
    }
}

float finite_float(double v) {
    const float f = static_cast<float>(v);
    return std::isfinite(f) ? f : 0.0f;
}

Track *static_track(const Trs &trs, double scale, GltfAnimCounts *counts) {
    Track *track = track_create(TRACK_CHANNELS);
    if (track == nullptr) return nullptr;
    const double none[3] = {0, 0, 0};
    double values[TRACK_CHANNELS];
    engine_values(trs, scale, none, values);
    float row[TRACK_CHANNELS];
    for (int c = 0; c < TRACK_CHANNELS; ++c) row[c] = finite_float(values[c]);
    track_fit_set_values(track->first_key, row, TRACK_CHANNELS);
    if (counts != nullptr) counts->keys += track->key_count;
    return track;
}

Path path_of(const std::string &path) {
    if (path == "translation") return PATH_TRANSLATION;
    if (path == "rotation") return PATH_ROTATION;
    if (path == "scale") return PATH_SCALE;
    return PATH_COUNT;
}

// What the chosen animation does over the whole model: when it ends, which
// nodes it turns, and how large their translations and scales get (over the
// rest transform and every key value and tangent, a bound).
struct Survey {
    double end = 0;  // the last key time, 0 without keys
    std::vector<bool> turns;
    std::vector<double> reach_t;  // largest translation length, glTF units
    std::vector<double> reach_s;  // largest scale factor
    std::vector<int> parent;      // -1 for roots (the first parent when a file gives two)
};

bool survey(const tinygltf::Model &model, const tinygltf::Animation &animation, Survey *out, std::string *error) {
    const std::size_t n = model.nodes.size();
    out->turns.assign(n, false);
    out->reach_t.assign(n, 0.0);
    out->reach_s.assign(n, 1.0);
    out->parent.assign(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        const tinygltf::Node &node = model.nodes[i];
        Trs trs;
        if (node_trs(node, static_cast<int>(i), &trs, nullptr, error)) {
            out->reach_t[i] = std::hypot(trs.t[0], trs.t[1], trs.t[2]);
            out->reach_s[i] = std::max({std::fabs(trs.s[0]), std::fabs(trs.s[1]), std::fabs(trs.s[2])});
        }
        for (int c : node.children)
            if (c >= 0 && static_cast<std::size_t>(c) < n && out->parent[static_cast<std::size_t>(c)] < 0)
                out->parent[static_cast<std::size_t>(c)] = static_cast<int>(i);
    }
    error->clear();
    for (const tinygltf::AnimationChannel &channel : animation.channels) {
        const Path path = path_of(channel.target_path);
        if (path == PATH_COUNT) continue;
        Curve curve;
        if (!read_curve(model, animation, channel.sampler, path, &curve, error)) return false;
        out->end = std::max(out->end, curve.times.back());
        if (channel.target_node < 0 || static_cast<std::size_t>(channel.target_node) >= n) continue;
        const std::size_t target = static_cast<std::size_t>(channel.target_node);
        if (path == PATH_ROTATION) out->turns[target] = true;
        for (std::size_t v = 0; path != PATH_ROTATION && v + 2 < curve.values.size(); v += 3) {
            const double *x = &curve.values[v];
            if (path == PATH_TRANSLATION)
                out->reach_t[target] = std::max(out->reach_t[target], std::hypot(x[0], x[1], x[2]));
            else
                out->reach_s[target] =
                    std::max({out->reach_s[target], std::fabs(x[0]), std::fabs(x[1]), std::fabs(x[2])});
        }
    }
    return true;
}

// The angle tolerance of `node`'s track: the single track's tolerance shared
// among the turning nodes of the longest chain through it, and for a node
// with children no more than their reach allows.
double fit_angle_units(const tinygltf::Model &model, const Survey &survey, int node, double scale) {
    const std::size_t n = model.nodes.size();
    int above = 0;
    std::size_t steps = 0;
    for (int p = survey.parent[static_cast<std::size_t>(node)]; p >= 0 && steps < n;
         p = survey.parent[static_cast<std::size_t>(p)], ++steps)
        above += survey.turns[static_cast<std::size_t>(p)] ? 1 : 0;
    // Below: the most turning nodes on a path down, and the farthest reach,
    // over the descendants (each node taken once, so a cycle ends).
    struct Down {
        int turning;
        double reach;
    };
    std::vector<bool> seen(n, false);
    auto down = [&](auto &&self, int at, std::size_t depth) -> Down {
        Down d{0, 0.0};
        seen[static_cast<std::size_t>(at)] = true;
        for (int c : model.nodes[static_cast<std::size_t>(at)].children) {
            if (c < 0 || static_cast<std::size_t>(c) >= n || seen[static_cast<std::size_t>(c)] || depth > n) continue;
            const Down below = self(self, c, depth + 1);
            d.turning = std::max(d.turning, below.turning + (survey.turns[static_cast<std::size_t>(c)] ? 1 : 0));
            d.reach = std::max(d.reach, std::fabs(scale) * survey.reach_t[static_cast<std::size_t>(c)] + below.reach);
        }
        d.reach *= survey.reach_s[static_cast<std::size_t>(at)];
        return d;
    };
    const Down below = down(down, node, 0);
    double units = TRACK_FIT_ANGLE_UNITS;
    if (below.reach > 0) units = std::min(units, FIT_REACH_UNITS / below.reach);
    units /= above + 1 + below.turning;
    return std::max(units, FIT_FLOOR_UNITS);
}

}  // namespace

void gltf_rotation_angles(const double (&m)[3][3], const double (&previous)[3], double (&angles)[3]) {
    // In right-hand rotations m = Rx(a) . Ry(b) . Rz(c), whose first row is
    // (cos b cos c, -cos b sin c, sin b) and last column (sin b,
    // -sin a cos b, cos a cos b); the engine's angles are (-a, b, -c).
    const double cb = std::hypot(m[0][0], m[0][1]);
    double candidates[2][3];
    int count = 2;
    if (cb > 1e-9) {
        const double a = std::atan2(-m[1][2], m[2][2]), b = std::atan2(m[0][2], cb), c = std::atan2(-m[0][1], m[0][0]);
        const double pi = std::numbers::pi;
        const double first[3] = {-a, b, -c}, second[3] = {-(a + pi), pi - b, -(c + pi)};
        std::copy(first, first + 3, candidates[0]);
        std::copy(second, second + 3, candidates[1]);
    } else {
        // Gimbal lock: b = +-90 degrees, where only a + c (b = 90) or c - a
        // (b = -90) shows; keep the previous frame's first angle.
        count = 1;
        const double a = -previous[0] / UNITS_PER_RADIAN;
        const double up = m[0][2] > 0 ? 1.0 : -1.0;
        const double combined = std::atan2(m[1][0], m[1][1]);  // a + c, or c - a
        const double c = up > 0 ? combined - a : combined + a;
        candidates[0][0] = -a;
        candidates[0][1] = up * std::numbers::pi / 2;
        candidates[0][2] = -c;
    }
    double best = HUGE_VAL;
    for (int k = 0; k < count; ++k) {
        double units[3], distance = 0;
        for (int i = 0; i < 3; ++i) {
            const double u = candidates[k][i] * UNITS_PER_RADIAN;
            units[i] = u + ANGLE_TURN * std::round((previous[i] - u) / ANGLE_TURN);
            distance += (units[i] - previous[i]) * (units[i] - previous[i]);
        }
        if (distance < best) {
            best = distance;
            std::copy(units, units + 3, angles);
        }
    }
}

namespace {

// The chosen animation's frame range, checked: false with `error` set when
// the options or the animation's data are bad. `animation` stays null when
// transforms are static.
bool animation_frames(const tinygltf::Model &model, const GltfAnimOptions &options, GltfAnimCounts *counts,
                      const tinygltf::Animation **animation, Survey *all, int32_t *last, std::string *error) {
    *animation = nullptr;
    if (options.animation < 0 || model.animations.empty()) return true;
    if (static_cast<std::size_t>(options.animation) >= model.animations.size()) {
        *error = "animation " + std::to_string(options.animation) + " does not exist";
        return false;
    }
    if (!(options.fps > 0) || !std::isfinite(options.fps)) {
        *error = "frames per second must be positive";
        return false;
    }
    const tinygltf::Animation &chosen = model.animations[static_cast<std::size_t>(options.animation)];
    const std::string where = "animation " + std::to_string(options.animation) + ": ";
    if (!survey(model, chosen, all, error)) {
        *error = where + *error;
        return false;
    }
    const double last_frame = std::ceil(std::max(all->end, 0.0) * options.fps);
    if (!(last_frame < MAX_FRAMES)) {
        *error = where + "longer than " + std::to_string(MAX_FRAMES) + " frames";
        return false;
    }
    *last = static_cast<int32_t>(last_frame);
    if (counts != nullptr) counts->frames = *last + 1;
    *animation = &chosen;
    return true;
}

// One node's rest transform and the chosen animation's curves for it.
struct NodeMotion {
    Trs rest;
    Curve curves[PATH_COUNT];
    bool moved[PATH_COUNT] = {false, false, false};

    bool moves() const { return moved[PATH_TRANSLATION] || moved[PATH_ROTATION] || moved[PATH_SCALE]; }
    Trs at(double t) const {
        Trs trs = rest;
        if (moved[PATH_TRANSLATION]) sample(curves[PATH_TRANSLATION], t, trs.t);
        if (moved[PATH_ROTATION]) sample(curves[PATH_ROTATION], t, trs.r.data());
        if (moved[PATH_SCALE]) sample(curves[PATH_SCALE], t, trs.s);
        return trs;
    }
};

// Reads the channels of `animation` that move `node`; channels of other
// paths are counted as skipped when `counts` is given.
bool node_motion(const tinygltf::Model &model, const tinygltf::Animation &animation, int animation_index, int node,
                 NodeMotion *motion, GltfAnimCounts *counts, std::string *error) {
    for (const tinygltf::AnimationChannel &channel : animation.channels) {
        if (channel.target_node != node) continue;
        const Path path = path_of(channel.target_path);
        if (path == PATH_COUNT) {
            if (counts != nullptr) counts->skipped += 1;
            continue;
        }
        if (!read_curve(model, animation, channel.sampler, path, &motion->curves[path], error)) {
            *error = "animation " + std::to_string(animation_index) + ": " + *error;
            return false;
        }
        motion->moved[path] = true;
    }
    return true;
}

// Fits the frames 0 .. last of `transform_at` (a glTF transform for a frame)
// into a track, starting from the frames in `keyed`.
template <typename TransformAt>
Track *fit_frames(int32_t last, double scale, double angle_units, std::vector<bool> keyed,
                  const TransformAt &transform_at, GltfAnimCounts *counts, std::string *error) {
    TrackTargets targets;
    targets.first = 0;
    targets.last = last;
    targets.width = TRACK_CHANNELS;
    targets.angles = ANGLE_CHANNELS;
    targets.angle_units = angle_units;
    targets.values.resize(static_cast<std::size_t>(last + 1) * TRACK_CHANNELS);
    double previous[3] = {0, 0, 0};
    for (int32_t f = 0; f <= last; ++f) {
        double values[TRACK_CHANNELS];
        engine_values(transform_at(f), scale, previous, values);
        std::copy(values + 3, values + 6, previous);
        for (int c = 0; c < TRACK_CHANNELS; ++c)
            targets.values[static_cast<std::size_t>(f) * TRACK_CHANNELS + static_cast<std::size_t>(c)] =
                finite_float(values[c]);
    }
    Track *track = track_fit(targets, std::move(keyed));
    if (track == nullptr) {
        *error = "out of memory";
        return nullptr;
    }
    if (counts != nullptr) counts->keys += track->key_count;
    return track;
}

// Marks the frames of a curve's own keys.
void mark_keys(const Curve &curve, double fps, int32_t last, std::vector<bool> *keyed) {
    for (double time : curve.times) {
        const double f = std::round(time * fps);
        if (f >= 0 && f <= last) (*keyed)[static_cast<std::size_t>(f)] = true;
    }
}

// Key times are floats in the file: a frame's time rounded alike lands
// exactly on a key set at that frame.
double frame_time(int32_t frame, double fps) { return static_cast<float>(frame / fps); }

// A glTF TRS as a column-major 4 x 4 matrix.
std::vector<double> trs_matrix(const Trs &trs) {
    Mat3 r;
    quat_matrix(trs.r, r);
    std::vector<double> m(16, 0.0);
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) m[static_cast<std::size_t>(4 * j + i)] = r[i][j] * trs.s[j];
        m[static_cast<std::size_t>(12 + j)] = trs.t[j];
    }
    m[15] = 1;
    return m;
}

std::vector<double> matrix_product(const std::vector<double> &a, const std::vector<double> &b) {
    std::vector<double> m(16, 0.0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                m[static_cast<std::size_t>(4 * j + i)] +=
                    a[static_cast<std::size_t>(4 * k + i)] * b[static_cast<std::size_t>(4 * j + k)];
    return m;
}

// The world transform of a chain (the node first, its root last) as TRS,
// moved `back` glTF units along the node's own +Z.
Trs world_trs(const std::vector<Trs> &chain, double back, bool *sheared) {
    std::vector<double> world = trs_matrix(chain.back());
    for (std::size_t k = chain.size() - 1; k-- > 0;) world = matrix_product(world, trs_matrix(chain[k]));
    const double length = std::hypot(world[8], world[9], world[10]);
    if (back != 0 && length > 0)
        for (int i = 0; i < 3; ++i) world[static_cast<std::size_t>(12 + i)] += back * world[static_cast<std::size_t>(8 + i)] / length;
    return decompose(world, sheared);
}

}  // namespace

Track *gltf_node_track(const tinygltf::Model &model, int node, const GltfAnimOptions &options,
                       GltfAnimCounts *counts, bool *sheared, std::string *error) {
    std::string ignored;
    if (error == nullptr) error = &ignored;
    if (node < 0 || static_cast<std::size_t>(node) >= model.nodes.size()) {
        *error = "node " + std::to_string(node) + " does not exist";
        return nullptr;
    }
    NodeMotion motion;
    if (!node_trs(model.nodes[static_cast<std::size_t>(node)], node, &motion.rest, sheared, error)) return nullptr;
    const tinygltf::Animation *animation = nullptr;
    Survey all;
    int32_t last = 0;
    if (!animation_frames(model, options, counts, &animation, &all, &last, error)) return nullptr;
    if (animation == nullptr) return static_track(motion.rest, options.scale, counts);
    if (!node_motion(model, *animation, options.animation, node, &motion, counts, error)) return nullptr;
    if (!motion.moves()) return static_track(motion.rest, options.scale, counts);
    // The fit starts from the frames of the channels' own keys.
    std::vector<bool> keyed(static_cast<std::size_t>(last + 1), false);
    for (const Curve &curve : motion.curves) mark_keys(curve, options.fps, last, &keyed);
    return fit_frames(last, options.scale, fit_angle_units(model, all, node, options.scale), std::move(keyed),
                      [&](int32_t f) { return motion.at(frame_time(f, options.fps)); }, counts, error);
}

Track *gltf_node_world_track(const tinygltf::Model &model, int node, const GltfAnimOptions &options,
                             GltfAnimCounts *counts, bool *sheared, std::string *error, double back) {
    std::string ignored;
    if (error == nullptr) error = &ignored;
    const std::size_t n = model.nodes.size();
    if (node < 0 || static_cast<std::size_t>(node) >= n) {
        *error = "node " + std::to_string(node) + " does not exist";
        return nullptr;
    }
    // The chain from the node up to its root (the first parent where a file
    // names two; at most every node once, so a cycle ends).
    std::vector<int> parent(n, -1);
    for (std::size_t i = 0; i < n; ++i)
        for (int c : model.nodes[i].children)
            if (c >= 0 && static_cast<std::size_t>(c) < n && parent[static_cast<std::size_t>(c)] < 0)
                parent[static_cast<std::size_t>(c)] = static_cast<int>(i);
    std::vector<int> chain;
    for (int at = node; at >= 0 && chain.size() < n; at = parent[static_cast<std::size_t>(at)]) chain.push_back(at);
    std::vector<NodeMotion> motions(chain.size());
    for (std::size_t k = 0; k < chain.size(); ++k)
        if (!node_trs(model.nodes[static_cast<std::size_t>(chain[k])], chain[k], &motions[k].rest, nullptr, error))
            return nullptr;
    const double back_gltf = options.scale != 0 ? back / options.scale : 0.0;
    auto world_at = [&](double t, bool *shear) {
        std::vector<Trs> locals;
        locals.reserve(motions.size());
        for (const NodeMotion &motion : motions) locals.push_back(motion.at(t));
        return world_trs(locals, back_gltf, shear);
    };
    const tinygltf::Animation *animation = nullptr;
    Survey all;
    int32_t last = 0;
    if (!animation_frames(model, options, counts, &animation, &all, &last, error)) return nullptr;
    bool moves = false;
    std::vector<bool> keyed(static_cast<std::size_t>(last + 1), false);
    for (std::size_t k = 0; animation != nullptr && k < chain.size(); ++k) {
        // Channels the node's own track skips are counted there, not twice.
        if (!node_motion(model, *animation, options.animation, chain[k], &motions[k], nullptr, error)) return nullptr;
        moves = moves || motions[k].moves();
        for (const Curve &curve : motions[k].curves) mark_keys(curve, options.fps, last, &keyed);
    }
    if (!moves) return static_track(world_at(0, sheared), options.scale, counts);
    // Nothing in the scene hangs below this track: it keeps the angle
    // tolerance of a single track.
    bool shear = false;
    Track *track = fit_frames(last, options.scale, TRACK_FIT_ANGLE_UNITS, std::move(keyed),
                              [&](int32_t f) { return world_at(frame_time(f, options.fps), &shear); }, counts, error);
    if (shear && sheared != nullptr) *sheared = true;
    return track;
}
