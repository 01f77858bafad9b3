// The spinning cube of drvtest: 14-bit angles (16384 units a turn, reduced
// with 0x3FFF), a sine table, the rotation matrix, the perspective projection
// and the back-face test.
#pragma once

#include <cstdint>

inline constexpr int32_t CUBE_ANGLE_MASK = 0x3FFF;
inline constexpr int32_t CUBE_SINE_ENTRIES = 20480;  // a turn and a quarter, so cosines of every angle fit

struct CubePoint {
    float x, y, z;
};

struct CubeMatrix {
    float m[3][3];
};

// The cube's angles, their steps per frame and the eight projected corners of
// the last frame.
struct CubeState {
    int32_t ax, ay, az;
    int32_t sx, sy, sz;
    CubePoint projected[8];
};

// The sine table: entry i = sin(2 pi i / 16384), the cosine of angle a at
// a + 4096. Built on the first call into one counted block that lives as long
// as the process.
const float *cube_sine_table();

// X(ax) . Y(ay) . Z(az), row-major; a point p turns as M . p.
CubeMatrix cube_rotation_matrix(int32_t ax, int32_t ay, int32_t az);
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
