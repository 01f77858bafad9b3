/*
 * A display layer without a screen: opening, resizing and showing do nothing, and input comes from
 * a script. The headless_ functions write modes, events, motion and time into one static record,
 * which the layer functions read through the display_headless table. Keys and focus changes wait
 * in order until layer_pump delivers them, and mouse motion adds up until it is read.
 */
#include "render/display_headless.h"

#include <algorithm>
#include <iterator>

#include "render/render_buffer.h"

namespace {

// Either a key or a focus change, as is_key tells; the field that does not apply is 0.
struct Event {
    bool is_key;
    uint8_t key;
    int active;
};

struct Headless {
    DisplayMode modes[16];
    int32_t mode_count;
    Event events[1024];
    int32_t event_count;
    int32_t dx, dy;
    uint32_t clock;
};

constexpr DisplayMode default_modes[] = {{640, 480, 0}, {320, 240, 0}};

Headless headless = {{default_modes[0], default_modes[1]}, 2, {}, 0, 0, 0, 0};

// With 1024 events waiting, a further one is dropped without notice, so a longer script has to
// pump in between.
void push_event(const Event &e) {
    if (headless.event_count < static_cast<int32_t>(std::size(headless.events)))
        headless.events[headless.event_count++] = e;
}

int layer_start() { return 1; }
void layer_stop() {}

int32_t layer_list_modes(DisplayMode *modes, int32_t capacity) {
    // Writes at most capacity entries but returns the full count: with 2 modes and a capacity of
    // 1, one is written and 2 returned.
    std::copy_n(headless.modes, std::min(capacity, headless.mode_count), modes);
    return headless.mode_count;
}

int layer_open(int32_t, int32_t) { return 1; }
int layer_resize(int32_t, int32_t) { return 1; }
void layer_close() {}

void layer_pump() {
    // The count is read again on each turn, so an event queued while another is handled still goes
    // out in this pump.
    for (int32_t k = 0; k < headless.event_count; ++k) {
        const Event &e = headless.events[k];
        if (e.is_key)
            screen_key_down(e.key);
        else
            screen_set_active(e.active);
    }
    headless.event_count = 0;
}

// Neither sleeps nor moves the clock; pending mouse motion does not count as an event.
int layer_wait(uint32_t) { return headless.event_count > 0; }
void layer_show(const uint16_t *, int32_t, int32_t) {}
void layer_mouse_start() {}

void layer_mouse_motion(int32_t *dx, int32_t *dy) {
    *dx = headless.dx;
    *dy = headless.dy;
    // Cleared so that each movement is reported once.
    headless.dx = headless.dy = 0;
}

uint32_t layer_ticks() { return headless.clock; }

}  // namespace

// The entries are positional and must keep the field order of DisplayLayer.
const DisplayLayer display_headless = {
    "headless", layer_start, layer_stop, layer_list_modes,  layer_open,         layer_resize, layer_close,
    layer_pump, layer_wait,  layer_show, layer_mouse_start, layer_mouse_motion, layer_ticks,
};

void headless_set_modes(const DisplayMode *modes, int32_t count) {
    // Clamped before the copy to protect the array: a count of 20 keeps the first 16, a negative
    // one leaves no modes.
    headless.mode_count = std::clamp(count, 0, static_cast<int32_t>(std::size(headless.modes)));
    std::copy_n(modes, headless.mode_count, headless.modes);
}

void headless_push_key(uint8_t key) { push_event({true, key, 0}); }
void headless_push_focus(int active) { push_event({false, 0, active}); }

void headless_push_motion(int32_t dx, int32_t dy) {
    headless.dx = fix_add(headless.dx, dx);
    headless.dy = fix_add(headless.dy, dy);
}

// Unsigned, so the clock wraps to 0 after 2^32 - 1 ms.
void headless_advance(uint32_t ms) { headless.clock += ms; }

// Returns to the starting state; queued events and unread motion are discarded, not delivered.
void headless_reset() {
    headless_set_modes(default_modes, 2);
    headless.event_count = 0;
    headless.dx = headless.dy = 0;
    headless.clock = 0;
}
