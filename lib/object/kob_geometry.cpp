// Geometry of a mesh: only orgvertex (and, for the normals, orgnormal) is
// touched. Every operation accepts any object the importers build, including
// one without vertex arrays.
#include "object/kob_geometry.h"

#include "core/memory.h"

namespace {

bool has_vertices(const KobObject *object) { return object->numvertex > 0 && object->orgvertex != nullptr; }

// Per-vertex accumulator of the face vectors around a vertex.
struct NormalSum {
    float x, y, z, count;
};

bool vertex_in_range(int32_t index, int32_t numvertex) { return index >= 0 && index < numvertex; }

}  // namespace

// Every surface, whatever its kind, adds its unnormalized face vector
// (P2 - P0) x (P1 - P0) to its three corners, so larger faces weigh more; a dot
// or a line uses vertex 0 for its unused corners and adds a zero vector. A
// surface naming a vertex outside the arrays is skipped. A vertex that no
// surface reaches, or whose face vectors cancel, gets the zero normal.
void kob_calc_normals(KobObject *object) {
    if (!has_vertices(object) || object->orgnormal == nullptr) return;
    const int32_t numvertex = object->numvertex;
    auto *sums = static_cast<NormalSum *>(memory_alloc_fatal(static_cast<std::size_t>(numvertex) * sizeof(NormalSum)));
    const Vec3 *p = object->orgvertex;
    const int32_t numsurface = object->surfaces != nullptr ? object->numsurface : 0;
    for (int32_t s = 0; s < numsurface; ++s) {
        const int32_t *corner = object->surfaces[s].vertex;
        if (!vertex_in_range(corner[0], numvertex) || !vertex_in_range(corner[1], numvertex) ||
            !vertex_in_range(corner[2], numvertex))
            continue;
        Vec3 e2 = p[corner[2]];
        Vec3 e1 = p[corner[1]];
        vec_sub(&p[corner[0]], &e2);
        vec_sub(&p[corner[0]], &e1);
        Vec3 n;
        vec_cross(&e2, &e1, &n);
        for (int k = 0; k < 3; ++k) {
            NormalSum &sum = sums[corner[k]];
            sum.x += n.x;
            sum.y += n.y;
            sum.z += n.z;
            sum.count += 1.0f;
        }
    }
    for (int32_t i = 0; i < numvertex; ++i) {
        const NormalSum &sum = sums[i];
        Vec3 &normal = object->orgnormal[i];
        if (sum.count > 0.0f) {
            normal = Vec3{sum.x / sum.count, sum.y / sum.count, sum.z / sum.count};
            vec_normalize(&normal);
        } else {
            normal = Vec3{0.0f, 0.0f, 0.0f};
        }
    }
    memory_free(sums);
}

void kob_center(KobObject *object) {
    if (!has_vertices(object)) return;
    Vec3 lo = object->orgvertex[0];
    Vec3 hi = lo;
    for (int32_t i = 0; i < object->numvertex; ++i) {
        const Vec3 &v = object->orgvertex[i];
        if (v.x > hi.x) hi.x = v.x;
        if (v.x < lo.x) lo.x = v.x;
        if (v.y > hi.y) hi.y = v.y;
        if (v.y < lo.y) lo.y = v.y;
        if (v.z > hi.z) hi.z = v.z;
        if (v.z < lo.z) lo.z = v.z;
    }
    const Vec3 centre{0.5f * (lo.x + hi.x), 0.5f * (lo.y + hi.y), 0.5f * (lo.z + hi.z)};
    for (int32_t i = 0; i < object->numvertex; ++i) vec_sub(&centre, &object->orgvertex[i]);
}

float kob_radius(const KobObject *object) {
    float radius = 0.0f;
    if (!has_vertices(object)) return radius;
    for (int32_t i = 0; i < object->numvertex; ++i) {
        const float length = vec_length(&object->orgvertex[i]);
        if (length > radius) radius = length;
    }
    return radius;
}

void kob_translate(KobObject *object, float dx, float dy, float dz) {
    if (!has_vertices(object)) return;
    for (int32_t i = 0; i < object->numvertex; ++i) vec_add_xyz(&object->orgvertex[i], dx, dy, dz);
}

void kob_scale(KobObject *object, float sx, float sy, float sz) {
    if (!has_vertices(object)) return;
    for (int32_t i = 0; i < object->numvertex; ++i) {
        Vec3 &v = object->orgvertex[i];
        v.x *= sx;
        v.y *= sy;
        v.z *= sz;
    }
}
