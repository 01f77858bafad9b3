// A glTF 2.0 scene (.gltf text or .glb binary) turned into the engine's scene,
// meshes and textures, all held in memory until the caller writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/kim.h"
#include "object/kob_object.h"
#include "scene/scene.h"

struct GltfOptions {
    int scene = -1;         // -1: the file's default scene, else scene 0
    int animation = 0;      // -1: none
    int camera = 0;         // the N-th camera node in the scene's depth-first order
    double fps = 30.0;
    double scale = 1.0;
    bool external_files = true;  // false: buffers and pictures only inside the file (data: URIs, .glb)
};

struct GltfCounts {
    int32_t meshes = 0, triangles = 0, materials = 0, textures = 0, nodes = 0, frames = 0, keys = 0;
};

// What a conversion made. Meshes and textures are named `<stem>_m<N>.kob` and
// `<stem>_t<N>.kim`; object_files holds, per object of the scene's list, the
// name of its mesh file (null for a null object).
struct GltfConversion {
    Scene *scene = nullptr;
    std::vector<KobObject *> meshes;
    std::vector<std::string> mesh_names;
    std::vector<KimImage *> textures;
    std::vector<std::string> texture_names;
    std::vector<const char *> object_files;
    GltfCounts counts;
    std::string skipped;                // what was not kept, comma-separated; empty when all was
    std::vector<std::string> warnings;  // "[&]" lines, without the bullet
};

// Frees everything the conversion holds and leaves it empty.
void gltf_conversion_free(GltfConversion &conversion);

// Converts the file's bytes; `folder` is where its external files lie (with a
// trailing '/', or empty). 1 on success; 0 with `error` holding the reason for
// the "glTF: reason" line, and nothing kept in `out`.
[[nodiscard]] int gltf_convert(const uint8_t *bytes, std::size_t size, const std::string &folder,
                               const std::string &stem, const GltfOptions &options, GltfConversion &out,
                               std::string &error);
