// Small glTF 2.0 files for the tests: one binary buffer that accessors and
// pictures are appended to, and the JSON arrays the test fills, written as a
// .gltf text (the buffer as a data: URI, or a .bin beside it) or as a .glb.
#pragma once

#include <string>
#include <vector>

#include "support/test_support.h"

struct GltfWriter {
    Bytes buffer;
    // JSON objects, each without the enclosing array.
    std::vector<std::string> views, accessors, meshes, materials, textures, images, nodes, scenes, cameras, lights,
        animations;
    std::string asset = R"({"version":"2.0"})";
    std::string top;  // further top-level members, each followed by ','

    // A float accessor of `type` ("SCALAR", "VEC2", "VEC3", "VEC4") over `values`; its index.
    int floats(const std::vector<float> &values, const std::string &type);
    // An unsigned-short index accessor; its index.
    int indices(const std::vector<uint16_t> &values);
    // A picture's bytes in a buffer view, as an image; its index.
    int picture(const Bytes &bytes, const std::string &mime = "image/png");

    // The glTF text with the buffer as a data: URI, or as `bin_name` beside it.
    std::string gltf(const std::string &bin_name = "") const;
    // The .glb file: header, JSON chunk and BIN chunk.
    Bytes glb() const;
};

// The four corners of a unit quad in the z = 0 plane facing +Z (counter-
// clockwise seen from +Z), texture coordinates with t running down.
GltfWriter gltf_quad(bool double_sided = false);
