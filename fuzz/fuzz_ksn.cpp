// Feeds arbitrary text to the KSN parser: every input must end in a scene or
// a module error, without reading or writing outside a buffer, and a scene or
// a refused text must leave no block behind. Malformed numbers, a missing "{"
// and an early end are refusals like any other, so the leak check sees every
// input.
//
// Object files are looked up below a folder that does not exist, so every
// FILE line fails to load cleanly (code 4) and no input reaches real files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "fuzz_support.h"
#include "fuzz_text.h"
#include "scene/ksn_dump.h"
#include "scene/ksn_parse.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_text_reader_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<char> text = fuzz_text(data, size);
    const int32_t blocks = memory_blocks();
    Scene *scene = ksn_parse_text(text.data(), "/nonexistent-kestrin-fuzz", nullptr);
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
    fuzz_check_blocks(blocks);
    return 0;
}
