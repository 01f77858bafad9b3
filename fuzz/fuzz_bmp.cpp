// Feeds arbitrary bytes to the BMP reader: every input must end in a picture
// whose planes match its flags and size, or in a refusal that leaves the
// stream where it was, without reading or writing outside a buffer, without
// leaving a block behind, and without a word on standard error.
#include <cstdint>

#include "fuzz_support.h"
#include "image/bmp.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return fuzz_start(false); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz_picture_input(data, size, bmp_read);
}
