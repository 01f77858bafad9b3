// Vector operations on three-float vectors. A zero-length vector has no
// direction: normalizing it gives the zero vector and its cosine with any
// vector is 0, so no NaN reaches the normals or the callers.
#include "object/vec3.h"

#include <cmath>

float vec_length(const Vec3 *a) { return std::sqrt(a->x * a->x + a->y * a->y + a->z * a->z); }

void vec_cross(const Vec3 *a, const Vec3 *b, Vec3 *out) {
    out->x = a->y * b->z - a->z * b->y;
    out->y = a->z * b->x - a->x * b->z;
    out->z = a->x * b->y - a->y * b->x;
}

void vec_normalize(Vec3 *a) {
    float length = vec_length(a);
    if (std::isinf(length) && std::isfinite(a->x) && std::isfinite(a->y) && std::isfinite(a->z)) {
        // The squares overflowed; bring the largest component to 1 first.
        vec_scale(a, 1.0f / std::fmax(std::fabs(a->x), std::fmax(std::fabs(a->y), std::fabs(a->z))));
        length = vec_length(a);
    }
    if (!(length > 0.0f) || !std::isfinite(length)) {
        *a = Vec3{0.0f, 0.0f, 0.0f};
        return;
    }
    vec_scale(a, 1.0f / length);
}

float vec_cos_angle(const Vec3 *a, const Vec3 *b) {
    const float lengths = vec_length(a) * vec_length(b);
    if (!(lengths > 0.0f)) return 0.0f;
    return (a->x * b->x + a->y * b->y + a->z * b->z) / lengths;
}

void vec_add_xyz(Vec3 *a, float dx, float dy, float dz) {
    a->x += dx;
    a->y += dy;
    a->z += dz;
}

void vec_scale(Vec3 *a, float s) {
    a->x *= s;
    a->y *= s;
    a->z *= s;
}

void vec_from_ints(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1, Vec3 *out) {
    // The difference is taken in 64 bits: two int32 values may be 2^32 apart.
    out->x = static_cast<float>(static_cast<int64_t>(x1) - x0);
    out->y = static_cast<float>(static_cast<int64_t>(y1) - y0);
    out->z = static_cast<float>(static_cast<int64_t>(z1) - z0);
}

void vec_sub(const Vec3 *a, Vec3 *b) {
    b->x -= a->x;
    b->y -= a->y;
    b->z -= a->z;
}

void vec_add(const Vec3 *a, Vec3 *b) {
    b->x += a->x;
    b->y += a->y;
    b->z += a->z;
}

Vec3 vec_unit(Vec3 a) {
    vec_normalize(&a);
    return a;
}
