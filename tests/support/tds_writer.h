// Builds 3D Studio files (chunk trees; every number little-endian) for tests
// and benchmarks.
//
//   Bytes file = TdsChunk(TDS_MAIN)
//       .add(TdsChunk(TDS_MESHDATA).add(tds_object("Box").add(tds_mesh(points, faces))))
//       .add(TdsChunk(TDS_KEYFRAMER).add(tds_node(TDS_NODE_OBJECT, "Box").add(tds_track(TDS_POSITION, keys))))
//       .bytes();
//
// A chunk's data and its sub-chunks are written in the order they are added.
// Names are NUL-terminated texts. A node header is the name, a first flag word
// (written 0), the flag word the reader reports, and the parent number.
//
// Only the standard library is used, so benchmarks can build the helper too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline constexpr uint16_t TDS_MAIN = 0x4D4D;
inline constexpr uint16_t TDS_MESHDATA = 0x3D3D;
inline constexpr uint16_t TDS_KEYFRAMER = 0xB000;
inline constexpr uint16_t TDS_NAMED_OBJECT = 0x4000;
inline constexpr uint16_t TDS_TRIMESH = 0x4100;
inline constexpr uint16_t TDS_POINTS = 0x4110;
inline constexpr uint16_t TDS_FACES = 0x4120;
inline constexpr uint16_t TDS_LIGHT = 0x4600;
inline constexpr uint16_t TDS_CAMERA = 0x4700;
inline constexpr uint16_t TDS_NODE_OBJECT = 0xB002;
inline constexpr uint16_t TDS_NODE_CAMERA = 0xB003;
inline constexpr uint16_t TDS_NODE_TARGET = 0xB004;
inline constexpr uint16_t TDS_NODE_LIGHT = 0xB005;
inline constexpr uint16_t TDS_NODE_HEADER = 0xB010;
inline constexpr uint16_t TDS_POSITION = 0xB020;
inline constexpr uint16_t TDS_ROTATION = 0xB021;
inline constexpr uint16_t TDS_SCALE = 0xB022;
inline constexpr uint16_t TDS_FOV = 0xB023;
inline constexpr uint16_t TDS_ROLL = 0xB024;

struct TdsPoint {
    float x, y, z;
};

struct TdsFace {
    uint16_t i, j, k;
    uint16_t flags = 0;
};

// One key of a track: the frame, the flag word, then `values` as they follow
// the flag word (for flag bits 0 to 4, the spline floats come first).
struct TdsKey {
    uint32_t frame;
    std::vector<float> values;
    uint16_t flags = 0;
};

class TdsChunk {
public:
    explicit TdsChunk(uint16_t id) : id_(id) {}

    TdsChunk &u16(uint32_t v);
    TdsChunk &u32(uint32_t v);
    TdsChunk &f32(float v);
    TdsChunk &text(const std::string &s);  // with its NUL
    TdsChunk &raw(const Bytes &b);
    TdsChunk &add(const TdsChunk &child);
    // Writes `declared` as the length field instead of the chunk's own length.
    TdsChunk &length(uint32_t declared);

    Bytes bytes() const;
    void save(const std::string &path) const;

private:
    uint16_t id_;
    Bytes body_;
    bool lie_ = false;
    uint32_t declared_ = 0;
};

TdsChunk tds_points(const std::vector<TdsPoint> &points);
TdsChunk tds_faces(const std::vector<TdsFace> &faces);
TdsChunk tds_mesh(const std::vector<TdsPoint> &points, const std::vector<TdsFace> &faces);
// A grid of rows x columns points in the XY plane, two faces per cell.
TdsChunk tds_grid_mesh(int rows, int columns);
TdsChunk tds_object(const std::string &name);
TdsChunk tds_camera(TdsPoint position, TdsPoint target, float bank, float lens);
TdsChunk tds_light(TdsPoint position);
// A node chunk of `kind` that starts with its header.
TdsChunk tds_node(uint16_t kind, const std::string &name, uint16_t parent = 0xFFFF, uint16_t flags = 0);
// A track chunk; `count` overrides the number of keys written in its header.
TdsChunk tds_track(uint16_t id, const std::vector<TdsKey> &keys, int64_t count = -1);

// A whole file: the main chunk with one mesh data chunk holding `objects`
// and, when `nodes` is not empty, one keyframer chunk holding them.
Bytes tds_file(const std::vector<TdsChunk> &objects, const std::vector<TdsChunk> &nodes = {});
