// Feeds arbitrary text to the LightWave scene reader: every input must end in
// a scene or an LWS error, without reading or writing outside a buffer, and a
// scene or a refused text must leave no block behind.
//
// Objects that an input names are mostly missing, which takes the reader's
// ordinary "Unable to open file" path. Malformed numbers, a missing
// AmbIntensity and an early end are refusals like any other, so the leak
// check sees every input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/memory.h"
#include "fuzz_support.h"
#include "fuzz_text.h"
#include "lws.h"
#include "lws_versioned.h"
#include "scene/ksn_write.h"

namespace {

std::FILE *sink = nullptr;

// The writer's key lines over whatever tracks the reader built.
void write_tracks(const Scene *scene) {
    for (const SceneItem *list : {scene->objects, scene->lights}) {
        for (const SceneItem *item = list; item != nullptr; item = item->next) {
            if (item->track != nullptr) ksn_write_anim(sink, item->track);
        }
    }
    if (scene->camera != nullptr && scene->camera->track != nullptr) ksn_write_anim(sink, scene->camera->track);
}

// One reading in one mode.
void read_scene(const char *text, int mode) {
    const int32_t blocks = memory_blocks();
    Scene *scene = lws_parse_text(text, mode);
    if (scene == nullptr) {
        (void)lws_error_text();
    } else {
        write_tracks(scene);
        scene_free_all(scene);
    }
    fuzz_check_blocks(blocks);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_text_reader_init();
    // Scenes of versions 2 to 5 sample their motions at every frame; a short
    // range keeps an input with a huge LastFrame quick in this unoptimised build.
    lws_set_frame_limit(600);
    sink = std::fopen("/dev/null", "w");
    if (sink == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<char> text = fuzz_text(data, size);
    // Both modes read every input: the lenient one goes on where the strict
    // one stops.
    read_scene(text.data(), LWS_STRICT);
    read_scene(text.data(), LWS_LENIENT);
    return 0;
}
