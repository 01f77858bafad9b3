// KOB meshes as glTF meshes, with their materials and textures.
//
// One primitive per material and kind of surface in use: triangles as
// TRIANGLES, lines as LINES, dots as POINTS. An engine point (x, y, z) is
// glTF's (x/S, -y/S, -z/S), a rotation, while glTF's front faces wind the
// other way round, so each triangle's corners are written in reverse order.
// A KOB vertex becomes as many glTF vertices as it has different normals and
// texture coordinates among the corners of one primitive.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gltf_document.h"
#include "object/kob_object.h"

struct GltfMeshCounts {
    int32_t meshes = 0, triangles = 0, lines = 0, dots = 0, materials = 0, textures = 0;
};

// What the meshes of one document share: the pictures made from the
// texture cache's images (-1 for one that cannot be read), the sampler, the
// warnings given.
struct GltfMeshContext {
    double scale = 1.0;
    std::map<const KimImage *, int> texture_of;
    int sampler = -1;
    std::set<std::string> unreadable;
    std::vector<std::string> warnings;  // "[&]" lines without the tag
    GltfMeshCounts counts;
};

// The mesh's glTF mesh, with its materials, in `doc`: its index, or -1 for a
// mesh without surfaces (a glTF mesh needs a primitive). -2 with `error` set
// when a picture cannot be encoded.
int gltf_add_mesh(GltfDocument &doc, GltfMeshContext &c, const KobObject *mesh, std::string &error);

// A colour byte of the sRGB curve as a linear value from 0 to 1.
double gltf_linear(uint8_t srgb);
