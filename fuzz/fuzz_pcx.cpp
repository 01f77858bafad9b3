// Feeds arbitrary bytes to the PCX reader: every input must end in a picture
// whose planes match its flags and size, or in a refusal, without reading or
// writing outside a buffer and without leaving a block behind. The reading
// core reports an unsupported plane count as its error instead of ending the
// program, so no input stops the fuzzer.
#include <cstdint>

#include "fuzz_support.h"
#include "image/pcx.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return fuzz_start(true); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz_picture_input(data, size, pcx_read);
}
