// drvtest: exercises the display driver end to end. It probes the display and
// lists its modes, opens a 320 x 240 screen, starts the mouse and spins a
// flat-coloured cube in a 160 x 120 render buffer, copied to the screen's
// top-left corner every frame, until Escape.
#pragma once

#include <cstdint>

#include "cube.h"
#include "render/screen_driver.h"

// The state of the frame loop that keys change.
struct DrvtestState {
    CubeState cube;
    float light_level;  // 0 .. 63, starts at 32
    int quit;
};

// One key from screen_key_get: Escape quits, the keypad's + and - move the light
// level within 0 .. 63, q and e (either case) turn the cube about y.
void drvtest_key(DrvtestState &state, int32_t ch);

// The whole run; returns the exit status. Without arguments it runs on
// `window`, the layer of the machine's window system, until Escape.
//   --headless --frames N [--keys LIST]  runs N frames on the headless layer,
//                                        LIST queueing keys at given frames
//   --png FILE                           saves the screen when the loop ends
int drvtest_main(int argc, char **argv, const DisplayLayer *window);
