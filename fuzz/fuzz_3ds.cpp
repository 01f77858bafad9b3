// Feeds arbitrary bytes to the 3D Studio reader from memory: whatever the
// chunk lengths and counts say, the reader must stay inside the data, every
// mesh it returns must keep the object model's invariants, the writer must be
// able to print every track it built, and a read must give back every block.
//
// Seeds: tests/data/regress/3ds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/memory.h"
#include "fuzz_support.h"
#include "load3ds.h"
#include "object/kob_validate.h"
#include "scene/ksn_write.h"

namespace {

// Standard output goes to /dev/null (fuzz_start), so the tracks
// are written there.
void check_scene(const Scene *scene) {
    for (const SceneItem *item = scene->objects; item != nullptr; item = item->next) {
        const auto *mesh = static_cast<const KobObject *>(item->data);
        if (item->type != ITEM_KOB || mesh == nullptr || !kob_validate(mesh, nullptr)) std::abort();
        if (item->track != nullptr) ksn_write_anim(stdout, item->track);
    }
    if (scene->camera != nullptr && scene->camera->track != nullptr) ksn_write_anim(stdout, scene->camera->track);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return fuzz_start(true); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int32_t blocks = memory_blocks();
    MemStream *stream = fuzz_stream(data, size);
    if (stream == nullptr) return 0;
    Scene *scene = load3ds_read(stream);
    mstream_close(stream);
    if (scene == nullptr) {
        (void)load3ds_error_text();
    } else {
        check_scene(scene);
        scene_free_all(scene);
    }
    fuzz_check_blocks(blocks);
    return 0;
}
