// Feeds arbitrary text to the LightWave scene reader: every input must end in
// a scene or an LWS error, without reading or writing outside a buffer, and a
// scene or a refused text must leave no block behind.
//
// The reader loads its scene from a path, so each input is written to a
// scratch file first. Objects that an input names are mostly missing, which
// takes the reader's ordinary "Unable to open file" path.
//
// The tokenizer's parse errors (malformed numbers, a missing AmbIntensity, an
// early end) jump back to the fuzzer (fuzz_support.h); most inputs end so, so
// run with -detect_leaks=0.
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/memory.h"
#include "fuzz_support.h"
#include "lws.h"
#include "scene/ksn_write.h"

namespace {

std::string scratch_path;
std::FILE *sink = nullptr;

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
    fatal_set_handler(fuzz_jump_back);
    memory_set_block_limit(64u << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!write_scratch(data, size)) std::abort();
    const int32_t blocks = memory_blocks();

    fuzz_pause_leak_check(true);
    if (setjmp(fuzz_fatal_return) != 0) {
        fuzz_pause_leak_check(false);
        return 0;  // a parse error stopped the run
    }
    Scene *scene = lws_load(scratch_path.c_str());
    fuzz_pause_leak_check(false);

    if (scene == nullptr) {
        (void)lws_error_text();
    } else {
        write_tracks(scene);
        scene_free_all(scene);
    }
    fuzz_check_blocks(blocks);
    return 0;
}
