// The LWO2 object reader.
//
// An LWO2 file is an IFF form like LWOB, with these differences:
// - a chunk's data is padded to an even length (the pad byte is not counted
//   in its size); sub-chunks have 16-bit lengths and are padded alike;
// - point indices (VX) are 2 bytes, or 4 bytes when the first byte is 0xFF,
//   the index being the low 24 bits;
// - geometry comes in layers: LAYR starts one, and the PNTS, VMAP, POLS, PTAG
//   and VMAD chunks after it belong to it; a layer's point indices count from
//   its own first point, and the PTAG and VMAD polygon indices from the first
//   polygon of the layer's latest POLS chunk;
// - surfaces are named by TAGS and given to polygons by PTAG SURF; SURF
//   describes a surface with sub-chunks, textures in BLOK sub-chunks whose
//   image is a CLIP (an index and the picture's file name in STIL).
//
// What becomes of it: points turn into vertices as in LWOB, (X, -Y, Z); FACE
// polygons of 1, 2, 3 and 4 points become a dot, a line, a triangle and the
// triangles (a, b, c), (a, c, d), and one of n >= 5 points the fan (a, b, c),
// (a, c, d), ..., (a, n-2, n-1); other polygon types are counted as
// unsupported. Every TAGS name is a material (flat, grey 200, no texture),
// which SURF of that name sets: COLR as bytes round(255 c), SIDE 3 double
// sided, SMAN above 0 exactly Gouraud; the first enabled image block on the
// colour channel gives the texture and its projection (planar, cylindrical,
// spherical, cubic with LWOB's formulas, its centre's Y turned over like the
// points; UV from the block's TXUV map, a per-polygon VMAD entry of the same
// name first; front projection no coordinates); RIMG with a CLIP makes the
// material environment mapped.
//
// Damaged files: every chunk and sub-chunk is read through a view bounded by
// its own end, which never lies past its parent's; a chunk cut by the end of
// the data says so once; polygons naming points their layer does not have
// and polygons without a surface are dropped with one "[&]" line per kind;
// PTAG and VMAD entries naming polygons or points that do not exist are
// dropped with a line each.
//
// Memory: every array the reader keeps comes from the counted allocator and
// grows only by what the chunk in hand can hold; a refused block stops the
// reading, and the reader returns null with KOB_ERR_MEMORY.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "lightwave/lwo.h"
#include "lightwave/lwo_internal.h"

namespace lwo_internal {

namespace {

constexpr uint32_t id_of(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

constexpr uint32_t ID_LAYR = id_of("LAYR"), ID_PNTS = id_of("PNTS"), ID_VMAP = id_of("VMAP"),
                   ID_POLS = id_of("POLS"), ID_TAGS = id_of("TAGS"), ID_PTAG = id_of("PTAG"),
                   ID_VMAD = id_of("VMAD"), ID_SURF = id_of("SURF"), ID_CLIP = id_of("CLIP"),
                   ID_FACE = id_of("FACE"), ID_TXUV = id_of("TXUV"), ID_COLR = id_of("COLR"),
                   ID_SIDE = id_of("SIDE"), ID_SMAN = id_of("SMAN"), ID_BLOK = id_of("BLOK"),
                   ID_IMAP = id_of("IMAP"), ID_CHAN = id_of("CHAN"), ID_ENAB = id_of("ENAB"),
                   ID_TMAP = id_of("TMAP"), ID_CNTR = id_of("CNTR"), ID_SIZE = id_of("SIZE"),
                   ID_PROJ = id_of("PROJ"), ID_AXIS = id_of("AXIS"), ID_IMAG = id_of("IMAG"),
                   ID_RIMG = id_of("RIMG"), ID_STIL = id_of("STIL");

constexpr int32_t PROJ_PLANAR = 0, PROJ_CYLINDRICAL = 1, PROJ_SPHERICAL = 2, PROJ_CUBIC = 3, PROJ_FRONT = 4,
                  PROJ_UV = 5;
constexpr int32_t NONE = -1;

// A growing array of plain records in one counted block. A growth the
// allocator refuses leaves the array as it was and returns false.
template <class T>
class Rows {
public:
    std::size_t size() const { return count_; }
    T *data() const { return block_.get(); }
    T *begin() const { return block_.get(); }
    T *end() const { return block_.get() + count_; }
    T &operator[](std::size_t i) const { return block_.get()[i]; }

    // Room for `more` records past the last one: at least half as many again
    // as there is room for now, so a run of single additions stays linear.
    [[nodiscard]] bool reserve_more(std::size_t more) {
        if (more <= capacity_ - count_) return true;
        constexpr std::size_t most = static_cast<std::size_t>(INT32_MAX) / sizeof(T);  // the allocator's largest block
        if (count_ > most || more > most - count_) return false;
        std::size_t wanted = count_ + more;
        const std::size_t grown = capacity_ + capacity_ / 2;
        if (grown > wanted) wanted = std::min(grown, most);
        MemoryGuard<T> bigger(memory_new_array<T>(static_cast<int64_t>(wanted)));
        if (bigger == nullptr) return false;
        if (count_ > 0) std::memcpy(bigger.get(), block_.get(), count_ * sizeof(T));
        block_ = std::move(bigger);
        capacity_ = wanted;
        return true;
    }
    [[nodiscard]] bool push(const T &row) {
        if (!reserve_more(1)) return false;
        put(row);
        return true;
    }
    // Adds a record in room already reserved.
    void put(const T &row) { block_.get()[count_++] = row; }
    void shrink_to(std::size_t n) { count_ = std::min(count_, n); }
    void clear() {
        block_.reset();
        count_ = capacity_ = 0;
    }

private:
    MemoryGuard<T> block_;
    std::size_t count_ = 0, capacity_ = 0;
};

void print_id(const char *format, uint32_t id, uint32_t size) {
    verbose(format, static_cast<char>(id >> 24), static_cast<char>(id >> 16), static_cast<char>(id >> 8),
            static_cast<char>(id), static_cast<int>(size));
}

// A variable-length index; -1 when the view does not hold it.
int64_t read_vx(ByteView &v) {
    if (!v.has(2)) {
        v.skip(v.left());
        return NONE;
    }
    if (v.cursor()[0] != 0xFF) return v.u16be();
    if (!v.has(4)) {
        v.skip(v.left());
        return NONE;
    }
    return v.u32be() & 0xFFFFFFu;
}

// A NUL-terminated text padded to an even length, cut to a name record.
void read_string(ByteView &v, char (&name)[NAME_CAPACITY]) {
    const std::size_t start = v.position();
    v.text(name, NAME_CAPACITY);
    if ((v.position() - start) % 2 != 0) v.skip(1);
}

struct Polygon {
    uint32_t first;     // index of its first point in Reader::corners
    uint32_t count;     // number of points
    int32_t material;   // tag index, NONE without PTAG SURF
};

struct UvEntry {
    uint32_t map;      // index in Reader::map_names
    uint32_t point;    // absolute point index
    uint32_t polygon;  // absolute polygon index (VMAD), or UINT32_MAX (VMAP)
    uint32_t order;    // its place in the file, which breaks ties when sorted by point
    float u, v;
};

// What a SURF chunk says about its material; applied once all chunks are read
// (a SURF may come before the CLIP it names).
struct SurfaceInfo {
    bool described;
    uint16_t side;
    float smoothing;
    bool has_colour;
    float colour[3];
    bool image_block;    // an enabled IMAP block on COLR with an image was found
    int64_t image_clip;  // its clip index
    int32_t projection;
    int32_t axis;
    Vec3 centre, size;
    char uv_map[NAME_CAPACITY];
    int64_t reflection_clip;  // RIMG, or NONE
};

struct Clip {
    uint32_t index;
    char file[256];
};

struct MapName {
    char text[NAME_CAPACITY];
};

struct Reader {
    int32_t wanted_layer;
    int32_t layer = 0;           // the current layer's number (0 before any LAYR)
    bool in_layer = true;        // the current layer is read
    Rows<Vec3> points;           // all read layers
    std::size_t layer_first_point = 0;
    std::size_t layer_points = 0;
    Rows<uint32_t> corners;  // absolute point indices of the polygons, UINT32_MAX for bad ones
    Rows<Polygon> polygons;
    std::size_t pols_first = 0;  // the latest FACE chunk's first polygon
    std::size_t pols_count = 0;  // its polygons (0 after a chunk of another type)
    int64_t unsupported = 0;
    Rows<char> tag_text;            // the TAGS names, each with its NUL
    Rows<std::size_t> tag_at;       // where each name starts in tag_text
    Rows<UvEntry> uvs;
    Rows<MapName> map_names;        // the TXUV maps' names, each once
    Rows<SurfaceInfo> surfaces;     // one per tag
    Rows<Clip> clips;
    int64_t bad_ptag = 0, bad_uv = 0;
    bool out_of_memory = false;     // an allocation was refused: reading stops

    std::size_t tag_count() const { return tag_at.size(); }
    const char *tag(std::size_t i) const { return tag_text.data() + tag_at[i]; }
    // Passes `ok` through, noting a refused allocation.
    bool allocated(bool ok) {
        if (!ok) out_of_memory = true;
        return ok;
    }
};

void read_layer(Reader &r, ByteView chunk) {
    r.layer = chunk.u16be();
    r.in_layer = r.wanted_layer == LWO_ALL_LAYERS || r.wanted_layer == r.layer;
    r.layer_first_point = r.points.size();
    r.layer_points = 0;
    r.pols_count = 0;
    verbose("[#] Layer %d%s\n", r.layer, r.in_layer ? "" : ", skipped");
}

void read_points(Reader &r, ByteView chunk, uint32_t size) {
    verbose("[#] Found points chunk, position %d, size %d\n", static_cast<int>(chunk.offset()), static_cast<int>(size));
    const std::size_t count = chunk.left() / 12;
    std::printf("[-] Found %d vertices\n", static_cast<int>(count));
    int32_t not_numbers = 0;
    if (!r.allocated(r.points.reserve_more(count))) return;
    for (std::size_t i = 0; i < count; ++i) {
        float xyz[3] = {chunk.f32be(), -chunk.f32be(), chunk.f32be()};
        for (float &c : xyz) {
            if (!std::isfinite(c)) {
                c = 0.0f;
                ++not_numbers;
            }
        }
        r.points.put(Vec3{xyz[0], xyz[1], xyz[2]});
    }
    r.layer_points += count;
    if (not_numbers > 0) std::printf("[&] %d point coordinates are not numbers, set to 0!\n", not_numbers);
    verbose("[#] Done\n");
}

// A point index of the current layer as an absolute index, UINT32_MAX when
// the layer has no such point.
uint32_t absolute_point(const Reader &r, int64_t index) {
    if (index < 0 || static_cast<uint64_t>(index) >= r.layer_points) return UINT32_MAX;
    return static_cast<uint32_t>(r.layer_first_point + static_cast<std::size_t>(index));
}

void read_polygons(Reader &r, ByteView chunk, uint32_t size) {
    verbose("[#] Found polygon chunk, position %d, size %d\n", static_cast<int>(chunk.offset()),
            static_cast<int>(size));
    const uint32_t type = chunk.u32be();
    r.pols_first = r.polygons.size();
    r.pols_count = 0;
    if (type != ID_FACE) {
        int64_t n = 0;
        while (chunk.has(2)) {
            const uint32_t points = chunk.u16be() & 0x3FFu;
            for (uint32_t i = 0; i < points; ++i) read_vx(chunk);
            ++n;
        }
        r.unsupported += n;
        print_id("[#] Polygons of type '%c%c%c%c' are not supported (%d bytes)\n", type, size);
        return;
    }
    // Every corner takes at least 2 bytes of the chunk, but for those of the
    // last polygon, which may name up to 0x3FF points past the chunk's end.
    if (!r.allocated(r.corners.reserve_more(chunk.left() / 2 + 0x3FF))) return;
    if (!r.allocated(r.polygons.reserve_more(chunk.left() / 8))) return;
    while (chunk.has(2)) {
        const uint32_t points = chunk.u16be() & 0x3FFu;  // the top 6 bits are flags
        Polygon p{static_cast<uint32_t>(r.corners.size()), points, NONE};
        for (uint32_t i = 0; i < points; ++i) {
            const int64_t index = read_vx(chunk);
            const uint32_t at = absolute_point(r, index);
            r.corners.put(at);
        }
        if (chunk.is_short()) {
            std::printf("[&] Polygon chunk ends inside a polygon, its last polygon dropped!\n");
            r.corners.shrink_to(p.first);
            break;
        }
        if (!r.allocated(r.polygons.push(p))) return;
    }
    r.pols_count = r.polygons.size() - r.pols_first;
    verbose("[#] Done\n");
}

// Calls name(text, length) for each NUL-terminated, even-padded name of a
// TAGS chunk; the last one may be cut by the chunk's end.
template <class Name>
void for_each_tag(ByteView chunk, Name &&name) {
    while (chunk.has(1)) {
        const std::size_t length = chunk.text_length();
        name(chunk.cursor(), length);
        chunk.skip(length + 1);
        if ((length + 1) % 2 != 0) chunk.skip(1);
    }
}

void read_tags(Reader &r, ByteView chunk) {
    r.tag_text.clear();
    r.tag_at.clear();
    r.surfaces.clear();
    // Counted first: the names and their NULs take at most the chunk's bytes
    // and one more.
    std::size_t count = 0, bytes = 0;
    for_each_tag(chunk, [&](const uint8_t *, std::size_t length) {
        ++count;
        bytes += length + 1;
    });
    if (!r.allocated(r.tag_text.reserve_more(bytes) && r.tag_at.reserve_more(count) &&
                     r.surfaces.reserve_more(count)))
        return;
    for_each_tag(chunk, [&](const uint8_t *text, std::size_t length) {
        r.tag_at.put(r.tag_text.size());
        for (std::size_t i = 0; i < length; ++i) r.tag_text.put(static_cast<char>(text[i]));
        r.tag_text.put('\0');
        SurfaceInfo s{};
        s.reflection_clip = NONE;
        r.surfaces.put(s);
    });
    std::printf("[-] Found %d surfaces(materials)\n", static_cast<int>(r.tag_count()));
}

void read_ptag(Reader &r, ByteView chunk) {
    if (chunk.u32be() != id_of("SURF")) return;
    while (chunk.has(2)) {
        const int64_t polygon = read_vx(chunk);
        if (!chunk.has(2)) break;
        const uint16_t tag = chunk.u16be();
        if (polygon < 0 || static_cast<uint64_t>(polygon) >= r.pols_count) {
            ++r.bad_ptag;
            continue;
        }
        r.polygons[r.pols_first + static_cast<std::size_t>(polygon)].material = tag;
    }
}

// VMAP and VMAD of type TXUV: the map's entries, per point (and polygon).
void read_uv_map(Reader &r, ByteView chunk, bool per_polygon) {
    if (chunk.u32be() != ID_TXUV) return;
    const uint16_t dimension = chunk.u16be();
    UvEntry entry{};
    char name[NAME_CAPACITY];
    read_string(chunk, name);
    entry.map = 0;
    while (entry.map < r.map_names.size() && std::strcmp(r.map_names[entry.map].text, name) != 0) ++entry.map;
    if (entry.map == r.map_names.size()) {
        MapName added{};
        std::memcpy(added.text, name, sizeof name);
        if (!r.allocated(r.map_names.push(added))) return;
    }
    while (chunk.has(2)) {
        const int64_t point = read_vx(chunk);
        const int64_t polygon = per_polygon ? read_vx(chunk) : 0;
        float values[2] = {0, 0};
        for (uint16_t d = 0; d < dimension; ++d) {
            const float value = chunk.f32be();
            if (d < 2) values[d] = value;
        }
        if (chunk.is_short()) break;
        const uint32_t at = absolute_point(r, point);
        const bool polygon_ok = !per_polygon || (polygon >= 0 && static_cast<uint64_t>(polygon) < r.pols_count);
        if (at == UINT32_MAX || !polygon_ok || dimension < 2) {
            ++r.bad_uv;
            continue;
        }
        entry.point = at;
        entry.polygon =
            per_polygon ? static_cast<uint32_t>(r.pols_first + static_cast<std::size_t>(polygon)) : UINT32_MAX;
        entry.u = std::isfinite(values[0]) ? values[0] : 0.0f;
        entry.v = std::isfinite(values[1]) ? values[1] : 0.0f;
        entry.order = static_cast<uint32_t>(r.uvs.size());
        if (!r.allocated(r.uvs.push(entry))) return;
    }
}

// Sub-chunks: a 4-letter id, a 16-bit length, the data padded to even length.
template <class Handle>
void for_each_sub(ByteView data, Handle &&handle) {
    while (data.has(6)) {
        const uint32_t id = data.u32be();
        const uint16_t length = data.u16be();
        if (length > data.left())
            print_id("[&] Subchunk '%c%c%c%c' runs past the end of its chunk, cut!\n", id, length);
        handle(id, data.sub(length));
        if (length % 2 != 0) data.skip(1);
    }
}


// A texture block: the header (IMAP with its ordinal, then CHAN and ENAB),
// then the block's own sub-chunks. Only the first enabled image block on the
// colour channel is kept.
void read_block(SurfaceInfo &s, ByteView block) {
    if (!block.has(6)) return;
    const uint32_t header = block.u32be();
    const uint16_t header_length = block.u16be();
    ByteView head = block.sub(header_length);
    if (header_length % 2 != 0) block.skip(1);
    if (header != ID_IMAP || s.image_block) return;
    char ordinal[NAME_CAPACITY];
    read_string(head, ordinal);
    uint32_t channel = 0;
    bool enabled = true;
    for_each_sub(head, [&](uint32_t id, ByteView data) {
        if (id == ID_CHAN) channel = data.u32be();
        if (id == ID_ENAB) enabled = data.u16be() != 0;
    });
    if (channel != ID_COLR || !enabled) return;
    SurfaceInfo block_info = s;
    block_info.image_clip = NONE;
    block_info.projection = PROJ_PLANAR;
    block_info.axis = 0;
    block_info.centre = Vec3{0, 0, 0};
    block_info.size = Vec3{1, 1, 1};
    block_info.uv_map[0] = '\0';
    for_each_sub(block, [&](uint32_t id, ByteView data) {
        if (id == ID_TMAP) {
            for_each_sub(data, [&](uint32_t tid, ByteView t) {
                if (tid == ID_CNTR) block_info.centre = read_vec3(t);
                if (tid == ID_SIZE) block_info.size = read_vec3(t);
            });
        } else if (id == ID_PROJ) {
            block_info.projection = data.u16be();
        } else if (id == ID_AXIS) {
            block_info.axis = data.u16be();
        } else if (id == ID_IMAG) {
            block_info.image_clip = read_vx(data);
        } else if (id == ID_VMAP) {
            read_string(data, block_info.uv_map);
        }
    });
    if (block_info.image_clip < 0) return;
    block_info.image_block = true;
    s = block_info;
}

// SURF: the name, the name of the surface it derives from, then sub-chunks.
void read_surface(Reader &r, ByteView chunk, uint32_t size) {
    verbose("[#] Found surfaces description chunk, position %d, size %d\n", static_cast<int>(chunk.offset()),
            static_cast<int>(size));
    char name[NAME_CAPACITY], source[NAME_CAPACITY];
    read_string(chunk, name);
    read_string(chunk, source);
    verbose("[#] Surface name '%s'\n", name);
    std::size_t j = 0;
    while (j < r.tag_count() && std::strcmp(r.tag(j), name) != 0) ++j;
    if (j == r.tag_count()) {
        std::printf("[!] Error, Surface not found in index!\n");
        return;
    }
    SurfaceInfo &s = r.surfaces[j];
    s.described = true;
    for_each_sub(chunk, [&](uint32_t id, ByteView data) {
        if (id == ID_COLR) {
            s.has_colour = true;
            for (float &c : s.colour) c = data.f32be();
        } else if (id == ID_SIDE) {
            s.side = data.u16be();
        } else if (id == ID_SMAN) {
            s.smoothing = data.f32be();
        } else if (id == ID_BLOK) {
            read_block(s, data);
        } else if (id == ID_RIMG) {
            s.reflection_clip = read_vx(data);
        }
    });
    verbose("[#] Done\n");
}

// CLIP: the clip's index, then sub-chunks; STIL names a still picture.
void read_clip(Reader &r, ByteView chunk) {
    Clip clip{};
    clip.index = chunk.u32be();
    bool still = false;
    for_each_sub(chunk, [&](uint32_t id, ByteView data) {
        if (id != ID_STIL) return;
        data.text(clip.file, sizeof clip.file);
        still = true;
    });
    if (still) r.allocated(r.clips.push(clip));
}

void read_chunk(Reader &r, uint32_t id, ByteView chunk, uint32_t size) {
    const bool geometry = id == ID_PNTS || id == ID_POLS || id == ID_PTAG || id == ID_VMAP || id == ID_VMAD;
    if (geometry && !r.in_layer) return;
    if (id == ID_LAYR) {
        read_layer(r, chunk);
    } else if (id == ID_PNTS) {
        read_points(r, chunk, size);
    } else if (id == ID_POLS) {
        read_polygons(r, chunk, size);
    } else if (id == ID_TAGS) {
        read_tags(r, chunk);
    } else if (id == ID_PTAG) {
        read_ptag(r, chunk);
    } else if (id == ID_VMAP) {
        read_uv_map(r, chunk, false);
    } else if (id == ID_VMAD) {
        read_uv_map(r, chunk, true);
    } else if (id == ID_SURF) {
        read_surface(r, chunk, size);
    } else if (id == ID_CLIP) {
        read_clip(r, chunk);
    } else {
        print_id("[?] Ignoring chunk '%c%c%c%c', length %d bytes\n", id, size);
    }
}

const Clip *find_clip(const Reader &r, int64_t index) {
    for (const Clip &c : r.clips)
        if (index >= 0 && c.index == static_cast<uint64_t>(index)) return &c;
    return nullptr;
}

uint8_t colour_byte(float c) {
    if (!(c > 0.0f)) return 0;  // also not a number
    if (c >= 1.0f) return 255;
    return static_cast<uint8_t>(std::lround(255.0 * c));
}

// Adds a texture record named after the clip's file; its index.
int32_t add_texture(KobObject *o, const Clip &clip) {
    KobTexture &t = o->textures[o->numtexture];
    const uint8_t *file = reinterpret_cast<const uint8_t *>(clip.file);
    texture_name_from_file(t.name, ByteView(file, std::strlen(clip.file) + 1));
    verbose("Filename: %s\n", t.name);
    return o->numtexture++;
}

// Materials from the tags and their descriptions; projections into mappings.
void make_materials(const Reader &r, KobObject *o, TextureMapping *mappings) {
    for (std::size_t i = 0; i < r.tag_count(); ++i) {
        KobMaterial &m = o->materials[i];
        std::snprintf(m.name, sizeof m.name, "%s", r.tag(i));
        m.flags = KOB_FLAT;
        m.color[0] = m.color[1] = m.color[2] = 200;
        const SurfaceInfo &s = r.surfaces[i];
        if (!s.described) continue;
        if (s.has_colour)
            for (int c = 0; c < 3; ++c) m.color[c] = colour_byte(s.colour[c]);
        if (s.side == 3) m.flags |= KOB_DOUBLESIDED;
        if (s.smoothing > 0.0f) m.flags = KOB_GOURAUD;
        const Clip *image = s.image_block ? find_clip(r, s.image_clip) : nullptr;
        const Clip *reflection = find_clip(r, s.reflection_clip);
        TextureMapping &map = mappings[i];
        if (image != nullptr) {
            m.flags |= KOB_TEXTURE;
            m.texture = add_texture(o, *image);
            map.axis = s.axis >= 0 && s.axis <= 2 ? s.axis : 1;
            map.center = Vec3{s.centre.x, -s.centre.y, s.centre.z};
            map.size = s.size;
            switch (s.projection) {
                case PROJ_PLANAR: map.kind = LWO_MAP_PLANAR; break;
                case PROJ_CYLINDRICAL: map.kind = LWO_MAP_CYLINDRICAL; break;
                case PROJ_SPHERICAL: map.kind = LWO_MAP_SPHERICAL; break;
                case PROJ_CUBIC: map.kind = LWO_MAP_CUBIC; break;
                case PROJ_FRONT:  // front projection depends on the camera: no coordinates
                default: map.kind = LWO_MAP_NONE; break;
            }
            if (reflection != nullptr) std::printf("[&] Multiple textures not supported!\n");
        } else if (reflection != nullptr) {
            m.flags = KOB_ENVMAP;
            m.texture = add_texture(o, *reflection);
            map.kind = LWO_MAP_REFLECTION;
        }
    }
}

struct TriangleCounts {
    int64_t dots = 0, lines = 0, triangles = 0, quads = 0, fans = 0, fan_triangles = 0;
    int64_t surfaces() const { return dots + lines + triangles + 2 * quads + fan_triangles; }
};

TriangleCounts count_polygons(const Reader &r) {
    TriangleCounts c;
    for (const Polygon &p : r.polygons) {
        switch (p.count) {
            case 0: break;
            case 1: ++c.dots; break;
            case 2: ++c.lines; break;
            case 3: ++c.triangles; break;
            case 4: ++c.quads; break;
            default:
                ++c.fans;
                c.fan_triangles += p.count - 2;
                break;
        }
    }
    return c;
}

void print_counts(const TriangleCounts &c, int64_t unsupported) {
    std::printf("[-] Object consists of:\n");
    if (c.dots) std::printf("    %4d dots\n", static_cast<int>(c.dots));
    if (c.lines) std::printf("    %4d lines\n", static_cast<int>(c.lines));
    if (c.triangles) std::printf("    %4d triangular polygons\n", static_cast<int>(c.triangles));
    if (c.quads) std::printf("    %4d 4-sided polygons = 2 x triangular polygons\n", static_cast<int>(c.quads));
    if (c.fans)
        std::printf("    %4d polygons of 5 or more sides = %d triangular polygons\n", static_cast<int>(c.fans),
                    static_cast<int>(c.fan_triangles));
    if (unsupported) std::printf("    %4d unsupported polygons\n", static_cast<int>(unsupported));
}

// Sorts the UV entries by point, in file order within a point, so that a
// corner's lookup is a binary search and a scan of that point's few entries.
void sort_uvs(Reader &r) {
    std::sort(r.uvs.begin(), r.uvs.end(), [](const UvEntry &a, const UvEntry &b) {
        return a.point != b.point ? a.point < b.point : a.order < b.order;
    });
}

// The map `map` at `point` of `polygon` among the sorted entries: the
// polygon's own VMAD entry first, then the point's VMAP entry, the first in
// the file of each; u = 256 U, v = 256 (1 - V).
void find_uv(const Rows<UvEntry> &entries, uint32_t map, uint32_t polygon, uint32_t point, float &u, float &v) {
    const UvEntry *it = std::lower_bound(entries.begin(), entries.end(), point,
                                         [](const UvEntry &e, uint32_t p) { return e.point < p; });
    const UvEntry *shared = nullptr, *own = nullptr;
    for (; it != entries.end() && it->point == point; ++it) {
        if (it->map != map) continue;
        if (it->polygon == polygon && own == nullptr) own = it;
        if (it->polygon == UINT32_MAX && shared == nullptr) shared = it;
    }
    const UvEntry *e = own != nullptr ? own : shared;
    if (e == nullptr) return;
    u = 256.0f * e->u;
    v = 256.0f * (1.0f - e->v);
}

// The index of the TXUV map named `name`, UINT32_MAX when there is none.
uint32_t map_index(const Reader &r, const char *name) {
    for (std::size_t i = 0; i < r.map_names.size(); ++i)
        if (std::strcmp(r.map_names[i].text, name) == 0) return static_cast<uint32_t>(i);
    return UINT32_MAX;
}

void emit_surfaces(const Reader &r, KobObject *o) {
    int32_t next = 0;
    for (std::size_t pi = 0; pi < r.polygons.size(); ++pi) {
        const Polygon &p = r.polygons[pi];
        const uint32_t *c = r.corners.data() + p.first;
        auto corner = [&](uint32_t i) { return c[i] == UINT32_MAX ? -1 : static_cast<int32_t>(c[i]); };
        auto add = [&](int32_t kind, uint32_t a, uint32_t b, uint32_t d) {
            KobSurface &s = o->surfaces[next++];
            s.flags = kind;
            s.material = p.material;
            s.vertex[0] = corner(a);
            s.vertex[1] = kind == KOB_DOT ? 0 : corner(b);
            s.vertex[2] = kind == KOB_TRIANGLE ? corner(d) : 0;
            if (p.material < 0 || static_cast<std::size_t>(p.material) >= r.surfaces.size()) return;
            const SurfaceInfo &info = r.surfaces[static_cast<std::size_t>(p.material)];
            if (!(o->materials[p.material].flags & KOB_TEXTURE) || info.projection != PROJ_UV) return;
            const uint32_t map = map_index(r, info.uv_map);
            if (map == UINT32_MAX) return;
            const uint32_t at[3] = {a, b, d};
            for (int k = 0; k < 3; ++k)
                if (c[at[k]] != UINT32_MAX) find_uv(r.uvs, map, static_cast<uint32_t>(pi), c[at[k]], s.u[k], s.v[k]);
        };
        switch (p.count) {
            case 0: break;
            case 1: add(KOB_DOT, 0, 0, 0); break;
            case 2: add(KOB_LINE, 0, 1, 0); break;
            default:
                for (uint32_t k = 1; k + 1 < p.count; ++k) add(KOB_TRIANGLE, 0, k, k + 1);
                break;
        }
    }
    o->numsurface = next;
}

}  // namespace

KobObject *read_lwo2(ByteView form, int32_t layer) {
    Reader r;
    r.wanted_layer = layer;
    r.in_layer = layer == LWO_ALL_LAYERS || layer == 0;
    bool cut_reported = false;
    while (form.has(8) && !r.out_of_memory) {
        const uint32_t id = form.u32be();
        const uint32_t size = form.u32be();
        if (size > form.left() && !cut_reported) {
            std::printf("[&] Chunk '%c%c%c%c' runs past the end of the data, %d of %u bytes read!\n",
                        static_cast<char>(id >> 24), static_cast<char>(id >> 16), static_cast<char>(id >> 8),
                        static_cast<char>(id), static_cast<int>(form.left()), size);
            cut_reported = true;
        }
        read_chunk(r, id, form.sub(size), size);
        if (size % 2 != 0) form.skip(1);
    }
    if (r.out_of_memory) return module_fail_null(kob_errors, KOB_ERR_MEMORY);
    if (r.bad_ptag > 0)
        std::printf("[&] %d surface tags name polygons that do not exist, dropped!\n", static_cast<int>(r.bad_ptag));
    if (r.bad_uv > 0)
        std::printf("[&] %d UV entries name points or polygons that do not exist, dropped!\n",
                    static_cast<int>(r.bad_uv));

    const TriangleCounts counts = count_polygons(r);
    print_counts(counts, r.unsupported);
    const int64_t total = counts.surfaces();
    if (total > INT32_MAX || r.points.size() > static_cast<std::size_t>(INT32_MAX))
        return module_fail_null(kob_errors, KOB_ERR_MEMORY);

    Owned<KobObject, kob_free> object(kob_new());
    if (object == nullptr) return nullptr;
    KobObject *o = object.get();
    *o = KobObject{};
    o->numvertex = static_cast<int32_t>(r.points.size());
    o->nummaterial = static_cast<int32_t>(r.tag_count());
    o->numtexture = o->nummaterial;  // room for one texture per material; the count is set as they are made
    o->numsurface = static_cast<int32_t>(total);
    if (!kob_alloc_arrays(o)) return nullptr;
    if (r.points.size() > 0) std::memcpy(o->orgvertex, r.points.data(), r.points.size() * sizeof(Vec3));
    o->numtexture = 0;
    if (total == 0) std::printf("[&] No supported polygons, skipping!\n");
    const int32_t material_count = o->nummaterial;
    MemoryGuard<TextureMapping> mappings;
    if (material_count > 0) {
        mappings.reset(memory_new_array<TextureMapping>(material_count));
        if (mappings == nullptr) return module_fail_null(kob_errors, KOB_ERR_MEMORY);
        for (int32_t i = 0; i < material_count; ++i)
            mappings.get()[i] = TextureMapping{LWO_MAP_NONE, 1, {0, 0, 0}, {0, 0, 0}};
    }
    make_materials(r, o, mappings.get());
    sort_uvs(r);
    emit_surfaces(r, o);
    if (o->numtexture == 0) {
        memory_free(o->textures);
        o->textures = nullptr;
    }
    drop_broken_surfaces(o);
    lwo_make_uvs(o, mappings.get(), material_count);
    return object.release();
}

}  // namespace lwo_internal
