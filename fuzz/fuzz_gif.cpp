// Feeds arbitrary bytes to the GIF reader: every input must end in a picture
// whose planes match its flags and size, or in a refusal, without reading or
// writing outside a buffer and without leaving a block behind.
#include <cstdint>

#include "core/memory.h"
#include "fuzz_support.h"
#include "image/gif.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return fuzz_start(false); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz_picture_input(data, size, gif_read);
}
