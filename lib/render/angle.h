// The engine's angles and rotations. An angle is a 14-bit integer: 16384
// units make a full turn and every angle is reduced with 0x3FFF. Sines come
// from one table so that every user turns points by exactly the same matrix.
#pragma once

#include <cstdint>

inline constexpr int32_t ANGLE_MASK = 0x3FFF;
inline constexpr int32_t ANGLE_TURN = 16384;
inline constexpr int32_t ANGLE_SINE_ENTRIES = 20480;  // a turn and a quarter, so cosines of every angle fit

// A 3 x 3 matrix, row-major; a point p turns as M . p (column vector).
struct AngleMatrix {
    float m[3][3];
};

// The sine table: entry i = sin(2 pi i / 16384), the cosine of angle a at
// a + 4096. Built on the first call into one counted block that lives as long
// as the process.
const float *angle_sine_table();

// X(ax) . Y(ay) . Z(az), with X(a) = rows (1, 0, 0), (0, c, s), (0, -s, c),
// Y(a) = rows (c, 0, s), (0, 1, 0), (-s, 0, c), Z(a) = rows (c, s, 0),
// (-s, c, 0), (0, 0, 1). Angles are reduced with ANGLE_MASK first.
AngleMatrix angle_rotation_matrix(int32_t ax, int32_t ay, int32_t az);
// The ordinary matrix product a . b.
AngleMatrix angle_multiply(const AngleMatrix &a, const AngleMatrix &b);
