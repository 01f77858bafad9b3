// The display driver open on the headless layer for one test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "render/display_driver.h"
#include "render/display_headless.h"
#include "render/screen_driver.h"
#include "support/test_support.h"

struct HeadlessDriver {
    HeadlessDriver(int32_t width, int32_t height) {
        headless_reset();
        // Choose the layer first: probe and open below are meant to reach the headless one.
        screen_use_layer(&display_headless);
        (void)capture_stdout([] { EXPECT_EQ(display_driver->probe(), 1); });
        // EXPECT, since ASSERT cannot be used in a constructor; on failure the test body still
        // runs.
        EXPECT_EQ(display_driver->open(width, height, OPEN_DEPTH), 1);
    }
    ~HeadlessDriver() {
        display_driver->close();
        screen_reset();
    }
};
