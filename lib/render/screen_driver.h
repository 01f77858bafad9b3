// The 16-bit screen driver: the screen side of the driver table.
//
// The screen is our own array of 16-bit 5-6-5 pixels that the screen
// operations write and that `present` shows through a display layer: a small
// table of operations over a window system (display_window) or over nothing at
// all (display_headless). The driver owns the 5-6-5 colour tables, the
// keyboard queue with its key table and the timer-driven mouse; the layer only
// delivers events and shows pixels.
#pragma once

#include <cstdint>

#include "render/display_driver.h"

// A display layer. Every operation that can fail sets the driver error code
// and returns 0, having released what it acquired.
struct DisplayLayer {
    const char *name;
    // Loads the display system (for probe and for open).
    int (*start)();
    // Unloads what start loaded.
    void (*stop)();
    // The usable screen sizes: stores at most `capacity` into `modes` and
    // returns how many there are, or -1 (error code set). The same list every
    // call while started.
    int32_t (*list_modes)(DisplayMode *modes, int32_t capacity);
    // Shows a screen of width x height.
    int (*open)(int32_t width, int32_t height);
    // Changes the size of the open screen; on failure the old size stays.
    int (*resize)(int32_t width, int32_t height);
    void (*close)();
    // Delivers pending events through screen_key_down and screen_set_active.
    void (*pump)();
    // Waits up to `timeout_ms` for an event; 0 when no event can ever come.
    int (*wait)(uint32_t timeout_ms);
    // Shows the screen and paces frames to the display's refresh.
    void (*show)(const uint16_t *screen, int32_t width, int32_t height);
    // Starts reading relative mouse motion.
    void (*mouse_start)();
    // The mouse motion since the last call.
    void (*mouse_motion)(int32_t *dx, int32_t *dy);
    // A millisecond clock.
    uint32_t (*ticks)();
};

// Chooses the layer that the screen operations use (before probe).
void screen_use_layer(const DisplayLayer *layer);

// Returns the driver to its start state: closes an open screen, frees the mode
// list and the palette, empties the key queue and resets the mouse.
void screen_reset();

// What layers report, as they pump their events. Key codes are the virtual-key
// codes of the key table (letters upper case, digits, 27 Escape, 107 the
// keypad's +, 109 the keypad's -); a full queue of 256 drops the key.
void screen_key_down(uint8_t key);
void screen_set_active(int active);

// The screen array, width x height pixels row after row; null while closed.
const uint16_t *screen_pixels();
// The 5-6-5 pixel of a buffer colour (after probe).
uint16_t screen_colour(uint32_t colour);

// The 8-bit red, green and blue of a 5-6-5 pixel: each field's bits are
// repeated into the low bits, so 0 stays 0 and the largest field value
// becomes 255.
struct ScreenRgb8 {
    uint8_t r, g, b;
};
ScreenRgb8 screen_expand_565(uint16_t pixel);

// Driver table operations.
int screen_probe();
int screen_open(int32_t width, int32_t height, uint32_t flags);
int screen_set_mode(int32_t width, int32_t height);
void screen_close();
void screen_present();
void screen_clear(uint32_t colour);
void screen_copy(int32_t x, int32_t y);
void screen_copy_doubled(int32_t x, int32_t y, int32_t mode, int32_t reserved_a, int32_t reserved_b);
void screen_copy_interlaced(int32_t x, int32_t y, int32_t mode, int32_t reserved_a, int32_t reserved_b);
void screen_copy_and_clear(int32_t x, int32_t y, uint32_t colour);
int32_t screen_mouse_open(int32_t x_min, int32_t y_min, int32_t x_max, int32_t y_max);
void screen_mouse_get_position(int32_t *x, int32_t *y);
void screen_mouse_set_position(int32_t x, int32_t y);
void screen_mouse_get_motion(int32_t *dx, int32_t *dy);
int32_t screen_key_count();
int32_t screen_key_get();

// Milliseconds between two mouse steps.
inline constexpr uint32_t SCREEN_MOUSE_STEP_MS = 20;
