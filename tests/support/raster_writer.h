// Builds small BMP, PNM and TGA files for tests, in every variant their
// readers take, from samples given top row first, left to right.
//
//   Bytes file = bmp_write(3, 2, rgb, BmpLayout{.bits = 16});
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

struct BmpLayout {
    int header = 40;           // 12 (OS/2), 40, 56, 108, 124
    int bits = 24;             // 1, 4, 8 (indices) or 16, 24, 32 (colours)
    uint32_t compression = 0;  // 0 none, 1 RLE8, 2 RLE4, 3 bit fields
    bool top_down = false;     // a negative height
    uint32_t masks[3] = {};    // red, green, blue for bit fields
    int colours = 0;           // colour table entries written; 0: 2^bits
};

// `samples`: palette indices (1 to 8 bits) or red, green, blue (16 to 32
// bits; each channel keeps its top bits that the mask has room for). RLE data
// use runs, literal runs and row ends, and end with the end-of-picture escape.
Bytes bmp_write(int32_t width, int32_t height, const Bytes &samples, const BmpLayout &layout, const Bytes &palette = {});

// P1 to P6 with a comment after the magic; `samples` are bits (1 black),
// grey values or red, green, blue values up to `maxval`.
Bytes pnm_write(int kind, int width, int height, const std::vector<uint16_t> &samples, int maxval = 255);

struct TgaLayout {
    int type = 2;        // 1 colour-mapped, 2 true colour, 3 grey; 9, 10, 11 run-length
    int depth = 24;      // bits per pixel: 8 for types 1 and 3, 15, 16, 24, 32 for 2
    int map_bits = 24;   // colour-mapped: 15, 16, 24, 32
    int map_first = 0;   // index of the first map entry
    bool top_first = false;
    bool right_first = false;
    std::string id = "";  // the identification field
};

// `samples`: indices (type 1), grey values (type 3) or red, green, blue; `map`
// the red, green, blue of the map entries. Run-length packets run on across rows.
Bytes tga_write(int width, int height, const Bytes &samples, const TgaLayout &layout, const Bytes &map = {});

// A 5-bit channel as 8 bits, its top bits repeated: what 15- and 16-bit pixels become.
uint8_t widen5(uint8_t v8);
