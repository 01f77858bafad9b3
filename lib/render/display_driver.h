// The display driver record: one static instance that describes the screen
// and carries the fixed table of 28 operations through which the engine draws.
// A program never calls a driver function by name; it reads the record through
// `display_driver` and calls the slot it needs.
//
// Pixels and colours are 32-bit words with red in bits 0-7, green in bits
// 8-15 and blue in bits 16-23; bits 24-31 are carried along and never looked
// at. Depth values are signed 32-bit, smaller is nearer, 0x7FFFFFFF is empty;
// a vertex's z enters depth as z * 65536 (16.16 fixed point).
#pragma once

#include <cstdint>

struct DisplayDriver;

// One usable screen size of the display.
struct DisplayMode {
    int32_t width;
    int32_t height;
    int32_t reserved;  // never set
};

// Open flags (`open_flags`).
inline constexpr uint32_t OPEN_DEPTH = 1;          // buffers created while set get a depth plane
inline constexpr uint32_t OPEN_INTERLACE = 4;      // enables copy_interlaced
inline constexpr uint32_t OPEN_INTERLACE_ALT = 8;  // enables copy_interlaced as well

inline constexpr int32_t RENDER_DEPTH_EMPTY = 0x7FFFFFFF;

// A software frame buffer of 32-bit pixels. Pixel (x, y) is element
// row_offsets[y] + x of `pixels`, its depth the same element of `depth`.
struct RenderBuffer {
    int32_t width;
    int32_t height;
    int32_t half_width;   // width / 2, rounded toward zero
    int32_t half_height;  // height / 2
    int32_t clip_x_min;   // 0
    int32_t clip_x_max;   // width - 1
    int32_t clip_y_min;   // 0
    int32_t clip_y_max;   // height - 1
    DisplayDriver *driver;
    const uint8_t *shade_table;  // null, or rows of 256 bytes by intensity; the caller's
    const void *aux_table;       // null at creation; a non-null value selects no triangle filler
    uint32_t *pixels;            // width * height, owned
    int32_t *depth;              // null, or width * height depth values, owned
    int32_t *row_offsets;        // height entries, entry r = r * width, owned
};

// A vertex of the drawing operations, passed by value.
struct RenderVertex {
    float x, y;       // buffer pixel coordinates
    float z;          // depth before scaling
    float u, v;       // texel coordinates of a 256 x 256 texture
    float intensity;  // row of the shade table, 0 to 63
};
static_assert(sizeof(RenderVertex) == 24, "six floats in order");

// Texture: 256 x 256 pixels, texel (u, v) at (v mod 256) * 256 + (u mod 256).
inline constexpr int32_t RENDER_TEXTURE_SIZE = 256;

struct DisplayDriver {
    const char *name;
    int32_t mode_count;
    DisplayMode *modes;
    int32_t width;
    int32_t height;
    int32_t clip_x_min;
    int32_t clip_x_max;
    int32_t clip_y_min;
    int32_t clip_y_max;
    int32_t reserved_a;  // 1; no operation reads it
    int32_t reserved_b;  // 1; no operation reads it
    uint32_t open_flags;
    uint8_t *palette;  // 768 bytes that open allocates; nothing else uses it
    RenderBuffer *current_buffer;

    int (*probe)();
    int (*open)(int32_t width, int32_t height, uint32_t flags);
    int (*set_mode)(int32_t width, int32_t height);
    void (*close)();
    void (*nop)();
    void (*present)();
    void (*clear_screen)(uint32_t colour);
    RenderBuffer *(*create_buffer)(int32_t width, int32_t height);
    void (*free_buffer)(RenderBuffer *buffer);
    void (*select_buffer)(RenderBuffer *buffer);
    void (*copy_doubled)(int32_t x, int32_t y, int32_t mode, int32_t reserved_a, int32_t reserved_b);
    void (*copy_interlaced)(int32_t x, int32_t y, int32_t mode, int32_t reserved_a, int32_t reserved_b);
    void (*copy)(int32_t x, int32_t y);
    void (*clear_buffer)(uint32_t colour);
    void (*copy_and_clear)(int32_t x, int32_t y, uint32_t colour);
    void (*draw_point)(RenderVertex p, uint32_t colour);
    void (*draw_line)(RenderVertex a, RenderVertex b, uint32_t colour);
    void (*draw_triangle)(RenderVertex a, RenderVertex b, RenderVertex c, uint32_t colour);
    void (*draw_textured_triangle)(RenderVertex a, RenderVertex b, RenderVertex c, const uint32_t *texture);
    void (*draw_sprite)(RenderVertex p, const uint32_t *pixels, int32_t reserved, int32_t width, int32_t height);
    int32_t (*mouse_open)(int32_t x_min, int32_t y_min, int32_t x_max, int32_t y_max);
    int (*mouse_available)();
    void (*mouse_get_position)(int32_t *x, int32_t *y);
    void (*mouse_set_position)(int32_t x, int32_t y);
    void (*mouse_get_motion)(int32_t *dx, int32_t *dy);
    int32_t (*key_count)();
    int32_t (*key_get)();
    const char *(*error_text)();
};

// The one driver of the process.
extern DisplayDriver *display_driver;

// Driver error codes; error_text turns the code into its text and resets it.
inline constexpr int32_t DISPLAY_ERR_MEMORY = 1;       // "Unable allocate memory"
inline constexpr int32_t DISPLAY_ERR_LOAD = 2;         // the display system cannot be loaded
inline constexpr int32_t DISPLAY_ERR_FUNCTIONS = 3;    // the display system lacks what the driver needs
inline constexpr int32_t DISPLAY_ERR_WINDOW = 4;       // "Failed while opening window"
inline constexpr int32_t DISPLAY_ERR_DISPLAY = 5;      // the display object cannot be made
inline constexpr int32_t DISPLAY_ERR_COOPERATIVE = 6;  // "Unable to set cooperative mode"
inline constexpr int32_t DISPLAY_ERR_MODES = 7;        // "Failed while gathering mode information"
inline constexpr int32_t DISPLAY_ERR_SET_MODE = 8;     // "Failed while setting mode"
inline constexpr int32_t DISPLAY_ERR_SURFACE = 9;      // "Unable to create surface"

extern int32_t display_error;

// Sets the driver error code; returns 0 so a failing operation can
// `return display_fail(...)`.
int display_fail(int32_t code);
// The text of the current code; resets the code to 0.
const char *display_error_text();
void display_nop();
int display_mouse_available();
