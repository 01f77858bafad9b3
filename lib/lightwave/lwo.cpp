// The LightWave object reader.
//
// An LWOB file is an IFF form: "FORM", a big-endian size, "LWOB", then chunks
// of a 4-letter id, a 32-bit size and the data. The next chunk starts right
// after the data; no pad byte is skipped. PNTS, SRFS, POLS and SURF are read,
// in any order; everything else is skipped with a message.
//
// Every chunk is read through a bounded view that ends at the chunk's end,
// which never lies past the form or the data: a chunk whose size runs past
// them is cut there (with a warning), and reads past a view's end give 0 and
// consume nothing. Counts are derived from the bytes a chunk really holds
// before anything is allocated.
//
// Damaged files are mended so that the object keeps its invariants:
// - after all chunks are read, one pass drops every surface that names a point
//   or a surface name that does not exist (polygons may come before PNTS or
//   SRFS, so this cannot be decided earlier), with one summary line per kind;
// - names are cut to the 63 characters a record holds;
// - texture mappings are kept for the first 256 materials; textured materials
//   beyond them keep u and v at 0;
// - a texture size of 0 along an axis that a projection divides by gives that
//   coordinate 0, and no coordinate that is not a finite number is kept.
#include "lightwave/lwo.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/memory.h"
#include "core/text.h"

int lwo_verbose = 1;

namespace {

constexpr double PI = 3.141592653589793;
constexpr double HALF_PI = 1.5707963267948966;
constexpr int MAPPING_COUNT = 256;
constexpr int NAME_CAPACITY = 64;  // material and texture names: 63 characters and the NUL

TextureMapping mappings[MAPPING_COUNT];

void reset_mappings() {
    for (TextureMapping &m : mappings) m = TextureMapping{LWO_MAP_NONE, 1, {0, 0, 0}, {0, 0, 0}};
}

void verbose(const char *format, ...) __attribute__((format(printf, 1, 2)));
void verbose(const char *format, ...) {
    if (!lwo_verbose) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

// A bounded window [pos, end) over the stream's bytes. Offsets are absolute
// in the stream, so messages can give file positions.
struct View {
    const uint8_t *data;
    uint32_t pos;
    uint32_t end;

    uint32_t left() const { return pos < end ? end - pos : 0; }
    View sub(uint32_t length) const { return View{data, pos, pos + (length < left() ? length : left())}; }
    uint8_t u8() { return left() >= 1 ? data[pos++] : 0; }
    uint16_t u16() {
        if (left() < 2) return 0;
        const uint16_t v = static_cast<uint16_t>(data[pos] << 8 | data[pos + 1]);
        pos += 2;
        return v;
    }
    uint32_t u32() {
        if (left() < 4) return 0;
        const uint32_t v = static_cast<uint32_t>(data[pos]) << 24 | static_cast<uint32_t>(data[pos + 1]) << 16 |
                           static_cast<uint32_t>(data[pos + 2]) << 8 | data[pos + 3];
        pos += 4;
        return v;
    }
    float f32() { return std::bit_cast<float>(u32()); }
    // The length of the NUL-terminated text at pos, not counting the NUL; a
    // text that reaches the end of the view ends there.
    uint32_t text_length() const {
        uint32_t n = 0;
        while (pos + n < end && data[pos + n] != 0) ++n;
        return n;
    }
};

struct ChunkId {
    char c[4];
    bool is(const char *id) const { return std::memcmp(c, id, 4) == 0; }
};

ChunkId read_id(View &v) {
    ChunkId id{};
    for (char &ch : id.c) ch = static_cast<char>(v.u8());
    return id;
}

// Copies `length` bytes at `from` into a name record, cut to 63 characters.
// Returns 1 when the whole text fit.
int copy_name(char (&name)[NAME_CAPACITY], const uint8_t *from, uint32_t length) {
    const uint32_t n = length < NAME_CAPACITY - 1 ? length : NAME_CAPACITY - 1;
    std::memcpy(name, from, n);
    name[n] = '\0';
    return n == length;
}

struct Reader {
    KobObject *object;
    int32_t texture_capacity;  // records allocated in object->textures
    int32_t *name_order;       // material indices sorted by name, then index; made with the names
};

Vec3 *alloc_vertices(int32_t count) {
    return static_cast<Vec3 *>(memory_alloc_fatal(static_cast<std::size_t>(count) * sizeof(Vec3)));
}

// A later PNTS chunk replaces the points of an earlier one.
void read_points(Reader &r, View chunk, uint32_t size) {
    KobObject *o = r.object;
    verbose("[#] Found points chunk, position %d, size %d\n", static_cast<int>(chunk.pos), static_cast<int>(size));
    const int32_t count = static_cast<int32_t>(chunk.left() / 12);
    std::printf("[-] Found %d vertices\n", count);
    for (Vec3 **array : {&o->orgvertex, &o->rotvertex, &o->projvertex, &o->orgnormal, &o->rotnormal}) {
        memory_free(*array);
        *array = nullptr;
    }
    o->numvertex = 0;
    if (count > 0) {
        o->numvertex = count;
        o->orgvertex = alloc_vertices(count);
        o->rotvertex = alloc_vertices(count);
        o->projvertex = alloc_vertices(count);
        o->orgnormal = alloc_vertices(count);
        o->rotnormal = alloc_vertices(count);
    }
    int32_t not_numbers = 0;
    for (int32_t i = 0; i < count; ++i) {
        float xyz[3] = {chunk.f32(), -chunk.f32(), chunk.f32()};
        for (float &c : xyz) {
            if (!std::isfinite(c)) {
                c = 0.0f;
                ++not_numbers;
            }
        }
        o->orgvertex[i] = Vec3{xyz[0], xyz[1], xyz[2]};
    }
    if (not_numbers > 0) std::printf("[&] %d point coordinates are not numbers, set to 0!\n", not_numbers);
    verbose("[#] Done\n");
}

// SRFS: NUL-terminated names, each padded with a zero byte to an even length.
// A name ends at a zero byte that follows a non-zero byte; other zero bytes are
// padding. A last name without its NUL (a cut chunk) is not a name. A later
// SRFS chunk with names replaces the names of an earlier one.
void read_surface_names(Reader &r, View chunk, uint32_t size) {
    KobObject *o = r.object;
    verbose("[#] Found surfaces name chunk, position %d, size %d\n", static_cast<int>(chunk.pos),
            static_cast<int>(size));
    int32_t count = 0;
    bool in_name = false;
    for (uint32_t i = chunk.pos; i < chunk.end; ++i) {
        if (chunk.data[i] == 0 && in_name) ++count;
        in_name = chunk.data[i] != 0;
    }
    if (count == 0) {
        std::printf("[&] Empty surface chunk, skipping!\n");
        return;
    }
    memory_free(o->materials);
    memory_free(r.name_order);
    o->nummaterial = count;
    o->materials = static_cast<KobMaterial *>(
        memory_alloc_fatal(static_cast<std::size_t>(count) * sizeof(KobMaterial)));
    int32_t index = 0, cut = 0;
    uint32_t start = chunk.pos;
    in_name = false;
    for (uint32_t i = chunk.pos; i < chunk.end && index < count; ++i) {
        if (chunk.data[i] != 0) {
            if (!in_name) start = i;
            in_name = true;
        } else if (in_name) {
            if (!copy_name(o->materials[index].name, chunk.data + start, i - start)) ++cut;
            ++index;
            in_name = false;
        }
    }
    std::printf("[-] Found %d surfaces(materials)\n", o->nummaterial);
    if (cut > 0) std::printf("[&] %d surface names longer than 63 characters, cut!\n", cut);
    for (int32_t i = 0; i < count; ++i) {
        KobMaterial &m = o->materials[i];
        m.flags = KOB_FLAT;
        m.color[0] = m.color[1] = m.color[2] = 200;
        m.texture = 0;
    }
    // SURF chunks find their material through this order, so that many
    // surface descriptions cost no more than sorting the names once.
    r.name_order = static_cast<int32_t *>(memory_alloc_fatal(static_cast<std::size_t>(count) * sizeof(int32_t)));
    for (int32_t i = 0; i < count; ++i) r.name_order[i] = i;
    std::sort(r.name_order, r.name_order + count, [o](int32_t a, int32_t b) {
        const int c = std::strcmp(o->materials[a].name, o->materials[b].name);
        return c != 0 ? c < 0 : a < b;
    });
    verbose("[#] Done\n");
}

// The first material (lowest index) whose name equals `name`, or -1.
int32_t find_material(const Reader &r, const char *name) {
    const KobObject *o = r.object;
    if (r.name_order == nullptr) return -1;
    const int32_t *begin = r.name_order, *end = r.name_order + o->nummaterial;
    const int32_t *it = std::lower_bound(begin, end, name, [o](int32_t index, const char *key) {
        return std::strcmp(o->materials[index].name, key) < 0;
    });
    return it != end && std::strcmp(o->materials[*it].name, name) == 0 ? *it : -1;
}

struct PolygonCounts {
    int64_t dots, lines, triangles, quads, unsupported, detailed, detail_polygons;
    int64_t surfaces() const { return dots + lines + triangles + 2 * quads; }
};

// Walks the polygons of a POLS chunk in file order: a 16-bit point count n, n
// 16-bit point indices, a signed 16-bit surface number; a negative number is
// followed by a 16-bit count d of detail polygons, which come next. Such a
// polygon and its details are not converted. Calls convert(n, indices,
// surface) for each polygon of 1 to 4 points. Returns the number of bytes at
// the end of the chunk that hold no whole polygon.
template <class Convert>
uint32_t walk_polygons(View chunk, bool report, PolygonCounts &counts, Convert &&convert) {
    counts = PolygonCounts{};
    int64_t details_left = 0;
    while (chunk.left() > 0) {
        const uint32_t start = chunk.pos;
        const uint32_t n = chunk.u16();
        if (chunk.left() / 2 < n + 1) return chunk.end - start;  // indices and surface number
        View indices = chunk.sub(2 * n);
        chunk.pos += 2 * n;
        const auto surface = static_cast<int16_t>(chunk.u16());
        if (details_left > 0) {
            --details_left;
            continue;
        }
        if (surface < 0) {
            if (chunk.left() < 2) return chunk.end - start;
            const uint16_t d = chunk.u16();
            ++counts.detailed;
            counts.detail_polygons += d;
            details_left = d;
            if (report) verbose("[#] Detail description encountered, with %d polygons.\n", d);
            continue;
        }
        switch (n) {
            case 1: ++counts.dots; break;
            case 2: ++counts.lines; break;
            case 3: ++counts.triangles; break;
            case 4: ++counts.quads; break;
            default: ++counts.unsupported; continue;
        }
        convert(n, indices, surface);
    }
    return 0;
}

void print_polygon_counts(const PolygonCounts &c) {
    std::printf("[-] Object consists of:\n");
    if (c.dots) std::printf("    %4d dots\n", static_cast<int>(c.dots));
    if (c.lines) std::printf("    %4d lines\n", static_cast<int>(c.lines));
    if (c.triangles) std::printf("    %4d triangular polygons\n", static_cast<int>(c.triangles));
    if (c.quads) std::printf("    %4d 4-sided polygons = 2 x triangular polygons\n", static_cast<int>(c.quads));
    if (c.unsupported) std::printf("    %4d unsupported polygons\n", static_cast<int>(c.unsupported));
    if (c.detailed) {
        std::printf("    %4d detailed surfaces\n", static_cast<int>(c.detailed));
        std::printf("    %4d detail polygons\n", static_cast<int>(c.detail_polygons));
    }
}

// A later POLS chunk with supported polygons replaces the surfaces of an
// earlier one.
void read_polygons(Reader &r, View chunk, uint32_t size) {
    KobObject *o = r.object;
    verbose("[#] Found polygon chunk, position %d, size %d\n", static_cast<int>(chunk.pos), static_cast<int>(size));
    PolygonCounts counts;
    const uint32_t rest = walk_polygons(chunk, true, counts, [](uint32_t, View, int) {});
    if (rest > 0) std::printf("[&] Polygon chunk ends inside a polygon, %d bytes dropped!\n", static_cast<int>(rest));
    print_polygon_counts(counts);
    // At least 6 bytes per polygon and 2 surfaces per 4-sided one keep this
    // below 2^31 for any chunk that fits in the stream.
    const int64_t total = counts.surfaces();
    if (total == 0) {
        std::printf("[&] No supported polygons, skipping!\n");
        return;
    }
    memory_free(o->surfaces);
    o->numsurface = static_cast<int32_t>(total);
    o->surfaces = static_cast<KobSurface *>(
        memory_alloc_fatal(static_cast<std::size_t>(total) * sizeof(KobSurface)));
    int32_t next = 0;
    auto add = [&](int32_t kind, int32_t a, int32_t b, int32_t c, int surface) {
        if (next >= o->numsurface) return;
        KobSurface &s = o->surfaces[next++];
        s.flags = kind;
        s.material = surface - 1;
        s.vertex[0] = a;
        s.vertex[1] = b;
        s.vertex[2] = c;
    };
    walk_polygons(chunk, false, counts, [&](uint32_t n, View indices, int surface) {
        int32_t p[4] = {0, 0, 0, 0};
        for (uint32_t i = 0; i < n; ++i) p[i] = indices.u16();
        switch (n) {
            case 1: add(KOB_DOT, p[0], 0, 0, surface); break;
            case 2: add(KOB_LINE, p[0], p[1], 0, surface); break;
            case 3: add(KOB_TRIANGLE, p[0], p[1], p[2], surface); break;
            default:
                add(KOB_TRIANGLE, p[0], p[1], p[2], surface);
                add(KOB_TRIANGLE, p[0], p[2], p[3], surface);
                break;
        }
    });
    verbose("[#] Done\n");
}

// Appends a zeroed texture record and returns its index. The array grows
// geometrically; the records past numtexture stay allocated and zero.
int32_t add_texture(Reader &r) {
    KobObject *o = r.object;
    if (o->numtexture == r.texture_capacity) {
        const int32_t capacity = r.texture_capacity < 4 ? 4 : r.texture_capacity * 2;
        auto *grown = static_cast<KobTexture *>(
            memory_alloc_fatal(static_cast<std::size_t>(capacity) * sizeof(KobTexture)));
        if (o->numtexture > 0) std::memcpy(grown, o->textures, static_cast<std::size_t>(o->numtexture) * sizeof(KobTexture));
        memory_free(o->textures);
        o->textures = grown;
        r.texture_capacity = capacity;
    }
    return o->numtexture++;
}

// The texture name of a picture file: the last three characters become "kim"
// (wood.iff → wood.kim), then everything up to the last '\' or '/' goes. A
// name too short to hold an extension gets ".kim" appended; an empty one stays
// empty. A name longer than 63 characters loses characters before the "kim".
void texture_name_from_file(char (&name)[NAME_CAPACITY], View text) {
    const uint32_t length = text.text_length();
    const uint8_t *s = text.data + text.pos;
    name[0] = '\0';
    if (length == 0) return;
    const char *extension = length < 3 ? ".kim" : "kim";
    const uint32_t stem_end = length < 3 ? length : length - 3;
    uint32_t stem_start = 0;
    for (uint32_t i = 0; i < stem_end; ++i)
        if (s[i] == '/' || s[i] == '\\') stem_start = i + 1;
    const std::size_t room = NAME_CAPACITY - 1 - std::strlen(extension);
    std::size_t stem = stem_end - stem_start;
    if (stem > room) stem = room;
    std::memcpy(name, s + stem_start, stem);
    std::strcpy(name + stem, extension);
}

// The state of one SURF chunk while its subchunks are read.
struct SurfaceState {
    int32_t material;
    TextureMapping *mapping;  // the material's mapping, or a scratch record beyond the table
    int32_t texture;          // the current texture, -1 for none
};

// Starts a texture for CTEX or RIMG; -1 when the material already has one.
int32_t start_texture(Reader &r, SurfaceState &st) {
    KobMaterial &m = r.object->materials[st.material];
    if (m.flags & KOB_TEXTURE) {
        std::printf("[&] Multiple textures not supported!\n");
        return -1;
    }
    if (st.material >= MAPPING_COUNT)
        std::printf("[&] Surface %d has no texture mapping (only %d are kept), coordinates stay 0!\n",
                    st.material + 1, MAPPING_COUNT);
    return add_texture(r);
}

// A second colour texture adds no texture record, but its projection name
// still sets the kind of the surface's mapping.
void read_ctex(Reader &r, SurfaceState &st, View data) {
    st.texture = start_texture(r, st);
    if (st.texture >= 0) {
        KobMaterial &m = r.object->materials[st.material];
        m.flags |= KOB_TEXTURE;
        m.texture = st.texture;
    }
    verbose("[#] Texture subchunk found.\n");
    char projection[NAME_CAPACITY];
    copy_name(projection, data.data + data.pos, data.text_length());
    struct Kind {
        const char *name;
        int32_t kind;
    };
    static constexpr Kind kinds[] = {{"Spherical Image Map", LWO_MAP_SPHERICAL},
                                     {"Planar Image Map", LWO_MAP_PLANAR},
                                     {"Cylindrical Image Map", LWO_MAP_CYLINDRICAL},
                                     {"Cubic Image Map", LWO_MAP_CUBIC}};
    for (const Kind &k : kinds)
        if (text_equal_nocase(projection, k.name)) st.mapping->kind = k.kind;
}

void read_rimg(Reader &r, SurfaceState &st, View data) {
    verbose("[#] Reflection image subchunk found, Creating texture map!!\n");
    st.texture = start_texture(r, st);
    if (st.texture < 0) return;
    KobMaterial &m = r.object->materials[st.material];
    m.flags = KOB_ENVMAP;
    m.texture = st.texture;
    KobTexture &t = r.object->textures[st.texture];
    texture_name_from_file(t.name, data);
    verbose("Filename: %s\n", t.name);
    st.mapping->kind = LWO_MAP_REFLECTION;
}

Vec3 read_vec3(View &data) {
    Vec3 v;
    v.x = data.f32();
    v.y = data.f32();
    v.z = data.f32();
    return v;
}

void read_subchunk(Reader &r, SurfaceState &st, ChunkId id, View data, uint16_t length) {
    KobMaterial &m = r.object->materials[st.material];
    const bool textured = st.texture >= 0;
    if (id.is("COLR")) {
        verbose("[#] Color subchunk found.\n");
        for (uint8_t &c : m.color) c = data.u8();
    } else if (id.is("FLAG")) {
        const uint16_t flags = data.u16();
        verbose("[#] Flags subchunk found.\n");
        if (flags & 0x100) m.flags |= KOB_DOUBLESIDED;
        if (flags & 0x4) m.flags = KOB_GOURAUD;
    } else if (id.is("CTEX")) {
        read_ctex(r, st, data);
    } else if (id.is("RIMG")) {
        read_rimg(r, st, data);
    } else if (id.is("BTEX") || id.is("DTEX") || id.is("RTEX") || id.is("STEX") || id.is("TTEX")) {
        verbose("[#] Unsupported texture type found, ignoring.\n");
        st.texture = -1;
    } else if (id.is("TIMG")) {
        if (!textured) return;
        verbose("[#] Texture image filename subchunk found.\n");
        KobTexture &t = r.object->textures[st.texture];
        texture_name_from_file(t.name, data);
        verbose("Filename: %s\n", t.name);
    } else if (id.is("TFLG")) {
        const uint16_t flags = data.u16();
        if (!textured) return;
        verbose("[#] Texture flags subchunk found.\n");
        switch (flags & 7) {
            case 1: st.mapping->axis = 0; break;
            case 2: st.mapping->axis = 1; break;
            case 4: st.mapping->axis = 2; break;
            default: break;
        }
    } else if (id.is("TSIZ")) {
        if (!textured) return;
        verbose("[#] Texture size subchunk found.\n");
        st.mapping->size = read_vec3(data);
        const Vec3 &s = st.mapping->size;
        verbose("Texture size: %f,%f,%f\n", s.x, s.y, s.z);
    } else if (id.is("TCTR")) {
        if (!textured) return;
        verbose("[#] Texture center subchunk found.\n");
        st.mapping->center = read_vec3(data);
        const Vec3 &c = st.mapping->center;
        verbose("Texture center: %f,%f,%f\n", c.x, c.y, c.z);
    } else {
        verbose("[!] Unknown subchunk '%c%c%c%c', length %d bytes\n", id.c[0], id.c[1], id.c[2], id.c[3], length);
    }
}

// SURF: a NUL-terminated name padded to an even length, then subchunks of a
// 4-letter id, a 16-bit length and the data.
void read_surface(Reader &r, View chunk, uint32_t size) {
    KobObject *o = r.object;
    verbose("[#] Found surfaces description chunk, position %d, size %d\n", static_cast<int>(chunk.pos),
            static_cast<int>(size));
    char name[NAME_CAPACITY];
    const uint32_t length = chunk.text_length();
    copy_name(name, chunk.data + chunk.pos, length);
    const uint32_t name_bytes = length < chunk.left() ? length + 1 : length;
    chunk.pos += name_bytes;
    verbose("[#] Surface name '%s'\n", name);
    if (name_bytes % 2 != 0 && chunk.left() > 0 && chunk.u8() != 0) {
        std::printf("[&] Warning, expecting alignment byte (0)\n");
        --chunk.pos;
    }
    const int32_t j = find_material(r, name);
    if (j < 0) {
        std::printf("[!] Error, Surface not found in index!\n");
        return;
    }
    verbose("Found matching surface name '%s' - >'%s'\n", name, o->materials[j].name);
    verbose("    [%d]: %s\n", j, o->materials[j].name);
    TextureMapping scratch{LWO_MAP_NONE, 1, {0, 0, 0}, {0, 0, 0}};
    SurfaceState st{j, j < MAPPING_COUNT ? &mappings[j] : &scratch, -1};
    while (chunk.left() >= 6) {
        const ChunkId id = read_id(chunk);
        const uint16_t sub_length = chunk.u16();
        if (sub_length > chunk.left())
            std::printf("[&] Subchunk '%c%c%c%c' runs past the end of its chunk, cut!\n", id.c[0], id.c[1],
                        id.c[2], id.c[3]);
        const View data = chunk.sub(sub_length);
        read_subchunk(r, st, id, data, sub_length);
        chunk.pos = data.end;
    }
    verbose("[#] Done\n");
}

// Handles one chunk; `size` is the size field as the file gives it.
void read_chunk(Reader &r, ChunkId id, View chunk, uint32_t size) {
    if (id.is("PNTS")) {
        read_points(r, chunk, size);
    } else if (id.is("SRFS")) {
        read_surface_names(r, chunk, size);
    } else if (id.is("POLS")) {
        read_polygons(r, chunk, size);
    } else if (id.is("SURF")) {
        read_surface(r, chunk, size);
    } else {
        verbose("[?] Ignoring chunk '%c%c%c%c', length %d bytes\n", id.c[0], id.c[1], id.c[2], id.c[3],
                static_cast<int>(size));
    }
}

int used_corners(int32_t flags) {
    if (flags & KOB_DOT) return 1;
    if (flags & KOB_LINE) return 2;
    if (flags & KOB_TRIANGLE) return 3;
    return 0;
}

// Drops the surfaces whose points or material do not exist.
void drop_broken_surfaces(KobObject *o) {
    int32_t kept = 0, bad_points = 0, bad_material = 0;
    for (int32_t i = 0; i < o->numsurface; ++i) {
        const KobSurface &s = o->surfaces[i];
        bool points_ok = true;
        for (int c = 0; c < used_corners(s.flags); ++c)
            if (s.vertex[c] < 0 || s.vertex[c] >= o->numvertex) points_ok = false;
        if (!points_ok) {
            ++bad_points;
        } else if (s.material < 0 || s.material >= o->nummaterial) {
            ++bad_material;
        } else {
            o->surfaces[kept++] = s;
        }
    }
    if (bad_points > 0)
        std::printf("[&] %d surfaces name points that do not exist (%d points), dropped!\n", bad_points,
                    o->numvertex);
    if (bad_material > 0)
        std::printf("[&] %d surfaces name surfaces that do not exist (%d names), dropped!\n", bad_material,
                    o->nummaterial);
    o->numsurface = kept;
    if (kept == 0) {
        memory_free(o->surfaces);
        o->surfaces = nullptr;
    }
}

// a / s + 0.5 for the planar and cylindrical projections; 0 when the texture
// has no extent along that axis.
float scaled(float a, float s) { return s == 0.0f ? 0.0f : static_cast<float>(a / s + 0.5); }

}  // namespace

// The quotients are taken in float, the arc tangents in double (std::atan of
// a float would round the angle to float before π is added).
float xyz_to_heading(float x, float, float z) {
    if (x == 0.0f && z == 0.0f) return 0.0f;
    if (z == 0.0f) return static_cast<float>(x < 0.0f ? HALF_PI : -HALF_PI);
    const double angle = std::atan(static_cast<double>(x / z));
    if (z < 0.0f) return static_cast<float>(-angle + PI);
    return static_cast<float>(-angle);
}

void xyz_to_heading_pitch(float x, float y, float z, float *heading, float *pitch) {
    if (x == 0.0f && z == 0.0f) {
        *heading = 0.0f;
        *pitch = y == 0.0f ? 0.0f : static_cast<float>(y < 0.0f ? -HALF_PI : HALF_PI);
        return;
    }
    *heading = xyz_to_heading(x, y, z);
    const float r = std::sqrt(x * x + z * z);
    if (r == 0.0f)
        *pitch = static_cast<float>(y < 0.0f ? -HALF_PI : HALF_PI);
    else
        *pitch = static_cast<float>(std::atan(static_cast<double>(y / r)));
}

void lwo_map_uv(const TextureMapping *mapping, const Vec3 *point, float *u, float *v) {
    const float x = point->x - mapping->center.x;
    const float y = point->y - mapping->center.y;
    const float z = point->z - mapping->center.z;
    const Vec3 &size = mapping->size;
    const int axis = mapping->axis;
    float h = 0.0f, p = 0.0f;
    switch (mapping->kind) {
        case LWO_MAP_PLANAR:
            if (axis == 0) {
                *u = scaled(z, size.z);
                *v = scaled(-y, size.y);
            } else if (axis == 1) {
                *u = scaled(x, size.x);
                *v = scaled(-z, size.z);
            } else {
                *u = scaled(x, size.x);
                *v = scaled(-y, size.y);
            }
            break;
        case LWO_MAP_CYLINDRICAL:
            if (axis == 0) {
                h = xyz_to_heading(z, x, -y);
                *v = scaled(-x, size.x);
            } else if (axis == 1) {
                h = xyz_to_heading(-x, y, z);
                *v = scaled(-y, size.y);
            } else {
                h = xyz_to_heading(-x, z, -y);
                *v = scaled(-z, size.z);
            }
            *u = static_cast<float>(1.0 - h / (2.0 * PI));
            break;
        case LWO_MAP_SPHERICAL:
            if (axis == 0)
                xyz_to_heading_pitch(z, x, -y, &h, &p);
            else if (axis == 1)
                xyz_to_heading_pitch(-x, y, z, &h, &p);
            else
                xyz_to_heading_pitch(-x, z, -y, &h, &p);
            *u = static_cast<float>(1.0 - h / (2.0 * PI));
            *v = static_cast<float>(0.5 - p / PI);
            break;
        case LWO_MAP_CUBIC:
            *u = static_cast<float>((std::atan2(double{x}, double{z}) + PI) / (2.0 * PI));
            *v = static_cast<float>((std::atan2(double{y}, double{z}) + PI) / (2.0 * PI));
            break;
        default:
            break;
    }
}

void lwo_make_uvs(KobObject *object) {
    for (int32_t i = 0; i < object->numsurface; ++i) {
        KobSurface &s = object->surfaces[i];
        if (s.material < 0 || s.material >= MAPPING_COUNT) continue;
        const TextureMapping &m = mappings[s.material];
        if (m.kind == LWO_MAP_NONE) continue;
        for (int c = 0; c < 3; ++c) {
            if (s.vertex[c] < 0 || s.vertex[c] >= object->numvertex) continue;
            lwo_map_uv(&m, &object->orgvertex[s.vertex[c]], &s.u[c], &s.v[c]);
            s.u[c] *= 256.0f;
            s.v[c] *= 256.0f;
            if (!std::isfinite(s.u[c])) s.u[c] = 0.0f;
            if (!std::isfinite(s.v[c])) s.v[c] = 0.0f;
        }
    }
}

KobObject *lwo_read(MemStream *stream) {
    reset_mappings();
    const uint32_t start = stream->position < stream->size ? stream->position : stream->size;
    View file{stream->data, start, stream->size};
    const bool is_form = file.u32() == 0x464F524Du;  // "FORM"
    const uint32_t form_size = file.u32();
    const bool is_lwob = file.u32() == 0x4C574F42u;  // "LWOB"
    if (!is_form || !is_lwob) return nullptr;
    // The chunks end at the end of the form or of the data, whichever comes first.
    const uint64_t form_end = static_cast<uint64_t>(start) + 8 + form_size;
    if (form_end < file.end) file.end = static_cast<uint32_t>(form_end);

    KobObject *object = kob_new();
    if (object == nullptr) return nullptr;
    *object = KobObject{};
    Reader reader{object, 0, nullptr};
    while (file.left() >= 8) {
        const ChunkId id = read_id(file);
        const uint32_t size = file.u32();
        if (size > file.left())
            std::printf("[&] Chunk '%c%c%c%c' runs past the end of the data, %d of %u bytes read!\n", id.c[0],
                        id.c[1], id.c[2], id.c[3], static_cast<int>(file.left()), size);
        const View chunk = file.sub(size);
        read_chunk(reader, id, chunk, size);
        file.pos = chunk.end;
    }
    stream->position = file.pos;
    memory_free(reader.name_order);
    drop_broken_surfaces(object);
    lwo_make_uvs(object);
    return object;
}

KobObject *lwo_load(const char *path) {
    reset_mappings();
    MemStream *stream = mstream_open(path, "rb");
    if (stream == nullptr) return nullptr;
    KobObject *object = lwo_read(stream);
    mstream_close(stream);
    return object;
}
