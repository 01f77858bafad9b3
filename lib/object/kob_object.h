// The engine's mesh: a named set of vertices, surfaces (dots, lines,
// triangles), materials and textures. Records are plain and zero-filled by the
// counted allocator.
#pragma once

#include <cstdint>

#include "core/module_error.h"
#include "object/vec3.h"

struct KimImage;

inline constexpr int32_t KOB_FLAT = 0x02;
inline constexpr int32_t KOB_GOURAUD = 0x04;
inline constexpr int32_t KOB_TEXTURE = 0x10;
inline constexpr int32_t KOB_DOUBLESIDED = 0x20;
inline constexpr int32_t KOB_ENVMAP = 0x80;

inline constexpr int32_t KOB_DOT = 1;
inline constexpr int32_t KOB_LINE = 2;
inline constexpr int32_t KOB_TRIANGLE = 4;

struct KobMaterial {
    char name[64];
    int32_t flags;
    uint8_t color[3];
    uint32_t palette_index;  // low byte: entry in the scene palette; never stored in a file
    int32_t texture;
    uint32_t renderer;       // the renderer's own word; never stored
};

struct KobTexture {
    char name[64];
    int32_t flags;
    KimImage *image;  // belongs to the texture cache
};

struct KobSurface {
    int32_t flags;
    int32_t material;
    int32_t vertex[3];
    float u[3];
    float v[3];
};

struct KobObject {
    char name[32];
    int32_t reserved;
    int32_t nummaterial;
    int32_t numtexture;
    int32_t numsurface;
    int32_t numvertex;
    KobMaterial *materials;
    KobTexture *textures;
    KobSurface *surfaces;
    Vec3 *orgvertex;
    Vec3 *orgnormal;
    Vec3 *rotvertex;
    Vec3 *rotnormal;
    Vec3 *projvertex;
};

// The KOB module's error code: 0 none, 1 cannot open, 2 allocation,
// 3 not a KOB file, 4 wrong version, 5 text in the KOB error buffer.
extern int32_t kob_error;
extern ModuleError kob_errors;
inline constexpr int32_t KOB_ERR_OPEN = 1;
inline constexpr int32_t KOB_ERR_MEMORY = 2;
inline constexpr int32_t KOB_ERR_MAGIC = 3;
inline constexpr int32_t KOB_ERR_VERSION = 4;
inline constexpr int32_t KOB_ERR_TEXT = 5;

// A new zero-filled object whose name starts with a blank; null with
// KOB_ERR_MEMORY when it cannot be allocated. The caller frees it with kob_free.
[[nodiscard]] KobObject *kob_new();
// Allocates zero-filled arrays for the counts the object holds (materials,
// textures, the five vertex arrays, surfaces); a count of 0 or less leaves its
// pointer null. 1, or 0 with KOB_ERR_MEMORY when an allocation failed; what was
// allocated stays with the object, for kob_free.
[[nodiscard]] int kob_alloc_arrays(KobObject *object);
// The one home of a mesh's five vertex arrays (orgvertex, rotvertex,
// projvertex, orgnormal, rotnormal): frees them and, for a count above 0, makes
// them anew, zero-filled, with numvertex = count (0 for a count of 0 or less).
// 1, or 0 with KOB_ERR_MEMORY when an allocation failed; then the object has no
// vertices and all five pointers are null.
[[nodiscard]] int kob_set_vertex_count(KobObject *object, int32_t count);
// Frees the object and every array it holds; null is accepted. Texture images
// belong to the texture cache and are not freed.
void kob_free(KobObject *object);
