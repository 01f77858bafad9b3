// Feeds arbitrary text to the KSN parser: every input must end in a scene or
// a module error, without reading or writing outside a buffer, and a scene or
// a refused text must leave no block behind.
//
// The tokenizer's parse errors (malformed numbers, a missing "{", an early end)
// jump back to the fuzzer (fuzz_support.h). Only the tokenizer and the parser's
// plain records lie between the setjmp and the handler, so no destructors are
// skipped.
//
// Object files are looked up below a folder that does not exist, so every
// FILE line fails to load cleanly (code 4) and no input reaches real files.
//
// Most inputs end in a parse error, whose blocks stay allocated unseen by the
// paused leak checker; a leak scan after each such run would make the fuzzer
// some twenty times slower.
// libFuzzer flags: -detect_leaks=0
#include <csetjmp>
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

    fuzz_pause_leak_check(true);
    if (setjmp(fuzz_fatal_return) != 0) {
        fuzz_pause_leak_check(false);
        return 0;  // a parse error stopped the run
    }
    Scene *scene = ksn_parse_text(text.data(), "/nonexistent-kestrin-fuzz", nullptr);
    fuzz_pause_leak_check(false);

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
