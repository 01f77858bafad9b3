/*
 * Builds chunk trees from the inside out: each TdsChunk gathers its body in memory, and the
 * appending calls return the chunk itself so that they chain. The header is not stored but made in
 * bytes(), when the body's size is known. Adding a child copies its bytes at that moment, so a
 * child must be complete before it is added; later changes to it do not reach the parent. The free
 * functions combine these calls into meshes, nodes, tracks and whole files.
 */
#include "support/tds_writer.h"

#include <bit>
#include <fstream>

TdsChunk &TdsChunk::u16(uint32_t v) {
    body_.push_back(static_cast<uint8_t>(v));
    body_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}

// Low half first, so 0x12345678 is stored as 78 56 34 12.
TdsChunk &TdsChunk::u32(uint32_t v) { return u16(v & 0xFFFFu).u16(v >> 16); }

TdsChunk &TdsChunk::f32(float v) { return u32(std::bit_cast<uint32_t>(v)); }

TdsChunk &TdsChunk::text(const std::string &s) {
    body_.insert(body_.end(), s.begin(), s.end());
    body_.push_back(0);
    return *this;
}

TdsChunk &TdsChunk::raw(const Bytes &b) {
    body_.insert(body_.end(), b.begin(), b.end());
    return *this;
}

TdsChunk &TdsChunk::add(const TdsChunk &child) { return raw(child.bytes()); }

// Replaces the length field alone: the body is still written in full, so a chunk can claim more or
// less than it holds. The separate flag lets 0 be declared too.
TdsChunk &TdsChunk::length(uint32_t declared) {
    lie_ = true;
    declared_ = declared;
    return *this;
}

Bytes TdsChunk::bytes() const {
    // A scratch chunk used for its little-endian writers; its own id 0 is not written, because
    // just its body is taken.
    TdsChunk header(0);
    // The length counts the header itself, 2 bytes of id and 4 of length: an empty chunk declares
    // 6, one holding a single u16 declares 8.
    header.u16(id_).u32(lie_ ? declared_ : static_cast<uint32_t>(body_.size() + 6));
    Bytes b = header.body_;
    b.insert(b.end(), body_.begin(), body_.end());
    return b;
}

void TdsChunk::save(const std::string &path) const {
    const Bytes b = bytes();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

TdsChunk tds_points(const std::vector<TdsPoint> &points) {
    TdsChunk c(TDS_POINTS);
    c.u16(static_cast<uint32_t>(points.size()));
    for (const TdsPoint &p : points) c.f32(p.x).f32(p.y).f32(p.z);
    return c;
}

TdsChunk tds_faces(const std::vector<TdsFace> &faces) {
    TdsChunk c(TDS_FACES);
    c.u16(static_cast<uint32_t>(faces.size()));
    for (const TdsFace &f : faces) c.u16(f.i).u16(f.j).u16(f.k).u16(f.flags);
    return c;
}

TdsChunk tds_mesh(const std::vector<TdsPoint> &points, const std::vector<TdsFace> &faces) {
    return TdsChunk(TDS_TRIMESH).add(tds_points(points)).add(tds_faces(faces));
}

TdsChunk tds_grid_mesh(int rows, int columns) {
    std::vector<TdsPoint> points;
    // Points go in row by row, so point (r, c) has index r * columns + c, which the faces below
    // rely on. Count and indices are 16 bits wide, so rows * columns must stay within 65535.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) points.push_back({static_cast<float>(c), static_cast<float>(r), 0.0f});
    std::vector<TdsFace> faces;
    for (int r = 0; r + 1 < rows; ++r) {
        for (int c = 0; c + 1 < columns; ++c) {
            // With 3 columns, the cell at row 0, column 1 has a = 1 and b = 4, giving faces (1, 2,
            // 4) and (2, 5, 4). Both run the same way round, so the whole grid faces one side.
            const auto a = static_cast<uint16_t>(r * columns + c);
            const auto b = static_cast<uint16_t>(a + columns);
            faces.push_back({a, static_cast<uint16_t>(a + 1), b, 7});
            faces.push_back({static_cast<uint16_t>(a + 1), static_cast<uint16_t>(b + 1), b, 7});
        }
    }
    return tds_mesh(points, faces);
}

TdsChunk tds_object(const std::string &name) { return TdsChunk(TDS_NAMED_OBJECT).text(name); }

TdsChunk tds_camera(TdsPoint position, TdsPoint target, float bank, float lens) {
    TdsChunk c(TDS_CAMERA);
    c.f32(position.x).f32(position.y).f32(position.z).f32(target.x).f32(target.y).f32(target.z);
    return c.f32(bank).f32(lens);
}

TdsChunk tds_light(TdsPoint position) { return TdsChunk(TDS_LIGHT).f32(position.x).f32(position.y).f32(position.z); }

TdsChunk tds_node(uint16_t kind, const std::string &name, uint16_t parent, uint16_t flags) {
    return TdsChunk(kind).add(TdsChunk(TDS_NODE_HEADER).text(name).u16(0).u16(flags).u16(parent));
}

TdsChunk tds_track(uint16_t id, const std::vector<TdsKey> &keys, int64_t count) {
    TdsChunk c(id);
    // A negative count means the real number of keys. Anything else, 0 included, is written as
    // given while all the keys still follow; the 64-bit parameter leaves the full 32-bit range
    // free beside that marker.
    c.u16(0).u32(0).u32(0).u32(count < 0 ? static_cast<uint32_t>(keys.size()) : static_cast<uint32_t>(count));
    for (const TdsKey &k : keys) {
        c.u32(k.frame).u16(k.flags);
        for (float v : k.values) c.f32(v);
    }
    return c;
}

Bytes tds_file(const std::vector<TdsChunk> &objects, const std::vector<TdsChunk> &nodes) {
    TdsChunk mesh_data(TDS_MESHDATA);
    for (const TdsChunk &o : objects) mesh_data.add(o);
    TdsChunk file(TDS_MAIN);
    file.add(mesh_data);
    if (!nodes.empty()) {
        TdsChunk keyframer(TDS_KEYFRAMER);
        for (const TdsChunk &n : nodes) keyframer.add(n);
        file.add(keyframer);
    }
    return file.bytes();
}
