// What the fuzz targets share: the invariants a mesh promises its users, the
// block-counter leak check, and the jump back from the library's fatal stop.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#define KESTRIN_FUZZ_LSAN 1
#endif

#include "core/memory.h"
#include "core/mstream.h"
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

// The tokenizer's parse errors stop a program through fatal_stop. A fuzz target
// installs fuzz_jump_back as the fatal handler and calls setjmp(fuzz_fatal_return)
// before the read, so a parse error returns to the fuzzer instead. That skips
// the reader's guards: what it had built stays allocated. The leak of such an
// aborted run is accepted, and the read runs with the leak checker paused
// (fuzz_pause_leak_check) so it is not reported; the blocks add up over a long
// session, so give it room with -rss_limit_mb, and run with -detect_leaks=0,
// since libFuzzer would follow every aborted run with a full leak scan.
inline std::jmp_buf fuzz_fatal_return;

[[noreturn]] inline void fuzz_jump_back(const char *) { std::longjmp(fuzz_fatal_return, 1); }

inline void fuzz_pause_leak_check(bool pause) {
#ifdef KESTRIN_FUZZ_LSAN
    if (pause) {
        __lsan_disable();
    } else {
        __lsan_enable();
    }
#else
    (void)pause;
#endif
}
