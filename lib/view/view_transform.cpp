/*
 * Builds the transforms that carry points from an object's own space to the world and on to the
 * camera's view. Tracks are evaluated at the frame first and read through view_channel afterwards,
 * so the values read belong to the last frame evaluated. Objects are placed parent first, each
 * composed onto its parent's finished transform; the camera is either aimed at a point or turned
 * by its angles, and its axes become the rows of the view.
 */
#include "view/view_transform.h"

#include <cmath>

#include "render/angle.h"

namespace {

// The rotation of channels 3-5 of an evaluated track.
AngleMatrix track_rotation(const Track *track) {
    return angle_rotation_matrix(view_angle_of(view_channel(track, 3, 0)), view_angle_of(view_channel(track, 4, 0)),
                                 view_angle_of(view_channel(track, 5, 0)));
}

// Axes looking from `eye` at `target`; false when the two points coincide.
bool aim_axes(const Vec3 &eye, const Vec3 &target, const Vec3 &up, Vec3 (&axes)[3]) {
    axes[2] = vec_unit(vec_minus(target, eye));
    // The picture's y is the part of the up vector square to the view;
    // world +y stands in for an up vector along the view.
    for (const Vec3 &u : {up, Vec3{0, 1, 0}, Vec3{1, 0, 0}}) {
        axes[1] = vec_unit(vec_minus(u, vec_times(axes[2], vec_dot(u, axes[2]))));
        if (vec_dot(axes[1], axes[1]) > 0.5f) break;
    }
    // y cross z gives x in this frame: (0, 1, 0) x (0, 0, 1) = (1, 0, 0).
    axes[0] = vec_cross(axes[1], axes[2]);
    // A unit vector dotted with itself gives 1, so one half tells a real z axis from one that
    // stayed near zero.
    return vec_dot(axes[2], axes[2]) > 0.5f;
}

}  // namespace

Affine affine_compose(const Affine &a, const Affine &b) {
    Affine r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
        // The loop above put b's move through a's linear part; a's own move is added once, to the
        // last column alone.
        r.m[i][3] += a.m[i][3];
    }
    return r;
}

Vec3 affine_apply(const Affine &a, const Vec3 &p) {
    return {a.m[0][0] * p.x + a.m[0][1] * p.y + a.m[0][2] * p.z + a.m[0][3],
            a.m[1][0] * p.x + a.m[1][1] * p.y + a.m[1][2] * p.z + a.m[1][3],
            a.m[2][0] * p.x + a.m[2][1] * p.y + a.m[2][2] * p.z + a.m[2][3]};
}

Vec3 affine_origin(const Affine &a) { return {a.m[0][3], a.m[1][3], a.m[2][3]}; }

void affine_normal_matrix(const Affine &a, float (&n)[3][3]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Taking the next two rows and columns cyclically gives each cofactor its sign without
            // a separate sign factor.
            const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            n[i][j] = a.m[i1][j1] * a.m[i2][j2] - a.m[i1][j2] * a.m[i2][j1];
        }
}

Vec3 linear_apply(const float (&m)[3][3], const Vec3 &p) {
    return {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z, m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z,
            m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z};
}

int32_t view_angle_of(float value) {
    if (!std::isfinite(value)) return 0;
    // fmod first keeps the value within range of the cast; the mask then wraps negatives and
    // values rounded up to a full turn, so -1 becomes 16383.
    return static_cast<int32_t>(std::lround(std::fmod(static_cast<double>(value), ANGLE_TURN))) & ANGLE_MASK;
}

float view_channel(const Track *track, int k, float missing) {
    if (track == nullptr || k >= track->channels) return missing;
    return track->current[k];
}

Affine view_local_transform(const Track *track) {
    const AngleMatrix r = track_rotation(track);
    float s[3];
    for (int k = 0; k < 3; ++k) {
        s[k] = view_channel(track, 6 + k, 1.0f);
        if (s[k] == 0.0f) s[k] = 1.0f;
    }
    Affine a{};
    for (int i = 0; i < 3; ++i) {
        // Multiplying column j by s[j] applies the scale before the turn.
        for (int j = 0; j < 3; ++j) a.m[i][j] = r.m[i][j] * s[j];
        a.m[i][3] = view_channel(track, i, 0.0f);
    }
    return a;
}

void view_evaluate(Track *track, float frame) {
    if (track != nullptr) track_evaluate(track, frame);
}

void view_world_transforms(const std::vector<SceneItem *> &items, const std::vector<int32_t> &parents, float frame,
                           std::vector<Affine> &world) {
    const size_t n = items.size();
    world.assign(n, AFFINE_IDENTITY);
    std::vector<uint8_t> state(n, 0);  // 0 not yet, 1 under way, 2 done
    std::vector<size_t> chain;
    for (size_t i = 0; i < n; ++i) {
        chain.clear();
        // Climbs to a root or to an item already seen; marking on the way up makes a loop of
        // parents end the walk.
        for (int32_t k = static_cast<int32_t>(i); k >= 0 && state[k] == 0; k = parents[k]) {
            state[k] = 1;
            chain.push_back(static_cast<size_t>(k));
        }
        // Backwards, so a parent is placed before its children: parents {1, 2, -1} give the chain
        // 0, 1, 2 and the order 2, 1, 0.
        for (size_t c = chain.size(); c-- > 0;) {
            const size_t at = chain[c];
            const int32_t parent = parents[at];
            view_evaluate(items[at]->track, frame);
            const Affine local = view_local_transform(items[at]->track);
            // A parent still under way means a loop: if 0 and 1 are each other's parent, 1 keeps
            // its local transform and 0 is built on it.
            const bool parent_done = parent >= 0 && state[parent] == 2;
            world[at] = parent_done ? affine_compose(world[parent], local) : local;
            state[at] = 2;
        }
    }
}

Affine view_camera_transform(const SceneCamera *camera, const Affine *target_world, float frame) {
    if (camera == nullptr) return AFFINE_IDENTITY;
    Track *track = camera->track;
    view_evaluate(track, frame);
    const Vec3 eye = track != nullptr
                         ? Vec3{view_channel(track, 0, 0), view_channel(track, 1, 0), view_channel(track, 2, 0)}
                         : camera->position;
    Vec3 axes[3];
    bool aimed = false;
    if ((camera->flags & CAMERA_TARGET) != 0 && camera->target != nullptr && target_world != nullptr) {
        aimed = aim_axes(eye, affine_origin(*target_world), camera->up, axes);
    } else if ((camera->flags & CAMERA_POSTARGET) != 0 && track != nullptr && track->channels >= 9) {
        const Vec3 target = {track->current[6], track->current[7], track->current[8]};
        aimed = aim_axes(eye, target, camera->up, axes);
    }
    // Also reached when the eye sits on the target. The rotation's columns become the view's rows,
    // which transposes it and so inverts the turn.
    if (!aimed) {
        const AngleMatrix r = track_rotation(track);
        for (int k = 0; k < 3; ++k) axes[k] = {r.m[0][k], r.m[1][k], r.m[2][k]};
    }
    Affine v{};
    for (int i = 0; i < 3; ++i) {
        v.m[i][0] = axes[i].x;
        v.m[i][1] = axes[i].y;
        v.m[i][2] = axes[i].z;
        // Sends the eye itself to the origin of view space.
        v.m[i][3] = -vec_dot(axes[i], eye);
    }
    return v;
}
