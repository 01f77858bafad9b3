// What the fuzz targets share: the invariants a mesh and a picture promise
// their users and the block-counter leak check.
//
// No target catches the library's fatal stop: a reader asking for more than
// the fuzzing block limit through memory_alloc_fatal ends the process, which
// libFuzzer reports as a finding, as it should, since no reader may ask for a
// size its file cannot back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/memory.h"
#include "core/mstream.h"
#include "image/kim.h"
#include "object/kob_object.h"
#include "object/kob_validate.h"

// Every index a mesh's users follow stays inside its arrays.
inline void fuzz_check_object(const KobObject *o) {
    KobFault fault;
    if (!kob_validate(o, &fault)) {
        std::fprintf(stderr, "broken object: fault %d in record %d, value %d of %d\n", fault.kind, fault.record,
                     fault.value, fault.limit);
        std::abort();
    }
}

// The set-up every target shares, called from LLVMFuzzerInitialize: no single
// block may exceed 64 MiB, so a file that claims a huge size takes the reader's
// ordinary failure path instead of exhausting memory; with `quiet`, standard
// output (the readers' progress lines) goes to /dev/null.
inline int fuzz_start(bool quiet) {
    if (quiet && std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    memory_set_block_limit(64u << 20);
    return 0;
}

// A stream over the fuzzer's bytes, or null when they cannot be one.
inline MemStream *fuzz_stream(const uint8_t *data, size_t size) {
    if (size > UINT32_MAX) return nullptr;
    return mstream_from_memory(data, static_cast<uint32_t>(size));
}

// A run that ended normally leaves the allocator's block counter where it was.
inline void fuzz_check_blocks(int32_t before) {
    if (memory_blocks() != before) {
        std::fprintf(stderr, "leak: %d blocks before, %d after\n", before, memory_blocks());
        std::abort();
    }
}

// Every plane a picture's flags promise is there and as large as its size
// says: each byte of the palette and of all five planes is read, so the
// sanitizer sees any plane that is too short.
inline void fuzz_check_picture(const KimImage *image) {
    if (image->width < 0 || image->height < 0) std::abort();
    const auto pixels = static_cast<size_t>(image->width) * static_cast<size_t>(image->height);
    volatile uint8_t sum = 0;
    for (const KimPlane &plane : KIM_PLANES) {
        if (!(image->flags & plane.flag)) continue;
        const auto *data = static_cast<const uint8_t *>(plane.data(*image));
        if (data == nullptr || (plane.palette && image->palette == nullptr)) std::abort();
        if (plane.palette)
            for (size_t i = 0; i < KIM_PALETTE_SIZE; ++i) sum = static_cast<uint8_t>(sum + image->palette[i]);
        for (size_t i = 0; i < pixels * plane.bytes_per_pixel; ++i) sum = static_cast<uint8_t>(sum + data[i]);
    }
}

// One fuzzer input for a picture reader's core: the read must end in a picture
// that passes fuzz_check_picture, or in a refusal, and leave no block behind.
inline int fuzz_picture_input(const uint8_t *data, size_t size, KimImage *(*read)(MemStream *stream)) {
    const int32_t blocks = memory_blocks();
    MemStream *stream = fuzz_stream(data, size);
    if (stream == nullptr) return 0;
    KimImage *image = read(stream);
    if (image != nullptr && stream->position > stream->size) std::abort();
    if (image == nullptr && stream->position != 0) std::abort();  // a refusal leaves the stream where it was
    mstream_close(stream);
    if (image != nullptr) fuzz_check_picture(image);
    kim_free(image);
    fuzz_check_blocks(blocks);
    return 0;
}
