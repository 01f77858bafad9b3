// Builds LightWave objects of the form LWO2 for tests and benchmarks:
//
//   Lwo2Writer w;
//   w.tags({"Red"}).layer(0).points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})
//    .polygons({{0, 1, 2}}).ptag({{0, 0}})
//    .surface(Lwo2Surface("Red").colr(1, 0, 0));
//
// Chunks are written in the order they are added, padded to even length;
// strings are NUL-terminated and padded to even length; indices are written
// as variable-length indices (4 bytes from 0xFF00 on).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/lwob_writer.h"
#include "support/test_support.h"

// One image block on the colour channel (BLOK with an IMAP header).
struct Lwo2Block {
    uint16_t projection = 0;  // 0 planar, 1 cylindrical, 2 spherical, 3 cubic, 4 front, 5 UV
    uint16_t axis = 1;
    LwobPoint centre{0, 0, 0};
    LwobPoint size{1, 1, 1};
    uint32_t image = 1;       // clip index
    std::string uv_map;       // VMAP name for the UV projection
    std::string channel = "COLR";
    bool enabled = true;
    Bytes data() const;
};

class Lwo2Surface {
public:
    explicit Lwo2Surface(std::string name) : name_(std::move(name)) {}
    Lwo2Surface &colr(float r, float g, float b);
    Lwo2Surface &side(uint16_t sides);
    Lwo2Surface &sman(float angle);
    Lwo2Surface &block(const Lwo2Block &block);
    Lwo2Surface &rimg(uint32_t clip);
    // Any sub-chunk with raw data; `length` overrides the length field.
    Lwo2Surface &sub(const std::string &id, const Bytes &data, int length = -1);
    Bytes chunk_data() const;

private:
    std::string name_;
    Bytes subs_;
};

struct Lwo2Uv {
    uint32_t point;
    uint32_t polygon;  // used by VMAD only
    float u, v;
};

class Lwo2Writer {
public:
    Lwo2Writer &layer(uint16_t number);
    Lwo2Writer &points(const std::vector<LwobPoint> &points);
    Lwo2Writer &tags(const std::vector<std::string> &names);
    Lwo2Writer &polygons(const std::vector<std::vector<uint32_t>> &polygons, const std::string &type = "FACE");
    // PTAG SURF: (polygon, tag) pairs.
    Lwo2Writer &ptag(const std::vector<std::pair<uint32_t, uint16_t>> &tags);
    Lwo2Writer &vmap_uv(const std::string &name, const std::vector<Lwo2Uv> &entries);
    Lwo2Writer &vmad_uv(const std::string &name, const std::vector<Lwo2Uv> &entries);
    Lwo2Writer &clip(uint32_t index, const std::string &file);
    Lwo2Writer &surface(const Lwo2Surface &surface);
    // Any chunk; `size` overrides the size field (-1: the data's size).
    Lwo2Writer &chunk(const std::string &id, const Bytes &data, int64_t size = -1);
    Bytes bytes() const;

    static Bytes vx(uint32_t index);

private:
    Bytes chunks_;
};
