/*
 * Draws triangles and spans into small buffers and compares the outcome with pixel sets or
 * formulas worked out in the tests. The 32-bit cases go through RasterTest: make() creates and
 * selects a buffer, a draw call fills it, and written() returns the pixels that no longer hold the
 * background, so a test must draw with some other value. The span cases skip the buffer and hand
 * plain vectors to the span functions through SpanRows and SpanEdge. The last case joins the two
 * by filling an 8-bit frame under the clip rectangle and depth plane of a 32-bit buffer.
 */
#include "render/rasterizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "render/raster_fixture.h"

namespace {

constexpr uint32_t RED = 0xC0, GREEN = 0x8E00;

// Texel (u, v) holds u in red, v in green, 0x5A in blue and 0xEE in the
// spare bits, so a pixel tells which texel it came from.
std::vector<uint32_t> coordinate_texture() {
    std::vector<uint32_t> t(256 * 256);
    // v chooses the row: texel (44, 3) is entry 3 * 256 + 44 = 812 and holds 0xEE5A032C. The spare
    // bits keep every texel nonzero, so a textured pixel shows in written().
    for (uint32_t v = 0; v < 256; ++v)
        for (uint32_t u = 0; u < 256; ++u) t[v * 256 + u] = u | v << 8 | 0x5Au << 16 | 0xEEu << 24;
    return t;
}

using TriangleTest = RasterTest;

// The staircase of (10,10), (20,10), (10,20): row y covers columns 10 .. 29 - y.
TEST_F(TriangleTest, BottomRowAndRightColumnAreExclusive) {
    make(160, 120, true);
    raster_draw_triangle(vertex(10, 10), vertex(20, 10), vertex(10, 20), RED);
    PixelSet expect;
    for (int32_t y = 10; y < 20; ++y)
        for (int32_t x = 10; x < 30 - y; ++x) expect.insert({x, y});
    EXPECT_EQ(written(), expect);
}

TEST_F(TriangleTest, AnyVertexOrderCoversTheSamePixels) {
    const std::array<RenderVertex, 3> triangles[] = {
        {vertex(10.3f, 5.7f), vertex(60.8f, 20.2f), vertex(25.5f, 70.9f)},
        {vertex(-20.5f, -10.2f), vertex(90.1f, 33.3f), vertex(5.0f, 140.6f)},  // clipped on three sides
        {vertex(0, 0), vertex(79.9f, 0.5f), vertex(40, 59.5f)},
        {vertex(3, 50), vertex(70, 1), vertex(71, 2)},  // thin
    };
    // Zero texels would not show on a buffer cleared to 0, so the textured half below clears to
    // GREEN and looks for pixels that differ from it.
    const std::vector<uint32_t> texture(256 * 256, 0);
    for (const auto &t : triangles) {
        std::array<int, 3> order = {0, 1, 2};
        PixelSet first_flat, first_textured;
        do {
            const RenderVertex &a = t[order[0]], &b = t[order[1]], &c = t[order[2]];
            make(80, 60, true);
            raster_draw_triangle(a, b, c, RED);
            const PixelSet flat = written();
            make(80, 60, false);
            render_clear_buffer(GREEN);
            raster_draw_textured_triangle(a, b, c, texture.data());
            const PixelSet textured = written(GREEN);
            // Only the first order finds the reference empty and sets it. The check on flat below
            // keeps this true: an empty result fails there instead of passing as a match.
            if (first_flat.empty()) first_flat = flat, first_textured = textured;
            EXPECT_FALSE(flat.empty());
            EXPECT_EQ(flat, first_flat) << order[0] << order[1] << order[2];
            EXPECT_EQ(textured, first_flat) << order[0] << order[1] << order[2];
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

TEST_F(TriangleTest, ATriangleOnOneRowDrawsNothing) {
    make(40, 40, true);
    raster_draw_triangle(vertex(1, 7.5f), vertex(30, 7.5f), vertex(15, 7.5f), RED);
    EXPECT_TRUE(written().empty());
}

TEST_F(TriangleTest, EqualDepthKeepsTheFirstAndNearerReplaces) {
    make(40, 40, true);
    raster_draw_triangle(vertex(0, 0), vertex(30, 0), vertex(0, 30), RED);
    raster_draw_triangle(vertex(0, 0), vertex(30, 0), vertex(0, 30), GREEN);
    EXPECT_EQ(pixel(5, 5), RED);
    // z = -1 is nearer, and the plane holds z in 16.16 fixed point: -1 * 65536 = -65536.
    raster_draw_triangle(vertex(0, 0, -1), vertex(30, 0, -1), vertex(0, 30, -1), GREEN);
    EXPECT_EQ(pixel(5, 5), GREEN);
    EXPECT_EQ(depth(5, 5), -65536);
}

// Edges start at the vertex and move by whole rows: a triangle cut at the top
// shows the rows it would show 20 rows lower on a taller buffer.
TEST_F(TriangleTest, CutAtTheTopStartsWithAdvancedEdges) {
    const float x[3] = {3.3f, 70.6f, 20.2f}, y[3] = {-10.0f, 25.5f, 50.75f};
    make(80, 60, true);
    raster_draw_triangle(vertex(x[0], y[0], 0, 0, 0), vertex(x[1], y[1], 0), vertex(x[2], y[2], 0), RED);
    const PixelSet cut = written();
    make(80, 100, true);
    // The shift is a whole 20 rows, so the fractions of y stay the same. The vertices now lie
    // between rows 10 and 70, and the taller buffer has no need to cut them.
    raster_draw_triangle(vertex(x[0], y[0] + 20), vertex(x[1], y[1] + 20), vertex(x[2], y[2] + 20), RED);
    PixelSet shifted;
    for (const auto &[px, py] : written())
        if (py >= 20 && py < 80) shifted.insert({px, py - 20});
    EXPECT_FALSE(cut.empty());
    EXPECT_EQ(cut, shifted);
    // The set is ordered by x, then y. The left edge leans right on its way down, so the leftmost
    // pixel must be in row 0, which shows that filling begins at the very top.
    EXPECT_EQ(cut.begin()->second, 0);
}

// Which member each dispatch key selects, by what it writes.
TEST_F(TriangleTest, DispatchTable) {
    const std::vector<uint32_t> texture = coordinate_texture();
    const uint8_t *shade = raster_build_shade_table(255, 16);
    const uint32_t colour = 200 | 100u << 8 | 50u << 16 | 0x77u << 24;
    const uint8_t *row40 = shade + 40 * 256;
    const uint32_t shaded_colour = 0x77u << 24 | row40[200] | row40[100] << 8 | row40[50] << 16;
    int aux_dummy = 0;
    // Key bits: 1 for a depth plane, 2 for a shade table, 4 for an aux table, 8 for intensities
    // that differ between vertices. Key 3, for example, is depth with shading at one intensity.
    for (int key = 0; key < 16; ++key) {
        const float other = (key & 8) != 0 ? 50.0f : 40.0f;
        const RenderVertex a = vertex(0, 0, 0, 0, 0, 40), b = vertex(30, 0, 0, 30, 0, other),
                           c = vertex(0, 30, 0, 0, 30, 40);
        auto prepare = [&] {
            make(40, 40, (key & 1) != 0);
            buffer->shade_table = (key & 2) != 0 ? shade : nullptr;
            buffer->aux_table = (key & 4) != 0 ? &aux_dummy : nullptr;
        };
        prepare();
        raster_draw_triangle(a, b, c, colour);
        const uint32_t flat = pixel(5, 5);
        switch (key) {
            case 1:
            case 9:
                EXPECT_EQ(flat, colour) << key;
                break;
            case 3:
                EXPECT_EQ(flat, shaded_colour) << key;
                break;
            default:
                EXPECT_TRUE(written().empty()) << key;
                break;
        }
        prepare();
        raster_draw_textured_triangle(a, b, c, texture.data());
        const uint32_t texel = texture[5 * 256 + 5];
        switch (key) {
            case 0:
            case 1:
            case 8:
            case 9:
                EXPECT_EQ(pixel(5, 5), texel) << key;
                break;
            // Shaded texels lose their spare bits: the 0xEE byte is replaced by 0, whereas the
            // shaded flat fill keeps the 0x77 of its colour.
            case 3:
                EXPECT_EQ(pixel(5, 5), row40[5] | row40[5] << 8 | uint32_t{row40[0x5A]} << 16) << key;
                break;
            default:
                EXPECT_TRUE(written().empty()) << key;
                break;
        }
    }
}

TEST_F(TriangleTest, IntensityDifferingUnorderedCountsAsEqual) {
    const uint8_t *shade = raster_build_shade_table(255, 16);
    make(40, 40, true);
    buffer->shade_table = shade;
    raster_draw_triangle(vertex(0, 0, 0, 0, 0, 10), vertex(30, 0, 0, 0, 0, 10), vertex(0, 30, 0, 0, 0, 11), RED);
    EXPECT_TRUE(written().empty()) << "no member shades with differing intensities";
    const float nan = std::nanf("");
    // NaN is neither less than nor greater than 10 or 11, so the first vertex does not count as
    // differing, and the triangle is drawn although the other two intensities are unequal. The
    // buffer was still empty, so the pixels come from this call.
    raster_draw_triangle(vertex(0, 0, 0, 0, 0, nan), vertex(30, 0, 0, 0, 0, 10), vertex(0, 30, 0, 0, 0, 11), RED);
    EXPECT_FALSE(written().empty());
}

// The shade row comes from the first vertex alone; intensities past the
// table's 64 rows take its last row, below 0 its first.
TEST_F(TriangleTest, FlatShadingRow) {
    const uint8_t *shade = raster_build_shade_table(255, 16);
    struct Case {
        float intensity;
        int32_t row;
    };
    // Fractions are cut, not rounded (32.9 takes row 32), and values out of range are clamped: 200
    // to row 63, -5 to row 0.
    const Case cases[] = {{0, 0}, {32, 32}, {32.9f, 32}, {63, 63}, {200, 63}, {-5, 0}};
    for (const Case &c : cases) {
        make(40, 40, true);
        buffer->shade_table = shade;
        const RenderVertex a = vertex(0, 0, 0, 0, 0, c.intensity);
        RenderVertex b = vertex(30, 0), d = vertex(0, 30);
        b.intensity = d.intensity = c.intensity;
        raster_draw_triangle(a, b, d, 0xFF000000u | 100);
        const uint8_t *row = shade + c.row * 256;
        EXPECT_EQ(pixel(3, 3), 0xFF000000u | row[100] | uint32_t{row[0]} << 8 | uint32_t{row[0]} << 16) << c.intensity;
    }
}

// u and v move by one texel per pixel over this triangle; coordinates wrap
// every 256 texels both ways.
TEST_F(TriangleTest, TextureCoordinatesStepAndWrap) {
    const std::vector<uint32_t> texture = coordinate_texture();
    struct Case {
        float u0, v0;
        uint32_t u_at_0, v_at_0;
    };
    // 300 - 256 = 44 and -212 + 256 = 44, so three cases share the same texels. A v of 511 starts
    // at 255 and is back at 0 one row down.
    const Case cases[] = {{0, 0, 0, 0}, {300, 0, 44, 0}, {44, 0, 44, 0}, {-212, 0, 44, 0}, {0, 511, 0, 255}};
    for (const Case &c : cases) {
        make(20, 20, false);
        raster_draw_textured_triangle(vertex(0, 0, 0, c.u0, c.v0), vertex(16, 0, 0, c.u0 + 16, c.v0),
                                      vertex(0, 16, 0, c.u0, c.v0 + 16), texture.data());
        const PixelSet w = written();
        EXPECT_EQ(w.size(), 136u);
        for (const auto &[x, y] : w) {
            const uint32_t u = (c.u_at_0 + static_cast<uint32_t>(x)) & 0xFF,
                           v = (c.v_at_0 + static_cast<uint32_t>(y)) & 0xFF;
            ASSERT_EQ(pixel(x, y), texture[v * 256 + u]) << c.u0 << "," << c.v0 << " at " << x << "," << y;
        }
    }
}

TEST_F(TriangleTest, TrianglesNeverLeaveTheClipRectangle) {
    const std::vector<uint32_t> texture = coordinate_texture();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(-120.0f, 180.0f);
    const float odd[] = {std::numeric_limits<float>::infinity(), -1e30f, std::nanf(""), 4e9f, -0.0f};
    for (bool depth : {true, false}) {
        make(64, 48, depth);
        inset_clip(4);
        for (int i = 0; i < 3000; ++i) {
            RenderVertex v[3];
            for (RenderVertex &p : v) p = vertex(coord(rng), coord(rng), coord(rng) / 8, coord(rng), coord(rng));
            // The y and x replacements use neighbouring vertices, so when both apply one triangle
            // has two odd vertices: i = 120 sets v[0].y to 4e9 and v[1].x to NaN.
            if (i % 40 == 0) v[i % 3].y = odd[(i / 40) % 5];
            if (i % 60 == 0) v[(i + 1) % 3].x = odd[(i / 60) % 5];
            raster_draw_triangle(v[0], v[1], v[2], RED);
            raster_draw_textured_triangle(v[0], v[1], v[2], texture.data());
        }
        // Nothing is cleared between triangles, so one look at the end covers them all. The check
        // after it makes sure that something was drawn.
        for (const auto &[x, y] : written()) ASSERT_TRUE(inside_clip(x, y)) << x << "," << y;
        EXPECT_FALSE(written().empty());
    }
}

TEST(ShadeTable, Entries) {
    const uint8_t *t = raster_build_shade_table(255, 16);
    struct Case {
        int row, entry, value;
    };
    // Row 32 leaves a value as it is; rows below it lead down to 16 and rows above it up to 255.
    // Row 16 is halfway: 16 + (144 - 16) / 2 = 80. Row 31 gives 16 + 239 * 31 / 32 = 247.5, stored
    // as 247.
    const Case cases[] = {{0, 200, 16},   {32, 200, 200}, {63, 0, 247},   {16, 144, 80},
                          {31, 255, 247}, {0, 0, 16},     {33, 255, 255}, {63, 255, 255}};
    for (const Case &c : cases) EXPECT_EQ(t[c.row * 256 + c.entry], c.value) << c.row << "," << c.entry;
    t = raster_build_shade_table(100, 0);  // the table is rebuilt in place
    // Row 63 is 31/32 of the way to the top of 100: from 0 that is 96.9, from 255 it is 255 -
    // 150.2 = 104.8, and both lose their fraction.
    EXPECT_EQ(t[63 * 256 + 0], 96);
    EXPECT_EQ(t[63 * 256 + 255], 104) << "moving down toward a top below the value";
}

// One row per span: edges at whole columns, z stepping `dz` per pixel.
SpanEdge edge_at(int32_t x, int32_t z = 0, int32_t dx = 0) {
    // The braces zero u, v and i, so a test sets only those its span reads. x becomes 16.16 here
    // while dx is passed as it is: 65536 means one column per row.
    SpanEdge e{};
    e.x = x << 16;
    e.dx = dx;
    e.z = z;
    return e;
}

// The flat depth span against the rule, pixel by pixel, at every vector
// width the processor has: spans of every length and alignment, clipped or
// not, over depths that pass and fail in runs and alone, with depth
// differences that do not divide evenly.
TEST(FlatDepthSpan, FollowsThePixelRuleAtEveryWidth) {
    for (const int32_t width : {1, 16}) {
        raster_limit_vector_width(width);
        if (raster_vector_width() != width) continue;  // the processor has no such vectors
        std::mt19937 rng(3);
        std::uniform_int_distribution<int32_t> jitter(-3000, 3000), far(-1000000000, 1000000000);
        for (int32_t left = -3; left < 6; ++left) {
            for (int32_t n = 0; n < 40; ++n) {
                // Every fourth length takes both depths from the far range; the others change by
                // -7001, 0 or 7001 over the span. For n = 5 the difference is 7001 and dz is 1400,
                // so a remainder of 1 is dropped.
                const int32_t z0 = (n % 4 == 3) ? far(rng) : 1000,
                              z1 = (n % 4 == 3) ? far(rng) : z0 + (n % 3 - 1) * 7001;
                const int32_t dz = n == 0 ? 0 : static_cast<int32_t>((int64_t{z1} - z0) / n);
                std::vector<uint32_t> px(50, 7);
                std::vector<int32_t> dp(50);
                // Four of seven stored depths lie 1 behind the span and pass. The other three are
                // up to 3000 off either way, so passes and failures can mix within a few pixels.
                for (int32_t k = 0; k < 50; ++k)
                    dp[k] = static_cast<int32_t>(z0 + int64_t{dz} * (k - left)) + (k % 7 < 3 ? jitter(rng) : 1);
                const std::vector<int32_t> before = dp;
                const SpanRows<uint32_t> rows{px.data(), dp.data(), 50, 0, 30, 1};
                raster_span_flat_depth(rows, edge_at(left, z0), edge_at(left + n, z1), RED);
                for (int32_t x = 0; x < 50; ++x) {
                    // A span that starts left of column 0 keeps its depth slope: with left = -3
                    // the pixel at column 0 has z0 + 3 * dz, not z0.
                    const bool in_span = x >= std::max(left, 0) && x < std::min(left + n, 30);
                    const auto z = static_cast<int32_t>(z0 + int64_t{dz} * (x - left));
                    const bool drawn = in_span && z < before[x];
                    ASSERT_EQ(px[x], drawn ? RED : 7u) << width << ": " << left << " " << n << " " << x;
                    ASSERT_EQ(dp[x], drawn ? z : before[x]) << width << ": " << left << " " << n << " " << x;
                }
            }
        }
    }
    raster_limit_vector_width(0);
}

TEST(Span8, FlatFillsBetweenTheEdges) {
    std::vector<uint8_t> px(12 * 3, 0);
    // Columns 1 to 8 are open. The right edge is exclusive: at 7 the first row ends with column 6,
    // and two rows later, at 9, the fill ends with column 8.
    const SpanRows<uint8_t> rows{px.data(), nullptr, 12, 1, 9, 3};
    raster_span8_flat(rows, edge_at(0), edge_at(7, 0, 65536), 5);  // right edge moves one column per row
    const char *expect[] = {".555555.....", ".5555555....", ".55555555..."};
    for (int r = 0; r < 3; ++r)
        for (int x = 0; x < 12; ++x) EXPECT_EQ(px[r * 12 + x], expect[r][x] == '5' ? 5 : 0) << r << "," << x;
}

TEST(Span8, ShadedDepthReadsTheIntensityRowAtTheColour) {
    const uint8_t *shade = raster_build_shade_table(255, 16);
    std::vector<uint8_t> px(10, 0);
    std::vector<int32_t> dp(10, RENDER_DEPTH_EMPTY);
    dp[3] = -1;  // nearer than the span
    SpanEdge a = edge_at(0), b = edge_at(9);
    b.i = 9 * 10 << 16;  // ten rows per pixel: 0, 10, .. 80, then past the table
    const SpanRows<uint8_t> rows{px.data(), dp.data(), 10, 0, 9, 1};
    // Adding 200 to the table fixes the entry, and steps of 256 from there change the row alone.
    // Pixels 7 and 8 would want rows 70 and 80 and take row 63.
    raster_span8_shaded_depth(rows, a, b, shade + 200);
    for (int x = 0; x < 9; ++x) EXPECT_EQ(px[x], x == 3 ? 0 : shade[std::min(10 * x, 63) * 256 + 200]) << x;
}

TEST(Span8, TexturedShadedDepthReadsTheTexelOfTheRow) {
    const uint8_t *shade = raster_build_shade_table(255, 16);
    std::vector<uint8_t> texture(256 * 256);
    for (int v = 0; v < 256; ++v)
        for (int u = 0; u < 256; ++u) texture[v * 256 + u] = static_cast<uint8_t>(u * 3 + v);
    std::vector<uint8_t> px(8, 0);
    std::vector<int32_t> dp(8, RENDER_DEPTH_EMPTY);
    SpanEdge a = edge_at(0), b = edge_at(8);
    // Pixel 5 reads u = 255 and pixel 6 reads u = 0, because the whole part of u wraps at 256.
    a.u = 250 << 16, b.u = 258 << 16;  // wraps after 5 pixels
    a.v = b.v = 7 << 16;
    a.i = b.i = 20 << 16;
    const SpanRows<uint8_t> rows{px.data(), dp.data(), 8, 0, 8, 1};
    raster_span8_textured_shaded_depth(rows, a, b, texture.data(), shade);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(px[x], shade[20 * 256 + texture[7 * 256 + ((250 + x) & 0xFF)]]) << x;
    EXPECT_EQ(dp[0], 0);
}

// The 8-bit fill covers the pixels the 32-bit member covers (clip rectangle
// included), in the 8-bit frame's own rows, and keeps the depth rule: the
// index through the shade table, or the texel.
TEST_F(TriangleTest, Fill8CoversWhatThe32BitFillCovers) {
    const std::array<RenderVertex, 3> triangles[] = {
        {vertex(10.3f, 5.7f, 5), vertex(60.8f, 20.2f, 5), vertex(25.5f, 70.9f, 5)},
        {vertex(-20.5f, -10.2f, 5), vertex(90.1f, 33.3f, 5), vertex(5.0f, 140.6f, 5)},
    };
    const uint8_t *shade = raster_build_shade_table(255, 16);
    const std::vector<uint8_t> texture(256 * 256, 77);
    for (const auto &t : triangles) {
        make(80, 60, true);
        inset_clip(3);
        raster_draw_triangle(t[0], t[1], t[2], RED);
        const PixelSet expect = written();
        // The 32-bit fill left z = 5 in the depth plane. The 8-bit fill draws at the same z and
        // would lose every pixel to it, so the plane has to be empty again.
        render_clear_buffer(0);
        std::fill(buffer->depth, buffer->depth + 80 * 60, RENDER_DEPTH_EMPTY);
        std::vector<uint8_t> frame(80 * 60, 0);
        // The vertices have intensity 0, so colour 200 is looked up in shade row 0. That entry is
        // 16, and a covered byte therefore differs from the frame's 0.
        raster_fill_triangle8(buffer, frame.data(), t[0], t[1], t[2], {nullptr, 200, shade});
        PixelSet filled;
        for (int32_t y = 0; y < 60; ++y)
            for (int32_t x = 0; x < 80; ++x)
                if (frame[y * 80 + x] != 0) filled.insert({x, y});
        EXPECT_FALSE(expect.empty());
        EXPECT_EQ(filled, expect);
        EXPECT_TRUE(written().empty());  // the buffer's own pixels are left alone
        const auto [x0, y0] = *expect.begin();
        EXPECT_EQ(frame[y0 * 80 + x0], shade[200]);
        // Farther: nothing changes; nearer: the texel replaces the colour.
        RenderVertex far[3] = {t[0], t[1], t[2]}, near[3] = {t[0], t[1], t[2]};
        for (int k = 0; k < 3; ++k) far[k].z = 9, near[k].z = 1;
        raster_fill_triangle8(buffer, frame.data(), far[0], far[1], far[2], {texture.data(), 0, shade});
        EXPECT_EQ(frame[y0 * 80 + x0], shade[200]);
        raster_fill_triangle8(buffer, frame.data(), near[0], near[1], near[2], {texture.data(), 0, shade});
        EXPECT_EQ(frame[y0 * 80 + x0], shade[77]);
    }
}

}  // namespace
