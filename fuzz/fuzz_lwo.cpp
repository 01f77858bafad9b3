// Feeds arbitrary bytes to the LightWave object reader from memory: whatever
// the chunk sizes and counts say, the reader must stay inside the data, and
// every object it returns must keep its indices inside its arrays.
#include <cstdint>
#include <cstdlib>

#include "core/memory.h"
#include "fuzz_support.h"
#include "core/mstream.h"
#include "lightwave/lwo.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    lwo_verbose = 0;
    return fuzz_start(false);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    MemStream *stream = fuzz_stream(data, size);
    if (stream == nullptr) return 0;
    KobObject *object = lwo_read(stream);
    mstream_close(stream);
    if (object != nullptr) fuzz_check_object(object);
    kob_free(object);
    return 0;
}
