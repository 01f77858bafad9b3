// Feeds arbitrary KSN text through ksnview's whole path: the parser with the
// options that keep missing objects as null objects, the scene palette, and frames drawn
// at both depths at times before, between and far past the keys. The text can
// name the small objects generated into a folder at start: box.kob (flat),
// small.kob (Gouraud), quad.kob, tquad.kob (textured with tex.kim) and odd.kob
// (corners infinite, not a number or far off, degenerate triangles). No frame
// may write outside its buffers, and a scene or a refused text must leave no
// block behind.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/memory.h"
#include "fuzz_support.h"
#include "fuzz_text.h"
#include "image/texture_cache.h"
#include "render/angle.h"
#include "render/display_driver.h"
#include "render/display_headless.h"
#include "scene/ksn_parse.h"
#include "scene_load.h"
#include "support/scene_fixture.h"
#include "view/scene_view.h"

namespace {

std::string folder;

void remove_folder() {
    for (const char *name : {"box.kob", "small.kob", "quad.kob", "tquad.kob", "odd.kob", "tex.kim"})
        unlink((folder + "/" + name).c_str());
    rmdir(folder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_text_reader_init();
    char name[] = "/tmp/kestrin-fuzz-ksnview-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    folder = name;
    std::atexit(remove_folder);
    const bool written = fixture_save_kob(folder + "/box.kob", fixture_box(1.0f, 0x3050D0, KOB_FLAT)) &&
                         fixture_save_kob(folder + "/small.kob", fixture_box(0.25f, 0x30C0C0, KOB_GOURAUD)) &&
                         fixture_save_kob(folder + "/quad.kob", fixture_quad(1.0f, 0x20A0F0, nullptr)) &&
                         fixture_save_kob(folder + "/tquad.kob", fixture_quad(1.0f, 0, "tex.kim")) &&
                         fixture_save_kob(folder + "/odd.kob", fixture_odd()) &&
                         fixture_save_texture(folder + "/tex.kim");
    if (!written) std::abort();
    // What lives for the process is made before the first input counts blocks.
    (void)texture_get((folder + "/tex.kim").c_str());
    (void)angle_sine_table();
    headless_reset();
    screen_use_layer(&display_headless);
    if (!display_driver->probe() || !display_driver->open(48, 36, OPEN_DEPTH)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<char> text = fuzz_text(data, size);
    const int32_t blocks = memory_blocks();

    KsnParseOptions options = scene_view_options(folder);
    options.on_missing = nullptr;  // most inputs name missing files: no line for each
    Scene *scene = ksn_parse_text(text.data(), options);
    if (scene == nullptr) {
        fuzz_check_blocks(blocks);
        return 0;
    }
    for (int32_t depth : {8, 16}) {
        SceneView view{};
        if (!view_open(view, scene, 48, 36, depth)) continue;  // out of the fuzzing block limit
        for (float frame : {-1.0f, 0.0f, 0.5f, 7.0f, 1e9f}) view_render(view, frame);
        std::vector<uint8_t> indices;
        view_indices(view, indices);
        view_close(view);
    }
    scene_free_all(scene);
    fuzz_check_blocks(blocks);
    return 0;
}
