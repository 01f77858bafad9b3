// Three-float vectors for vertex positions and normals. Arrays of Vec3 are
// packed 12 bytes apart.
#pragma once

#include <cstdint>

struct Vec3 {
    float x, y, z;
};
static_assert(sizeof(Vec3) == 12);

float vec_length(const Vec3 *a);
void vec_cross(const Vec3 *a, const Vec3 *b, Vec3 *out);
void vec_normalize(Vec3 *a);
float vec_cos_angle(const Vec3 *a, const Vec3 *b);
void vec_add_xyz(Vec3 *a, float dx, float dy, float dz);
void vec_scale(Vec3 *a, float s);
void vec_from_ints(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1, Vec3 *out);
void vec_sub(const Vec3 *a, Vec3 *b);  // b = b - a
void vec_add(const Vec3 *a, Vec3 *b);  // b = b + a

// Value-returning forms, for expressions.
constexpr Vec3 vec_plus(const Vec3 &a, const Vec3 &b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vec3 vec_minus(const Vec3 &a, const Vec3 &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vec3 vec_times(const Vec3 &a, float s) { return {a.x * s, a.y * s, a.z * s}; }
constexpr float vec_dot(const Vec3 &a, const Vec3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vec3 vec_cross(const Vec3 &a, const Vec3 &b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The unit vector along a, as vec_normalize makes it: (0, 0, 0) for a vector
// without a direction.
Vec3 vec_unit(Vec3 a);
