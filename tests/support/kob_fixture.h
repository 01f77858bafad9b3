// Small KOB objects and files for tests: a sample mesh with every surface
// kind, builders for the file's records, and an owning pointer.
#pragma once

#include <memory>
#include <string>

#include "core/memory.h"
#include "object/kob_object.h"
#include "support/test_support.h"

using KobPtr = Owned<KobObject, kob_free>;

// An object with the given counts and zero-filled arrays.
KobPtr kob_make(int32_t nummaterial, int32_t numtexture, int32_t numsurface, int32_t numvertex);

// Four vertices, two materials (0 flat and textured with texture 0, 1 Gouraud),
// one texture "wood.kim" with flags 1, and six surfaces: a textured triangle,
// a triangle of the untextured material, a dot, a line, a flags-0 and a
// flags-8 surface.
KobPtr kob_sample();

// Records of the file, little-endian except the header's magic and version.
void kob_write_header(ByteWriter &w, const std::string &name, int32_t nummaterial, int32_t numtexture,
                      int32_t numsurface, int32_t numvertex, int32_t reserved = 0);
void kob_write_texture(ByteWriter &w, const std::string &name, int32_t flags);
void kob_write_material(ByteWriter &w, const std::string &name, int32_t flags, uint8_t r, uint8_t g, uint8_t b,
                        int32_t texture);
void kob_write_vertex(ByteWriter &w, float x, float y, float z);
