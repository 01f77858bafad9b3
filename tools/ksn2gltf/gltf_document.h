// A glTF 2.0 document being made: its JSON and the one binary buffer that
// every accessor and embedded picture lies in, and the two ways it is
// written: a .glb (12-byte header, a JSON chunk padded with spaces, a BIN
// chunk padded with zeros, every length a multiple of 4) or a .gltf text
// whose buffer and pictures are files beside it.
//
// The buffer is held as the views' own arrays, each starting on a 4-byte
// boundary, and only written out one after another: a mesh of a million
// triangles is never copied into one block first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

inline constexpr int GLTF_FLOAT = 5126;
inline constexpr int GLTF_UNSIGNED_SHORT = 5123;
inline constexpr int GLTF_UNSIGNED_INT = 5125;
inline constexpr int GLTF_ARRAY_BUFFER = 34962;
inline constexpr int GLTF_ELEMENT_ARRAY_BUFFER = 34963;

// The allocator of the buffer's arrays: the counted allocator, whose large
// blocks are huge pages where the system gives them, which spares one page
// fault for every 4 KiB first written: on a mesh of a million triangles those
// faults were most of the export's own time.
void *gltf_bulk_allocate(std::size_t bytes);
void gltf_bulk_free(void *block);

template <class T>
struct GltfBulkAllocator {
    using value_type = T;
    GltfBulkAllocator() = default;
    template <class U>
    GltfBulkAllocator(const GltfBulkAllocator<U> &) {}
    T *allocate(std::size_t n) { return static_cast<T *>(gltf_bulk_allocate(n * sizeof(T))); }
    void deallocate(T *block, std::size_t) { gltf_bulk_free(block); }
    template <class U>
    bool operator==(const GltfBulkAllocator<U> &) const {
        return true;
    }
};

template <class T>
using GltfArray = std::vector<T, GltfBulkAllocator<T>>;
using GltfFloats = GltfArray<float>;

// One buffer view's bytes, in whichever array made them.
struct GltfChunk {
    GltfFloats floats;
    GltfArray<uint32_t> words;
    GltfArray<uint16_t> shorts;
    std::vector<uint8_t> bytes;
    const void *data() const;
    std::size_t size() const;  // in bytes
};

struct GltfDocument {
    nlohmann::json root = nlohmann::json::object();
    std::vector<GltfChunk> chunks;                 // the buffer: each view's bytes, padded to 4
    uint64_t bin_size = 0;                         // the buffer's length with that padding
    bool binary = true;                            // .glb: pictures go into the buffer; .gltf: files beside it
    std::string stem;                              // .gltf: the buffer is <stem>.bin, picture N <stem>_t<N>.png
    std::vector<std::string> file_names;           // .gltf: the pictures beside it, then the buffer
    std::vector<std::vector<uint8_t>> file_bytes;  // the pictures' bytes
};

// Appends the chunk to the buffer as a buffer view (target 0: none); returns
// the view's index.
int gltf_add_view(GltfDocument &doc, GltfChunk chunk, int target);
// An accessor over a whole view: `count` elements of `type` ("SCALAR",
// "VEC2", ...) of `component`; min and max are given for a float view when
// `bounds` is set. Returns its index.
int gltf_add_accessor(GltfDocument &doc, int view, int component, int64_t count, const char *type, bool bounds);
// Float data as a view and an accessor of `type` with `width` floats an
// element; the accessor's index.
int gltf_add_floats(GltfDocument &doc, GltfFloats values, int width, const char *type, bool bounds, int target = 0);
// Appends `item` to the top-level array `name`; returns its index there.
int gltf_push(GltfDocument &doc, const char *name, nlohmann::json item);
// A PNG picture as an image: in the buffer of a .glb, or a file beside a
// .gltf. Returns the image's index.
int gltf_add_png(GltfDocument &doc, std::vector<uint8_t> png);
// True when every float of the buffer and every number of the JSON is
// finite: glTF has no place for the others (JSON writes them as null).
bool gltf_all_finite(const GltfDocument &doc);
// Closes the document: the buffer record and the asset. The JSON text.
std::string gltf_finish(GltfDocument &doc);
// Writes the buffer's chunks with their padding to `file`; false when a
// write failed.
bool gltf_write_bin(std::FILE *file, const GltfDocument &doc);
// Writes the .glb container of the JSON and the buffer to `file`; false when a
// write failed (errno, or the stream's error, says why).
bool gltf_write_glb(std::FILE *file, const std::string &json, const GltfDocument &doc);
