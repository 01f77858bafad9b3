// The benchmarks' true-colour test picture: a landscape with a sky that
// brightens towards a sun, hills over a textured ground and a little noise
// everywhere, so that colours vary as in a photograph. Red, green, blue per
// pixel, top row first.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// A well-mixed 32-bit hash: the pictures' noise without a random generator.
inline uint32_t bench_hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

inline std::vector<uint8_t> bench_landscape(int width, int height) {
    const auto hash = bench_hash;
    const auto clamp_byte = [](float v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    std::vector<uint8_t> p(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float fx = x / float(width), fy = y / float(height);
            const float noise = float(hash(uint32_t(y * width + x)) % 13) - 6.0f;
            const float hill = 0.62f + 0.07f * std::sin(fx * 11.0f) + 0.03f * std::sin(fx * 37.0f + 1.0f);
            float r, g, b;
            if (fy < hill) {
                const float sun = std::exp(-((fx - 0.7f) * (fx - 0.7f) + (fy - 0.2f) * (fy - 0.2f)) * 60.0f);
                r = 60 + 110 * fy + 180 * sun;
                g = 110 + 90 * fy + 140 * sun;
                b = 230 - 60 * fy + 20 * sun;
            } else {
                const float grass = std::sin(fx * 300.0f + std::sin(fy * 90.0f) * 4.0f) * 0.5f + 0.5f;
                const float depth = (fy - hill) / (1.0f - hill);
                r = 40 + 70 * grass + 60 * depth;
                g = 90 + 90 * grass - 30 * depth;
                b = 30 + 30 * grass + 20 * depth;
            }
            uint8_t *o = &p[(size_t(y) * width + x) * 3];
            o[0] = clamp_byte(r + noise);
            o[1] = clamp_byte(g + noise);
            o[2] = clamp_byte(b + noise);
        }
    return p;
}

// A fractal-noise picture: per channel, value noise summed over octaves (each
// half the size and half the strength of the one before), so that the picture
// holds millions of distinct colours spread over the whole colour cube, the
// hardest case for a quantizer's lookups.
inline std::vector<uint8_t> bench_fractal_noise(int width, int height) {
    const auto hash = bench_hash;
    // Value noise of one channel at lattice spacing `cell`: a bilinear blend of hashed corners.
    const auto noise = [&hash](int x, int y, int cell, uint32_t seed) {
        const int gx = x / cell, gy = y / cell;
        const float tx = float(x % cell) / float(cell), ty = float(y % cell) / float(cell);
        const auto corner = [&](int cx, int cy) {
            return float(hash(uint32_t(cx) * 0x9E3779B1u ^ uint32_t(cy) * 0x85EBCA77u ^ seed) & 0xFFFF) / 65535.0f;
        };
        const float top = corner(gx, gy) * (1 - tx) + corner(gx + 1, gy) * tx;
        const float bottom = corner(gx, gy + 1) * (1 - tx) + corner(gx + 1, gy + 1) * tx;
        return top * (1 - ty) + bottom * ty;
    };
    std::vector<uint8_t> p(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                float sum = 0, strength = 0.5f;
                for (int cell = 512; cell >= 2; cell /= 2, strength *= 0.5f)
                    sum += noise(x, y, cell, uint32_t(c) * 0x27D4EB2Fu + uint32_t(cell)) * strength;
                const float v = (sum - 0.25f) * 2.0f * 255.0f;  // spread the middle over the whole range
                p[(size_t(y) * width + x) * 3 + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    return p;
}
