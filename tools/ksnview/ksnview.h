// ksnview: plays a KSN scene through the engine's renderer, in a window or
// headless into PNG frames and an animated GIF.
#pragma once

#include <cstdint>

#include "render/screen_driver.h"

struct KsnviewOptions {
    const char *scene;
    int64_t first, last;  // frame range; last < 0: the earliest key time to the last
    float fps;            // 0: the scene's
    int32_t width, height;
    int32_t depth;  // 8 or 16
    bool headless;
    const char *png;  // pattern, or null
    const char *gif;  // file, or null
    bool default_light;  // light a scene without lights and ambient light from the camera
};

// Reads the command line into `o`: 0 to go on, -1 after --help or --version
// (printed on standard output; the run ends with 0), 1 after a usage error
// (named on standard error before the usage).
int ksnview_parse(int argc, char **argv, KsnviewOptions &o);

// The whole run; returns the exit status: 0, 1 for a usage error or no usable
// display, 2 for a file that cannot be read or written. `window` is the layer
// of the machine's window system.
int ksnview_main(int argc, char **argv, const DisplayLayer *window);
