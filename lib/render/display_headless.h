// The headless display layer: the same 16-bit screen array, no window, no
// pacing. What a window system would deliver (key presses, focus changes,
// mouse motion, the passing of time) is injected by the program or by tests
// and reaches the driver at its next message pump.
#pragma once

#include <cstdint>

#include "render/display_driver.h"
#include "render/screen_driver.h"

extern const DisplayLayer display_headless;

// The screen sizes the headless display lists (at most 16); by default 640 x
// 480 and 320 x 240. A count of 0 makes probe find no usable mode.
void headless_set_modes(const DisplayMode *modes, int32_t count);
// Queues a key press (a virtual-key code) or a focus change. Up to 1024
// events wait for the next pump; later ones are dropped.
void headless_push_key(uint8_t key);
void headless_push_focus(int active);
// Adds relative mouse motion, read by the next mouse step.
void headless_push_motion(int32_t dx, int32_t dy);
// Moves the headless clock on; the mouse timer runs on it.
void headless_advance(uint32_t ms);
// Default modes, no pending events or motion, clock at 0.
void headless_reset();
