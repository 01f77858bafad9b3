// The spinning cube of drvtest: turned by the engine's rotation matrix
// (render/angle.h), projected in perspective, faces culled by their winding.
#pragma once

#include <cstdint>

#include "render/angle.h"

struct CubePoint {
    float x, y, z;
};

// The cube's angles, their steps per frame and the eight projected corners of
// the last frame.
struct CubeState {
    int32_t ax, ay, az;
    int32_t sx, sy, sz;
    CubePoint projected[8];
};

// Moves p by dz along z (kept in p.z) and projects x and y with the factor
// d / (d - z).
void cube_project_point(CubePoint &p, float ox, float oy, float dz, float d);
// The face's first three projected corners turn the right way.
bool cube_face_visible(const CubePoint *projected, const int32_t (&face)[4]);

// Angles 0 and the steps (-80, 96, -96).
CubeState cube_start();
// Advances the angles, projects the corners into the middle of the current
// buffer and draws every visible face as two flat triangles at depth 0 and
// intensity `light`, through the driver table.
void cube_draw(CubeState &cube, int32_t light);
