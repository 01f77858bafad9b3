// A render buffer made current for one test, with helpers to read back what
// the primitives wrote. The memory counters must be back where they were when
// the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>

#include "core/memory.h"
#include "render/display_driver.h"
#include "render/render_buffer.h"

using PixelSet = std::set<std::pair<int32_t, int32_t>>;  // (x, y)

class RasterTest : public ::testing::Test {
protected:
    void make(int32_t width, int32_t height, bool depth) {
        render_free_buffer(buffer);
        display_driver->open_flags = depth ? OPEN_DEPTH : 0;
        buffer = render_create_buffer(width, height);
        ASSERT_NE(buffer, nullptr);
        render_select_buffer(buffer);
    }

    void TearDown() override {
        render_free_buffer(buffer);
        display_driver->open_flags = 0;
        EXPECT_EQ(memory_blocks(), blocks_at_start);
        EXPECT_EQ(memory_bytes(), bytes_at_start);
    }

    uint32_t pixel(int32_t x, int32_t y) const { return buffer->pixels[buffer->row_offsets[y] + x]; }
    int32_t depth(int32_t x, int32_t y) const { return buffer->depth[buffer->row_offsets[y] + x]; }

    // The pixels that differ from `background`.
    PixelSet written(uint32_t background = 0) const {
        PixelSet s;
        for (int32_t y = 0; y < buffer->height; ++y)
            for (int32_t x = 0; x < buffer->width; ++x)
                if (pixel(x, y) != background) s.insert({x, y});
        return s;
    }

    // Narrows the clip rectangle so that a write outside it shows in the border.
    void inset_clip(int32_t margin) {
        buffer->clip_x_min = margin;
        buffer->clip_y_min = margin;
        buffer->clip_x_max = buffer->width - 1 - margin;
        buffer->clip_y_max = buffer->height - 1 - margin;
    }
    bool inside_clip(int32_t x, int32_t y) const {
        return x >= buffer->clip_x_min && x <= buffer->clip_x_max && y >= buffer->clip_y_min && y <= buffer->clip_y_max;
    }

    static RenderVertex vertex(float x, float y, float z = 0, float u = 0, float v = 0, float intensity = 0) {
        return RenderVertex{x, y, z, u, v, intensity};
    }

    RenderBuffer *buffer = nullptr;
    const int32_t blocks_at_start = memory_blocks();
    const int32_t bytes_at_start = memory_bytes();
};
