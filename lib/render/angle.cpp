/*
 * Turns integer angles into rotation matrices: angle_rotation_matrix reads sines and cosines from
 * the shared table, builds one matrix per axis and joins them with angle_multiply.
 */
#include "render/angle.h"

#include <cmath>
#include <numbers>

#include "core/memory.h"

const float *angle_sine_table() {
    static float *table = nullptr;
    if (table != nullptr) return table;
    table = static_cast<float *>(memory_alloc_fatal(ANGLE_SINE_ENTRIES * sizeof(float)));
    for (int32_t i = 0; i < ANGLE_SINE_ENTRIES; ++i)
        table[i] = static_cast<float>(std::sin(((2.0 * i) * std::numbers::pi) * (1.0 / 16384)));
    return table;
}

AngleMatrix angle_multiply(const AngleMatrix &a, const AngleMatrix &b) {
    AngleMatrix r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    return r;
}

AngleMatrix angle_rotation_matrix(int32_t ax, int32_t ay, int32_t az) {
    const float *sine = angle_sine_table();
    auto s = [sine](int32_t a) { return sine[a & ANGLE_MASK]; };
    // The mask comes before the quarter-turn offset, so the highest index is 16383 + 4096 = 20479,
    // the last entry. Negative angles fold too: -1 becomes 16383.
    auto c = [sine](int32_t a) { return sine[(a & ANGLE_MASK) + 4096]; };
    const AngleMatrix x = {{{1, 0, 0}, {0, c(ax), s(ax)}, {0, -s(ax), c(ax)}}};
    const AngleMatrix y = {{{c(ay), 0, s(ay)}, {0, 1, 0}, {-s(ay), 0, c(ay)}}};
    const AngleMatrix z = {{{c(az), s(az), 0}, {-s(az), c(az), 0}, {0, 0, 1}}};
    // The order matters, since rotations do not commute: a column vector is turned by z first and
    // by x last.
    return angle_multiply(angle_multiply(x, y), z);
}
