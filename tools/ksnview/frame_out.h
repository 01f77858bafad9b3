// Frames written out: one PNG file per frame, named by a pattern with one
// number in it, and one animated GIF of all frames over the scene palette.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SceneView;
struct GifFileType;

// A pattern names the frame's number once: "%d", or with a width "%4d" or
// zero-filled "%04d" (width up to 9); "%%" is a percent sign. No other "%"
// is allowed. False for a pattern without its one number.
bool frame_pattern_valid(const char *pattern);
// The file name of `frame` under a valid pattern.
std::string frame_file_name(const char *pattern, int64_t frame);

// Writes the frame as PNG: depth 8 as palette indices with the scene palette,
// depth 16 as 8-bit RGB of its 5-6-5 pixels. Returns 1, or 0 when the file
// cannot be written.
[[nodiscard]] int frame_save_png(const char *path, const SceneView &view);

// An animated GIF being written: the scene palette as its global colour
// table, every frame whole, shown `delay` hundredths of a second, looping.
struct GifOut {
    GifFileType *gif;
    int32_t width, height;
    int failed;
    uint8_t control[4];  // the graphics control block every frame repeats (its delay)
};
// Starts the file; 0 when it cannot be created.
[[nodiscard]] int gif_begin(GifOut &out, const char *path, const SceneView &view, int32_t delay);
// Adds the view's frame.
void gif_add(GifOut &out, const SceneView &view);
// Ends the file; 1 when every write succeeded.
[[nodiscard]] int gif_end(GifOut &out);
