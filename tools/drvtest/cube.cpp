/*
 * Turns a fixed cube one step further per call and draws the faces that show. cube_draw passes
 * each corner through turn and cube_project_point, centres it and stores it in the CubeState, then
 * culls and draws from those stored corners. The driver's current buffer must be set beforehand,
 * as its size gives the centre.
 */
#include "cube.h"

#include "render/display_driver.h"

namespace {

constexpr CubePoint cube_vertices[8] = {{-80, 80, 80},  {80, 80, 80},  {80, -80, 80},  {-80, -80, 80},
                                        {-80, 80, -80}, {80, 80, -80}, {80, -80, -80}, {-80, -80, -80}};
// Corners follow each face's outline; their direction decides the result of cube_face_visible.
constexpr int32_t cube_faces[6][4] = {{0, 1, 2, 3}, {7, 6, 5, 4}, {0, 3, 7, 4},
                                      {5, 1, 0, 4}, {6, 2, 1, 5}, {3, 2, 6, 7}};
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16; }
constexpr uint32_t face_colours[6] = {rgb(192, 0, 0),   rgb(0, 142, 0),   rgb(0, 0, 142),
                                      rgb(142, 0, 142), rgb(142, 142, 0), rgb(0, 142, 142)};
constexpr float corner_uv[4][2] = {{0, 0}, {0, 255}, {255, 255}, {255, 0}};

CubePoint turn(const AngleMatrix &m, const CubePoint &p) {
    return {m.m[0][0] * p.x + m.m[0][1] * p.y + m.m[0][2] * p.z, m.m[1][0] * p.x + m.m[1][1] * p.y + m.m[1][2] * p.z,
            m.m[2][0] * p.x + m.m[2][1] * p.y + m.m[2][2] * p.z};
}

RenderVertex corner(const CubePoint &p, int k, int32_t light) {
    return {p.x, p.y, 0.0f, corner_uv[k][0], corner_uv[k][1], static_cast<float>(light)};
}

}  // namespace

// The factor uses the moved depth, which must not equal d. With cube_draw's values, z = 80 becomes
// 1080 and f = 400 / (400 - 1080), about -0.59: x and y both change sign, a half turn that keeps
// the winding.
void cube_project_point(CubePoint &p, float ox, float oy, float dz, float d) {
    p.z += dz;
    const float f = d / (d - p.z);
    p.x = (p.x + ox) * f;
    p.y = (p.y + oy) * f;
}

// The cross product is twice the triangle's signed area, so an edge-on face gives 0 and is culled.
bool cube_face_visible(const CubePoint *projected, const int32_t (&face)[4]) {
    const CubePoint &p0 = projected[face[0]], &p1 = projected[face[1]], &p2 = projected[face[2]];
    return (p1.x - p0.x) * (p2.y - p0.y) - (p1.y - p0.y) * (p2.x - p0.x) > 0;
}

CubeState cube_start() {
    CubeState cube{};
    cube.sx = -80;
    cube.sy = 96;
    cube.sz = -96;
    return cube;
}

void cube_draw(CubeState &cube, int32_t light) {
    // The mask also wraps negative sums: with 16384 units per turn, 0 - 80 becomes 16304.
    cube.ax = (cube.ax + cube.sx) & ANGLE_MASK;
    cube.ay = (cube.ay + cube.sy) & ANGLE_MASK;
    cube.az = (cube.az + cube.sz) & ANGLE_MASK;
    const AngleMatrix m = angle_rotation_matrix(cube.ax, cube.ay, cube.az);
    const RenderBuffer *buffer = display_driver->current_buffer;
    for (int i = 0; i < 8; ++i) {
        CubePoint p = turn(m, cube_vertices[i]);
        cube_project_point(p, 0, 0, 1000, 400);
        p.x += static_cast<float>(buffer->half_width);
        p.y += static_cast<float>(buffer->half_height);
        cube.projected[i] = p;
    }
    for (int f = 0; f < 6; ++f) {
        if (!cube_face_visible(cube.projected, cube_faces[f])) continue;
        RenderVertex v[4];
        for (int k = 0; k < 4; ++k) v[k] = corner(cube.projected[cube_faces[f][k]], k, light);
        display_driver->draw_triangle(v[0], v[1], v[2], face_colours[f]);
        display_driver->draw_triangle(v[0], v[2], v[3], face_colours[f]);
    }
}
