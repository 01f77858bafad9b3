// The invariants a mesh promises everyone who follows its indices: every
// surface names an existing material and, for each corner its kind uses, an
// existing vertex; every textured or environment-mapped material names an
// existing texture; every list with a positive count has its array. Readers
// check records as they build them, or a whole object after it is built.
#pragma once

#include <cstdint>

#include "object/kob_object.h"

// Vertex indices a surface of these flags uses: 1 for a dot, 2 for a line,
// 3 for a triangle, 0 for a surface of no known kind (kind bits tested in that order).
inline constexpr int kob_surface_corners(int32_t flags) {
    if (flags & KOB_DOT) return 1;
    if (flags & KOB_LINE) return 2;
    if (flags & KOB_TRIANGLE) return 3;
    return 0;
}

// 1 when a material's texture reference (if its flags use one) lies in 0 .. numtexture - 1.
int kob_material_valid(const KobMaterial &material, int32_t numtexture);
// 1 when a surface's material lies in 0 .. nummaterial - 1 (every surface has one, whatever its kind).
inline constexpr int kob_surface_material_valid(const KobSurface &surface, int32_t nummaterial) {
    return surface.material >= 0 && surface.material < nummaterial ? 1 : 0;
}
// The first corner whose vertex lies outside 0 .. numvertex - 1, or -1 when all
// are inside. Inline: readers ask it for every surface of a mesh.
inline constexpr int kob_surface_bad_corner(const KobSurface &surface, int32_t numvertex) {
    const int corners = kob_surface_corners(surface.flags);
    for (int k = 0; k < corners; ++k)
        if (surface.vertex[k] < 0 || surface.vertex[k] >= numvertex) return k;
    return -1;
}

inline constexpr int32_t KOB_FAULT_NONE = 0;
inline constexpr int32_t KOB_FAULT_ARRAY = 1;     // a positive count without its array (record: which list)
inline constexpr int32_t KOB_FAULT_TEXTURE = 2;   // material `record` names texture `value` of `limit`
inline constexpr int32_t KOB_FAULT_MATERIAL = 3;  // surface `record` names material `value` of `limit`
inline constexpr int32_t KOB_FAULT_VERTEX = 4;    // surface `record` names vertex `value` of `limit`

struct KobFault {
    int32_t kind;
    int32_t record;
    int32_t value;
    int32_t limit;
};

// 1 when the object keeps every invariant; otherwise 0, with the first fault
// found (arrays, then materials in order, then surfaces in order) in *fault
// when fault is not null.
int kob_validate(const KobObject *object, KobFault *fault);
