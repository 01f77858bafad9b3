// Builds small GIF, PCX and TGA files for tests, written as the paint
// programs write them, with switches for the unusual and the damaged.
//
//   GifImage picture{4, 2, {0, 1, 2, 3, 3, 2, 1, 0}};
//   picture.min_code_size = 2;
//   Bytes gif = GifWriter().global_table(grey_ramp(4)).image(picture).bytes();
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "support/test_support.h"

// How the LZW encoder lays out its codes.
struct LzwOptions {
    bool clear_first = true;      // a clear code before the first code
    bool clear_when_full = true;  // a clear code when the table reaches 4096 entries; else the full table is kept
    int clear_after = 0;          // > 0: also a clear code after this many pixel codes
};

// The LZW code stream of `pixels` (each below 2^min_code_size), codes packed
// least significant bit first, ended by the end code.
Bytes lzw_encode(const Bytes &pixels, int min_code_size, const LzwOptions &options = {});

// Codes of given widths packed least significant bit first: {{4, 3}, {1, 3}}.
Bytes lzw_pack(const std::vector<std::pair<uint32_t, int>> &codes);

// Data cut into sub-blocks of at most `block` bytes, with the zero-length terminator.
Bytes gif_sub_blocks(const Bytes &data, std::size_t block = 255);

// `entries` grey colours (0, 1, 2, ... as red, green and blue alike).
Bytes grey_ramp(int entries);

struct GifImage {
    GifImage(uint16_t w, uint16_t h, Bytes pixels = {}) : width(w), height(h), indices(std::move(pixels)) {}

    uint16_t width = 0;
    uint16_t height = 0;
    Bytes indices;           // width * height
    int min_code_size = 8;
    Bytes local_table;       // red, green, blue; a power of two entries from 2 to 256; empty: none
    bool interlaced = false;
    LzwOptions lzw;
    Bytes codes;             // when not empty: the LZW bytes written instead of encoding `indices`
};

class GifWriter {
public:
    explicit GifWriter(std::string version = "89a") : version_(std::move(version)) {}

    GifWriter &screen(uint16_t width, uint16_t height);
    GifWriter &global_table(const Bytes &rgb);
    GifWriter &extension(uint8_t label, const std::vector<Bytes> &sub_blocks);
    GifWriter &graphic_control(uint8_t packed, uint16_t delay, uint8_t transparent_index);
    GifWriter &image(const GifImage &image);
    GifWriter &raw(const Bytes &bytes);

    // The whole file: header, screen descriptor, global table, blocks, and the trailer when asked.
    Bytes bytes(bool trailer = true) const;

private:
    std::string version_;
    uint16_t screen_width_ = 0;
    uint16_t screen_height_ = 0;
    Bytes global_table_;
    Bytes blocks_;
};

struct PcxPicture {
    PcxPicture(int32_t w, int32_t h, int plane_count, Bytes data)
        : width(w), height(h), planes(plane_count), samples(std::move(data)) {}

    int32_t width = 0;
    int32_t height = 0;
    int planes = 1;
    Bytes samples;            // row after row, plane after plane, width samples each
    int bytes_per_line = -1;  // -1: the width rounded up to an even count
    uint8_t pad = 0;          // the value of the padding samples
    uint8_t encoding = 1;     // 0 writes the lines unencoded
    Bytes palette;            // 768 bytes, written after the marker 12; empty: no trailer
};

// The 128-byte header of a PCX file.
Bytes pcx_header(uint8_t encoding, int planes, int xmin, int ymin, int xmax, int ymax, int bytes_per_line);
// One line of samples, run-length encoded (runs of at most 63; bytes of 0xC0 and up always as runs).
Bytes pcx_rle(const Bytes &line);
Bytes pcx_file(const PcxPicture &picture);

// An uncompressed true-colour TGA file of 24 or 32 bits per pixel from red,
// green, blue samples with the top row first. The fourth byte of a 32-bit
// pixel is 0x80. `image_type` other than 2 changes only the type byte.
Bytes tga_file(uint16_t width, uint16_t height, const Bytes &rgb, int depth = 24, bool top_first = false,
               uint8_t image_type = 2);

// Reading pictures back through a reader's core.
struct KimImage;
struct MemStream;
void picture_free(KimImage *image);
using PictureReader = KimImage *(*)(MemStream *stream);
using PicturePtr = Owned<KimImage, picture_free>;

// Runs `reader` over a stream of `bytes`.
PicturePtr read_picture(PictureReader reader, const Bytes &bytes);

// Reads every cut of `file` and copies of it with a byte changed at random,
// and checks that the memory counters are back where they were afterwards.
void read_damaged(PictureReader reader, const Bytes &file, unsigned seed);

// Reads every file of tests/data/<folder> and checks that each read ends in an
// image whose flagged planes exist, or in a refusal (never for files whose
// names begin with "valid-"), and that the memory counters are back where they
// were once the image is freed. Returns the number of files read.
int replay_pictures(PictureReader reader, const std::string &folder);
