/*
 * Runs the screen driver on the headless layer and compares its 5-6-5 screen with what each call
 * should have shown. ScreenTest probes in SetUp(), after which a test opens the screen, fills a
 * buffer with make_buffer() and calls the driver through display_driver. Keys, mouse motion and
 * time come from the headless functions and reach the driver when it pumps, for instance in
 * present() or in key_get() on an empty queue. The DriverErrors cases do without the fixture and
 * choose the layer themselves where they need one.
 */
#include "render/screen_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/memory.h"
#include "render/display_headless.h"
#include "render/render_buffer.h"
#include "support/test_support.h"

namespace {

// The headless screen, probed and open at 320 x 240; the driver goes back to
// its start state and the memory counters to where they were.
class ScreenTest : public ::testing::Test {
protected:
    // The layer has to be chosen before probe(), which prints the number of modes it finds there;
    // the output is captured so that it can be compared.
    void SetUp() override {
        headless_reset();
        screen_use_layer(&display_headless);
        int probed = 0;
        const std::string out = capture_stdout([&] { probed = display_driver->probe(); });
        ASSERT_EQ(probed, 1);
        EXPECT_EQ(out, "Found 2 modes\n");
    }

    // The buffer is freed while the driver is still set up, and both steps come before the
    // counters are compared. Tests that free their buffer early set it to null so that it is not
    // freed again here.
    void TearDown() override {
        display_driver->free_buffer(buffer);
        screen_reset();
        EXPECT_EQ(memory_blocks(), blocks_at_start);
        EXPECT_EQ(memory_bytes(), bytes_at_start);
    }

    void open(uint32_t flags = 0) { ASSERT_EQ(display_driver->open(320, 240, flags), 1); }

    // A buffer whose pixel (x, y) has red x and green y, so every screen pixel
    // tells where it came from (5-6-5 keeps both exact for multiples of 8 and 4).
    void make_buffer(int32_t width, int32_t height) {
        // Does not free a buffer it replaces: a test that loops over sizes frees the old one
        // first, or the counters in TearDown() would not match.
        buffer = display_driver->create_buffer(width, height);
        ASSERT_NE(buffer, nullptr);
        display_driver->select_buffer(buffer);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) buffer->pixels[buffer->row_offsets[y] + x] = source_colour(x, y);
    }
    // The pattern repeats every 32 columns and 64 rows. Blue is fixed at 0x80, which converts to
    // 128 * 31 / 256 = 15, so no pixel of the pattern looks like the black background.
    static uint32_t source_colour(int32_t x, int32_t y) {
        return static_cast<uint32_t>(x % 32 * 8 + 4) | static_cast<uint32_t>(y % 64 * 4 + 2) << 8 | 0x80u << 16;
    }

    uint16_t at(int32_t x, int32_t y) const { return screen_pixels()[y * 320 + x]; }

    // The screen expected when screen pixel (sx, sy) shows buffer pixel
    // source(sx, sy), or keeps the background where that gives no pixel.
    template <class Source>
    std::vector<uint16_t> expected_screen(uint16_t background, Source source) const {
        std::vector<uint16_t> s(320 * 240, background);
        for (int32_t sy = 0; sy < 240; ++sy)
            for (int32_t sx = 0; sx < 320; ++sx) {
                int32_t bx = 0, by = 0;
                if (source(sx, sy, bx, by)) s[sy * 320 + sx] = screen_colour(source_colour(bx, by));
            }
        return s;
    }
    std::vector<uint16_t> screen() const { return {screen_pixels(), screen_pixels() + 320 * 240}; }

    RenderBuffer *buffer = nullptr;
    const int32_t blocks_at_start = memory_blocks();
    const int32_t bytes_at_start = memory_bytes();
};

TEST_F(ScreenTest, ColourTablesAre565) {
    struct Case {
        uint32_t colour;
        uint16_t pixel;
    };
    // Red is the low byte of a colour but the top field of a screen pixel. 0xC0 gives 192 * 31 /
    // 256 = 23, and 0x8E gives 142 * 63 / 256 = 34 as green but 142 * 31 / 256 = 17 as blue.
    const Case cases[] = {
        {0x000000, 0x0000},
        {0x0000C0, 23 << 11},
        {0x008E00, 34 << 5},
        {0x8E0000, 17},
        {0xFFFFFF, 30 << 11 | 62 << 5 | 30},  // i * 31/256 truncates: 255 gives 30, not 31
        {0x080408, 0x0000},                   // 8 * 31/256 and 4 * 63/256 are still below 1
        {0x090509, 1 << 11 | 1 << 5 | 1},     // 9 * 31/256 and 5 * 63/256 reach 1
        {0xFF0000C0, 23 << 11},               // bits 24-31 are ignored
    };
    for (const Case &c : cases) EXPECT_EQ(screen_colour(c.colour), c.pixel) << std::hex << c.colour;
}

// Copies convert whole rows at once; every channel value, and any spare bits,
// must come out as the tables say.
TEST_F(ScreenTest, CopyConvertsEveryChannelValueLikeTheTables) {
    open();
    buffer = display_driver->create_buffer(256, 4);
    ASSERT_NE(buffer, nullptr);
    display_driver->select_buffer(buffer);
    // One row for each channel alone, the green one with spare bits set, and a fourth in which the
    // product, wrapping at 32 bits, mixes all channels.
    for (uint32_t i = 0; i < 256; ++i) {
        buffer->pixels[i] = i;
        buffer->pixels[256 + i] = i << 8 | 0xA5000000u;
        buffer->pixels[512 + i] = i << 16;
        buffer->pixels[768 + i] = i * 2654435761u;
    }
    display_driver->copy(0, 0);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 256; ++x)
            ASSERT_EQ(at(x, y), screen_colour(buffer->pixels[y * 256 + x])) << x << "," << y;
}

TEST_F(ScreenTest, OpenShowsTheBackgroundAndSetsTheRecord) {
    open(OPEN_DEPTH);
    const DisplayDriver *d = display_driver;
    EXPECT_EQ(d->width, 320);
    EXPECT_EQ(d->height, 240);
    EXPECT_EQ(d->clip_x_max, 319);
    EXPECT_EQ(d->clip_y_max, 239);
    EXPECT_EQ(d->open_flags, OPEN_DEPTH);
    EXPECT_NE(d->palette, nullptr);
    EXPECT_EQ(screen(), std::vector<uint16_t>(320 * 240, 0));
    d->clear_screen(0x8E0000);
    EXPECT_EQ(screen(), std::vector<uint16_t>(320 * 240, 17));
}

TEST_F(ScreenTest, CopyClipsWithExclusiveMaxima) {
    struct Case {
        int32_t width, height, x, y;
    };
    // At y = -119 only buffer row 119 is left, on screen row 0. x = 319 is already the exclusive
    // maximum and shows nothing. The offsets of 2000000000 must not wrap round onto the screen.
    const Case cases[] = {
        {160, 120, 0, 0},          {320, 240, 0, 0},
        {160, 120, -10, 0},        {160, 120, 300, 100},
        {160, 120, 5, -119},       {160, 120, -160, 0},
        {160, 120, 319, 10},       {400, 300, -40, -30},
        {160, 120, 2000000000, 5}, {160, 120, -2000000000, -2000000000},
    };
    for (const Case &c : cases) {
        open();
        make_buffer(c.width, c.height);
        display_driver->copy(c.x, c.y);
        const auto expect = expected_screen(0, [&](int32_t sx, int32_t sy, int32_t &bx, int32_t &by) {
            bx = sx - c.x, by = sy - c.y;
            // The clip maxima are 319 and 239, and the copy stops before them, so the last column
            // and row keep the background even under a 320 x 240 buffer.
            return bx >= 0 && bx < c.width && by >= 0 && by < c.height && sx < 319 && sy < 239;
        });
        EXPECT_EQ(screen(), expect) << c.width << "x" << c.height << " at " << c.x << "," << c.y;
        display_driver->free_buffer(buffer);
        buffer = nullptr;
    }
}

TEST_F(ScreenTest, CopyFromHalfSizeBufferWritesTheTopLeftQuarter) {
    open();
    make_buffer(160, 120);
    display_driver->copy(0, 0);
    EXPECT_EQ(at(159, 119), screen_colour(source_colour(159, 119)));
    EXPECT_EQ(at(160, 119), 0);
    EXPECT_EQ(at(159, 120), 0);
}

// The doubled copy limits its source with the 1:1 rule and cuts the 2 x 2
// blocks at the screen's exclusive maxima.
TEST_F(ScreenTest, CopyDoubledStaysOnTheScreen) {
    struct Case {
        int32_t width, height, x, y;
    };
    const Case cases[] = {{160, 120, 0, 0},   {160, 120, 100, 50}, {320, 240, 0, 0},
                          {160, 120, -7, -3}, {40, 30, 317, 237},  {1000, 1000, -500, -500}};
    for (const Case &c : cases) {
        open();
        make_buffer(c.width, c.height);
        display_driver->copy_doubled(c.x, c.y, 0, 0, 0);
        // The first visible screen pixel. What lies to its left and above is skipped in whole
        // source pixels, not halved: at x = -7 the copy begins with buffer column 7, shown on
        // screen columns 0 and 1.
        const int32_t dx = std::max(c.x, 0), dy = std::max(c.y, 0);
        const int32_t skip_x = dx - c.x, skip_y = dy - c.y;
        const auto expect = expected_screen(0, [&](int32_t sx, int32_t sy, int32_t &bx, int32_t &by) {
            if (sx < dx || sy < dy || sx >= 319 || sy >= 239) return false;
            bx = skip_x + (sx - dx) / 2, by = skip_y + (sy - dy) / 2;
            return bx < c.width && by < c.height;
        });
        EXPECT_EQ(screen(), expect) << c.width << "x" << c.height << " at " << c.x << "," << c.y;
        display_driver->free_buffer(buffer);
        buffer = nullptr;
    }
}

TEST_F(ScreenTest, CopyInterlacedWritesEverySecondRowAndClearsWhatItCopied) {
    for (const uint32_t flags : {OPEN_INTERLACE, OPEN_INTERLACE_ALT}) {
        open(OPEN_DEPTH | flags);
        make_buffer(100, 150);
        display_driver->draw_point(RenderVertex{3, 3, -1, 0, 0, 0}, 0x123456);
        // Row 130 would land on 10 + 2 * 130 = 270, below the screen, so it is neither copied nor
        // cleared.
        const uint32_t kept = buffer->pixels[buffer->row_offsets[130] + 50];
        display_driver->copy_interlaced(-20, 10, 0, 0, 0);
        // Buffer row r goes to screen row 10 + 2 * r: row 114 lands on 238, the last one below
        // 239. Columns 20 to 99 fill screen columns 0 to 79, and the screen rows in between keep
        // the background.
        const auto expect = expected_screen(0, [&](int32_t sx, int32_t sy, int32_t &bx, int32_t &by) {
            bx = sx + 20, by = (sy - 10) / 2;
            return sx < 80 && sy >= 10 && sy < 239 && (sy - 10) % 2 == 0;
        });
        EXPECT_EQ(screen(), expect);
        // copied: columns 20 .. 99 of rows 0 .. 114 (row 115 would land on row 240)
        EXPECT_EQ(buffer->pixels[buffer->row_offsets[114] + 20], 0u);
        EXPECT_EQ(buffer->pixels[buffer->row_offsets[114] + 19], source_colour(19, 114));
        EXPECT_EQ(buffer->pixels[buffer->row_offsets[130] + 50], kept);
        EXPECT_EQ(buffer->depth[buffer->row_offsets[3] + 3], RENDER_DEPTH_EMPTY);
        display_driver->free_buffer(buffer);
        buffer = nullptr;
    }
}

TEST_F(ScreenTest, CopyInterlacedWithoutTheFlagOnlyEmptiesTheDepthPlane) {
    open(OPEN_DEPTH);
    make_buffer(10, 10);
    display_driver->draw_point(RenderVertex{3, 3, -1, 0, 0, 0}, 0x123456);
    display_driver->copy_interlaced(0, 0, 0, 0, 0);
    EXPECT_EQ(screen(), std::vector<uint16_t>(320 * 240, 0));
    EXPECT_EQ(buffer->depth[buffer->row_offsets[3] + 3], RENDER_DEPTH_EMPTY);
    // The pixel is still there: without an interlace flag nothing is copied, so nothing is
    // cleared.
    EXPECT_EQ(buffer->pixels[buffer->row_offsets[3] + 3], 0x123456u);
}

TEST_F(ScreenTest, CopyAndClearShowsThenClearsTheBuffer) {
    open();
    make_buffer(10, 10);
    display_driver->copy_and_clear(0, 0, 0x42);
    EXPECT_EQ(at(9, 9), screen_colour(source_colour(9, 9)));
    EXPECT_EQ(buffer->pixels[55], 0x42u);
}

TEST_F(ScreenTest, AnInactiveScreenIsNotDrawn) {
    open();
    make_buffer(10, 10);
    // No present() comes between the focus change and the next draw, so the drawing calls must
    // respect it at once, in both directions.
    headless_push_focus(0);
    display_driver->copy(0, 0);
    display_driver->clear_screen(0xFFFFFF);
    EXPECT_EQ(screen(), std::vector<uint16_t>(320 * 240, 0));
    headless_push_focus(1);
    display_driver->copy(0, 0);
    EXPECT_EQ(at(9, 9), screen_colour(source_colour(9, 9)));
}

TEST_F(ScreenTest, SetModeResizesAndKeepsTheOldSizeOnFailure) {
    open();
    ASSERT_EQ(display_driver->set_mode(640, 480), 1);
    EXPECT_EQ(display_driver->width, 640);
    EXPECT_EQ(display_driver->clip_y_max, 479);
    // A width of 0 fails, and the 640 x 480 mode with its pixels must survive the attempt.
    EXPECT_EQ(display_driver->set_mode(0, 480), 0);
    EXPECT_STREQ(display_driver->error_text(), "Failed while setting mode");
    EXPECT_EQ(display_driver->width, 640);
    EXPECT_NE(screen_pixels(), nullptr);
}

// Keys reach the queue only when the driver pumps; the queue holds 256.
TEST_F(ScreenTest, KeyQueueAndKeyTable) {
    open();
    const DisplayDriver *d = display_driver;
    // M and N trade places, and 107 and 109 become + and -. A key with no character of its own is
    // queued as 0 and still counts, which the comparison with keys.size() relies on.
    const std::vector<std::pair<uint8_t, int32_t>> keys = {
        {'A', 'A'}, {'M', 'N'}, {'N', 'M'}, {'0', '0'}, {27, 27}, {107, '+'},
        {109, '-'}, {'Z', 'Z'}, {91, 0},    {0x70, 0},  {45, 45}, {255, 0},
    };
    for (const auto &k : keys) headless_push_key(k.first);
    EXPECT_EQ(d->key_count(), 0);
    d->present();
    ASSERT_EQ(d->key_count(), static_cast<int32_t>(keys.size()));
    for (const auto &k : keys) EXPECT_EQ(d->key_get(), k.second) << int{k.first};
    EXPECT_EQ(d->key_count(), 0);
    EXPECT_EQ(d->key_get(), 0) << "nothing can arrive on the headless layer: no wait";

    // The 257th key is a B and finds the queue full: the newest key is dropped, and the 256 older
    // ones come out.
    for (int i = 0; i < 257; ++i) headless_push_key(i < 256 ? 'A' : 'B');
    d->present();
    EXPECT_EQ(d->key_count(), 256);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(d->key_get(), 'A');
}

TEST_F(ScreenTest, KeyGetWaitsForThePump) {
    open();
    headless_push_key('Q');
    // Nothing has pumped yet, so the driver's queue is empty and key_get() has to fetch the key
    // itself.
    EXPECT_EQ(display_driver->key_get(), 'Q');
}

// The mouse steps every 20 ms: motion adds up until read, and the position
// moves with it inside the bounds.
TEST_F(ScreenTest, MouseAccumulatesAndClamps) {
    open();
    const DisplayDriver *d = display_driver;
    EXPECT_EQ(d->mouse_available(), 1);
    ASSERT_EQ(d->mouse_open(0, 0, 319, 239), 1);
    d->mouse_set_position(10, 10);
    struct Step {
        int32_t mx, my;
        uint32_t ms;
        int32_t x, y;
    };
    // The second step pushes 500 and -2 but only 19 ms pass, so nothing moves. One millisecond
    // later the step is due: 0 + 500 is held at 319, and 15 - 2 = 13.
    const Step steps[] = {
        {-30, 5, 20, 0, 15},     // clamped at x_min
        {500, -2, 19, 0, 15},    // not yet due
        {0, 0, 1, 319, 13},      // due: the motion of both pushes
        {3, 300, 45, 319, 239},  // one step however long it was
        {-1000, -1000, 20, 0, 0},
    };
    int32_t total_x = 0, total_y = 0;
    for (const Step &s : steps) {
        headless_push_motion(s.mx, s.my);
        headless_advance(s.ms);
        // The totals are not clamped: x adds up to -30 + 500 + 0 + 3 - 1000 = -527 although the
        // position stayed between 0 and 319. Reading returns the sum and sets it to zero.
        total_x += s.mx, total_y += s.my;
        d->present();
        int32_t x = -1, y = -1;
        d->mouse_get_position(&x, &y);
        EXPECT_EQ(x, s.x) << s.mx;
        EXPECT_EQ(y, s.y) << s.my;
    }
    int32_t dx = 0, dy = 0;
    d->mouse_get_motion(&dx, &dy);
    EXPECT_EQ(dx, total_x);
    EXPECT_EQ(dy, total_y);
    d->mouse_get_motion(&dx, &dy);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0);
    // The bounds apply to motion steps, not to a position set by hand.
    d->mouse_set_position(1000, -5);
    int32_t x = 0, y = 0;
    d->mouse_get_position(&x, &y);
    EXPECT_EQ(x, 1000);
    EXPECT_EQ(y, -5);
}

TEST_F(ScreenTest, MouseOpenedTwiceKeepsItsTimer) {
    open();
    const DisplayDriver *d = display_driver;
    ASSERT_EQ(d->mouse_open(0, 0, 100, 100), 1);
    headless_advance(15);
    ASSERT_EQ(d->mouse_open(0, 0, 50, 50), 1);  // only the bounds change
    headless_push_motion(70, 0);
    headless_advance(5);  // the first timer is due now, a restarted one would not be
    d->present();
    int32_t x = 0, y = 0;
    d->mouse_get_position(&x, &y);
    EXPECT_EQ(x, 50);
}

TEST_F(ScreenTest, TheMouseStandsStillWhileInactive) {
    open();
    const DisplayDriver *d = display_driver;
    ASSERT_EQ(d->mouse_open(0, 0, 319, 239), 1);
    headless_push_focus(0);
    headless_push_motion(7, 7);
    headless_advance(20);
    d->present();
    headless_push_focus(1);
    // A second step is due with the screen active again, so motion that had been saved up would
    // show now.
    headless_advance(20);
    d->present();
    int32_t x = -1, y = -1, dx = -1, dy = -1;
    d->mouse_get_position(&x, &y);
    d->mouse_get_motion(&dx, &dy);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(dx, 0) << "motion while inactive is dropped, not saved up";
}

// SetUp() has probed the layer but not opened a screen, and mouse_open() refuses without one.
TEST_F(ScreenTest, MouseOpenNeedsAnOpenScreen) { EXPECT_EQ(display_driver->mouse_open(0, 0, 9, 9), 0); }

TEST(DriverErrors, TextsAndReset) {
    // Codes 1 to 9 have a text of their own; 0 is the state after a read, and the values outside
    // the range get the same text as 0.
    const std::pair<int32_t, const char *> texts[] = {
        {1, "Unable allocate memory"},
        {2, "Unable to open the display"},
        {3, "Missing functions in the display system"},
        {4, "Failed while opening window"},
        {5, "Failed while create display renderer"},
        {6, "Unable to set cooperative mode"},
        {7, "Failed while gathering mode information"},
        {8, "Failed while setting mode"},
        {9, "Unable to create surface"},
        {0, "Unknown error"},
        {10, "Unknown error"},
        {-1, "Unknown error"},
    };
    for (const auto &[code, text] : texts) {
        display_fail(code);
        EXPECT_STREQ(display_driver->error_text(), text) << code;
        EXPECT_STREQ(display_driver->error_text(), "Unknown error") << "reading resets the code";
    }
}

TEST(DriverErrors, ProbeWithoutModesFailsWithoutACode) {
    headless_reset();
    // An empty mode list makes probe() fail without recording an error: the count is still printed
    // and the text is the one for code 0.
    headless_set_modes(nullptr, 0);
    screen_use_layer(&display_headless);
    int probed = -1;
    const std::string out = capture_stdout([&] { probed = display_driver->probe(); });
    EXPECT_EQ(probed, 0);
    EXPECT_EQ(out, "Found 0 modes\n");
    EXPECT_STREQ(display_driver->error_text(), "Unknown error");
    headless_reset();
}

TEST(DriverErrors, NoLayerMeansNoDisplay) {
    screen_use_layer(nullptr);
    EXPECT_EQ(display_driver->probe(), 0);
    EXPECT_STREQ(display_driver->error_text(), "Unable to open the display");
    // Reading the text above has reset the code, so open() must record the failure again by
    // itself.
    EXPECT_EQ(display_driver->open(320, 240, 0), 0);
    EXPECT_STREQ(display_driver->error_text(), "Unable to open the display");
    screen_reset();
}

}  // namespace
