// Feeds arbitrary text to the KSN parser: every input must end in a scene or
// a module error, without reading or writing outside a buffer, and a scene or
// a refused text must leave no block behind.
//
// The tokenizer's parse errors (malformed numbers, a missing "{", an early end)
// stop a program through fatal_stop. Here a fatal handler jumps back to the
// fuzzer instead. Only the tokenizer and the parser's plain records lie between
// the setjmp and the handler, no destructors are skipped, but the scene built
// up to that point is not freed: that leak of an aborted run is accepted, and
// the parse runs with the leak checker paused so it is not reported. A normal
// return is checked for leaks with the allocator's block counter instead.
// The blocks of aborted runs add up over a long session; give such a run room
// with -rss_limit_mb.
//
// Object files are looked up below a folder that does not exist, so every
// FILE line fails to load cleanly (code 4) and no input reaches real files.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#define KSN_FUZZ_LSAN 1
#endif

#include "core/memory.h"
#include "scene/ksn_dump.h"
#include "scene/ksn_parse.h"

namespace {

std::jmp_buf fatal_return;

[[noreturn]] void jump_back(const char *) { std::longjmp(fatal_return, 1); }

void pause_leak_check(bool pause) {
#ifdef KSN_FUZZ_LSAN
    if (pause) {
        __lsan_disable();
    } else {
        __lsan_enable();
    }
#else
    (void)pause;
#endif
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The object loader and the dump print progress lines; keep them out of the log.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    fatal_set_handler(jump_back);
    memory_set_block_limit(64u << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    const int32_t blocks = memory_blocks();

    pause_leak_check(true);
    if (setjmp(fatal_return) != 0) {
        pause_leak_check(false);
        return 0;  // a parse error stopped the run
    }
    Scene *scene = ksn_parse_text(text.data(), "/nonexistent-kestrin-fuzz", nullptr);
    pause_leak_check(false);

    if (scene == nullptr) {
        (void)ksn_error_text();
    } else {
        ksn_dump(scene);
        for (Track *track : {scene->camera != nullptr ? scene->camera->track : nullptr,
                             scene->objects != nullptr ? scene->objects->track : nullptr}) {
            if (track == nullptr) continue;
            for (float t : {-1.0f, 0.0f, 0.5f, 3.0f, 1e9f}) track_evaluate(track, t);
        }
        scene_free_all(scene);
    }
    if (memory_blocks() != blocks) {
        std::fprintf(stderr, "leak: %d blocks before, %d after\n", blocks, memory_blocks());
        std::abort();
    }
    return 0;
}
