// Builds LightWave object files (IFF FORM of type LWOB) for tests and
// benchmarks. All numbers are big-endian, as in the files a modeller writes.
//
//   LwobWriter w;
//   w.points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})
//    .surface_names({"Red", "Blue"})
//    .polygons({{{0, 1, 2}, 1}})
//    .surface(LwobSurface("Red").colr(255, 0, 0).flag(0x4));
//   write_file(path, w.bytes());
//
// Chunks are written in the order they are added. Names in SRFS, SURF and the
// string subchunks are NUL-terminated and padded with a zero byte to an even
// length, as LightWave writes them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

struct LwobPoint {
    float x, y, z;
};

// One polygon of a POLS chunk. A negative surface number announces detail
// polygons: the count of `details` and the details follow it in the file.
struct LwobPolygon {
    std::vector<uint16_t> points;
    int surface = 1;
    std::vector<LwobPolygon> details;

    LwobPolygon(std::vector<uint16_t> p, int s, std::vector<LwobPolygon> d = {})
        : points(std::move(p)), surface(s), details(std::move(d)) {}
};

// One SURF chunk: the surface name and its subchunks (4-letter id, 16-bit
// length, data).
class LwobSurface {
public:
    explicit LwobSurface(std::string name) : name_(std::move(name)) {}

    LwobSurface &colr(uint8_t r, uint8_t g, uint8_t b);
    LwobSurface &flag(uint16_t flags);
    LwobSurface &ctex(const std::string &projection);  // "Planar Image Map", ...
    LwobSurface &timg(const std::string &file);
    LwobSurface &tflg(uint16_t flags);                  // 1 X, 2 Y, 4 Z axis
    LwobSurface &tsiz(float x, float y, float z);
    LwobSurface &tctr(float x, float y, float z);
    LwobSurface &rimg(const std::string &file);
    // A subchunk of any id with raw data; `length` overrides the length field
    // (for damaged files), -1 writes the data's own length.
    LwobSurface &sub(const std::string &id, const Bytes &data, int length = -1);
    // The name field without its pad byte, e.g. to test the alignment warning.
    LwobSurface &unpadded_name() {
        pad_name_ = false;
        return *this;
    }

    Bytes chunk_data() const;

private:
    std::string name_;
    Bytes subchunks_;
    bool pad_name_ = true;
};

class LwobWriter {
public:
    LwobWriter &points(const std::vector<LwobPoint> &points);               // PNTS
    LwobWriter &surface_names(const std::vector<std::string> &names);       // SRFS
    LwobWriter &polygons(const std::vector<LwobPolygon> &polygons);         // POLS
    LwobWriter &surface(const LwobSurface &surface);                        // SURF
    // Any chunk with raw data; `size` overrides the size field (-1: the data's size).
    LwobWriter &chunk(const std::string &id, const Bytes &data, int64_t size = -1);

    // The whole file: "FORM", the form size, "LWOB", then the chunks.
    Bytes bytes() const;
    void save(const std::string &path) const;

    // Encoders for the chunks' data, for tests that build chunks by hand.
    static Bytes points_data(const std::vector<LwobPoint> &points);
    static Bytes names_data(const std::vector<std::string> &names);
    static Bytes polygons_data(const std::vector<LwobPolygon> &polygons);

private:
    Bytes chunks_;
};

// A NUL-terminated string padded to an even length.
Bytes lwob_string(const std::string &s);
