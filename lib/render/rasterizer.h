// Triangle rasterizers and span fillers.
//
// raster_draw_triangle and raster_draw_textured_triangle pick one member of a family of
// rasterizers from what the current buffer carries (depth plane, shade table,
// aux table) and from whether the vertex intensities differ. All members share
// one set-up, a scanline walk between a long edge and two short edges in 16.16
// fixed point, and differ in the attributes they carry and what a span writes.
#pragma once

#include <cstdint>

#include "render/display_driver.h"

// A 16.16 edge: x and the attributes it carries, each with its per-row step.
// A filler reads only the attributes it carries.
struct SpanEdge {
    int32_t x, dx;
    int32_t z, dz;
    int32_t u, du;
    int32_t v, dv;
    int32_t i, di;  // intensity, for the 8-bit shaded fillers
};

// Where a filler writes: the first row of pixels (and of depth, for fillers
// that test depth), the row pitch in pixels, the clip columns and the number
// of rows. Column clip_x_max is never written.
template <class Pixel>
struct SpanRows {
    Pixel *row;
    int32_t *depth_row;
    int32_t pitch;
    int32_t clip_x_min, clip_x_max;
    int32_t rows;
};

// The shade table that raster_build_shade_table fills: RASTER_SHADE_ROWS rows of 256 bytes,
// row r mapping a channel value to its value at intensity r.
inline constexpr int32_t RASTER_SHADE_ROWS = 64;
inline constexpr int32_t RASTER_SHADE_TABLE_SIZE = RASTER_SHADE_ROWS * 256;

// One half of a triangle as the set-up hands it to a span filler: `rows` rows
// from row `first`, between the short edge and the long edge.
struct TriangleHalf {
    int32_t first, rows;
    SpanEdge short_edge, long_edge;
};

// The set-up all members share: sorts the vertices by y into top, middle and
// bottom, clips against the buffer's clip rows and cuts the triangle into its
// upper and lower half. Returns how many halves (0 to 2) hold rows.
int raster_triangle_setup(const RenderBuffer *buffer, const RenderVertex &a, const RenderVertex &b,
                          const RenderVertex &c, TriangleHalf (&halves)[2]);
// The rows of a half in `buffer`, as a 32-bit filler takes them.
SpanRows<uint32_t> raster_half_rows(RenderBuffer *buffer, const TriangleHalf &half, bool with_depth);

void raster_draw_triangle(RenderVertex a, RenderVertex b, RenderVertex c, uint32_t colour);
void raster_draw_textured_triangle(RenderVertex a, RenderVertex b, RenderVertex c, const uint32_t *texture);

// Fills the one static shade table and returns it: rows 0 .. 31 rise from
// `floor` toward each channel value, row 32 is the identity, rows 33 .. 63
// move toward `top`.
const uint8_t *raster_build_shade_table(int32_t top, int32_t floor);

// The widest vectors, in pixels, that the span fillers run on: 16 where the
// processor has them, else 1. A limit above 0 narrows it (tests and
// benchmarks reach every width so); 0 lifts the limit.
int32_t raster_vector_width();
void raster_limit_vector_width(int32_t pixels);

// The span fillers of the 32-bit members. Between two edges, each row's span
// runs from the left edge's column up to, not including, the right edge's.
// The depth fillers write only where the span's z is smaller than the stored
// depth, and store it.
void raster_span_flat_depth(const SpanRows<uint32_t> &t, SpanEdge a, SpanEdge b, uint32_t colour);
void raster_span_textured(const SpanRows<uint32_t> &t, SpanEdge a, SpanEdge b, const uint32_t *texture);
void raster_span_textured_depth(const SpanRows<uint32_t> &t, SpanEdge a, SpanEdge b, const uint32_t *texture);
// `shade_row` is one row of a shade table; the texel's red, green and blue go
// through it and bits 24-31 become 0.
void raster_span_textured_shaded_depth(const SpanRows<uint32_t> &t, SpanEdge a, SpanEdge b, const uint32_t *texture,
                                       const uint8_t *shade_row);

// The span fillers of 8-bit frames, which raster_fill_triangle8 runs. The
// shaded ones carry intensity as a 16.16 attribute and read shade row
// (intensity >> 16), clamped to the table's RASTER_SHADE_ROWS rows.
void raster_span8_flat(const SpanRows<uint8_t> &t, SpanEdge a, SpanEdge b, uint8_t value);
// `table` is a shade table that the caller has offset by the colour index; a
// pixel gets entry 0 of the shade row.
void raster_span8_shaded_depth(const SpanRows<uint8_t> &t, SpanEdge a, SpanEdge b, const uint8_t *table);
// `texture` is 256 x 256 bytes; a pixel gets entry texel of the shade row.
void raster_span8_textured_shaded_depth(const SpanRows<uint8_t> &t, SpanEdge a, SpanEdge b, const uint8_t *texture,
                                        const uint8_t *table);

// What an 8-bit triangle is filled with: the texels of a 256 x 256 texture of
// indices when `texture` is set, else the colour index `index`, either through
// the shade table (RASTER_SHADE_TABLE_SIZE bytes) at the corners' intensities.
struct TrianglePaint8 {
    const uint8_t *texture;
    uint8_t index;
    const uint8_t *shade_table;
};

// Fills a triangle into `pixels`, an 8-bit frame laid out as `buffer`'s pixels
// (its row offsets), tested against and written into `buffer`'s depth plane,
// which it must have: the shared set-up, then each half by
// raster_span8_textured_shaded_depth or raster_span8_shaded_depth.
void raster_fill_triangle8(RenderBuffer *buffer, uint8_t *pixels, const RenderVertex &a, const RenderVertex &b,
                           const RenderVertex &c, const TrianglePaint8 &paint);
