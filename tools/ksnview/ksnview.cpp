// ksnview's run: the command line, the scene, the driver opened on the window
// layer or the headless one, then the frames. The window plays the range in a
// loop at the frame rate (space pauses, left and right step while paused, Home
// restarts, Escape or closing the window ends); headless, every frame of the
// range is drawn once, into PNG files, a GIF, or only timed. Each output is
// written whole or not at all; one that fails is named with the system's
// reason and ends the run with status 2.
#include "ksnview.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/command_line.h"
#include "core/console.h"
#include "core/memory.h"
#include "frame_out.h"
#include "render/display_driver.h"
#include "render/display_headless.h"
#include "scene/ksn_dump.h"
#include "scene/ksn_parse.h"
#include "scene_load.h"
#include "view/scene_view.h"

namespace {

// Exit statuses: 1 for a usage error, and also for a display that cannot be opened, 2 for a file
// or for frame memory.
constexpr int STATUS_USAGE = 1, STATUS_FILE = 2;
constexpr int32_t KEY_ESCAPE = 27, KEY_SPACE = 32, KEY_HOME = 36, KEY_LEFT = 37, KEY_RIGHT = 39;
// view_render takes the frame as a float, which holds whole numbers exactly up to 16777216, so
// each frame number up to this limit stays distinct.
constexpr int64_t MAX_FRAME = 1000000;

const char USAGE[] =
    "Usage: ksnview [options] scene.ksn\n"
    "Plays a KSN scene through the engine's renderer, in a window or headless.\n"
    "  --frames A:B     frames A to B (default the first to the last key of any track)\n"
    "  --fps N          frames per second (default the scene's)\n"
    "  --size WxH       picture size (default 320x240)\n"
    "  --depth 8|16     8-bit scene palette or 16-bit pixels (default 8)\n"
    "  --headless       no window: draws the frames and reports the frame rate\n"
    "  --png PATTERN    with --headless, one PNG file per frame (PATTERN holds %d)\n"
    "  --gif FILE       with --headless, one animated GIF of all frames\n"
    "  --no-default-light  a scene without lights and ambient light stays dark\n"
    "  --help, --version\n"
    "Window keys: space pauses, left and right step while paused, Home restarts,\n"
    "Escape ends.\n";

// `format` must take exactly one string, `what`; a percent sign meant literally is doubled. The
// status is returned so a caller can report and leave in one statement.
int usage_error(const char *format, const char *what) {
    std::fprintf(stderr, "ksnview: ");
    std::fprintf(stderr, format, what);
    std::fprintf(stderr, "\n");
    std::fputs(USAGE, stderr);
    return STATUS_USAGE;
}

bool parse_int(const char *text, int64_t low, int64_t high, int64_t &value) {
    char *end = nullptr;
    // strtoll would skip leading spaces and take a sign; asking for a digit first refuses these
    // and the empty string.
    if (*text < '0' || *text > '9') return false;
    const long long v = std::strtoll(text, &end, 10);
    // Text after the digits fails, as in "12x". A number too large for strtoll comes back as its
    // maximum, which is above the limits used here, so it fails too.
    if (*end != '\0' || v < low || v > high) return false;
    value = v;
    return true;
}

// "A:B" with A <= B, or "WxH".
bool parse_pair(const char *text, char separator, int64_t low, int64_t high, int64_t &a, int64_t &b) {
    const char *mid = std::strchr(text, separator);
    if (mid == nullptr) return false;
    // parse_int needs its text to end after the number, so the first half is copied out: "320x240"
    // gives "320" here and "240" from mid + 1.
    const std::string first(text, static_cast<size_t>(mid - text));
    return parse_int(first.c_str(), low, high, a) && parse_int(mid + 1, low, high, b);
}

// Handles the option at argv[i] and leaves i on the last argument it used, so the caller's ++i
// reaches the next one. Returns 0, or the status of a reported usage error. The options keep
// pointers into argv, not copies.
int parse_option(int argc, char **argv, int &i, KsnviewOptions &o) {
    const std::string arg = argv[i];
    const bool takes_value =
        arg == "--frames" || arg == "--fps" || arg == "--size" || arg == "--depth" || arg == "--png" || arg == "--gif";
    if (takes_value && i + 1 >= argc) return usage_error("option %s needs a value", argv[i]);
    const char *value = takes_value ? argv[++i] : nullptr;
    int64_t a = 0, b = 0;
    if (arg == "--frames") {
        // The lower limit of 0 matters: a negative `last` is how run() knows that no range was
        // given.
        if (!parse_pair(value, ':', 0, MAX_FRAME, a, b) || a > b) return usage_error("bad frame range '%s'", value);
        o.first = a;
        o.last = b;
    } else if (arg == "--fps") {
        if (!parse_int(value, 1, 1000, a)) return usage_error("bad frame rate '%s'", value);
        o.fps = static_cast<float>(a);
    } else if (arg == "--size") {
        if (!parse_pair(value, 'x', 1, VIEW_MAX_SIDE, a, b)) return usage_error("bad size '%s'", value);
        o.width = static_cast<int32_t>(a);
        o.height = static_cast<int32_t>(b);
    } else if (arg == "--depth") {
        if (!parse_int(value, 8, 16, a) || (a != 8 && a != 16)) return usage_error("bad depth '%s'", value);
        o.depth = static_cast<int32_t>(a);
    } else if (arg == "--png") {
        // frame_file_name relies on a valid pattern, so it is checked here, before any frame is
        // drawn.
        if (!frame_pattern_valid(value)) return usage_error("the PNG pattern '%s' needs one %%d", value);
        o.png = value;
    } else if (arg == "--gif") {
        o.gif = value;
    } else if (arg == "--headless") {
        o.headless = true;
    } else if (arg == "--no-default-light") {
        o.default_light = false;
    } else {
        return command_line_unknown("ksnview", USAGE, argv[i]);
    }
    return 0;
}

// "[!] Unable to write FILE: reason" with errno's reason, on standard error
// with the program's other errors.
int write_failed(const char *path) {
    // errno must still be that of the failed write, so call this directly after the failure, with
    // nothing in between.
    std::fprintf(stderr, "[!] Unable to write %s: %s\n", path, std::strerror(errno));
    return STATUS_FILE;
}

// Draws each frame of the range once. `status` must come in as 0; it is changed only by a failed
// write and decides below whether the GIF is kept.
void run_headless_frames(SceneView &view, const KsnviewOptions &o, float fps, int &status) {
    const int64_t last = o.last;
    GifOut gif{};
    // The delay is in whole hundredths of a second: 25 frames per second give 4, and 40 give 2.5,
    // rounded to 3.
    if (o.gif != nullptr && !gif_begin(gif, o.gif, view, static_cast<int32_t>(std::lround(100.0f / fps)))) {
        status = write_failed(o.gif);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (int64_t frame = o.first; frame <= last; ++frame) {
        view_render(view, static_cast<float>(frame));
        if (o.png != nullptr) {
            const std::string name = frame_file_name(o.png, frame);
            if (!frame_save_png(name.c_str(), view)) {
                status = write_failed(name.c_str());
                // Leaves the loop, not the function, so that an open GIF is still dropped below.
                break;
            }
        }
        if (o.gif != nullptr) gif_add(gif, view);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (o.gif != nullptr) {
        // A run cut short by a failed frame leaves the old GIF as it was.
        if (status != 0) {
            gif_abort(gif);
        } else if (!gif_end(gif)) {
            status = write_failed(o.gif);
        }
    }
    // The rate is reported only when nothing was written, as the time measured would otherwise
    // include encoding and saving files.
    if (o.png == nullptr && o.gif == nullptr) {
        const int64_t frames = last - o.first + 1;
        std::printf("%lld frames of %dx%d at depth %d in %.3f s: %.1f frames per second\n",
                    static_cast<long long>(frames), view.width, view.height, view.depth, seconds,
                    seconds > 0 ? frames / seconds : 0.0);
    }
}

// The frame shown at `now` of a range played from `start_ms` in a loop.
int64_t frame_at(uint32_t now, uint32_t start_ms, float fps, int64_t first, int64_t last) {
    // The unsigned difference stays right when the tick counter wraps past zero between start and
    // now, or when restart_at moved the start below zero.
    const auto played = static_cast<int64_t>((now - start_ms) * static_cast<double>(fps) / 1000.0);
    // For frames 10 to 19 at 40 per second, 2600 ms are 104 frames played; 104 % 10 is 4, so frame
    // 14 is shown.
    return first + played % (last - first + 1);
}

void run_window_frames(SceneView &view, const KsnviewOptions &o, const DisplayLayer *window, float fps) {
    const int64_t last = o.last;
    DisplayDriver *d = display_driver;
    int64_t frame = o.first;
    bool paused = false, quit = false;
    uint32_t start = window->ticks();
    // Moves the start back by the time the frames before f take, so playing goes on from there: 4
    // frames into the range at 40 per second is 100 ms ago.
    auto restart_at = [&](int64_t f) {
        frame = f;
        start = window->ticks() - static_cast<uint32_t>((f - o.first) * 1000.0 / fps);
    };
    while (!quit) {
        d->present();
        view_render(view, static_cast<float>(frame));
        // At depth 8 the picture is held as palette indices; this turns them into the buffer's
        // pixels, so it must come between drawing and copying. At depth 16 it does nothing.
        view_show_in_buffer(view);
        d->copy(0, 0);
        while (d->key_count() > 0) {
            switch (d->key_get()) {
                case KEY_ESCAPE: quit = true; break;
                case KEY_SPACE:
                    paused = !paused;
                    // The clock ran on during the pause; without a new start the picture would
                    // jump ahead by the time paused.
                    if (!paused) restart_at(frame);
                    break;
                case KEY_LEFT:
                    if (paused && frame > o.first) --frame;
                    break;
                case KEY_RIGHT:
                    if (paused && frame < last) ++frame;
                    break;
                // Works while paused too, since it sets the frame itself.
                case KEY_HOME: restart_at(o.first); break;
                default: break;
            }
        }
        // The frame comes from the clock, not from a count, so slow drawing skips frames instead
        // of slowing the scene. While paused, the frame chosen by the arrow keys stands.
        if (!paused) frame = frame_at(window->ticks(), start, fps, o.first, last);
    }
}

// The scene is loaded first, so an unreadable one ends the run before any display is opened. What
// is set up afterwards is released in reverse: view, driver, layer, scene.
int run(const KsnviewOptions &o, const DisplayLayer *window) {
    Scene *scene = scene_load_for_view(o.scene);
    if (scene == nullptr) {
        std::fprintf(stderr, "[!] %s: %s\n", o.scene, ksn_error_text());
        return STATUS_FILE;
    }
    KsnviewOptions range = o;
    if (o.last < 0) {
        // Whole frames from the earliest key to the last, none before 0.
        const double first_key = std::ceil(view_first_key_time(scene)), last_key = std::ceil(view_last_key_time(scene));
        range.first = static_cast<int64_t>(std::clamp(first_key, 0.0, static_cast<double>(MAX_FRAME)));
        // `last` is never below `first`, so the range holds at least one frame and frame_at never
        // divides by zero. Keys from 2.3 to 9.5 give frames 3 to 10.
        range.last = std::max(range.first, static_cast<int64_t>(std::min(last_key, static_cast<double>(MAX_FRAME))));
    }
    // The command line wins, then a scene rate within the limits of --fps, else 40. A rate that is
    // not a number fails both comparisons and also gives 40.
    const float fps = o.fps > 0 ? o.fps : (scene->fps >= 1.0f && scene->fps <= 1000.0f ? scene->fps : 40.0f);
    if (o.headless) headless_reset();
    screen_use_layer(o.headless ? &display_headless : window);
    DisplayDriver *d = display_driver;
    int status = 0;
    if (!d->probe() || !d->open(o.width, o.height, OPEN_DEPTH)) {
        std::fprintf(stderr, "[!] Driver setup failed(%s)\n", d->error_text());
        status = 1;
    } else {
        SceneView view{};
        if (!view_open(view, scene, o.width, o.height, o.depth, o.default_light)) {
            std::fprintf(stderr, "[!] Unable to allocate memory for the frames\n");
            status = STATUS_FILE;
        } else {
            if (view.default_light)
                console_error("ksnview", "the scene has no light and no ambient light: a light at the camera lights it "
                                         "(--no-default-light leaves it dark)");
            if (o.headless)
                run_headless_frames(view, range, fps, status);
            else
                run_window_frames(view, range, window, fps);
        }
        // Runs after a failed view_open as well, and before the driver closes, because the frame
        // buffer is freed through the driver.
        view_close(view);
        d->close();
    }
    screen_reset();
    // Last, because the view holds pointers into the scene.
    scene_free_all(scene);
    std::fflush(stdout);
    return status;
}

}  // namespace

int ksnview_parse(int argc, char **argv, KsnviewOptions &o) {
    // A `last` of -1 and a rate of 0 mean not given; run() fills them in from the scene.
    o = {nullptr, 0, -1, 0.0f, 320, 240, 8, false, nullptr, nullptr, true};
    if (command_line_common("ksnview", USAGE, argc, argv) >= 0) return -1;
    for (int i = 1; i < argc; ++i) {
        // A lone "-" is not an option; it is taken as the scene's name.
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            if (const int status = parse_option(argc, argv, i, o); status != 0) return status;
        } else if (o.scene == nullptr) {
            o.scene = argv[i];
        } else {
            return usage_error("one scene only: '%s' is another", argv[i]);
        }
    }
    if (o.scene == nullptr) return usage_error("%sno scene given", "");
    // Checked after the loop, so --headless may stand before or after the outputs that need it.
    if ((o.png != nullptr || o.gif != nullptr) && !o.headless)
        return usage_error("%s--png and --gif need --headless", "");
    return 0;
}

int ksnview_main(int argc, char **argv, const DisplayLayer *window) {
    KsnviewOptions options;
    const int parsed = ksnview_parse(argc, argv, options);
    if (parsed < 0) return 0;
    if (parsed > 0) return parsed;
    return run(options, window);
}
