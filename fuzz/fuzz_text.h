// What the fuzz targets of the text readers (KSN, LightWave scenes) share on
// top of fuzz_support.h: their set-up and the fuzzer's bytes as a text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"

// The readers print progress lines, which stay out of the log; blocks are
// bounded.
inline void fuzz_text_reader_init() { fuzz_start(true); }

// The fuzzer's bytes with a NUL after them, as the readers take a text.
inline std::vector<char> fuzz_text(const uint8_t *data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    return text;
}
