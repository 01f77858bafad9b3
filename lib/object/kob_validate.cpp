/*
 * Checks that a mesh's counts, arrays and indices agree. kob_validate looks at the lists first,
 * because the later loops read through them, and leaves through fail at the first fault.
 */
#include "object/kob_validate.h"

namespace {

int fail(KobFault *fault, int32_t kind, int32_t record, int32_t value, int32_t limit) {
    if (fault != nullptr) *fault = KobFault{kind, record, value, limit};
    return 0;
}

}  // namespace

int kob_material_valid(const KobMaterial &material, int32_t numtexture) {
    // Without either flag the texture field is not looked at, so any value in it passes.
    if (!(material.flags & (KOB_TEXTURE | KOB_ENVMAP))) return 1;
    return material.texture >= 0 && material.texture < numtexture ? 1 : 0;
}

int kob_validate(const KobObject *o, KobFault *fault) {
    // The order here gives the record number of an array fault: 0 materials, 1 textures, 2
    // surfaces, 3 vertices. Of the vertex arrays only orgvertex is checked.
    const struct {
        int32_t count;
        const void *array;
    } lists[] = {{o->nummaterial, o->materials},
                 {o->numtexture, o->textures},
                 {o->numsurface, o->surfaces},
                 {o->numvertex, o->orgvertex}};
    for (int32_t i = 0; i < 4; ++i)
        if (lists[i].count > 0 && lists[i].array == nullptr) return fail(fault, KOB_FAULT_ARRAY, i, lists[i].count, 0);
    for (int32_t i = 0; i < o->nummaterial; ++i) {
        const KobMaterial &m = o->materials[i];
        if (!kob_material_valid(m, o->numtexture)) return fail(fault, KOB_FAULT_TEXTURE, i, m.texture, o->numtexture);
    }
    for (int32_t i = 0; i < o->numsurface; ++i) {
        const KobSurface &s = o->surfaces[i];
        if (!kob_surface_material_valid(s, o->nummaterial))
            return fail(fault, KOB_FAULT_MATERIAL, i, s.material, o->nummaterial);
        // A line with vertices 0, 5, 9 in a mesh of 5 gives k = 1 and reports value 5, limit 5;
        // its unused third corner is ignored.
        const int k = kob_surface_bad_corner(s, o->numvertex);
        if (k >= 0) return fail(fault, KOB_FAULT_VERTEX, i, s.vertex[k], o->numvertex);
    }
    if (fault != nullptr) *fault = KobFault{};
    return 1;
}
