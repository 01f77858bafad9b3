// Feeds arbitrary bytes to the PCX reader: every input must end in a picture
// whose planes match its flags and size, or in a refusal, without reading or
// writing outside a buffer and without leaving a block behind. The reading
// core reports an unsupported plane count instead of ending the program, so
// no input stops the fuzzer; such a report never comes with a picture.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/memory.h"
#include "fuzz_support.h"
#include "pcx.h"

namespace {

KimImage *read_pcx(MemStream *stream) {
    bool unsupported = false;
    KimImage *image = pcx_read(stream, &unsupported);
    if (image != nullptr && unsupported) std::abort();
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return fuzz_start(true); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz_picture_input(data, size, read_pcx);
}
