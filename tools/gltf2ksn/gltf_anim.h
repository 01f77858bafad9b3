// The KSN tracks of glTF nodes: their transforms, and the chosen animation's
// channels sampled and fitted, in the engine's axes.
#pragma once

#include <string>

#include <tiny_gltf.h>

#include "scene/scene.h"

struct GltfAnimOptions {
    int animation = 0;     // index into model.animations; -1: none (static transforms only)
    double fps = 30.0;     // frames per second of the KSN
    double scale = 1.0;    // S: a glTF length x is the engine's S*x
};

struct GltfAnimCounts {
    int32_t frames = 0;    // whole frames sampled: 0 .. ceil(last time * fps)
    int32_t keys = 0;      // keys written over all tracks (added to by each call)
    int32_t skipped = 0;   // channels not kept (weights, or targets of unknown paths), counted once per channel
};

// The KSN track of glTF node `node`: 9 channels (position x, y, z; the
// engine's three angles in 16384 units a turn; scale x, y, z) holding the
// node's LOCAL transform (relative to its parent, as KSN PARENT composes it)
// in the engine's axes: a glTF point (x, y, z) is the engine's (S*x, -S*y, -S*z);
// so a translation t becomes (S*tx, -S*ty, -S*tz), a rotation R becomes
// F*R*F with F = diag(1, -1, -1), a scale stays. A matrix node is decomposed
// into TRS (shear: nearest TRS, and *sheared is set true). With an animation
// that moves the node: sampled at every whole frame and fitted, as lws2ksn
// fits envelopes (the track as the KSN parser reads it back, key at 0 included).
// Otherwise a track of the static transform. Null when memory runs out or the
// animation's data is bad (then `error` holds a reason for the "glTF: reason" line).
[[nodiscard]] Track *gltf_node_track(const tinygltf::Model &model, int node, const GltfAnimOptions &options,
                                     GltfAnimCounts *counts, bool *sheared, std::string *error);
