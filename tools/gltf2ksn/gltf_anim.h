// glTF node transforms and animations as KSN tracks.
#pragma once
#include <tiny_gltf.h>

#include <string>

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
//
// counts->frames is the number of whole frames sampled, ceil(last time * fps)
// + 1, over all channels of the chosen animation (0 without one); a model
// without animations is converted with static transforms whatever
// options.animation says.
[[nodiscard]] Track *gltf_node_track(const tinygltf::Model &model, int node, const GltfAnimOptions &options,
                                     GltfAnimCounts *counts, bool *sheared, std::string *error);

// The KSN track of glTF node `node`'s WORLD transform: its parents' local
// transforms composed onto its own (at every whole frame when the chosen
// animation moves the node or an ancestor, else at rest), in the engine's
// axes and fitted as gltf_node_track fits a local one. For items that hang
// from no parent in the KSN (the camera, lights). `back` (engine units)
// moves the place that far along the node's own +Z, against where its -Z
// looks. A world transform with shear (a turned child under an unevenly
// scaled parent) is kept as its nearest TRS and sets *sheared.
[[nodiscard]] Track *gltf_node_world_track(const tinygltf::Model &model, int node, const GltfAnimOptions &options,
                                           GltfAnimCounts *counts, bool *sheared, std::string *error,
                                           double back = 0.0);

// The engine's three angles (16384 units a turn, as angle_rotation_matrix
// takes them) of the rotation matrix `m` (row-major, column vectors, in the
// engine's axes), choosing among the triples that give `m` the one nearest
// `previous` (each angle free to turn by whole turns).
void gltf_rotation_angles(const double (&m)[3][3], const double (&previous)[3], double (&angles)[3]);
