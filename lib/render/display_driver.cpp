// The driver record and its error code. The screen operations live in
// screen_driver, the buffer operations and primitives in render_buffer, the
// triangles in rasterizer; this file only puts them into their slots.
#include "render/display_driver.h"

#include "render/rasterizer.h"
#include "render/render_buffer.h"
#include "render/screen_driver.h"

namespace {

// Designated initializers must follow the order in which DisplayDriver declares its fields, so a
// new slot goes at the same place in both. The clip limits are inclusive: 639 and 479 are the last
// column and row of 640 x 480. The record starts without modes, palette or selected buffer.
DisplayDriver driver_record = {
    .name = "Windows 95/NT DirectDraw(tm) 16bits Driver",
    .mode_count = 0,
    .modes = nullptr,
    .width = 640,
    .height = 480,
    .clip_x_min = 0,
    .clip_x_max = 639,
    .clip_y_min = 0,
    .clip_y_max = 479,
    .reserved_a = 1,
    .reserved_b = 1,
    .open_flags = 0,
    .palette = nullptr,
    .current_buffer = nullptr,
    .probe = screen_probe,
    .open = screen_open,
    .set_mode = screen_set_mode,
    .close = screen_close,
    .nop = display_nop,
    .present = screen_present,
    .clear_screen = screen_clear,
    .create_buffer = render_create_buffer,
    .free_buffer = render_free_buffer,
    .select_buffer = render_select_buffer,
    .copy_doubled = screen_copy_doubled,
    .copy_interlaced = screen_copy_interlaced,
    .copy = screen_copy,
    .clear_buffer = render_clear_buffer,
    .copy_and_clear = screen_copy_and_clear,
    .draw_point = render_draw_point,
    .draw_line = render_draw_line,
    .draw_triangle = raster_draw_triangle,
    .draw_textured_triangle = raster_draw_textured_triangle,
    .draw_sprite = render_draw_sprite,
    .mouse_open = screen_mouse_open,
    .mouse_available = display_mouse_available,
    .mouse_get_position = screen_mouse_get_position,
    .mouse_set_position = screen_mouse_set_position,
    .mouse_get_motion = screen_mouse_get_motion,
    .key_count = screen_key_count,
    .key_get = screen_key_get,
    .error_text = display_error_text,
};

}  // namespace

// The record has internal linkage, so other files reach it through this pointer. It is not const,
// because its state fields can change while the program runs.
DisplayDriver *display_driver = &driver_record;

// Holds one code, the latest; 0 means that no failure is waiting to be read.
int32_t display_error = 0;

// Stores the code as given and replaces an earlier one that was not read.
int display_fail(int32_t code) {
    display_error = code;
    return 0;
}

// Codes 2, 3 and 5 named the loaded display library; they name the display
// system of the layer in use instead.
const char *display_error_text() {
    // Copied before the reset so that the switch still sees it. Reading uses the error up: after
    // display_fail(DISPLAY_ERR_MODES) the first call returns the mode text and a second one,
    // finding 0, returns "Unknown error". The texts are string literals, so they stay valid and
    // must not be freed.
    const int32_t code = display_error;
    display_error = 0;
    switch (code) {
        case DISPLAY_ERR_MEMORY:
            return "Unable allocate memory";
        case DISPLAY_ERR_LOAD:
            return "Unable to open the display";
        case DISPLAY_ERR_FUNCTIONS:
            return "Missing functions in the display system";
        case DISPLAY_ERR_WINDOW:
            return "Failed while opening window";
        case DISPLAY_ERR_DISPLAY:
            return "Failed while create display renderer";
        case DISPLAY_ERR_COOPERATIVE:
            return "Unable to set cooperative mode";
        case DISPLAY_ERR_MODES:
            return "Failed while gathering mode information";
        case DISPLAY_ERR_SET_MODE:
            return "Failed while setting mode";
        case DISPLAY_ERR_SURFACE:
            return "Unable to create surface";
        // Code 0 ends here as well, so this text alone does not prove that an operation failed.
        default:
            return "Unknown error";
    }
}

// Gives the nop slot a real function, so it can be called without a null test.
void display_nop() {}

// A fixed answer that does not depend on mouse_open having been called.
int display_mouse_available() { return 1; }
