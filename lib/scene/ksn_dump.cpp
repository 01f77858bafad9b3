// A scene summary on standard output: the global values, every object with
// the header of its mesh, and every light. The camera is not printed.
#include "scene/ksn_dump.h"

#include <cstdio>

#include "object/kob_dump.h"
#include "scene/ksn_parse.h"

namespace {

constexpr const char *SEPARATOR = "\n----------------------------------------------\n";

// Numbers start at 0, while PARENT and TARGET in a KSN text count from 1, so the item shown as
// object 0 is the one PARENT 1 names.
void dump_objects(const SceneItem *item) {
    std::printf("Global object table found!\n");
    for (int n = 0; item != nullptr; item = item->next, ++n) {
        std::printf("Object: %i\n", n);
        if (item->type == ITEM_KOB) std::printf("    Type....: KOB\n");
        // The parser measures the radius once the object's block has been read, so SCALE and ORIGO
        // are already in it.
        std::printf("   Radius..: %6.3f\n", item->radius);
        // A KOB object given without a file has no mesh to summarise.
        if (item->type == ITEM_KOB && item->data != nullptr) {
            kob_dump(static_cast<const KobObject *>(item->data), 0, 0);
        }
    }
}

void dump_lights(const SceneItem *item) {
    std::printf("Global lighttable found!\n");
    for (int n = 0; item != nullptr; item = item->next, ++n) {
        std::printf("Light: %i\n", n);
        // The cast relies on the light list holding only items whose data is a SceneLight or null.
        const auto *light = static_cast<const SceneLight *>(item->data);
        if (light == nullptr) continue;
        // Only the spot flag is tested: a light with both kinds set shows as a spotlight, one with
        // neither as an omnilight.
        std::printf((light->flags & LIGHT_SPOT) ? "    Type....: Spotlight\n" : "    Type....: Omnilight\n");
        std::printf("    Color...: %i,%i,%i\n", light->colour[0], light->colour[1], light->colour[2]);
        // The parser stores the intensity times 63, so INTENSITY 0.5 in the text shows here as
        // 31.500.
        std::printf("    Intens..: %6.3f\n", light->intensity);
        std::printf("    Use dist: %s", (light->flags & LIGHT_FALLOFF) ? "yes\n" : "no\n");
        std::printf("    Exact...: %s", (light->flags & LIGHT_EXACT) ? "yes\n" : "no\n");
    }
}

}  // namespace

void ksn_dump(const Scene *scene) {
    std::printf("\n-\376- Dumping contents of KSN structure! -\376-\n");
    std::printf("Ambient.: %i,%i,%i\n", scene->ambient[0], scene->ambient[1], scene->ambient[2]);
    std::printf("Maxlight: %i,%i,%i\n", scene->maxlight[0], scene->maxlight[1], scene->maxlight[2]);
    std::printf("Zclip...: %f,%f\n", scene->znear, scene->zfar);
    std::printf("Fps.....: %f\n", scene->fps);
    // An empty list prints no heading, but its separator still follows.
    if (scene->objects != nullptr) dump_objects(scene->objects);
    std::printf("%s", SEPARATOR);
    if (scene->lights != nullptr) dump_lights(scene->lights);
    std::printf("%s", SEPARATOR);
}

// For code 4 the text comes from the object loader's own error state.
const char *ksn_error_text() { return module_error_text(ksn_errors); }
