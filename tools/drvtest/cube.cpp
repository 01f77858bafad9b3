#include "cube.h"

#include <cmath>
#include <numbers>

#include "core/memory.h"
#include "display_driver.h"

namespace {

constexpr CubePoint cube_vertices[8] = {{-80, 80, 80},  {80, 80, 80},  {80, -80, 80},  {-80, -80, 80},
                                     {-80, 80, -80}, {80, 80, -80}, {80, -80, -80}, {-80, -80, -80}};
constexpr int32_t cube_faces[6][4] = {{0, 1, 2, 3}, {7, 6, 5, 4}, {0, 3, 7, 4},
                                      {5, 1, 0, 4}, {6, 2, 1, 5}, {3, 2, 6, 7}};
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16; }
constexpr uint32_t face_colours[6] = {rgb(192, 0, 0),   rgb(0, 142, 0),   rgb(0, 0, 142),
                                      rgb(142, 0, 142), rgb(142, 142, 0), rgb(0, 142, 142)};
constexpr float corner_uv[4][2] = {{0, 0}, {0, 255}, {255, 255}, {255, 0}};

CubeMatrix multiply(const CubeMatrix &a, const CubeMatrix &b) {
    CubeMatrix r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    return r;
}

CubePoint turn(const CubeMatrix &m, const CubePoint &p) {
    return {m.m[0][0] * p.x + m.m[0][1] * p.y + m.m[0][2] * p.z, m.m[1][0] * p.x + m.m[1][1] * p.y + m.m[1][2] * p.z,
            m.m[2][0] * p.x + m.m[2][1] * p.y + m.m[2][2] * p.z};
}

RenderVertex corner(const CubePoint &p, int k, int32_t light) {
    return {p.x, p.y, 0.0f, corner_uv[k][0], corner_uv[k][1], static_cast<float>(light)};
}

}  // namespace

const float *cube_sine_table() {
    static float *table = nullptr;
    if (table != nullptr) return table;
    table = static_cast<float *>(memory_alloc_fatal(CUBE_SINE_ENTRIES * sizeof(float)));
    for (int32_t i = 0; i < CUBE_SINE_ENTRIES; ++i)
        table[i] = static_cast<float>(std::sin(((2.0 * i) * std::numbers::pi) * (1.0 / 16384)));
    return table;
}

CubeMatrix cube_rotation_matrix(int32_t ax, int32_t ay, int32_t az) {
    const float *sine = cube_sine_table();
    auto s = [sine](int32_t a) { return sine[a & CUBE_ANGLE_MASK]; };
    auto c = [sine](int32_t a) { return sine[(a & CUBE_ANGLE_MASK) + 4096]; };
    const CubeMatrix x = {{{1, 0, 0}, {0, c(ax), s(ax)}, {0, -s(ax), c(ax)}}};
    const CubeMatrix y = {{{c(ay), 0, s(ay)}, {0, 1, 0}, {-s(ay), 0, c(ay)}}};
    const CubeMatrix z = {{{c(az), s(az), 0}, {-s(az), c(az), 0}, {0, 0, 1}}};
    return multiply(multiply(x, y), z);
}

void cube_project_point(CubePoint &p, float ox, float oy, float dz, float d) {
    p.z += dz;
    const float f = d / (d - p.z);
    p.x = (p.x + ox) * f;
    p.y = (p.y + oy) * f;
}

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
    cube.ax = (cube.ax + cube.sx) & CUBE_ANGLE_MASK;
    cube.ay = (cube.ay + cube.sy) & CUBE_ANGLE_MASK;
    cube.az = (cube.az + cube.sz) & CUBE_ANGLE_MASK;
    const CubeMatrix m = cube_rotation_matrix(cube.ax, cube.ay, cube.az);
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
