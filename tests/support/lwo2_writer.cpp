/*
 * Serialises LWO2 objects as nested big-endian records. Lwo2Block and Lwo2Surface gather
 * sub-chunks with 16-bit lengths; Lwo2Writer wraps payloads in chunks with 32-bit sizes, collects
 * them in chunks_ through chunk, and adds the FORM header in bytes. Tag numbers, clip indices and
 * UV map names are written unchecked, so callers must keep them consistent.
 */
#include "support/lwo2_writer.h"

namespace {

void append_id(ByteWriter &w, const std::string &id) {
    // An id takes exactly 4 bytes: longer ones are cut, shorter ones filled with spaces.
    for (size_t i = 0; i < 4; ++i) w.u8(i < id.size() ? static_cast<uint8_t>(id[i]) : ' ');
}

Bytes sub_chunk(const std::string &id, const Bytes &data, int length = -1) {
    ByteWriter w;
    append_id(w, id);
    // The length leaves out the pad byte: 3 data bytes give length 3 and 10 bytes in all. An
    // override changes this field only, not the data written.
    w.u16be(length < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(length));
    w.raw(data);
    if (data.size() % 2 != 0) w.u8(0);
    return w.bytes;
}

Bytes vec12(const LwobPoint &p) { return ByteWriter().f32be(p.x).f32be(p.y).f32be(p.z).bytes; }

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

Bytes Lwo2Writer::vx(uint32_t index) {
    // A first byte of 0xFF marks the long form, so 0xFF00 and above cannot use two bytes. 0x12345
    // becomes FF 01 23 45; an index must fit in 24 bits, or the marker overlays its top byte.
    if (index < 0xFF00) return ByteWriter().u16be(index).bytes;
    return ByteWriter().u32be(0xFF000000u | index).bytes;
}

Bytes Lwo2Block::data() const {
    ByteWriter channel_id;
    append_id(channel_id, channel);
    const Bytes header = join({lwob_string("\x80"), sub_chunk("CHAN", channel_id.bytes),
                               sub_chunk("ENAB", ByteWriter().u16be(enabled ? 1 : 0).bytes)});
    // vx(0) fills the envelope slot after each vector, meaning no envelope.
    const Bytes tmap = join({sub_chunk("CNTR", join({vec12(centre), Lwo2Writer::vx(0)})),
                             sub_chunk("SIZE", join({vec12(size), Lwo2Writer::vx(0)}))});
    Bytes all = join({sub_chunk("IMAP", header), sub_chunk("TMAP", tmap),
                      sub_chunk("PROJ", ByteWriter().u16be(projection).bytes),
                      sub_chunk("AXIS", ByteWriter().u16be(axis).bytes), sub_chunk("IMAG", Lwo2Writer::vx(image))});
    if (!uv_map.empty()) {
        // Must equal the name given to vmap_uv or vmad_uv for the block to find its coordinates.
        const Bytes vmap = sub_chunk("VMAP", lwob_string(uv_map));
        all.insert(all.end(), vmap.begin(), vmap.end());
    }
    return all;
}

Lwo2Surface &Lwo2Surface::sub(const std::string &id, const Bytes &data, int length) {
    const Bytes s = sub_chunk(id, data, length);
    subs_.insert(subs_.end(), s.begin(), s.end());
    return *this;
}

Lwo2Surface &Lwo2Surface::colr(float r, float g, float b) {
    return sub("COLR", join({ByteWriter().f32be(r).f32be(g).f32be(b).bytes, Lwo2Writer::vx(0)}));
}
Lwo2Surface &Lwo2Surface::side(uint16_t sides) { return sub("SIDE", ByteWriter().u16be(sides).bytes); }
Lwo2Surface &Lwo2Surface::sman(float angle) { return sub("SMAN", ByteWriter().f32be(angle).bytes); }
Lwo2Surface &Lwo2Surface::block(const Lwo2Block &block) { return sub("BLOK", block.data()); }
Lwo2Surface &Lwo2Surface::rimg(uint32_t clip) { return sub("RIMG", Lwo2Writer::vx(clip)); }

// Two strings precede the sub-chunks: the surface's own name, then the source surface's.
Bytes Lwo2Surface::chunk_data() const { return join({lwob_string(name_), lwob_string(""), subs_}); }

Lwo2Writer &Lwo2Writer::chunk(const std::string &id, const Bytes &data, int64_t size) {
    ByteWriter w;
    append_id(w, id);
    // Negative means the data's size, without the pad byte; int64_t leaves the whole 32-bit range
    // free for overrides.
    w.u32be(size < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(size));
    w.raw(data);
    if (data.size() % 2 != 0) w.u8(0);
    chunks_.insert(chunks_.end(), w.bytes.begin(), w.bytes.end());
    return *this;
}

Lwo2Writer &Lwo2Writer::layer(uint16_t number) {
    return chunk("LAYR", join({ByteWriter().u16be(number).u16be(0).bytes, vec12({0, 0, 0}), lwob_string("")}));
}

Lwo2Writer &Lwo2Writer::points(const std::vector<LwobPoint> &points) {
    Bytes data;
    for (const LwobPoint &p : points) {
        const Bytes b = vec12(p);
        data.insert(data.end(), b.begin(), b.end());
    }
    return chunk("PNTS", data);
}

Lwo2Writer &Lwo2Writer::tags(const std::vector<std::string> &names) {
    Bytes data;
    for (const std::string &n : names) {
        const Bytes b = lwob_string(n);
        data.insert(data.end(), b.begin(), b.end());
    }
    return chunk("TAGS", data);
}

Lwo2Writer &Lwo2Writer::polygons(const std::vector<std::vector<uint32_t>> &polygons, const std::string &type) {
    ByteWriter w;
    // The type comes once, then each polygon as a count and its indices: three small indices take
    // 2 + 3 * 2 = 8 bytes.
    append_id(w, type);
    for (const auto &p : polygons) {
        w.u16be(static_cast<uint32_t>(p.size()));
        for (uint32_t index : p) w.raw(vx(index));
    }
    return chunk("POLS", w.bytes);
}

Lwo2Writer &Lwo2Writer::ptag(const std::vector<std::pair<uint32_t, uint16_t>> &tags) {
    ByteWriter w;
    append_id(w, "SURF");
    // tag counts from 0 into the names given to tags.
    for (const auto &[polygon, tag] : tags) w.raw(vx(polygon)).u16be(tag);
    return chunk("PTAG", w.bytes);
}

Lwo2Writer &Lwo2Writer::vmap_uv(const std::string &name, const std::vector<Lwo2Uv> &entries) {
    ByteWriter w;
    append_id(w, "TXUV");
    w.u16be(2).raw(lwob_string(name));
    // One value pair per point, whatever the polygon; e.polygon is not written.
    for (const Lwo2Uv &e : entries) w.raw(vx(e.point)).f32be(e.u).f32be(e.v);
    return chunk("VMAP", w.bytes);
}

Lwo2Writer &Lwo2Writer::vmad_uv(const std::string &name, const std::vector<Lwo2Uv> &entries) {
    ByteWriter w;
    append_id(w, "TXUV");
    w.u16be(2).raw(lwob_string(name));
    // The added polygon index limits the pair to that polygon's corner, where vmap_uv's applies to
    // the point as a whole.
    for (const Lwo2Uv &e : entries) w.raw(vx(e.point)).raw(vx(e.polygon)).f32be(e.u).f32be(e.v);
    return chunk("VMAD", w.bytes);
}

Lwo2Writer &Lwo2Writer::clip(uint32_t index, const std::string &file) {
    // Lwo2Block::image and rimg refer to this index; it takes four fixed bytes here, a variable
    // length there.
    return chunk("CLIP", join({ByteWriter().u32be(index).bytes, sub_chunk("STIL", lwob_string(file))}));
}

Lwo2Writer &Lwo2Writer::surface(const Lwo2Surface &surface) { return chunk("SURF", surface.chunk_data()); }

Bytes Lwo2Writer::bytes() const {
    ByteWriter w;
    // The FORM size counts the 4 bytes of "LWO2" and the chunks, but not its own 8-byte header.
    w.text("FORM").u32be(static_cast<uint32_t>(chunks_.size() + 4)).text("LWO2").raw(chunks_);
    return w.bytes;
}
