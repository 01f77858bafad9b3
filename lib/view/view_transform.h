// Where things stand in a frame: affine transforms, the world transforms of a
// scene's objects (parent first) and the camera's view transform.
//
// Axes: x runs right, y down and z away from the viewer. Angles are the
// engine's 14-bit angles; a track's channels are position x, y, z, rotation
// about x, y, z and scale x, y, z, as many as the track has.
#pragma once

#include <cstdint>
#include <vector>

#include "object/vec3.h"
#include "scene/scene.h"

// A 3 x 4 affine transform: x' = m[0][0] x + m[0][1] y + m[0][2] z + m[0][3].
struct Affine {
    float m[3][4];
};

inline constexpr Affine AFFINE_IDENTITY = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};

// a . b: b first, then a.
Affine affine_compose(const Affine &a, const Affine &b);
Vec3 affine_apply(const Affine &a, const Vec3 &p);
// The translation column: where the transform puts the origin.
Vec3 affine_origin(const Affine &a);
// The cofactor matrix of the linear part: it turns normals as the inverse
// transpose does, up to a positive factor when the transform keeps handedness.
void affine_normal_matrix(const Affine &a, float (&n)[3][3]);
Vec3 linear_apply(const float (&m)[3][3], const Vec3 &p);

// A track value as an engine angle: whole units, reduced to one turn.
int32_t view_angle_of(float value);
// Channel k of an evaluated track, or `missing` when there is no track or it
// has fewer channels.
float view_channel(const Track *track, int k, float missing);
// translate(0-2) . rotate(3-5) . scale(6-8) of an evaluated track; a scale of
// 0 counts as 1, missing channels as no move, no turn, scale 1.
Affine view_local_transform(const Track *track);
// Evaluates the track at `frame`; a null track is left alone.
void view_evaluate(Track *track, float frame);

// The world transforms of `items` at `frame`: each is its parent's (parents[i],
// an index into items, or -1) times its own local transform. A parent chain
// that comes back to itself is cut where it closes.
void view_world_transforms(const std::vector<SceneItem *> &items, const std::vector<int32_t> &parents, float frame,
                           std::vector<Affine> &world);

// The camera's view transform at `frame`: rows are the picture's x (right),
// y (down) and z (away) axes in world space, then the move to the eye, which
// stands at channels 0-2. With a target object (whose world transform is
// `target_world`, null when it is not among the objects) the camera looks at
// the target's origin; otherwise, with POSTARGET and at least nine channels,
// at the point in channels 6-8; otherwise it turns by channels 3-5. Aimed,
// the picture's y is the part of the up vector square to the view. The
// identity without a camera.
Affine view_camera_transform(const SceneCamera *camera, const Affine *target_world, float frame);
