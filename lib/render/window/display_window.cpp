#include "render/window/display_window.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

struct Window {
    SDL_Window *window;
    SDL_Renderer *renderer;
    SDL_Texture *texture;
    bool vsync;          // presents wait for the display's vertical blank
    int fast_presents;   // presents in a row that came back sooner than a blank could
    uint64_t period;     // performance-counter ticks of one refresh
    uint64_t last_show;  // when the last present returned
    uint64_t next_show;  // when the next frame is due, on our own timing
};

Window win;

// SDL_VIDEODRIVER may name one driver or a comma-separated list.
bool driver_requested(const char *driver) {
    const char *hint = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (hint == nullptr) return false;
    const std::string list = hint;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        if (SDL_strcasecmp(list.substr(pos, end - pos).c_str(), driver) == 0) return true;
        pos = end + 1;
    }
    return false;
}

bool shows_nothing(const char *driver) {
    return std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0 ||
           std::strcmp(driver, "evdev") == 0;
}

// SDL's video subsystem comes up once and stays up until the process ends:
// SDL cannot bring its X11 driver back in the same process once it has been
// shut down, and probe and open each start the display system. The end of
// the process releases the display connection.
int layer_start() {
    static bool started = false;
    if (started) return 1;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return display_fail(DISPLAY_ERR_LOAD);
    const char *driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || (shows_nothing(driver) && !driver_requested(driver)) || SDL_GetNumVideoDisplays() < 1) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return display_fail(DISPLAY_ERR_LOAD);
    }
    started = true;
    return 1;
}

void layer_stop() {}

// A mode passes when its size has not been listed yet: the display lists
// every size once per refresh rate and pixel format.
int32_t mode_failure() {
    display_fail(DISPLAY_ERR_MODES);
    return -1;
}

int32_t layer_list_modes(DisplayMode *modes, int32_t capacity) {
    const int n = SDL_GetNumDisplayModes(0);
    if (n < 0) return mode_failure();
    int32_t count = 0;
    for (int i = 0; i < n; ++i) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(0, i, &m) != 0) return mode_failure();
        bool seen = false;
        for (int j = 0; j < i && !seen; ++j) {
            SDL_DisplayMode earlier;
            seen = SDL_GetDisplayMode(0, j, &earlier) == 0 && earlier.w == m.w && earlier.h == m.h;
        }
        if (seen) continue;
        if (count < capacity) modes[count] = DisplayMode{m.w, m.h, 0};
        ++count;
    }
    return count;
}

// The largest whole factor by which width x height fits the desktop.
int window_scale(int32_t width, int32_t height) {
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
    return std::max(1, std::min(usable.w / width, usable.h / height));
}

bool make_texture(int32_t width, int32_t height) {
    SDL_Texture *t =
        SDL_CreateTexture(win.renderer, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (t == nullptr) return false;
    if (win.texture != nullptr) SDL_DestroyTexture(win.texture);
    win.texture = t;
    SDL_RenderSetLogicalSize(win.renderer, width, height);
    SDL_RenderSetIntegerScale(win.renderer, SDL_TRUE);
    return true;
}

void destroy_window() {
    if (win.texture != nullptr) SDL_DestroyTexture(win.texture);
    if (win.renderer != nullptr) SDL_DestroyRenderer(win.renderer);
    if (win.window != nullptr) SDL_DestroyWindow(win.window);
    win = Window{};
}

// The refresh period; displays that do not say take 60 Hz.
uint64_t refresh_period() {
    SDL_DisplayMode m;
    int hz = 60;
    if (SDL_GetWindowDisplayMode(win.window, &m) == 0 && m.refresh_rate > 0) hz = m.refresh_rate;
    return SDL_GetPerformanceFrequency() / static_cast<uint64_t>(hz);
}

int layer_open(int32_t width, int32_t height) {
    const int scale = window_scale(width, height);
    win.window = SDL_CreateWindow("Kestrin", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width * scale,
                                  height * scale, SDL_WINDOW_SHOWN);
    if (win.window == nullptr) return display_fail(DISPLAY_ERR_WINDOW);
    win.renderer = SDL_CreateRenderer(win.window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (win.renderer == nullptr) win.renderer = SDL_CreateRenderer(win.window, -1, 0);
    if (win.renderer == nullptr) {
        destroy_window();
        return display_fail(DISPLAY_ERR_DISPLAY);
    }
    if (!make_texture(width, height)) {
        destroy_window();
        return display_fail(DISPLAY_ERR_SURFACE);
    }
    SDL_RendererInfo info;
    win.vsync = SDL_GetRendererInfo(win.renderer, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    win.period = refresh_period();
    SDL_ShowCursor(SDL_DISABLE);
    return 1;
}

int layer_resize(int32_t width, int32_t height) {
    if (!make_texture(width, height)) return display_fail(DISPLAY_ERR_SURFACE);
    const int scale = window_scale(width, height);
    SDL_SetWindowSize(win.window, width * scale, height * scale);
    SDL_SetWindowPosition(win.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    return 1;
}

void layer_close() {
    SDL_SetRelativeMouseMode(SDL_FALSE);
    SDL_ShowCursor(SDL_ENABLE);
    destroy_window();
}

struct KeyCode {
    SDL_Keycode sym;
    uint8_t key;
};

// Keys other than letters and digits, as virtual-key codes.
constexpr KeyCode named_keys[] = {
    {SDLK_BACKSPACE, 8}, {SDLK_TAB, 9},        {SDLK_RETURN, 13},     {SDLK_KP_ENTER, 13},   {SDLK_LSHIFT, 16},
    {SDLK_RSHIFT, 16},   {SDLK_LCTRL, 17},     {SDLK_RCTRL, 17},      {SDLK_LALT, 18},       {SDLK_RALT, 18},
    {SDLK_PAUSE, 19},    {SDLK_CAPSLOCK, 20},  {SDLK_ESCAPE, 27},     {SDLK_SPACE, 32},      {SDLK_PAGEUP, 33},
    {SDLK_PAGEDOWN, 34}, {SDLK_END, 35},       {SDLK_HOME, 36},       {SDLK_LEFT, 37},       {SDLK_UP, 38},
    {SDLK_RIGHT, 39},    {SDLK_DOWN, 40},      {SDLK_INSERT, 45},     {SDLK_DELETE, 46},     {SDLK_KP_0, 96},
    {SDLK_KP_1, 97},     {SDLK_KP_2, 98},      {SDLK_KP_3, 99},       {SDLK_KP_4, 100},      {SDLK_KP_5, 101},
    {SDLK_KP_6, 102},    {SDLK_KP_7, 103},     {SDLK_KP_8, 104},      {SDLK_KP_9, 105},      {SDLK_KP_MULTIPLY, 106},
    {SDLK_KP_PLUS, 107}, {SDLK_KP_MINUS, 109}, {SDLK_KP_PERIOD, 110}, {SDLK_KP_DIVIDE, 111}, {SDLK_F1, 112},
    {SDLK_F2, 113},      {SDLK_F3, 114},       {SDLK_F4, 115},        {SDLK_F5, 116},        {SDLK_F6, 117},
    {SDLK_F7, 118},      {SDLK_F8, 119},       {SDLK_F9, 120},        {SDLK_F10, 121},       {SDLK_F11, 122},
    {SDLK_F12, 123},
};

// Letters follow the layout's letter, with the key's position for layouts
// without Latin letters; digits of the main block follow the key's position,
// as the virtual-key codes do. 0 for keys without a code.
uint8_t virtual_key(const SDL_Keysym &k) {
    if (k.sym >= 'a' && k.sym <= 'z') return static_cast<uint8_t>(k.sym - 'a' + 'A');
    if (k.scancode >= SDL_SCANCODE_1 && k.scancode <= SDL_SCANCODE_9)
        return static_cast<uint8_t>('1' + (k.scancode - SDL_SCANCODE_1));
    if (k.scancode == SDL_SCANCODE_0) return '0';
    for (const KeyCode &c : named_keys)
        if (c.sym == k.sym) return c.key;
    if (k.scancode >= SDL_SCANCODE_A && k.scancode <= SDL_SCANCODE_Z && (k.sym < 0 || k.sym > 127))
        return static_cast<uint8_t>('A' + (k.scancode - SDL_SCANCODE_A));
    return 0;
}

void layer_pump() {
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
        if (e.type == SDL_KEYDOWN) {
            // auto-repeat presses count as presses
            if (const uint8_t key = virtual_key(e.key.keysym); key != 0) screen_key_down(key);
        } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
            screen_set_active(1);
        } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            screen_set_active(0);
        } else if (e.type == SDL_QUIT) {
            screen_key_down(27);  // closing the window presses Escape
        }
    }
}

int layer_wait(uint32_t timeout_ms) {
    SDL_WaitEventTimeout(nullptr, static_cast<int>(std::min<uint32_t>(timeout_ms, 1000)));
    return 1;
}

// Presents wait for the vertical blank where the platform has one. A present
// that comes back well inside one refresh did not wait; after three in a row
// the layer keeps its own time instead.
void pace() {
    const uint64_t now = SDL_GetPerformanceCounter();
    if (win.vsync) {
        win.fast_presents = now - win.last_show < win.period / 2 ? win.fast_presents + 1 : 0;
        if (win.fast_presents >= 3) win.vsync = false;
    }
    if (!win.vsync) {
        if (win.next_show > now)
            SDL_Delay(static_cast<uint32_t>((win.next_show - now) * 1000 / SDL_GetPerformanceFrequency()));
        win.next_show = std::max(win.next_show, now) + win.period;
    }
    win.last_show = SDL_GetPerformanceCounter();
}

void layer_show(const uint16_t *screen, int32_t width, int32_t) {
    SDL_UpdateTexture(win.texture, nullptr, screen, width * static_cast<int>(sizeof *screen));
    SDL_SetRenderDrawColor(win.renderer, 0, 0, 0, 255);
    SDL_RenderClear(win.renderer);
    SDL_RenderCopy(win.renderer, win.texture, nullptr, nullptr);
    SDL_RenderPresent(win.renderer);
    pace();
}

// Relative mode keeps the pointer in the window; where the platform refuses
// it, motion events still add up the same way.
void layer_mouse_start() {
    SDL_SetRelativeMouseMode(SDL_TRUE);
    SDL_GetRelativeMouseState(nullptr, nullptr);
}

void layer_mouse_motion(int32_t *dx, int32_t *dy) {
    int x = 0, y = 0;
    SDL_GetRelativeMouseState(&x, &y);
    *dx = x;
    *dy = y;
}

uint32_t layer_ticks() { return SDL_GetTicks(); }

}  // namespace

const DisplayLayer display_window = {
    "window",   layer_start, layer_stop, layer_list_modes,  layer_open,         layer_resize, layer_close,
    layer_pump, layer_wait,  layer_show, layer_mouse_start, layer_mouse_motion, layer_ticks,
};
