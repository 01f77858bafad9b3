#include "render/angle.h"

#include <gtest/gtest.h>

namespace {

TEST(Angle, RotationMatrix) {
    const AngleMatrix identity = angle_rotation_matrix(0, 0, 0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(identity.m[i][j], i == j ? 1.0f : 0.0f);
    // A quarter turn about x takes y to -z; 4096 + 16384 is the same angle.
    const AngleMatrix m = angle_rotation_matrix(4096 + 16384, 0, 0);
    EXPECT_NEAR(m.m[2][1], -1.0f, 1e-6);
    EXPECT_NEAR(m.m[1][2], 1.0f, 1e-6);
    EXPECT_NEAR(m.m[1][1], 0.0f, 1e-6);
    const float *sine = angle_sine_table();
    EXPECT_EQ(sine[4096], 1.0f);
    EXPECT_NEAR(sine[4096 + 16383], 1.0f, 1e-6) << "the cosine of the last angle is in the table";
}

}  // namespace
