// Feeds arbitrary bytes to the KIM reader: every input must end in an image
// whose planes match its flags and size (a short file's planes are still
// whole, their rest zero), or in a refusal, without reading or writing outside
// a buffer and without leaving a block behind.
#include <cstdint>

#include "fuzz_support.h"
#include "image/kim.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return fuzz_start(false); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz_picture_input(data, size, [](MemStream *stream) { return kim_read(stream); });
}
