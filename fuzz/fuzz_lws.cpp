// Feeds arbitrary text to the LightWave scene reader: every input must end in
// a scene or an LWS error, without reading or writing outside a buffer, and a
// scene or a refused text must leave no block behind.
//
// The reader loads its scene from a path, so each input is written to a
// scratch file first. Objects that an input names are mostly missing, which
// takes the reader's ordinary "Unable to open file" path.
//
// The tokenizer's parse errors (malformed numbers, a missing AmbIntensity, an
// early end) stop a program through fatal_stop. Here a fatal handler jumps back
// to the fuzzer instead. That skips the reader's guards, so the text, the
// tokenizer and the scene built up to that point stay allocated: that leak of
// an aborted run is accepted, and the read runs with the leak checker paused
// so it is not reported. A normal return is checked with the allocator's block
// counter instead. Since most inputs end in a parse error, run with
// -detect_leaks=0: otherwise libFuzzer follows every such run with a full leak
// scan, which makes fuzzing many times slower and finds nothing the block
// counter does not.
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#if __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#define LWS_FUZZ_LSAN 1
#endif

#include "core/memory.h"
#include "lws.h"
#include "scene/ksn_write.h"

namespace {

std::jmp_buf fatal_return;
std::string scratch_path;
std::FILE *sink = nullptr;

[[noreturn]] void jump_back(const char *) { std::longjmp(fatal_return, 1); }

void pause_leak_check(bool pause) {
#ifdef LWS_FUZZ_LSAN
    if (pause) {
        __lsan_disable();
    } else {
        __lsan_enable();
    }
#else
    (void)pause;
#endif
}

bool write_scratch(const uint8_t *data, size_t size) {
    std::FILE *f = std::fopen(scratch_path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// The writer's key lines over whatever tracks the reader built.
void write_tracks(const Scene *scene) {
    for (const SceneItem *list : {scene->objects, scene->lights}) {
        for (const SceneItem *item = list; item != nullptr; item = item->next) {
            if (item->track != nullptr) ksn_write_anim(sink, item->track);
        }
    }
    if (scene->camera != nullptr && scene->camera->track != nullptr) ksn_write_anim(sink, scene->camera->track);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The readers print progress lines; keep them out of the log.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    sink = std::fopen("/dev/null", "w");
    if (sink == nullptr) std::abort();
    scratch_path = "/tmp/kestrin-fuzz-lws-" + std::to_string(getpid()) + ".lws";
    fatal_set_handler(jump_back);
    memory_set_block_limit(64u << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!write_scratch(data, size)) std::abort();
    const int32_t blocks = memory_blocks();

    pause_leak_check(true);
    if (setjmp(fatal_return) != 0) {
        pause_leak_check(false);
        return 0;  // a parse error stopped the run
    }
    Scene *scene = lws_load(scratch_path.c_str());
    pause_leak_check(false);

    if (scene == nullptr) {
        (void)lws_error_text();
    } else {
        write_tracks(scene);
        scene_free_all(scene);
    }
    if (memory_blocks() != blocks) {
        std::fprintf(stderr, "leak: %d blocks before, %d after\n", blocks, memory_blocks());
        std::abort();
    }
    return 0;
}
