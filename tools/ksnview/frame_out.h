// Frames written out: one PNG file per frame, named by a pattern with one
// number in it, and one animated GIF of all frames over the scene palette.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SceneView;
struct GifFileType;
struct FileOutput;

// A pattern names the frame's number once: "%d", or with a width "%4d" or
// zero-filled "%04d" (width up to 9); "%%" is a percent sign. No other "%"
// is allowed. False for a pattern without its one number.
bool frame_pattern_valid(const char *pattern);
// The file name of `frame` under a valid pattern.
std::string frame_file_name(const char *pattern, int64_t frame);

// Writes the frame as PNG: depth 8 as palette indices with the scene palette,
// depth 16 as 8-bit RGB of its 5-6-5 pixels. Every file goes out whole or not
// at all (file_output: a file there is replaced only once every write and the
// close succeeded; a device is written in place). Returns 1, or 0 with errno
// holding the system's reason when the file cannot be written whole; the old
// file then stays as it was.
[[nodiscard]] int frame_save_png(const char *path, const SceneView &view);

// An animated GIF being written: the scene palette as its global colour
// table, every frame whole, shown `delay` hundredths of a second, looping.
struct GifOut {
    GifFileType *gif;
    FileOutput *output;  // the file being written, replaced whole by gif_end
    int32_t width, height;
    int failed;
    uint8_t control[4];  // the graphics control block every frame repeats (its delay)
};
// Starts the file; 0 with errno set when it cannot be created.
[[nodiscard]] int gif_begin(GifOut &out, const char *path, const SceneView &view, int32_t delay);
// Adds the view's frame.
void gif_add(GifOut &out, const SceneView &view);
// Ends the file: 1 when every write and the close succeeded and the file took
// its name; 0 with errno set otherwise, the old file then as it was.
[[nodiscard]] int gif_end(GifOut &out);
// Drops the file: the old one stays as it was, nothing is left beside it.
void gif_abort(GifOut &out);
