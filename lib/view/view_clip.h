// The view volume and the projection: a triangle in view space is clipped
// against the near and far planes and a guard band of one picture side around
// the picture in x and y (so projected coordinates stay far inside the
// rasterizer's 16.16 range), fanned and projected onto the picture.
#pragma once

#include <cstdint>

#include "object/vec3.h"
#include "render/display_driver.h"

inline constexpr int32_t VIEW_CLIP_PLANES = 6;
// The most corners a triangle has after every plane cut it.
inline constexpr int32_t VIEW_MAX_POLYGON = 3 + VIEW_CLIP_PLANES;

struct ViewCorner {
    Vec3 p;  // view space
    float u, v, level;
};

// A corner is inside when every plane (a, b, c, d) gives a x + b y + c z + d >= 0.
struct ViewVolume {
    float plane[VIEW_CLIP_PLANES][4];
};

// A point (x, y, z) of view space lands at (cx + d x / z, cy + d y / z); the
// depth handed to the rasterizer is z * depth_scale.
struct ViewProjection {
    float cx, cy, d, depth_scale;
};

// The volume between max(znear, 1) and zfar for a width x height picture
// projected with distance d.
ViewVolume view_volume(int32_t width, int32_t height, float znear, float zfar, float d);
// True when all three corners are inside.
bool view_inside_volume(const ViewVolume &volume, const ViewCorner (&c)[3]);
// Cuts the polygon of n corners by every plane; returns the corners left (0
// when fewer than three are).
int view_clip_polygon(const ViewVolume &volume, ViewCorner (&poly)[VIEW_MAX_POLYGON], int n);
// The corner on the picture, its light level as the vertex intensity.
RenderVertex view_project(const ViewProjection &pr, const ViewCorner &c);
