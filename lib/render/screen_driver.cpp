// The 16-bit screen driver over a display layer.
//
// Events reach the driver only inside its message pump, which the screen
// operations, present and screen_key_get run: key presses, focus changes and the
// 20 ms mouse timer take effect at those points. While the window is not
// active the screen operations draw nothing and the mouse does not move, but
// keys are still queued.
//
// The copies clip the buffer against the screen clip rectangle, whose maxima
// act as exclusive limits: a buffer as large as the screen at (0, 0) leaves the
// last column and row untouched. The doubled and interlaced copies limit their
// source with the same 1:1 rule and cut what they write at those limits.
#include "render/screen_driver.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/memory.h"
#include "render/render_buffer.h"

namespace {

struct Mouse {
    int32_t x_min, y_min, x_max, y_max;
    int32_t x, y;
    int32_t dx, dy;
};

struct Screen {
    const DisplayLayer *layer;
    bool open;
    uint16_t *pixels;  // width x height, a counted block
    int32_t width, height;
    int active;
    bool timer;
    uint32_t timer_due;
    uint32_t background;
    uint8_t keys[256];
    int32_t key_count;
    Mouse mouse;
    uint16_t red[256], green[256], blue[256];
};

Screen screen;

// Virtual-key code to character: codes 0 .. 90 stand for themselves (so
// letters come back upper case), except that M and N trade places; the
// keypad's add (107) and subtract (109) give '+' and '-'; all else is 0.
constexpr std::array<uint8_t, 256> make_key_table() {
    std::array<uint8_t, 256> t{};
    for (int k = 0; k <= 90; ++k) t[k] = static_cast<uint8_t>(k);
    t['M'] = 'N';
    t['N'] = 'M';
    t[107] = '+';
    t[109] = '-';
    return t;
}
constexpr std::array<uint8_t, 256> key_table = make_key_table();

// The 5-6-5 tables: r5 = i * 31/256 and g6 = i * 63/256, truncated. Blue
// uses the red factor.
void build_colour_tables() {
    for (int i = 0; i < 256; ++i) {
        const auto r5 = static_cast<uint16_t>(static_cast<float>(i) * 0.12109375f);
        const auto g6 = static_cast<uint16_t>(static_cast<float>(i) * 0.24609375f);
        screen.red[i] = static_cast<uint16_t>(r5 << 11);
        screen.green[i] = static_cast<uint16_t>(g6 << 5);
        screen.blue[i] = r5;
    }
}

#if defined(__SSE2__)
// Four pixels of the tables as arithmetic: i * 31/256 truncated is exactly
// (i * 31) >> 8, and i * 63/256 is (i * 63) >> 8. Each 32-bit lane holds a
// channel value below 256, so 16-bit products are exact.
__m128i convert4(__m128i p) {
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128i r = _mm_and_si128(p, byte), g = _mm_and_si128(_mm_srli_epi32(p, 8), byte),
                  b = _mm_and_si128(_mm_srli_epi32(p, 16), byte);
    const __m128i r5 = _mm_srli_epi32(_mm_mullo_epi16(r, _mm_set1_epi32(31)), 8);
    const __m128i g6 = _mm_srli_epi32(_mm_mullo_epi16(g, _mm_set1_epi32(63)), 8);
    const __m128i b5 = _mm_srli_epi32(_mm_mullo_epi16(b, _mm_set1_epi32(31)), 8);
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(r5, 11), _mm_slli_epi32(g6, 5)), b5);
}
#endif

// A row of buffer pixels into screen pixels, eight at a time where the
// processor allows. The 16-bit packing saturates signed values, so the
// pixels pass it shifted down by 0x8000 and are shifted back.
void convert_row(uint16_t *dst, const uint32_t *src, int64_t count) {
    int64_t c = 0;
#if defined(__SSE2__)
    const __m128i half = _mm_set1_epi32(0x8000);
    for (; c + 8 <= count; c += 8) {
        const __m128i lo = _mm_sub_epi32(convert4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + c))), half);
        const __m128i hi =
            _mm_sub_epi32(convert4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + c + 4))), half);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + c),
                         _mm_xor_si128(_mm_packs_epi32(lo, hi), _mm_set1_epi16(static_cast<int16_t>(0x8000))));
    }
#endif
    for (; c < count; ++c) dst[c] = screen_colour(src[c]);
}

int32_t clamp_position(int32_t v, int32_t lo, int32_t hi) {
    if (v > hi) return hi;
    if (v < lo) return lo;
    return v;
}

void mouse_step() {
    int32_t mx = 0, my = 0;
    screen.layer->mouse_motion(&mx, &my);
    if (!screen.active) return;  // motion while inactive is dropped
    Mouse &m = screen.mouse;
    m.dx = fix_add(m.dx, mx);
    m.dy = fix_add(m.dy, my);
    m.x = clamp_position(fix_add(m.x, mx), m.x_min, m.x_max);
    m.y = clamp_position(fix_add(m.y, my), m.y_min, m.y_max);
}

// The message pump: the layer's events, then the mouse timer, which fires
// once however many periods have passed since it last fired.
void pump() {
    if (!screen.open) return;
    screen.layer->pump();
    if (!screen.timer) return;
    const uint32_t now = screen.layer->ticks();
    if (static_cast<int32_t>(now - screen.timer_due) < 0) return;
    while (static_cast<int32_t>(now - screen.timer_due) >= 0) screen.timer_due += SCREEN_MOUSE_STEP_MS;
    mouse_step();
}

// Every screen operation starts here: pump, then draw only while active.
bool screen_access() {
    pump();
    return screen.open && screen.active;
}

// One axis of a copy's clipping: the first source pixel, the first screen
// pixel and the count (which may come out 0 or less). lo and hi are the
// screen's clip limits, hi exclusive.
struct CopyAxis {
    int64_t skip, dest, count;
};

CopyAxis clip_copy(int64_t pos, int64_t size, int64_t lo, int64_t hi) {
    if (pos < lo) return {lo - pos, lo, std::min(pos + size, hi) - lo};
    return {0, pos, pos + size > hi ? hi - pos : size};
}

// The driver's clip rectangle, held inside the screen array.
void screen_limits(int64_t &x_lo, int64_t &x_hi, int64_t &y_lo, int64_t &y_hi) {
    const DisplayDriver *d = display_driver;
    x_lo = std::max(d->clip_x_min, 0);
    x_hi = std::min(d->clip_x_max, screen.width);
    y_lo = std::max(d->clip_y_min, 0);
    y_hi = std::min(d->clip_y_max, screen.height);
}

struct CopyArea {
    CopyAxis x, y;
    int64_t x_hi, y_hi;
};

CopyArea clip_buffer(const RenderBuffer *b, int32_t x, int32_t y) {
    int64_t x_lo, x_hi, y_lo, y_hi;
    screen_limits(x_lo, x_hi, y_lo, y_hi);
    return {clip_copy(x, b->width, x_lo, x_hi), clip_copy(y, b->height, y_lo, y_hi), x_hi, y_hi};
}

const uint32_t *source_row(const RenderBuffer *b, const CopyArea &a, int64_t r) {
    return b->pixels + b->row_offsets[a.y.skip + r] + a.x.skip;
}

uint16_t *screen_row(int64_t row) { return screen.pixels + row * screen.width; }

bool valid_size(int32_t width, int32_t height) {
    return width >= 1 && height >= 1 && width <= RENDER_BUFFER_MAX_SIDE && height <= RENDER_BUFFER_MAX_SIDE;
}

uint16_t *new_screen(int32_t width, int32_t height) { return memory_new_array<uint16_t>(int64_t{width} * height); }

void set_screen_size(int32_t width, int32_t height) {
    DisplayDriver *d = display_driver;
    d->width = screen.width = width;
    d->height = screen.height = height;
    d->clip_x_min = 0;
    d->clip_x_max = width - 1;
    d->clip_y_min = 0;
    d->clip_y_max = height - 1;
}

}  // namespace

void screen_use_layer(const DisplayLayer *layer) { screen.layer = layer; }

void screen_reset() {
    screen_close();
    DisplayDriver *d = display_driver;
    memory_free(d->modes);
    memory_free(d->palette);
    d->modes = nullptr;
    d->palette = nullptr;
    d->mode_count = 0;
    d->open_flags = 0;
    set_screen_size(640, 480);
    screen.width = screen.height = 0;
    screen.key_count = 0;
    screen.mouse = Mouse{};
    screen.active = 0;
}

void screen_key_down(uint8_t key) {
    if (screen.key_count < 256) screen.keys[screen.key_count++] = key;
}

void screen_set_active(int active) { screen.active = active; }

const uint16_t *screen_pixels() { return screen.open ? screen.pixels : nullptr; }

ScreenRgb8 screen_expand_565(uint16_t pixel) {
    const unsigned r = pixel >> 11, g = (pixel >> 5) & 0x3F, b = pixel & 0x1F;
    return {static_cast<uint8_t>(r << 3 | r >> 2), static_cast<uint8_t>(g << 2 | g >> 4),
            static_cast<uint8_t>(b << 3 | b >> 2)};
}

uint16_t screen_colour(uint32_t colour) {
    return static_cast<uint16_t>(screen.red[colour & 0xFF] | screen.green[(colour >> 8) & 0xFF] |
                                 screen.blue[(colour >> 16) & 0xFF]);
}

// Lists the modes in two passes of the same test, the first to count them,
// and builds the colour tables. Leaves the display system as it found it.
int screen_probe() {
    const DisplayLayer *l = screen.layer;
    if (l == nullptr) return display_fail(DISPLAY_ERR_LOAD);
    if (!l->start()) return 0;
    DisplayDriver *d = display_driver;
    const int32_t count = l->list_modes(nullptr, 0);
    if (count < 0) {
        l->stop();
        return 0;
    }
    std::printf("Found %d modes\n", count);
    if (count == 0) {
        l->stop();
        return 0;
    }
    MemoryGuard<DisplayMode> modes(memory_new_array<DisplayMode>(count));
    if (!modes) {
        l->stop();
        return display_fail(DISPLAY_ERR_MEMORY);
    }
    const int32_t stored = l->list_modes(modes.get(), count);
    l->stop();
    if (stored < 0) return 0;
    memory_free(d->modes);  // a second probe replaces the list
    d->modes = modes.release();
    d->mode_count = std::min(stored, count);
    build_colour_tables();
    return 1;
}

int screen_open(int32_t width, int32_t height, uint32_t flags) {
    const DisplayLayer *l = screen.layer;
    screen_close();
    DisplayDriver *d = display_driver;
    d->width = width;
    d->height = height;
    d->open_flags = flags;
    d->clip_x_min = d->clip_y_min = 0;
    d->clip_x_max = width - 1;
    d->clip_y_max = height - 1;
    if (d->palette == nullptr) d->palette = static_cast<uint8_t *>(memory_alloc(768));  // unused; may stay null
    if (l == nullptr) return display_fail(DISPLAY_ERR_LOAD);
    if (!l->start()) return 0;
    if (!valid_size(width, height)) {
        l->stop();
        return display_fail(DISPLAY_ERR_SET_MODE);
    }
    if (!l->open(width, height)) {
        l->stop();
        return 0;
    }
    screen.pixels = new_screen(width, height);
    if (screen.pixels == nullptr) {
        l->close();
        l->stop();
        return display_fail(DISPLAY_ERR_SURFACE);
    }
    set_screen_size(width, height);
    screen.open = true;
    screen.active = 1;  // a layer that sends no focus events counts as active
    screen_clear(screen.background);
    return 1;
}

int screen_set_mode(int32_t width, int32_t height) {
    if (!screen.open || !valid_size(width, height)) return display_fail(DISPLAY_ERR_SET_MODE);
    const int32_t old_width = screen.width, old_height = screen.height;
    MemoryGuard<uint16_t> pixels(new_screen(width, height));
    if (!screen.layer->resize(width, height)) {
        screen_clear(screen.background);
        return 0;
    }
    if (!pixels) {
        (void)screen.layer->resize(old_width, old_height);
        screen_clear(screen.background);
        return display_fail(DISPLAY_ERR_SURFACE);
    }
    memory_free(screen.pixels);
    screen.pixels = pixels.release();
    set_screen_size(width, height);
    screen_clear(screen.background);
    return 1;
}

void screen_close() {
    if (!screen.open) return;
    screen.timer = false;
    screen.layer->close();
    screen.layer->stop();
    memory_free(screen.pixels);
    screen.pixels = nullptr;
    screen.open = false;
    screen.active = 0;
}

// Shows the screen once and paces to the display's refresh. The pacing holds
// also while the window is inactive, so a program in the background does not
// spin.
void screen_present() {
    pump();
    if (screen.open) screen.layer->show(screen.pixels, screen.width, screen.height);
}

void screen_clear(uint32_t colour) {
    if (!screen_access()) return;
    std::fill(screen.pixels, screen.pixels + int64_t{screen.width} * screen.height, screen_colour(colour));
}

void screen_copy(int32_t x, int32_t y) {
    if (!screen_access()) return;
    const RenderBuffer *b = display_driver->current_buffer;
    const CopyArea a = clip_buffer(b, x, y);
    if (a.x.count <= 0) return;
    for (int64_t r = 0; r < a.y.count; ++r)
        convert_row(screen_row(a.y.dest + r) + a.x.dest, source_row(b, a, r), a.x.count);
}

// Every source pixel becomes a 2 x 2 block from the destination corner on.
void screen_copy_doubled(int32_t x, int32_t y, int32_t, int32_t, int32_t) {
    if (!screen_access()) return;
    const RenderBuffer *b = display_driver->current_buffer;
    const CopyArea a = clip_buffer(b, x, y);
    const int64_t columns = std::min(2 * a.x.count, a.x_hi - a.x.dest);
    const int64_t rows = std::min(2 * a.y.count, a.y_hi - a.y.dest);
    if (columns <= 0) return;
    for (int64_t r = 0; r < rows; ++r) {
        uint16_t *dst = screen_row(a.y.dest + r) + a.x.dest;
        if (r % 2 == 1) {
            std::memcpy(dst, dst - screen.width, static_cast<size_t>(columns) * sizeof *dst);
            continue;
        }
        const uint32_t *src = source_row(b, a, r / 2);
        for (int64_t c = 0; c < columns; ++c) dst[c] = screen_colour(src[c / 2]);
    }
}

// Source row r goes to every second screen row from the destination row on,
// and the source pixels copied are cleared; then the depth plane is emptied.
void screen_copy_interlaced(int32_t x, int32_t y, int32_t, int32_t, int32_t) {
    if (!screen_access()) return;
    RenderBuffer *b = display_driver->current_buffer;
    if ((display_driver->open_flags & (OPEN_INTERLACE | OPEN_INTERLACE_ALT)) != 0) {
        const CopyArea a = clip_buffer(b, x, y);
        for (int64_t r = 0; r < a.y.count && a.y.dest + 2 * r < a.y_hi && a.x.count > 0; ++r) {
            uint32_t *src = b->pixels + b->row_offsets[a.y.skip + r] + a.x.skip;
            convert_row(screen_row(a.y.dest + 2 * r) + a.x.dest, src, a.x.count);
            std::fill(src, src + a.x.count, 0u);
        }
    }
    if (b->depth != nullptr) std::fill(b->depth, b->depth + int64_t{b->width} * b->height, RENDER_DEPTH_EMPTY);
}

void screen_copy_and_clear(int32_t x, int32_t y, uint32_t colour) {
    screen_copy(x, y);
    render_clear_buffer(colour);
}

int32_t screen_mouse_open(int32_t x_min, int32_t y_min, int32_t x_max, int32_t y_max) {
    screen.mouse.x_min = x_min;
    screen.mouse.y_min = y_min;
    screen.mouse.x_max = x_max;
    screen.mouse.y_max = y_max;
    if (!screen.open) return 0;  // no window to run the timer
    if (!screen.timer) {
        screen.timer = true;
        screen.timer_due = screen.layer->ticks() + SCREEN_MOUSE_STEP_MS;
        screen.layer->mouse_start();
    }
    return 1;
}

void screen_mouse_get_position(int32_t *x, int32_t *y) {
    *x = screen.mouse.x;
    *y = screen.mouse.y;
}

void screen_mouse_set_position(int32_t x, int32_t y) {
    screen.mouse.x = x;
    screen.mouse.y = y;
}

void screen_mouse_get_motion(int32_t *dx, int32_t *dy) {
    *dx = screen.mouse.dx;
    *dy = screen.mouse.dy;
    screen.mouse.dx = screen.mouse.dy = 0;
}

int32_t screen_key_count() { return screen.key_count; }

// Waits for a key without spinning: between pumps the layer sleeps until an
// event arrives or the mouse timer is due. Gives 0 when no key can come (the
// screen is closed, or the layer has no events).
int32_t screen_key_get() {
    while (screen.key_count == 0) {
        pump();
        if (screen.key_count != 0) break;
        if (!screen.open) return 0;
        uint32_t timeout = 1000;
        if (screen.timer) {
            const int32_t left = static_cast<int32_t>(screen.timer_due - screen.layer->ticks());
            timeout = static_cast<uint32_t>(std::max(left, 1));
        }
        if (!screen.layer->wait(timeout)) return 0;
    }
    const uint8_t key = screen.keys[0];
    screen.key_count -= 1;
    std::memmove(screen.keys, screen.keys + 1, static_cast<size_t>(screen.key_count));
    return key_table[key];
}
