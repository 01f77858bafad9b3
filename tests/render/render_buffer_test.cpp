/*
 * Exercises buffer creation, clearing, and point, line and sprite drawing against pixel sets
 * written out by hand. Each case builds its buffer with make(), draws on the current buffer and
 * reads the result back through pixel(), depth() or written(); calling make() again drops the
 * previous buffer and starts from a cleared one. The primitives treat coordinates and limits
 * differently, and the tables record this: points round to the nearest pixel, lines and sprites
 * truncate, and sprites alone treat the clip maxima as exclusive.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "render/raster_fixture.h"

namespace {

constexpr uint32_t RED = 0xC0, GREEN = 0x8E00;

using BufferTest = RasterTest;

TEST_F(BufferTest, CreateGivesAClearedBufferAndKeepsTheCurrentOne) {
    // Odd sizes show that the halves are cut: 161 / 2 gives 80 and 121 / 2 gives 60.
    make(161, 121, true);
    RenderBuffer *other = render_create_buffer(3, 2);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(display_driver->current_buffer, buffer);
    EXPECT_NE(other->depth, nullptr);
    render_free_buffer(other);

    EXPECT_EQ(buffer->half_width, 80);
    EXPECT_EQ(buffer->half_height, 60);
    EXPECT_EQ(buffer->clip_x_max, 160);
    EXPECT_EQ(buffer->clip_y_max, 120);
    EXPECT_EQ(buffer->driver, display_driver);
    EXPECT_EQ(buffer->row_offsets[120], 120 * 161);
    for (int32_t i = 0; i < 161 * 121; ++i) {
        ASSERT_EQ(buffer->pixels[i], 0u);
        ASSERT_EQ(buffer->depth[i], RENDER_DEPTH_EMPTY);
    }
}

TEST_F(BufferTest, DepthPlaneOnlyUnderOpenDepth) {
    make(4, 4, false);
    EXPECT_EQ(buffer->depth, nullptr);
    // The flag is read when a buffer is created, so a change counts for the next buffer.
    display_driver->open_flags = OPEN_DEPTH;
    RenderBuffer *with = render_create_buffer(4, 4);
    ASSERT_NE(with, nullptr);
    EXPECT_NE(with->depth, nullptr);
    render_free_buffer(with);
}

TEST_F(BufferTest, CreateFailuresSetCodeOneAndLeakNothing) {
    struct Case {
        int32_t width, height;
        size_t block_limit;
    };
    // Empty and negative sizes are refused, and so is 32768 on either side. The last case is a
    // valid size whose 100 * 100 four-byte pixels need 40000 bytes, far above the limit of 1000
    // set for a block.
    const Case cases[] = {{0, 10, 0}, {10, 0, 0}, {-1, 5, 0}, {32768, 1, 0}, {1, 32768, 0}, {100, 100, 1000}};
    for (const Case &c : cases) {
        memory_set_block_limit(c.block_limit);
        display_driver->open_flags = OPEN_DEPTH;
        EXPECT_EQ(render_create_buffer(c.width, c.height), nullptr) << c.width << "x" << c.height;
        // Lifted before the checks, so that later allocations are not held to it.
        memory_set_block_limit(0);
        EXPECT_STREQ(display_driver->error_text(), "Unable allocate memory");
        EXPECT_EQ(memory_blocks(), blocks_at_start);
    }
}

TEST_F(BufferTest, FreeingTheCurrentBufferLeavesNoCurrentBuffer) {
    make(4, 4, false);
    render_free_buffer(nullptr);
    RenderBuffer *other = render_create_buffer(2, 2);
    render_free_buffer(other);
    EXPECT_EQ(display_driver->current_buffer, buffer);
    render_free_buffer(buffer);
    // TearDown() frees the member again; with null that does nothing, while the old pointer would
    // be freed twice.
    buffer = nullptr;
    EXPECT_EQ(display_driver->current_buffer, nullptr);
}

TEST_F(BufferTest, ClearFillsColourAndEmptiesDepth) {
    make(5, 3, true);
    render_draw_point(vertex(2, 1, -3), RED);
    render_clear_buffer(GREEN | 0xFF000000u);
    for (int32_t i = 0; i < 15; ++i) {
        EXPECT_EQ(buffer->pixels[i], GREEN | 0xFF000000u);
        EXPECT_EQ(buffer->depth[i], RENDER_DEPTH_EMPTY);
    }
}

// Points round to the nearest integer, halves to even, and every clip limit
// is inclusive.
TEST_F(BufferTest, PointPlacement) {
    struct Case {
        float x, y;
        int32_t px, py;  // -1: nothing drawn
    };
    // 159.5 is a tie that goes to the even 160, past the last column 159, so nothing is drawn;
    // 158.5 goes down to 158. Likewise -0.5 becomes 0 and shows, while -0.6 becomes -1 and does
    // not.
    const Case cases[] = {
        {159.5f, 0, -1, -1},  {158.5f, 0, 158, 0},        {0.5f, 3, 0, 3},     {1.5f, 3, 2, 3},
        {-0.5f, 0, 0, 0},     {-0.6f, 0, -1, -1},         {5, 119.5f, -1, -1}, {5, 118.5f, 5, 118},
        {159, 119, 159, 119}, {std::nanf(""), 4, -1, -1}, {1e30f, 4, -1, -1},
    };
    for (const Case &c : cases) {
        for (bool depth : {false, true}) {
            make(160, 120, depth);
            render_draw_point(vertex(c.x, c.y), RED);
            const PixelSet expect = c.px < 0 ? PixelSet{} : PixelSet{{c.px, c.py}};
            EXPECT_EQ(written(), expect) << c.x << "," << c.y << " depth " << depth;
        }
    }
}

TEST_F(BufferTest, PointDepthKeepsTheNearerAndTheFirstOfEqual) {
    make(8, 8, true);
    render_draw_point(vertex(3, 3, 2.0f), RED);
    render_draw_point(vertex(3, 3, 2.0f), GREEN);
    EXPECT_EQ(pixel(3, 3), RED);
    EXPECT_EQ(depth(3, 3), 2 * 65536);
    render_draw_point(vertex(3, 3, 1.5f), GREEN);
    EXPECT_EQ(pixel(3, 3), GREEN);
    EXPECT_EQ(depth(3, 3), 98304);
    render_draw_point(vertex(4, 3, 1e20f), RED);  // beyond the depth range: saturates, never nearer than empty
    EXPECT_EQ(pixel(4, 3), 0u);
}

TEST_F(BufferTest, LinePixels) {
    struct Case {
        float ax, ay, bx, by;
        PixelSet expect;
    };
    // A line with equal ends draws nothing, while a longer one on the buffer includes both ends:
    // (2, 5) to (2, 8) gives four pixels.
    const Case cases[] = {
        {10, 10, 10, 10, {}},
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
        // The reverse walks from the other end: its y starts in row 1.
        {3, 1, 0, 0, {{3, 1}, {2, 0}, {1, 0}, {0, 0}}},
        {2, 5, 2, 8, {{2, 5}, {2, 6}, {2, 7}, {2, 8}}},
        // dx = trunc(2.2) = 2 and dy = trunc(2.7) = 2: three pixels from (5.7, 1.2).
        {5.7f, 1.2f, 7.9f, 3.9f, {{5, 1}, {6, 2}, {7, 3}}},
        {-30, 2, -1, 2, {}},
        {2, -30, 2, -5, {}},
    };
    for (const Case &c : cases) {
        make(20, 20, false);
        render_draw_line(vertex(c.ax, c.ay), vertex(c.bx, c.by), RED);
        EXPECT_EQ(written(), c.expect) << c.ax << "," << c.ay << " - " << c.bx << "," << c.by;
    }
}

TEST_F(BufferTest, LinesAreClippedToTheBuffer) {
    make(160, 120, false);
    render_draw_line(vertex(-50, 5), vertex(50, 5), RED);
    PixelSet expect;
    for (int32_t x = 0; x <= 50; ++x) expect.insert({x, 5});
    EXPECT_EQ(written(), expect);

    make(160, 120, false);
    render_draw_line(vertex(150, 7), vertex(400, 7), RED);
    expect.clear();
    for (int32_t x = 150; x <= 159; ++x) expect.insert({x, 7});
    EXPECT_EQ(written(), expect);
}

TEST_F(BufferTest, LineDepthIsInterpolatedAndTested) {
    make(10, 3, true);
    render_draw_line(vertex(0, 1, 0), vertex(8, 1, 8), RED);  // z = x
    for (int32_t x = 0; x <= 8; ++x) EXPECT_EQ(depth(x, 1), x * 65536);
    // At x = 4 the stored 4 is nearer than 4.5 and stays red; at x = 5 the stored 5 is farther and
    // turns green.
    render_draw_line(vertex(0, 1, 4.5f), vertex(8, 1, 4.5f), GREEN);  // in front of x >= 5 only
    for (int32_t x = 0; x <= 8; ++x) EXPECT_EQ(pixel(x, 1), x >= 5 ? GREEN : RED) << x;
}

// Cut ends land on the rectangle within float error; no pixel of any line may
// leave the clip rectangle, whatever the coordinates.
TEST_F(BufferTest, LinesNeverLeaveTheClipRectangle) {
    make(64, 48, true);
    inset_clip(3);
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> coord(-200.0f, 260.0f);
    const float odd[] = {std::numeric_limits<float>::infinity(), -1e30f, std::nanf(""), 1e9f};
    for (int i = 0; i < 4000; ++i) {
        RenderVertex a = vertex(coord(rng), coord(rng), coord(rng)), b = vertex(coord(rng), coord(rng), coord(rng));
        if (i % 50 == 0) a.x = odd[(i / 50) % 4];
        if (i % 70 == 0) b.y = odd[(i / 70) % 4];
        render_draw_line(a, b, RED);
    }
    for (const auto &[x, y] : written()) ASSERT_TRUE(inside_clip(x, y)) << x << "," << y;
    EXPECT_FALSE(written().empty());
}

TEST(ClipSegment, CutsEveryElementAlongTheSegment) {
    struct Case {
        float a[3], b[3];
        int result;
        float ca[3], cb[3];
    };
    // The cut is made in x or y, and the third element moves by the same share. In the second case
    // x runs from -10 to 20: x = 0 is 10/30 along, where the third element is 10, and x = 9 is
    // 19/30 along, where it is 19.
    const Case cases[] = {
        {{1, 1, 5}, {8, 8, 9}, 1, {1, 1, 5}, {8, 8, 9}},        // inside: unchanged
        {{-10, 5, 0}, {20, 5, 30}, 1, {0, 5, 10}, {9, 5, 19}},  // both ends cut in x
        {{5, -10, 0}, {5, 20, 30}, 1, {5, 0, 10}, {5, 9, 19}},  // both ends cut in y
        {{20, 5, 0}, {-10, 5, 30}, 1, {9, 5, 11}, {0, 5, 20}},  // A beyond the maximum
        {{-5, 1, 0}, {-1, 9, 0}, 0, {}, {}},                    // wholly left
        {{3, 10, 0}, {7, 12, 0}, 0, {}, {}},                    // wholly below
    };
    for (const Case &c : cases) {
        // Copies, because the call writes the cut ends back into the arrays it is given.
        float a[3] = {c.a[0], c.a[1], c.a[2]}, b[3] = {c.b[0], c.b[1], c.b[2]};
        ASSERT_EQ(render_clip_segment(3, a, b, 0, 9, 0, 9), c.result) << c.a[0] << "," << c.a[1];
        if (c.result == 0) continue;
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(a[i], c.ca[i]) << i;
            EXPECT_FLOAT_EQ(b[i], c.cb[i]) << i;
        }
    }
    // The segment lies inside the rectangle, so the 0 comes from the element count: 1 leaves no
    // room for y, and 17 is refused as too many.
    float a[20] = {1, 1}, b[20] = {2, 2};
    EXPECT_EQ(render_clip_segment(1, a, b, 0, 9, 0, 9), 0);
    EXPECT_EQ(render_clip_segment(17, a, b, 0, 9, 0, 9), 0);
}

// A 4 x 3 sprite whose pixels are numbered 1 .. 12 row by row.
std::vector<uint32_t> numbered_sprite() {
    std::vector<uint32_t> s(12);
    // Numbering from 1 keeps every sprite pixel different from the cleared background.
    for (uint32_t i = 0; i < 12; ++i) s[i] = i + 1;
    return s;
}

TEST_F(BufferTest, SpriteNeedsADepthPlane) {
    const std::vector<uint32_t> sprite = numbered_sprite();
    make(10, 10, false);
    render_draw_sprite(vertex(2, 2), sprite.data(), 0, 4, 3);
    EXPECT_TRUE(written().empty());
}

TEST_F(BufferTest, SpriteShowsOnAClearedDepthPlaneAndStoresScaledDepth) {
    const std::vector<uint32_t> sprite = numbered_sprite();
    make(10, 10, true);
    // x = 2.7 is cut to column 2, where a point would round to 3. The depth is 1.5 * 65536 =
    // 98304.
    render_draw_sprite(vertex(2.7f, 3, 1.5f), sprite.data(), 0, 4, 3);
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t c = 0; c < 4; ++c) {
            EXPECT_EQ(pixel(2 + c, 3 + r), static_cast<uint32_t>(r * 4 + c + 1));
            EXPECT_EQ(depth(2 + c, 3 + r), 98304);
        }
    EXPECT_EQ(written().size(), 12u);
    render_draw_sprite(vertex(2, 3, 2.0f), std::vector<uint32_t>(12, 99).data(), 0, 4, 3);  // behind: nothing
    EXPECT_EQ(pixel(2, 3), 1u);
}

TEST_F(BufferTest, SpriteClipping) {
    struct Case {
        float x, y;
        PixelSet expect;  // pixels written
        uint32_t first;   // sprite pixel at the first written place
    };
    // At (-2, -1) the first visible source pixel is column 2 of row 1, number 1 * 4 + 2 + 1 = 7.
    // At (4, 5) the exclusive maxima of 6 leave columns 4 and 5 of row 5.
    const Case cases[] = {
        {-2, -1, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, 7},  // source columns 2, 3 and rows 1, 2
        {4, 5, {{4, 5}, {5, 5}}, 1},                    // cut at the exclusive maxima (6, 6) of a 7 x 7 clip
        {-10, 0, {}, 0},
        {7, 0, {}, 0},
    };
    const std::vector<uint32_t> sprite = numbered_sprite();
    for (const Case &c : cases) {
        make(7, 7, true);
        render_draw_sprite(vertex(c.x, c.y), sprite.data(), 0, 4, 3);
        EXPECT_EQ(written(), c.expect) << c.x << "," << c.y;
        if (!c.expect.empty()) {
            EXPECT_EQ(pixel(c.expect.begin()->first, c.expect.begin()->second), c.first);
        }
    }
}

TEST_F(BufferTest, SpritesNeverLeaveTheClipRectangle) {
    // Larger than the buffer, so one sprite can cross both sides of the clip rectangle at once;
    // that rectangle is columns 2 to 37 and rows 2 to 27.
    const std::vector<uint32_t> sprite(64 * 64, 5);
    make(40, 30, true);
    inset_clip(2);
    // Each value is tried for x against each for y. -64 ends the sprite one column before column
    // 0, while 37.9 and 38 start it at or past the exclusive maximum of 37.
    const float places[] = {-70, -64, -30, -1.5f, 0, 2.5f, 20, 37.9f, 38, 70, std::nanf(""), 1e30f, -1e30f};
    for (float x : places)
        for (float y : places) render_draw_sprite(vertex(x, y, -1), sprite.data(), 0, 64, 64);
    for (const auto &[x, y] : written()) ASSERT_TRUE(inside_clip(x, y)) << x << "," << y;
}

}  // namespace
