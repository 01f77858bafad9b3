// A KSN scene, or one KOB mesh, as a glTF 2.0 document.
//
// Objects (KOB and null) become nodes with the scene's parents, lights nodes
// of their own with KHR_lights_punctual lights, the camera a node with a
// perspective camera. Every node's transform at a whole frame is the one the
// scene viewer draws: translate(0-2) . rotate(3-5) . scale(6-8) of its track,
// a scale of 0 counting as 1, and the camera's view as the viewer aims it.
// Translation and scale keep the track's own cubic spans (CUBICSPLINE keys at
// every key time inside the range and at its two ends, tangents from the
// spans' slopes); rotations, the engine's three angles interpolated one by
// one, are sampled at every whole frame as LINEAR quaternions. glTF time 0 is
// the range's first frame.
#pragma once

#include <cstdint>
#include <string>

#include "gltf_document.h"
#include "gltf_mesh.h"
#include "object/kob_object.h"
#include "scene/scene.h"

// The last frame a range may end on.
inline constexpr int64_t GLTF_MAX_FRAME = 1000000;

struct GltfExportOptions {
    int64_t first = 0, last = -1;  // whole frames; last < 0: from first to the last key time, rounded up
    double fps = 0;                // 0: the scene's own
    double scale = 1;              // glTF length = engine length / scale
};

struct GltfExportCounts {
    int32_t nodes = 0, lights = 0, cameras = 0, frames = 0, channels = 0;
    int64_t first = 0, last = 0;
    double fps = 0;
};

// The scene into `doc` (meshes through `meshes`, whose scale is set here).
// 0 with `error` set when a picture cannot be encoded.
[[nodiscard]] int gltf_export_scene(Scene *scene, const GltfExportOptions &options, GltfDocument &doc,
                                    GltfMeshContext &meshes, GltfExportCounts &counts, std::string &error);
// One mesh as the one node of a scene without animation.
[[nodiscard]] int gltf_export_mesh(const KobObject *mesh, const GltfExportOptions &options, GltfDocument &doc,
                                   GltfMeshContext &meshes, GltfExportCounts &counts, std::string &error);

// The yfov of the camera whose picture, 4:3, the viewer draws at 320 x 240
// with d = 400: tan(yfov / 2) = 120 / 400.
double gltf_camera_yfov();
