// Render buffers and the simple primitives of the software rasterizer: points,
// clipped lines and sprites. All primitives draw into the driver's
// current_buffer and never write outside its clip rectangle.
#pragma once

#include <cmath>
#include <cstdint>

#include "render/display_driver.h"

// Largest buffer side: x and y run through 16.16 fixed point, whose integer
// part reaches 32767.
inline constexpr int32_t RENDER_BUFFER_MAX_SIDE = 32767;

// Creates a width x height buffer, cleared to 0, with a depth plane of
// RENDER_DEPTH_EMPTY when the driver's open flags hold OPEN_DEPTH. Sides outside
// 1 .. RENDER_BUFFER_MAX_SIDE, like a failed allocation, give null and error code 1.
[[nodiscard]] RenderBuffer *render_create_buffer(int32_t width, int32_t height);
// Accepts null; a freed current buffer leaves current_buffer null.
void render_free_buffer(RenderBuffer *buffer);
void render_select_buffer(RenderBuffer *buffer);
// Fills the current buffer with a colour and its depth plane with RENDER_DEPTH_EMPTY.
void render_clear_buffer(uint32_t colour);

void render_draw_point(RenderVertex p, uint32_t colour);
void render_draw_line(RenderVertex a, RenderVertex b, uint32_t colour);
void render_draw_sprite(RenderVertex p, const uint32_t *pixels, int32_t reserved, int32_t width, int32_t height);

// Clips the segment A-B against the rectangle, x first, then y. A and B are n
// floats each (x and y first); every element is interpolated in place.
// Returns 1 when a part remains, 0 when none (or n is outside 2 .. 16).
int render_clip_segment(int n, float *a, float *b, int32_t x_min, int32_t x_max, int32_t y_min, int32_t y_max);

// Float to integer conversions of the rasterizer. Values beyond the 32-bit
// range saturate; NaN gives INT32_MIN, the processor's own "indefinite" answer.
inline int32_t fix_trunc(double v) {
    if (!(v > -2147483649.0)) return INT32_MIN;
    if (!(v < 2147483648.0)) return INT32_MAX;
    return static_cast<int32_t>(v);
}
// To the nearest integer, halves to the even neighbour.
inline int32_t fix_nearest(double v) { return fix_trunc(std::nearbyint(v)); }

// 16.16 fixed-point stepping wraps at 32 bits.
inline int32_t fix_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t fix_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t fix_mul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
