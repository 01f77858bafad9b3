/*
 * Keeps projected corners within a bounded area and away from a division by zero. The six planes
 * are built first; a triangle is then tested against them, cut where a corner lies outside, and
 * what is left is projected. The test and the cut rest on the same signed plane distance, so they
 * agree on what is inside.
 */
#include "view/view_clip.h"

#include <algorithm>

namespace {

float plane_distance(const float (&plane)[4], const Vec3 &p) {
    return plane[0] * p.x + plane[1] * p.y + plane[2] * p.z + plane[3];
}

}  // namespace

ViewVolume view_volume(int32_t width, int32_t height, float znear, float zfar, float d) {
    // The floor of 1 keeps z positive after clipping, which view_project needs for its division.
    const float near = std::max(znear, 1.0f);
    // At 640 x 480 this is 320 + 640 = 960, so d x / z may run from -960 to 960.
    const float guard_x = width * 0.5f + std::max(width, height);
    const float guard_y = height * 0.5f + std::max(width, height);
    return {{{0, 0, 1, -near},
             {0, 0, -1, zfar},
             {d, 0, guard_x, 0},
             {-d, 0, guard_x, 0},
             {0, d, guard_y, 0},
             {0, -d, guard_y, 0}}};
}

bool view_inside_volume(const ViewVolume &volume, const ViewCorner (&c)[3]) {
    // The negated >= makes a NaN distance count as outside.
    for (const auto &plane : volume.plane)
        for (const ViewCorner &k : c)
            if (!(plane_distance(plane, k.p) >= 0)) return false;
    return true;
}

int view_clip_polygon(const ViewVolume &volume, ViewCorner (&poly)[VIEW_MAX_POLYGON], int n) {
    ViewCorner out[VIEW_MAX_POLYGON];
    for (const auto &plane : volume.plane) {
        int m = 0;
        // One pass can add two corners to out, hence the stop one short of the full size.
        for (int i = 0; i < n && m < VIEW_MAX_POLYGON - 1; ++i) {
            const ViewCorner &a = poly[i], &b = poly[(i + 1) % n];
            const float da = plane_distance(plane, a.p), db = plane_distance(plane, b.p);
            if (da >= 0) out[m++] = a;
            if ((da >= 0) != (db >= 0)) {
                // The signs differ, so da - db is not 0; da = 3 and db = -1 give t = 0.75.
                const float t = da / (da - db);
                out[m++] = {{a.p.x + t * (b.p.x - a.p.x), a.p.y + t * (b.p.y - a.p.y), a.p.z + t * (b.p.z - a.p.z)},
                            a.u + t * (b.u - a.u),
                            a.v + t * (b.v - a.v),
                            a.level + t * (b.level - a.level)};
            }
        }
        n = m;
        if (n < 3) return 0;
        std::copy(out, out + n, poly);
    }
    return n;
}

RenderVertex view_project(const ViewProjection &pr, const ViewCorner &c) {
    const float f = pr.d / c.p.z;
    return {pr.cx + c.p.x * f, pr.cy + c.p.y * f, c.p.z * pr.depth_scale, c.u, c.v, c.level};
}
