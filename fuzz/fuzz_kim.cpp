// Feeds arbitrary bytes to the KIM reader: every input must end in an image
// or a refusal, without reading or writing outside a buffer and without
// leaving a block behind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/memory.h"
#include "fuzz_support.h"
#include "core/mstream.h"
#include "image/kim.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return fuzz_start(false); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int32_t blocks = memory_blocks();
    MemStream *stream = fuzz_stream(data, size);
    if (stream == nullptr) return 0;
    KimImage *image = kim_read(stream);
    if (image != nullptr && stream->position > stream->size) std::abort();
    mstream_close(stream);
    kim_free(image);
    fuzz_check_blocks(blocks);
    return 0;
}
