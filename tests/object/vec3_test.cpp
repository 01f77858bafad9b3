/*
 * Exercises the vector helpers with small numbers that can be checked by hand. Results come back
 * through a pointer: some calls change their operand in place, others fill a separate output, so
 * several steps below build on the value left by the one before.
 */
#include "object/vec3.h"

#include <gtest/gtest.h>

namespace {

void expect_vec(const Vec3 &v, float x, float y, float z) {
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.z, z);
}

}  // namespace

TEST(Vec3, Operations) {
    Vec3 a{3, 4, 0};
    EXPECT_FLOAT_EQ(vec_length(&a), 5.0f);
    vec_normalize(&a);
    expect_vec(a, 0.6f, 0.8f, 0);

    const Vec3 x{1, 0, 0}, y{0, 1, 0};
    Vec3 out;
    vec_cross(&x, &y, &out);
    expect_vec(out, 0, 0, 1);
    vec_cross(&y, &x, &out);
    expect_vec(out, 0, 0, -1);

    const Vec3 y2{0, 2, 0}, d1{1, 1, 0}, d2{2, 2, 0};
    // The lengths are divided out: d1 and d2 give 4 / (sqrt(2) * sqrt(8)) = 1.
    EXPECT_FLOAT_EQ(vec_cos_angle(&x, &y2), 0.0f);
    EXPECT_FLOAT_EQ(vec_cos_angle(&d1, &d2), 1.0f);

    const Vec3 s{1, 2, 3};
    Vec3 b{5, 5, 5};
    // The second argument is the one changed: b becomes b - s.
    vec_sub(&s, &b);
    expect_vec(b, 4, 3, 2);
    expect_vec(s, 1, 2, 3);
    vec_add(&s, &b);
    expect_vec(b, 5, 5, 5);
    vec_add_xyz(&b, 1, -1, 0.5f);
    vec_scale(&b, 2);
    expect_vec(b, 12, 8, 11);

    vec_from_ints(10, 20, 30, 13, 18, 30, &out);
    expect_vec(out, 3, -2, 0);
    // The difference doesn't fit in 32 bits; wrapping integer arithmetic would give -1.
    vec_from_ints(INT32_MIN, 0, 0, INT32_MAX, 0, 0, &out);
    EXPECT_FLOAT_EQ(out.x, 4294967295.0f);
}

TEST(Vec3, ZeroLengthGivesZerosNotNaN) {
    Vec3 zero{0, 0, 0};
    vec_normalize(&zero);
    expect_vec(zero, 0, 0, 0);
    const Vec3 x{1, 0, 0}, none{0, 0, 0};
    // NaN equals nothing, so an exact comparison with 0 also rules it out.
    EXPECT_EQ(vec_cos_angle(&x, &none), 0.0f);
    EXPECT_EQ(vec_cos_angle(&none, &none), 0.0f);

    Vec3 huge{3e30f, 4e30f, 0};  // the squares overflow a float
    vec_normalize(&huge);
    expect_vec(huge, 0.6f, 0.8f, 0);
}
