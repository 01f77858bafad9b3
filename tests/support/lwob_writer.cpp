/*
 * Serialises LWOB objects, big-endian, from payload builders and chunk wrappers. The static
 * functions return bare payloads, which points, surface_names and polygons hand to chunk;
 * LwobSurface gathers its own sub-chunks for surface. Neither chunk nor sub adds a pad byte, so
 * even length rests on the payload, and callers passing raw data must see to it themselves.
 */
#include "support/lwob_writer.h"

#include <utility>

namespace {

void append_id(ByteWriter &w, const std::string &id) {
    for (size_t i = 0; i < 4; ++i) w.u8(i < id.size() ? static_cast<uint8_t>(id[i]) : ' ');
}

void append_polygon(ByteWriter &w, const LwobPolygon &p) {
    w.u16be(static_cast<uint32_t>(p.points.size()));
    for (uint16_t index : p.points) w.u16be(index);
    // Narrowing to 16 bits keeps the sign as two's complement: -2 is written as FF FE.
    w.u16be(static_cast<uint32_t>(static_cast<int16_t>(p.surface)) & 0xFFFFu);
    // A negative surface announces a detail count and nested polygons, which may have details of
    // their own; with surface 0 or above, details is ignored.
    if (p.surface < 0) {
        w.u16be(static_cast<uint32_t>(p.details.size()));
        for (const LwobPolygon &d : p.details) append_polygon(w, d);
    }
}

}  // namespace

Bytes lwob_string(const std::string &s) {
    ByteWriter w;
    w.text(s, true);
    // "Red" with its NUL is 4 bytes and needs no padding; "Wood" makes 5 and gets a second zero.
    if (w.bytes.size() % 2 != 0) w.u8(0);
    return w.bytes;
}

LwobSurface &LwobSurface::sub(const std::string &id, const Bytes &data, int length) {
    ByteWriter w;
    append_id(w, id);
    // A non-negative length replaces this field alone; the data is written whole either way.
    w.u16be(length < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(length));
    w.raw(data);
    subchunks_.insert(subchunks_.end(), w.bytes.begin(), w.bytes.end());
    return *this;
}

LwobSurface &LwobSurface::colr(uint8_t r, uint8_t g, uint8_t b) { return sub("COLR", {r, g, b, 0}); }

LwobSurface &LwobSurface::flag(uint16_t flags) { return sub("FLAG", ByteWriter().u16be(flags).bytes); }

LwobSurface &LwobSurface::ctex(const std::string &projection) { return sub("CTEX", lwob_string(projection)); }

LwobSurface &LwobSurface::timg(const std::string &file) { return sub("TIMG", lwob_string(file)); }

LwobSurface &LwobSurface::tflg(uint16_t flags) { return sub("TFLG", ByteWriter().u16be(flags).bytes); }

LwobSurface &LwobSurface::tsiz(float x, float y, float z) {
    return sub("TSIZ", ByteWriter().f32be(x).f32be(y).f32be(z).bytes);
}

LwobSurface &LwobSurface::tctr(float x, float y, float z) {
    return sub("TCTR", ByteWriter().f32be(x).f32be(y).f32be(z).bytes);
}

LwobSurface &LwobSurface::rimg(const std::string &file) { return sub("RIMG", lwob_string(file)); }

Bytes LwobSurface::chunk_data() const {
    ByteWriter w;
    // Without padding, a name of even length such as "Wood" takes 5 bytes, so the first sub-chunk
    // starts at an odd offset.
    if (pad_name_)
        w.raw(lwob_string(name_));
    else
        w.text(name_, true);
    w.raw(subchunks_);
    return w.bytes;
}

Bytes LwobWriter::points_data(const std::vector<LwobPoint> &points) {
    ByteWriter w;
    for (const LwobPoint &p : points) w.f32be(p.x).f32be(p.y).f32be(p.z);
    return w.bytes;
}

Bytes LwobWriter::names_data(const std::vector<std::string> &names) {
    ByteWriter w;
    for (const std::string &n : names) w.raw(lwob_string(n));
    return w.bytes;
}

Bytes LwobWriter::polygons_data(const std::vector<LwobPolygon> &polygons) {
    ByteWriter w;
    // No total or separator is written; a reader finds where each polygon ends from its own counts
    // and surface sign.
    for (const LwobPolygon &p : polygons) append_polygon(w, p);
    return w.bytes;
}

LwobWriter &LwobWriter::chunk(const std::string &id, const Bytes &data, int64_t size) {
    ByteWriter w;
    append_id(w, id);
    w.u32be(size < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(size));
    w.raw(data);
    chunks_.insert(chunks_.end(), w.bytes.begin(), w.bytes.end());
    return *this;
}

LwobWriter &LwobWriter::points(const std::vector<LwobPoint> &points) { return chunk("PNTS", points_data(points)); }

LwobWriter &LwobWriter::surface_names(const std::vector<std::string> &names) {
    return chunk("SRFS", names_data(names));
}

LwobWriter &LwobWriter::polygons(const std::vector<LwobPolygon> &polygons) {
    return chunk("POLS", polygons_data(polygons));
}

LwobWriter &LwobWriter::surface(const LwobSurface &surface) { return chunk("SURF", surface.chunk_data()); }

Bytes LwobWriter::bytes() const {
    ByteWriter w;
    // The 4 stands for the "LWOB" type, which the FORM size includes: an empty writer gives size 4
    // and 12 bytes in all.
    w.text("FORM").u32be(static_cast<uint32_t>(chunks_.size() + 4)).text("LWOB").raw(chunks_);
    return w.bytes;
}

void LwobWriter::save(const std::string &path) const { write_file(path, bytes()); }
