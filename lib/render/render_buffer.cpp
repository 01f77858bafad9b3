// Render buffers, points, lines and sprites.
//
// Two float-to-integer conversions are used and are not interchangeable:
// points round to the nearest integer (halves to even), lines and sprites
// truncate toward zero. A clip limit is compared with a float coordinate after
// conversion to float. Line stepping is 16.16 fixed point.
#include "render/render_buffer.h"

#include <algorithm>

#include "core/memory.h"

namespace {

void fill_buffer(RenderBuffer *b, uint32_t colour) {
    const int64_t count = static_cast<int64_t>(b->width) * b->height;
    std::fill(b->pixels, b->pixels + count, colour);
    if (b->depth != nullptr) std::fill(b->depth, b->depth + count, RENDER_DEPTH_EMPTY);
}

RenderBuffer *fail_create() {
    display_fail(DISPLAY_ERR_MEMORY);
    return nullptr;
}

// Moves the point p (n elements) by t along d.
void move_along(int n, float *p, const float *d, float t) {
    for (int i = 0; i < n; ++i) p[i] += t * d[i];
}

// One pass of render_clip_segment over element `axis` (0 for x, 1 for y). The
// direction d is taken once at the start of the pass, so the cut of the far
// end uses the segment as it was before the near end moved.
int clip_axis(int n, float *a, float *b, int axis, float lo, float hi) {
    if (a[axis] >= lo && a[axis] <= hi && b[axis] >= lo && b[axis] <= hi) return 1;
    float d[16];
    for (int i = 0; i < n; ++i) d[i] = b[i] - a[i];
    if (a[axis] > hi) {
        if (b[axis] > hi) return 0;
        move_along(n, a, d, (hi - a[axis]) / d[axis]);
    }
    if (a[axis] < lo) {
        if (b[axis] < lo) return 0;
        move_along(n, a, d, (lo - a[axis]) / d[axis]);
    }
    if (b[axis] > hi) move_along(n, b, d, (hi - b[axis]) / d[axis]);
    if (b[axis] < lo) move_along(n, b, d, (lo - b[axis]) / d[axis]);
    return 1;
}

// The float error of a cut can leave an end a hair outside the rectangle,
// which truncation would turn into the pixel next to it; the ends are pulled
// back onto the rectangle. False when an end is not a number.
bool settle_end(float *p, const RenderBuffer *b) {
    if (std::isnan(p[0]) || std::isnan(p[1])) return false;
    p[0] = std::clamp(p[0], static_cast<float>(b->clip_x_min), static_cast<float>(b->clip_x_max));
    p[1] = std::clamp(p[1], static_cast<float>(b->clip_y_min), static_cast<float>(b->clip_y_max));
    return true;
}

// One axis of render_draw_sprite's placement: the first source pixel, the first
// destination pixel and the count, in 64 bits so far-off positions cannot
// overflow (their count comes out empty).
struct SpriteSpan {
    int64_t skip, dest, count;
};

SpriteSpan place_sprite(float p, int32_t size, int32_t lo, int32_t hi) {
    const int64_t t = fix_trunc(p);
    const bool fits = static_cast<float>(hi) >= p + static_cast<float>(size);
    if (static_cast<float>(lo) > p) return {lo - t, lo, fits ? size + t - lo : static_cast<int64_t>(hi) - lo};
    return {0, t, fits ? size : hi - t};
}

}  // namespace

RenderBuffer *render_create_buffer(int32_t width, int32_t height) {
    if (width < 1 || height < 1 || width > RENDER_BUFFER_MAX_SIDE || height > RENDER_BUFFER_MAX_SIDE)
        return fail_create();
    MemoryGuard<RenderBuffer> b(memory_new<RenderBuffer>());
    if (!b) return fail_create();
    const int64_t count = static_cast<int64_t>(width) * height;
    MemoryGuard<uint32_t> pixels(memory_new_array<uint32_t>(count));
    if (!pixels) return fail_create();
    MemoryGuard<int32_t> rows(memory_new_array<int32_t>(height));
    if (!rows) return fail_create();
    MemoryGuard<int32_t> depth;
    if ((display_driver->open_flags & OPEN_DEPTH) != 0) {
        depth.reset(memory_new_array<int32_t>(count));
        if (!depth) return fail_create();
    }
    for (int32_t r = 0; r < height; ++r) rows.get()[r] = r * width;
    b->width = width;
    b->height = height;
    b->half_width = width / 2;
    b->half_height = height / 2;
    b->clip_x_max = width - 1;
    b->clip_y_max = height - 1;
    b->driver = display_driver;
    b->pixels = pixels.release();
    b->row_offsets = rows.release();
    b->depth = depth.release();
    fill_buffer(b.get(), 0);
    return b.release();
}

void render_free_buffer(RenderBuffer *buffer) {
    if (buffer == nullptr) return;
    if (display_driver->current_buffer == buffer) display_driver->current_buffer = nullptr;
    memory_free(buffer->depth);
    memory_free(buffer->row_offsets);
    memory_free(buffer->pixels);
    memory_free(buffer);
}

void render_select_buffer(RenderBuffer *buffer) { display_driver->current_buffer = buffer; }

void render_clear_buffer(uint32_t colour) { fill_buffer(display_driver->current_buffer, colour); }

void render_draw_point(RenderVertex p, uint32_t colour) {
    RenderBuffer *b = display_driver->current_buffer;
    const float x = std::nearbyint(p.x), y = std::nearbyint(p.y);
    if (!(x >= static_cast<float>(b->clip_x_min) && x <= static_cast<float>(b->clip_x_max) &&
          y >= static_cast<float>(b->clip_y_min) && y <= static_cast<float>(b->clip_y_max)))
        return;
    const int32_t i = b->row_offsets[static_cast<int32_t>(y)] + static_cast<int32_t>(x);
    if (b->depth == nullptr) {
        b->pixels[i] = colour;
        return;
    }
    const int32_t d = fix_nearest(p.z * 65536.0);
    if (d < b->depth[i]) {
        b->depth[i] = d;
        b->pixels[i] = colour;
    }
}

int render_clip_segment(int n, float *a, float *b, int32_t x_min, int32_t x_max, int32_t y_min, int32_t y_max) {
    if (n < 2 || n > 16) return 0;
    return clip_axis(n, a, b, 0, static_cast<float>(x_min), static_cast<float>(x_max)) &&
           clip_axis(n, a, b, 1, static_cast<float>(y_min), static_cast<float>(y_max));
}

void render_draw_line(RenderVertex a, RenderVertex b, uint32_t colour) {
    RenderBuffer *buf = display_driver->current_buffer;
    const bool with_depth = buf->depth != nullptr;
    float pa[4] = {a.x, a.y, with_depth ? a.z : 0.0f, 0.0f};
    float pb[4] = {b.x, b.y, with_depth ? b.z : 0.0f, 0.0f};
    if (!render_clip_segment(4, pa, pb, buf->clip_x_min, buf->clip_x_max, buf->clip_y_min, buf->clip_y_max)) return;
    if (!settle_end(pa, buf) || !settle_end(pb, buf)) return;
    const int32_t dx = fix_trunc(pb[0] - pa[0]), dy = fix_trunc(pb[1] - pa[1]);
    const int32_t n = std::max(std::abs(dx), std::abs(dy));
    if (n == 0) return;
    const int32_t step_x = dx * 65536 / n, step_y = dy * 65536 / n;
    int32_t x = fix_trunc(pa[0] * 65536.0), y = fix_trunc(pa[1] * 65536.0);
    // The depth step comes from the whole-unit part of the depth difference.
    const int32_t step_z = with_depth ? static_cast<int32_t>(int64_t{fix_trunc(pb[2] - pa[2])} * 65536 / n) : 0;
    int32_t z = with_depth ? fix_trunc(pa[2] * 65536.0) : 0;
    for (int32_t k = 0; k <= n; ++k) {
        const int32_t i = buf->row_offsets[y >> 16] + (x >> 16);
        if (!with_depth) {
            buf->pixels[i] = colour;
        } else if (z < buf->depth[i]) {
            buf->depth[i] = z;
            buf->pixels[i] = colour;
        }
        x += step_x;
        y += step_y;
        z = fix_add(z, step_z);
    }
}

// Sprites take the depth rule of the other primitives: z * 65536 is compared
// with the stored depth and stored where it is nearer.
void render_draw_sprite(RenderVertex p, const uint32_t *pixels, int32_t, int32_t width, int32_t height) {
    RenderBuffer *b = display_driver->current_buffer;
    if (b->depth == nullptr) return;
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    const SpriteSpan cols = place_sprite(p.x, width, b->clip_x_min, b->clip_x_max);
    const SpriteSpan rows = place_sprite(p.y, height, b->clip_y_min, b->clip_y_max);
    if (rows.count <= 0 || cols.count <= 0) return;
    const int32_t d = fix_trunc(p.z * 65536.0);
    for (int64_t r = 0; r < rows.count; ++r) {
        const uint32_t *src = pixels + (rows.skip + r) * width + cols.skip;
        const int64_t row = b->row_offsets[rows.dest + r] + cols.dest;
        for (int64_t c = 0; c < cols.count; ++c) {
            if (d < b->depth[row + c]) {
                b->depth[row + c] = d;
                b->pixels[row + c] = src[c];
            }
        }
    }
}
