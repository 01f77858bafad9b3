/*
 * Creates, sizes and frees a mesh object and keeps the module's error state. An object starts in
 * kob_new with null arrays; its counts are filled in, kob_alloc_arrays makes the arrays from them,
 * and kob_free ends its life. The vertex arrays are made in kob_set_vertex_count alone, so that
 * all five share the length numvertex.
 */
#include "object/kob_object.h"

#include "core/memory.h"

int32_t kob_error = 0;

namespace {
constexpr const char *kob_own_texts[] = {"[KOB] Not a KOB files", "[KOB] Wrong file version"};
}

ModuleError kob_errors = {.tag = "[KOB]", .code = &kob_error, .text_code = KOB_ERR_TEXT, .own_texts = kob_own_texts};

KobObject *kob_new() {
    KobObject *object = memory_new<KobObject>();
    if (object == nullptr) {
        module_fail(kob_errors, KOB_ERR_MEMORY);
        return nullptr;
    }
    object->name[0] = ' ';
    return object;
}

namespace {

// Allocates `count` zero-filled records when count > 0; leaves the pointer
// null otherwise. 0 when the allocation failed.
template <class T>
int alloc_array(T *&array, int32_t count) {
    if (count <= 0) return 1;
    array = memory_new_array<T>(count);
    return array != nullptr;
}

}  // namespace

int kob_alloc_arrays(KobObject *object) {
    // Expects these three pointers to be null still, because alloc_array overwrites them without
    // freeing. The chain stops at the first failure, so the later pointers stay null.
    const bool ok = alloc_array(object->materials, object->nummaterial) &&
                    alloc_array(object->textures, object->numtexture) &&
                    alloc_array(object->surfaces, object->numsurface);
    if (!ok) return module_fail(kob_errors, KOB_ERR_MEMORY);
    // A count of 0 or less stays as the file gave it, with no vertex arrays.
    return object->numvertex <= 0 || kob_set_vertex_count(object, object->numvertex);
}

int kob_set_vertex_count(KobObject *object, int32_t count) {
    Vec3 **arrays[] = {&object->orgvertex, &object->rotvertex, &object->projvertex, &object->orgnormal,
                       &object->rotnormal};
    for (Vec3 **array : arrays) {
        memory_free(*array);
        *array = nullptr;
    }
    // Zeroed before the allocations so that a failure leaves a count that matches the null
    // pointers. The parameter is a copy, so kob_alloc_arrays can pass numvertex itself.
    object->numvertex = 0;
    if (count <= 0) return 1;
    for (Vec3 **array : arrays) {
        if (!alloc_array(*array, count)) {
            // Covers all five: the ones not reached yet are null from the loop above.
            for (Vec3 **made : arrays) {
                memory_free(*made);
                *made = nullptr;
            }
            return module_fail(kob_errors, KOB_ERR_MEMORY);
        }
    }
    object->numvertex = count;
    return 1;
}

void kob_free(KobObject *object) {
    if (object == nullptr) return;
    memory_free(object->textures);
    memory_free(object->materials);
    memory_free(object->surfaces);
    memory_free(object->orgvertex);
    memory_free(object->rotvertex);
    memory_free(object->projvertex);
    memory_free(object->orgnormal);
    memory_free(object->rotnormal);
    memory_free(object);
}
