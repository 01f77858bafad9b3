// Node tracks from the nodes' rest transforms: translation and scale in the
// engine's axes, the angles left at 0. The animated form replaces this file.
#include "gltf_anim.h"

#include <cmath>

Track *gltf_node_track(const tinygltf::Model &model, int node, const GltfAnimOptions &options,
                       GltfAnimCounts *counts, bool *sheared, std::string *error) {
    const tinygltf::Node &n = model.nodes[static_cast<std::size_t>(node)];
    double t[3] = {0, 0, 0}, s[3] = {1, 1, 1};
    if (n.matrix.size() == 16) {
        const std::vector<double> &m = n.matrix;  // column-major
        for (int c = 0; c < 3; ++c) {
            t[c] = m[static_cast<std::size_t>(12 + c)];
            s[c] = std::sqrt(m[static_cast<std::size_t>(4 * c)] * m[static_cast<std::size_t>(4 * c)] +
                             m[static_cast<std::size_t>(4 * c + 1)] * m[static_cast<std::size_t>(4 * c + 1)] +
                             m[static_cast<std::size_t>(4 * c + 2)] * m[static_cast<std::size_t>(4 * c + 2)]);
        }
    } else {
        if (n.translation.size() == 3)
            for (int c = 0; c < 3; ++c) t[c] = n.translation[static_cast<std::size_t>(c)];
        if (n.scale.size() == 3)
            for (int c = 0; c < 3; ++c) s[c] = n.scale[static_cast<std::size_t>(c)];
    }
    if (sheared != nullptr) *sheared = false;
    Track *track = track_create(9);
    TrackKey *key = track != nullptr ? track_key_at(track, 0.0f) : nullptr;
    if (key == nullptr) {
        track_free(track);
        if (error != nullptr) *error = "out of memory";
        return nullptr;
    }
    key->values[0] = static_cast<float>(options.scale * t[0]);
    key->values[1] = static_cast<float>(-options.scale * t[1]);
    key->values[2] = static_cast<float>(-options.scale * t[2]);
    for (int c = 0; c < 3; ++c) key->values[6 + c] = static_cast<float>(s[c]);
    if (counts != nullptr) ++counts->keys;
    return track;
}
