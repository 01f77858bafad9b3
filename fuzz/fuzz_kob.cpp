// Feeds arbitrary bytes to the KOB reader: every input must end in an object
// that keeps the object model's invariants or in a KOB error, without reading
// or writing outside a buffer and without leaving a block behind.
//
// Texture names are looked up below a folder that does not exist, so no input
// reaches real files and the texture cache stays empty.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/memory.h"
#include "fuzz_support.h"
#include "core/mstream.h"
#include "object/kob_dump.h"
#include "object/kob_file.h"
#include "object/kob_geometry.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return fuzz_start(true); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int32_t blocks = memory_blocks();
    MemStream *stream = fuzz_stream(data, size);
    if (stream == nullptr) return 0;
    KobObject *object = kob_read(stream, "fuzz.kob", "/nonexistent-kestrin-fuzz");
    mstream_close(stream);
    if (object == nullptr) {
        (void)kob_error_text();
    } else {
        fuzz_check_object(object);
        kob_dump(object, 1, 1);
        kob_center(object);
        (void)kob_radius(object);
        kob_calc_normals(object);
        kob_free(object);
    }
    fuzz_check_blocks(blocks);
    return 0;
}
