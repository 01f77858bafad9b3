// Triangle set-up, dispatch and span fillers.
//
// Set-up sorts the vertices by y into top T, middle M and bottom B, walks the
// long edge T-B against the short edges T-M (upper half) and M-B (lower half)
// and hands each half to a span filler. Edges start at a vertex and move by
// whole-row steps, with no sub-pixel correction. Rows run from truncate(top
// y) up to, not including, min(clip_y_max, truncate(bottom y)); columns from
// the left edge's up to, not including, min(clip_x_max, the right edge's).
// Every quantity that moves along an edge or a span is 16.16 fixed point and
// wraps at 32 bits; floats only enter the set-up.
#include "render/rasterizer.h"

#include <algorithm>

#include "render/render_buffer.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// Attributes a filler carries besides x.
constexpr unsigned CARRY_Z = 1, CARRY_UV = 2, CARRY_I = 4;

// One row's span after clipping: its first column, its pixel count, and the
// carried attributes at the first pixel with their per-pixel steps.
struct Span {
    int32_t left, n;
    int32_t z, dz, u, du, v, dv, i, di;
};

// The per-pixel step of an attribute: the difference between the edges over
// the span's column difference d (not 0), truncated toward zero, wrapping at
// 32 bits like the difference itself.
[[gnu::always_inline]] inline int32_t pixel_step(int32_t from, int32_t to, int32_t d) {
    const int32_t diff = fix_sub(to, from);
    return d == -1 ? fix_sub(0, diff) : diff / d;
}

int32_t skip_pixels(int32_t value, int32_t step, int32_t count) { return fix_add(value, fix_mul(step, count)); }

// Clips one row's span between edges a and b. False when the row draws
// nothing: its ends fall into one column, or nothing is left inside the clip
// columns (a left end past clip_x_max leaves a count below 0). Steps are
// divided out only for spans that draw.
template <unsigned C>
[[gnu::always_inline]] inline bool span_setup(const SpanEdge &a, const SpanEdge &b, int32_t clip_min, int32_t clip_max,
                                              Span &s) {
    const int32_t ax = a.x >> 16, bx = b.x >> 16;
    const int32_t d = bx - ax;
    const bool a_left = a.x < b.x;
    const int32_t left = a_left ? ax : bx, right = a_left ? bx : ax;
    const int32_t start = std::max(left, clip_min);
    s.n = std::min(right, clip_max) - start;
    if (d == 0 || s.n <= 0) return false;
    const int32_t skip = start - left;
    s.left = start;
    auto from_left = [a_left, skip, d](int32_t av, int32_t bv, int32_t &value, int32_t &step) {
        step = pixel_step(av, bv, d);
        value = skip_pixels(a_left ? av : bv, step, skip);
    };
    if constexpr ((C & CARRY_Z) != 0) from_left(a.z, b.z, s.z, s.dz);
    if constexpr ((C & CARRY_UV) != 0) {
        from_left(a.u, b.u, s.u, s.du);
        from_left(a.v, b.v, s.v, s.dv);
    }
    if constexpr ((C & CARRY_I) != 0) from_left(a.i, b.i, s.i, s.di);
    return true;
}

void step_edge(SpanEdge &e, int32_t rows) {
    e.x = skip_pixels(e.x, e.dx, rows);
    e.z = skip_pixels(e.z, e.dz, rows);
    e.u = skip_pixels(e.u, e.du, rows);
    e.v = skip_pixels(e.v, e.dv, rows);
    e.i = skip_pixels(e.i, e.di, rows);
}

// One row's step of the attributes a filler carries.
template <unsigned C>
[[gnu::always_inline]] inline void step_row(SpanEdge &e) {
    e.x = fix_add(e.x, e.dx);
    if constexpr ((C & CARRY_Z) != 0) e.z = fix_add(e.z, e.dz);
    if constexpr ((C & CARRY_UV) != 0) {
        e.u = fix_add(e.u, e.du);
        e.v = fix_add(e.v, e.dv);
    }
    if constexpr ((C & CARRY_I) != 0) e.i = fix_add(e.i, e.di);
}

// The row walk every filler shares; `pixels` writes one clipped span from its
// first pixel (and depth entry, for fillers that carry z). Always inlined, so
// that a filler built for wider vectors gets the whole walk built alike.
template <unsigned C, class Pixel, class Pixels>
[[gnu::always_inline]] inline void walk_spans(const SpanRows<Pixel> &t, SpanEdge a, SpanEdge b, Pixels pixels) {
    Pixel *row = t.row;
    int32_t *depth = t.depth_row;
    const int32_t rows = t.rows, pitch = t.pitch, clip_min = t.clip_x_min, clip_max = t.clip_x_max;
    for (int32_t r = 0; r < rows; ++r) {
        Span s;
        if (span_setup<C>(a, b, clip_min, clip_max, s)) {
            if constexpr ((C & CARRY_Z) != 0)
                pixels(row + s.left, depth + s.left, s);
            else
                pixels(row + s.left, nullptr, s);
        }
        step_row<C>(a);
        step_row<C>(b);
        row += pitch;
        if constexpr ((C & CARRY_Z) != 0) depth += pitch;
    }
}

int32_t texel_index(int32_t u, int32_t v) { return ((v >> 16) & 0xFF) * RENDER_TEXTURE_SIZE + ((u >> 16) & 0xFF); }

// A shade row for an intensity. Rows past the table's end do not exist; an
// intensity outside 0 .. 63 takes the nearest row that does.
const uint8_t *shade_row(const uint8_t *table, int32_t intensity) {
    return table + std::clamp(intensity, 0, RASTER_SHADE_ROWS - 1) * 256;
}

uint32_t shade_rgb(uint32_t colour, const uint8_t *row) {
    return static_cast<uint32_t>(row[colour & 0xFF]) | static_cast<uint32_t>(row[(colour >> 8) & 0xFF]) << 8 |
           static_cast<uint32_t>(row[(colour >> 16) & 0xFF]) << 16;
}

// The flat depth span, one pixel at a time: the rule, and the fallback where
// the processor offers nothing wider.
struct FlatDepthPixels {
    uint32_t colour;
    void operator()(uint32_t *px, int32_t *dp, Span s) const {
        for (int32_t k = 0; k < s.n; ++k) {
            if (s.z < dp[k]) {
                dp[k] = s.z;
                px[k] = colour;
            }
            s.z = fix_add(s.z, s.dz);
        }
    }
};

// The widest vectors of the processor, in pixels, and the limit set on them.
int32_t widest_vectors() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();  // this may run before the constructors that would set it up
    if (__builtin_cpu_supports("avx512f")) return 16;
#endif
    return 1;
}
const int32_t processor_width = widest_vectors();
int32_t width_limit = 0;

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels at a time: the depth compare and the z step are the same for
// every pixel. The span's end is masked off, and masked lanes are neither
// read nor written.
struct FlatDepthPixels16 {
    uint32_t colour;

    [[gnu::target("avx512f")]] void operator()(uint32_t *px, int32_t *dp, const Span &s) const {
        const __m512i colours = _mm512_set1_epi32(static_cast<int32_t>(colour));
        const __m512i steps = _mm512_mullo_epi32(_mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                                                 _mm512_set1_epi32(s.dz));
        const int32_t z16 = fix_mul(s.dz, 16);
        int32_t z = s.z;
        for (int32_t k = 0; k < s.n; k += 16, z = fix_add(z, z16)) {
            const auto live = static_cast<__mmask16>((1u << std::min(s.n - k, 16)) - 1);
            const __m512i zs = _mm512_add_epi32(_mm512_set1_epi32(z), steps);
            const __m512i stored = _mm512_maskz_loadu_epi32(live, dp + k);
            const __mmask16 nearer = _mm512_mask_cmpgt_epi32_mask(live, stored, zs);
            _mm512_mask_storeu_epi32(dp + k, nearer, zs);
            _mm512_mask_storeu_epi32(px + k, nearer, colours);
        }
    }
};

// The walk built for 16-pixel vectors.
[[gnu::target("avx512f")]] void raster_span_flat_depth16(const SpanRows<uint32_t> &t, SpanEdge a, SpanEdge b,
                                                         uint32_t colour) {
    walk_spans<CARRY_Z>(t, a, b, FlatDepthPixels16{colour});
}
#endif

// The edge from `from` to `to` over h rows: starts at `from`, steps by the
// difference over h.
SpanEdge make_edge(const RenderVertex &from, const RenderVertex &to, int32_t h) {
    const double per_row = 1.0 / h;
    auto start = [](float value) { return fix_trunc(value * 65536.0); };
    auto step = [per_row](float a, float b) { return fix_trunc(65536.0 * (b - a) * per_row); };
    SpanEdge e{};
    e.x = start(from.x);
    e.dx = step(from.x, to.x);
    e.z = start(from.z);
    e.dz = step(from.z, to.z);
    e.u = start(from.u);
    e.du = step(from.u, to.u);
    e.v = start(from.v);
    e.dv = step(from.v, to.v);
    e.i = start(from.intensity);
    e.di = step(from.intensity, to.intensity);
    return e;
}

// Runs the set-up and hands every half to `fill`(rows, short edge, long edge).
template <class Fill>
void rasterize(const RenderVertex &a, const RenderVertex &b, const RenderVertex &c, bool with_depth, Fill fill) {
    RenderBuffer *buf = display_driver->current_buffer;
    TriangleHalf halves[2];
    const int count = raster_triangle_setup(buf, a, b, c, halves);
    for (int k = 0; k < count; ++k)
        fill(raster_half_rows(buf, halves[k], with_depth), halves[k].short_edge, halves[k].long_edge);
}

// The dispatch key: one bit for each thing the buffer carries, and one for
// intensities that differ (an unordered comparison counts as equal).
constexpr int KEY_DEPTH = 1, KEY_SHADE = 2, KEY_AUX = 4, KEY_INTENSITIES_DIFFER = 8;
// The keys that select a member; every other key draws nothing.
constexpr int KEY_PLAIN = 0;
constexpr int KEY_PLAIN_DIFFERING = KEY_INTENSITIES_DIFFER;
constexpr int KEY_DEPTH_ONLY = KEY_DEPTH;
constexpr int KEY_DEPTH_DIFFERING = KEY_DEPTH | KEY_INTENSITIES_DIFFER;
constexpr int KEY_DEPTH_SHADED = KEY_DEPTH | KEY_SHADE;

int dispatch_key(const RenderBuffer *buf, const RenderVertex &a, const RenderVertex &b, const RenderVertex &c) {
    auto differs = [](float x, float y) { return x < y || x > y; };
    int key = 0;
    if (buf->depth != nullptr) key |= KEY_DEPTH;
    if (buf->shade_table != nullptr) key |= KEY_SHADE;
    if (buf->aux_table != nullptr) key |= KEY_AUX;
    if (differs(a.intensity, b.intensity) || differs(a.intensity, c.intensity)) key |= KEY_INTENSITIES_DIFFER;
    return key;
}

uint8_t shade_table_data[RASTER_SHADE_TABLE_SIZE];

}  // namespace

int raster_triangle_setup(const RenderBuffer *buf, const RenderVertex &a, const RenderVertex &b, const RenderVertex &c,
                          TriangleHalf (&halves)[2]) {
    const RenderVertex &p = c.y > b.y ? b : c;
    const RenderVertex &q = c.y > b.y ? c : b;
    const RenderVertex *t = &p, *m = &q, *btm = &a;
    if (p.y > a.y) {
        t = &a, m = &p, btm = &q;
    } else if (q.y > a.y) {
        m = &a, btm = &q;
    }
    const int32_t y_min = buf->clip_y_min, y_max = buf->clip_y_max;
    if (btm->y < static_cast<float>(y_min) || t->y > static_cast<float>(y_max)) return 0;
    SpanEdge long_edge = make_edge(*t, *btm, fix_trunc(btm->y - t->y));
    const int32_t mid_row = fix_trunc(m->y);
    int count = 0;
    // A half starts at row `first` (clipped to y_min, both edges moved along)
    // and ends before min(y_max, `last`).
    auto add_half = [&](const RenderVertex &from, const RenderVertex &to, int32_t first, int32_t last) {
        TriangleHalf &h = halves[count];
        h.short_edge = make_edge(from, to, fix_trunc(to.y - from.y));
        if (first < y_min) {
            step_edge(h.short_edge, fix_sub(y_min, first));
            step_edge(long_edge, fix_sub(y_min, first));
            first = y_min;
        }
        const int64_t rows = int64_t{std::min(y_max, last)} - first;
        h.first = first;
        h.rows = static_cast<int32_t>(std::max<int64_t>(rows, 0));
        h.long_edge = long_edge;
        step_edge(long_edge, static_cast<int32_t>(rows));
        if (h.rows > 0) ++count;
    };
    if (m->y >= static_cast<float>(y_min))
        add_half(*t, *m, fix_trunc(t->y), mid_row);
    else
        step_edge(long_edge, fix_sub(mid_row, fix_trunc(t->y)));
    if (m->y <= static_cast<float>(y_max)) add_half(*m, *btm, mid_row, fix_trunc(btm->y));
    return count;
}

SpanRows<uint32_t> raster_half_rows(RenderBuffer *buf, const TriangleHalf &half, bool with_depth) {
    const int32_t offset = buf->row_offsets[half.first];
    return {buf->pixels + offset, with_depth ? buf->depth + offset : nullptr,
            buf->width,           buf->clip_x_min,
            buf->clip_x_max,      half.rows};
}

int32_t raster_vector_width() { return width_limit > 0 ? std::min(width_limit, processor_width) : processor_width; }

void raster_limit_vector_width(int32_t pixels) { width_limit = pixels; }

void raster_span_flat_depth(const SpanRows<uint32_t> &t, SpanEdge a, SpanEdge b, uint32_t colour) {
#if defined(__x86_64__) || defined(__i386__)
    if (raster_vector_width() >= 16) return raster_span_flat_depth16(t, a, b, colour);
#endif
    walk_spans<CARRY_Z>(t, a, b, FlatDepthPixels{colour});
}

void raster_span_textured(const SpanRows<uint32_t> &t, SpanEdge a, SpanEdge b, const uint32_t *texture) {
    walk_spans<CARRY_UV>(t, a, b, [texture](uint32_t *px, int32_t *, Span s) {
        for (int32_t k = 0; k < s.n; ++k) {
            px[k] = texture[texel_index(s.u, s.v)];
            s.u = fix_add(s.u, s.du);
            s.v = fix_add(s.v, s.dv);
        }
    });
}

void raster_span_textured_depth(const SpanRows<uint32_t> &t, SpanEdge a, SpanEdge b, const uint32_t *texture) {
    walk_spans<CARRY_Z | CARRY_UV>(t, a, b, [texture](uint32_t *px, int32_t *dp, Span s) {
        for (int32_t k = 0; k < s.n; ++k) {
            if (s.z < dp[k]) {
                dp[k] = s.z;
                px[k] = texture[texel_index(s.u, s.v)];
            }
            s.z = fix_add(s.z, s.dz);
            s.u = fix_add(s.u, s.du);
            s.v = fix_add(s.v, s.dv);
        }
    });
}

void raster_span_textured_shaded_depth(const SpanRows<uint32_t> &t, SpanEdge a, SpanEdge b, const uint32_t *texture,
                                       const uint8_t *shade_row) {
    walk_spans<CARRY_Z | CARRY_UV>(t, a, b, [texture, shade_row](uint32_t *px, int32_t *dp, Span s) {
        for (int32_t k = 0; k < s.n; ++k) {
            if (s.z < dp[k]) {
                dp[k] = s.z;
                px[k] = shade_rgb(texture[texel_index(s.u, s.v)], shade_row);
            }
            s.z = fix_add(s.z, s.dz);
            s.u = fix_add(s.u, s.du);
            s.v = fix_add(s.v, s.dv);
        }
    });
}

void raster_span8_flat(const SpanRows<uint8_t> &t, SpanEdge a, SpanEdge b, uint8_t value) {
    walk_spans<0>(t, a, b, [value](uint8_t *px, int32_t *, const Span &s) { std::fill(px, px + s.n, value); });
}

void raster_span8_shaded_depth(const SpanRows<uint8_t> &t, SpanEdge a, SpanEdge b, const uint8_t *table) {
    walk_spans<CARRY_Z | CARRY_I>(t, a, b, [table](uint8_t *px, int32_t *dp, Span s) {
        for (int32_t k = 0; k < s.n; ++k) {
            if (s.z < dp[k]) {
                dp[k] = s.z;
                px[k] = shade_row(table, s.i >> 16)[0];
            }
            s.z = fix_add(s.z, s.dz);
            s.i = fix_add(s.i, s.di);
        }
    });
}

void raster_span8_textured_shaded_depth(const SpanRows<uint8_t> &t, SpanEdge a, SpanEdge b, const uint8_t *texture,
                                        const uint8_t *table) {
    walk_spans<CARRY_Z | CARRY_UV | CARRY_I>(t, a, b, [texture, table](uint8_t *px, int32_t *dp, Span s) {
        for (int32_t k = 0; k < s.n; ++k) {
            if (s.z < dp[k]) {
                dp[k] = s.z;
                px[k] = shade_row(table, s.i >> 16)[texture[texel_index(s.u, s.v)]];
            }
            s.z = fix_add(s.z, s.dz);
            s.u = fix_add(s.u, s.du);
            s.v = fix_add(s.v, s.dv);
            s.i = fix_add(s.i, s.di);
        }
    });
}

void raster_fill_triangle8(RenderBuffer *buffer, uint8_t *pixels, const RenderVertex &a, const RenderVertex &b,
                           const RenderVertex &c, const TrianglePaint8 &paint) {
    TriangleHalf halves[2];
    const int count = raster_triangle_setup(buffer, a, b, c, halves);
    for (int h = 0; h < count; ++h) {
        const TriangleHalf &half = halves[h];
        const int32_t offset = buffer->row_offsets[half.first];
        const SpanRows<uint8_t> rows = {pixels + offset,     buffer->depth + offset, buffer->width,
                                        buffer->clip_x_min, buffer->clip_x_max,     half.rows};
        if (paint.texture != nullptr)
            raster_span8_textured_shaded_depth(rows, half.short_edge, half.long_edge, paint.texture, paint.shade_table);
        else
            raster_span8_shaded_depth(rows, half.short_edge, half.long_edge, paint.shade_table + paint.index);
    }
}

// The triangle members. A flat triangle needs a depth plane; no member
// shades with differing intensities.
void raster_draw_triangle(RenderVertex a, RenderVertex b, RenderVertex c, uint32_t colour) {
    const RenderBuffer *buf = display_driver->current_buffer;
    switch (dispatch_key(buf, a, b, c)) {
        case KEY_DEPTH_SHADED:
            // Flat shaded: the colour goes through the first vertex's shade row once per triangle.
            colour = (colour & 0xFF000000u) | shade_rgb(colour, shade_row(buf->shade_table, fix_trunc(a.intensity)));
            [[fallthrough]];
        case KEY_DEPTH_ONLY:
        case KEY_DEPTH_DIFFERING:
            rasterize(a, b, c, true, [colour](const SpanRows<uint32_t> &t, SpanEdge s, SpanEdge l) {
                raster_span_flat_depth(t, s, l, colour);
            });
            break;
        default:
            break;
    }
}

void raster_draw_textured_triangle(RenderVertex a, RenderVertex b, RenderVertex c, const uint32_t *texture) {
    const RenderBuffer *buf = display_driver->current_buffer;
    switch (dispatch_key(buf, a, b, c)) {
        case KEY_PLAIN:
        case KEY_PLAIN_DIFFERING:
            rasterize(a, b, c, false, [texture](const SpanRows<uint32_t> &t, SpanEdge s, SpanEdge l) {
                raster_span_textured(t, s, l, texture);
            });
            break;
        case KEY_DEPTH_ONLY:
        case KEY_DEPTH_DIFFERING:
            rasterize(a, b, c, true, [texture](const SpanRows<uint32_t> &t, SpanEdge s, SpanEdge l) {
                raster_span_textured_depth(t, s, l, texture);
            });
            break;
        case KEY_DEPTH_SHADED: {
            const uint8_t *row = shade_row(buf->shade_table, fix_trunc(a.intensity));
            rasterize(a, b, c, true, [texture, row](const SpanRows<uint32_t> &t, SpanEdge s, SpanEdge l) {
                raster_span_textured_shaded_depth(t, s, l, texture, row);
            });
            break;
        }
        default:
            break;
    }
}

// Every value is rounded to float before use and each entry truncated toward
// zero: row k < 32 is k * (i - floor) / 32 + floor, row 32 + k is
// k * (top - i) / 32 + i.
const uint8_t *raster_build_shade_table(int32_t top, int32_t floor) {
    for (int32_t i = 0; i < 256; ++i) {
        const float rise = static_cast<float>((i - floor) * 0.03125);
        const float fall = static_cast<float>((top - i) * 0.03125);
        for (int32_t k = 0; k < 32; ++k) {
            shade_table_data[k * 256 + i] =
                static_cast<uint8_t>(fix_trunc(static_cast<float>(k) * rise + static_cast<float>(floor)));
            shade_table_data[(32 + k) * 256 + i] =
                static_cast<uint8_t>(fix_trunc(static_cast<float>(k) * fall + static_cast<float>(i)));
        }
    }
    return shade_table_data;
}
