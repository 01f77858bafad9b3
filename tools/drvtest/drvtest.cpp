// The frame loop: present, copy the buffer as the previous frame left it and
// clear it (colour black, depth plane empty), read the mouse motion, draw the
// cube with the flat filler, then handle every queued key before looking at
// the quit flag. Every cube vertex has depth 0, so without the clear each
// pixel would keep the colour of the first face that ever covered it and the
// picture would grow into the union of all outlines; cleared, a frame shows
// the cube of that frame, whose visible faces do not overlap.
//
// Without options the program takes no arguments and runs on the window
// layer. The headless frames run the same loop on the headless layer, with
// keys from LIST ("frame:key,..." with key a letter, a digit, + or - for the
// keypad's keys, or esc) queued as key presses before the frame's present.
//
// --help and --version are answered before anything else; an option the
// program does not know is named on standard error before the usage text,
// which stays on standard output. A picture that cannot be written whole is
// reported with the system's reason and ends the run with status 2.
#include "drvtest.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "render/display_driver.h"
#include "render/display_headless.h"
#include "render/rasterizer.h"
#include "screen_png.h"

namespace {

constexpr uint8_t VK_ESCAPE = 27, VK_ADD = 107, VK_SUBTRACT = 109;

struct TimedKey {
    int64_t frame;
    uint8_t key;
};

struct Options {
    bool headless = false;
    int64_t frames = -1;  // -1: until Escape
    std::vector<TimedKey> keys;
    const char *png = nullptr;
};

constexpr int STATUS_USAGE = 1, STATUS_WRITE = 2;

constexpr char USAGE[] =
    "Usage: drvtest [--png FILE]\n"
    "       drvtest --headless --frames N [--keys LIST] [--png FILE]\n"
    "LIST: frame:key,... (key: a letter, a digit, + or -, esc)\n";

int usage() {
    std::fputs(USAGE, stdout);
    return STATUS_USAGE;
}

bool parse_count(const char *text, int64_t &value) {
    if (*text == '\0' || std::strlen(text) > 9) return false;
    for (const char *p = text; *p != '\0'; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    value = std::atoll(text);
    return true;
}

// A key name as the virtual-key code that a keyboard would send.
bool parse_key(const std::string &name, uint8_t &key) {
    if (name.size() == 1) {
        const auto c = static_cast<unsigned char>(name[0]);
        if (std::isalpha(c))
            key = static_cast<uint8_t>(std::toupper(c));
        else if (std::isdigit(c))
            key = c;
        else if (c == '+')
            key = VK_ADD;
        else if (c == '-')
            key = VK_SUBTRACT;
        else
            return false;
        return true;
    }
    if (name == "esc" || name == "ESC" || name == "Esc") {
        key = VK_ESCAPE;
        return true;
    }
    return false;
}

bool parse_keys(const std::string &list, std::vector<TimedKey> &keys) {
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(pos, end - pos);
        const size_t colon = item.find(':');
        TimedKey k{};
        if (colon == std::string::npos || !parse_count(item.substr(0, colon).c_str(), k.frame) || k.frame < 1 ||
            !parse_key(item.substr(colon + 1), k.key))
            return false;
        keys.push_back(k);
        pos = end + 1;
    }
    return true;
}

bool parse_options(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--headless") {
            o.headless = true;
        } else if (arg == "--frames" && has_value) {
            if (!parse_count(argv[++i], o.frames)) return false;
        } else if (arg == "--keys" && has_value) {
            if (!parse_keys(argv[++i], o.keys)) return false;
        } else if (arg == "--png" && has_value) {
            o.png = argv[++i];
        } else {
            if (arg != "--frames" && arg != "--keys" && arg != "--png")  // those lack their value
                command_line_unknown("drvtest", nullptr, argv[i]);
            return false;
        }
    }
    // Frames and keys only exist headless, and a headless run needs its count.
    return o.headless == (o.frames >= 0) && (o.headless || o.keys.empty());
}

void queue_keys(const Options &o, int64_t frame) {
    for (const TimedKey &k : o.keys)
        if (k.frame == frame) headless_push_key(k.key);
}

void frame_loop(const Options &o, DrvtestState &state, RenderBuffer *buffer) {
    const DisplayDriver *d = display_driver;
    for (int64_t frame = 1; state.quit == 0 && (o.frames < 0 || frame <= o.frames); ++frame) {
        if (o.headless) queue_keys(o, frame);
        d->present();
        d->copy_and_clear(0, 0, 0);
        int32_t dx = 0, dy = 0;
        d->mouse_get_motion(&dx, &dy);
        buffer->shade_table = nullptr;  // the cube takes the flat filler
        cube_draw(state.cube, static_cast<int32_t>(state.light_level));
        while (d->key_count() > 0) drvtest_key(state, d->key_get());
    }
}

}  // namespace

// The key table gives letters in upper case; the lower-case comparisons stay
// for layers that deliver characters.
void drvtest_key(DrvtestState &state, int32_t ch) {
    switch (ch) {
        case VK_ESCAPE:
            state.quit = 1;
            break;
        case '+':
            if (state.light_level < 63.0f) state.light_level += 1.0f;
            break;
        case '-':
            if (state.light_level > 0.0f) state.light_level -= 1.0f;
            break;
        case 'q':
        case 'Q':
            state.cube.ay = (state.cube.ay + 32) & ANGLE_MASK;
            break;
        case 'e':
        case 'E':
            state.cube.ay = (state.cube.ay - 32) & ANGLE_MASK;
            break;
        default:
            break;
    }
}

int drvtest_main(int argc, char **argv, const DisplayLayer *window) {
    if (const int answered = command_line_common("drvtest", USAGE, argc, argv); answered >= 0) return answered;
    Options options;
    if (!parse_options(argc, argv, options)) return usage();
    if (options.headless) headless_reset();
    screen_use_layer(options.headless ? &display_headless : window);
    DisplayDriver *d = display_driver;

    DrvtestState state{cube_start(), 32.0f, 0};
    (void)angle_sine_table();
    if (!d->probe()) {
        std::printf("Driver setup failed(%s)\n", d->error_text());
        return 1;
    }
    std::printf("Available modes:\n");
    for (int32_t i = 0; i < d->mode_count; ++i) std::printf("%dx%d\n", d->modes[i].width, d->modes[i].height);
    std::fflush(stdout);  // before the window takes over
    if (!d->open(320, 240, OPEN_DEPTH | OPEN_INTERLACE_ALT)) {
        std::printf("Unable to initilize %s.(%s)\n", d->name, d->error_text());
        return 0;
    }
    if (!d->mouse_open(0, 0, d->width - 1, d->height - 1)) {
        d->close();
        std::printf("[!] Error: Unable to initilize mousedriver.\n");
        return 0;
    }
    RenderBuffer *buffer = d->create_buffer(160, 120);
    if (buffer == nullptr) {
        d->close();
        std::printf("Unable to initilize %s.(%s)\n", d->name, d->error_text());
        return 0;
    }
    d->select_buffer(buffer);
    buffer->shade_table = raster_build_shade_table(255, 16);
    frame_loop(options, state, buffer);

    int status = 0;
    if (options.png != nullptr && !screen_save_png(options.png, screen_pixels(), d->width, d->height)) {
        std::printf("[!] Unable to write %s: %s\n", options.png, std::strerror(errno));
        status = STATUS_WRITE;
    }
    d->free_buffer(buffer);
    d->close();
    std::fflush(stdout);
    return status;
}
