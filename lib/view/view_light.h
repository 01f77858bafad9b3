// Lighting of a frame: the scene's lights in view space and the light level
// at a point.
//
// Light at a point with outward unit normal n is the sum over the lights of
// s * max(0, n . l) / (1 + f * r), l the unit vector toward the light, r the
// distance to it, f the falloff (0 without LIGHT_FALLOFF) and s = intensity /
// 63 times the mean of the light's red, green and blue / 255. A point on a
// light gets s whatever its normal.
#pragma once

#include <cstdint>
#include <vector>

#include "scene/scene.h"
#include "view/view_transform.h"

// The shade levels: 0 is the ambient colour, VIEW_LEVELS - 1 the maximum light.
inline constexpr int32_t VIEW_LEVELS = 64;

struct ViewLight {
    Vec3 position;  // view space
    float strength;
    float falloff;  // per unit of distance; 0 none
};

// True when nothing lights the scene: no light item and an ambient colour of
// black, so every frame would be black.
bool view_scene_unlit(const Scene *scene);
// The light standing in for such a scene's missing ones: strength 1 at the eye
// (the origin of view space), without falloff.
ViewLight view_default_light();

// The scene's lights at `frame`, in view space; lights that give no light are
// left out.
void view_frame_lights(const Scene *scene, const Affine &to_view, float frame, std::vector<ViewLight> &lights);

// The light level (0 .. VIEW_LEVELS - 1, whole) at a view-space point with an
// outward unit normal. Shade levels step through colour values, which a
// display shows with a gamma of about 2.2, so the level follows the light's
// 1/2.2 power.
float view_light_level(const std::vector<ViewLight> &lights, const Vec3 &point, const Vec3 &normal);
