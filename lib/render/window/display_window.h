// The window display layer, on SDL2: a window titled "Kestrin" of the screen's
// size, scaled up by the largest whole factor that fits the desktop so pixels
// stay sharp. Keys arrive as the virtual-key codes of the key table, focus
// changes make the screen active or inactive, the mouse is read as relative
// motion, and closing the window presses Escape.
//
// With no real display SDL falls back to video drivers that show nothing
// (offscreen, dummy); those count as no display unless the user asked for
// them through SDL_VIDEODRIVER, so start fails and drvtest reports it.
#pragma once

#include "render/screen_driver.h"

extern const DisplayLayer display_window;
