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
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/byte_view.h"
#include "core/memory.h"
#include "core/text.h"
#include "lightwave/lwo_internal.h"
#include "object/kob_validate.h"

int lwo_verbose = 1;

namespace lwo_internal {

void verbose(const char *format, ...) {
    if (!lwo_verbose) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}


// The texture name of a picture file: the last three characters become "kim"
// (wood.iff → wood.kim), then everything up to the last '\' or '/' goes. A
// name too short to hold an extension gets ".kim" appended; an empty one stays
// empty. A name longer than 63 characters loses characters before the "kim".
void texture_name_from_file(char (&name)[NAME_CAPACITY], const ByteView &text) {
    const std::size_t length = text.text_length();
    const uint8_t *s = text.cursor();
    name[0] = '\0';
    if (length == 0) return;
    const char *extension = length < 3 ? ".kim" : "kim";
    const std::size_t stem_end = length < 3 ? length : length - 3;
    std::size_t stem_start = 0;
    for (std::size_t i = 0; i < stem_end; ++i)
        if (s[i] == '/' || s[i] == '\\') stem_start = i + 1;
    const std::size_t room = NAME_CAPACITY - 1 - std::strlen(extension);
    std::size_t stem = stem_end - stem_start;
    if (stem > room) stem = room;
    std::memcpy(name, s + stem_start, stem);
    std::strcpy(name + stem, extension);
}

// Drops the surfaces whose points or material do not exist.
void drop_broken_surfaces(KobObject *o) {
    int32_t kept = 0, bad_points = 0, bad_material = 0;
    for (int32_t i = 0; i < o->numsurface; ++i) {
        const KobSurface &s = o->surfaces[i];
        if (kob_surface_bad_corner(s, o->numvertex) >= 0) {
            ++bad_points;
        } else if (!kob_surface_material_valid(s, o->nummaterial)) {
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

Vec3 read_vec3(ByteView &data) {
    Vec3 v;
    v.x = data.f32be();
    v.y = data.f32be();
    v.z = data.f32be();
    return v;
}

}  // namespace lwo_internal

namespace {

using namespace lwo_internal;

constexpr double PI = 3.141592653589793;
constexpr double HALF_PI = 1.5707963267948966;
constexpr int MAPPING_COUNT = LWO_MAPPING_COUNT;

struct ChunkId {
    char c[4];
    bool is(const char *id) const { return std::memcmp(c, id, 4) == 0; }
};

ChunkId read_id(ByteView &v) {
    ChunkId id{};
    v.bytes(id.c, sizeof id.c);
    return id;
}

// Reads a NUL-terminated text into a name record, cut to 63 characters.
// Returns 1 when the whole text fit.
int read_name(ByteView &v, char (&name)[NAME_CAPACITY]) { return v.text(name, NAME_CAPACITY) < NAME_CAPACITY; }

// Moves past zero bytes (the pad bytes between names).
void skip_zeros(ByteView &v) {
    while (v.has(1) && v.cursor()[0] == 0) v.skip(1);
}

constexpr TextureMapping NO_MAPPING{LWO_MAP_NONE, 1, {0, 0, 0}, {0, 0, 0}};

// The state of one read, passed to every handler: nothing of a read lives in
// process globals, so reads are independent of each other.
struct Reader {
    KobObject *object;
    int32_t texture_capacity;  // records allocated in object->textures
    int32_t *name_order;       // material indices sorted by name, then index; made with the names
    bool failed;               // an allocation failed; the read ends without an object
    TextureMapping mappings[LWO_MAPPING_COUNT];  // the projections of materials 0 to 255
};

// A later PNTS chunk replaces the points of an earlier one.
void read_points(Reader &r, ByteView chunk, uint32_t size) {
    KobObject *o = r.object;
    verbose("[#] Found points chunk, position %d, size %d\n", static_cast<int>(chunk.offset()),
            static_cast<int>(size));
    const int32_t count = static_cast<int32_t>(chunk.left() / 12);
    std::printf("[-] Found %d vertices\n", count);
    if (!kob_set_vertex_count(o, count)) {
        r.failed = true;
        return;
    }
    int32_t not_numbers = 0;
    for (int32_t i = 0; i < count; ++i) {
        float xyz[3] = {chunk.f32be(), -chunk.f32be(), chunk.f32be()};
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
void read_surface_names(Reader &r, ByteView chunk, uint32_t size) {
    KobObject *o = r.object;
    verbose("[#] Found surfaces name chunk, position %d, size %d\n", static_cast<int>(chunk.offset()),
            static_cast<int>(size));
    int32_t count = 0;
    for (ByteView names = chunk;; ++count) {
        skip_zeros(names);
        const std::size_t length = names.text_length();
        if (length == names.left()) break;  // the end, or a name without its NUL
        names.skip(length + 1);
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
    int32_t cut = 0;
    for (int32_t i = 0; i < count; ++i) {
        skip_zeros(chunk);
        if (!read_name(chunk, o->materials[i].name)) ++cut;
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
std::size_t walk_polygons(ByteView chunk, bool report, PolygonCounts &counts, Convert &&convert) {
    counts = PolygonCounts{};
    int64_t details_left = 0;
    while (!chunk.at_end()) {
        const std::size_t rest = chunk.left();
        const uint32_t n = chunk.u16be();
        if (chunk.left() / 2 < n + 1) return rest;  // indices and surface number
        ByteView indices = chunk.sub(2 * n);
        const int16_t surface = chunk.i16be();
        if (details_left > 0) {
            --details_left;
            continue;
        }
        if (surface < 0) {
            if (!chunk.has(2)) return rest;
            const uint16_t d = chunk.u16be();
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
void read_polygons(Reader &r, ByteView chunk, uint32_t size) {
    KobObject *o = r.object;
    verbose("[#] Found polygon chunk, position %d, size %d\n", static_cast<int>(chunk.offset()),
            static_cast<int>(size));
    PolygonCounts counts;
    const std::size_t rest = walk_polygons(chunk, true, counts, [](uint32_t, ByteView, int) {});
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
    walk_polygons(chunk, false, counts, [&](uint32_t n, ByteView indices, int surface) {
        int32_t p[4] = {0, 0, 0, 0};
        for (uint32_t i = 0; i < n; ++i) p[i] = indices.u16be();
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
        if (o->numtexture > 0)
            std::memcpy(grown, o->textures, static_cast<std::size_t>(o->numtexture) * sizeof(KobTexture));
        memory_free(o->textures);
        o->textures = grown;
        r.texture_capacity = capacity;
    }
    return o->numtexture++;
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
void read_ctex(Reader &r, SurfaceState &st, ByteView data) {
    st.texture = start_texture(r, st);
    if (st.texture >= 0) {
        KobMaterial &m = r.object->materials[st.material];
        m.flags |= KOB_TEXTURE;
        m.texture = st.texture;
    }
    verbose("[#] Texture subchunk found.\n");
    char projection[NAME_CAPACITY];
    read_name(data, projection);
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

void read_rimg(Reader &r, SurfaceState &st, const ByteView &data) {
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


void read_subchunk(Reader &r, SurfaceState &st, ChunkId id, ByteView data, uint16_t length) {
    KobMaterial &m = r.object->materials[st.material];
    const bool textured = st.texture >= 0;
    if (id.is("COLR")) {
        verbose("[#] Color subchunk found.\n");
        for (uint8_t &c : m.color) c = data.u8();
    } else if (id.is("FLAG")) {
        const uint16_t flags = data.u16be();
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
        const uint16_t flags = data.u16be();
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
void read_surface(Reader &r, ByteView chunk, uint32_t size) {
    KobObject *o = r.object;
    verbose("[#] Found surfaces description chunk, position %d, size %d\n", static_cast<int>(chunk.offset()),
            static_cast<int>(size));
    char name[NAME_CAPACITY];
    const std::size_t name_start = chunk.position();
    read_name(chunk, name);
    verbose("[#] Surface name '%s'\n", name);
    // An odd number of bytes (the NUL included) is followed by a zero pad
    // byte; any other byte already belongs to the subchunks.
    if ((chunk.position() - name_start) % 2 != 0 && chunk.has(1)) {
        if (chunk.cursor()[0] == 0)
            chunk.skip(1);
        else
            std::printf("[&] Warning, expecting alignment byte (0)\n");
    }
    const int32_t j = find_material(r, name);
    if (j < 0) {
        std::printf("[!] Error, Surface not found in index!\n");
        return;
    }
    verbose("Found matching surface name '%s' - >'%s'\n", name, o->materials[j].name);
    verbose("    [%d]: %s\n", j, o->materials[j].name);
    TextureMapping scratch{LWO_MAP_NONE, 1, {0, 0, 0}, {0, 0, 0}};
    SurfaceState st{j, j < MAPPING_COUNT ? &r.mappings[j] : &scratch, -1};
    while (chunk.has(6)) {
        const ChunkId id = read_id(chunk);
        const uint16_t sub_length = chunk.u16be();
        if (sub_length > chunk.left())
            std::printf("[&] Subchunk '%c%c%c%c' runs past the end of its chunk, cut!\n", id.c[0], id.c[1],
                        id.c[2], id.c[3]);
        read_subchunk(r, st, id, chunk.sub(sub_length), sub_length);
    }
    verbose("[#] Done\n");
}

// Handles one chunk; `size` is the size field as the file gives it.
void read_chunk(Reader &r, ChunkId id, const ByteView &chunk, uint32_t size) {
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

void lwo_make_uvs(KobObject *object, const TextureMapping *mappings, int32_t count) {
    for (int32_t i = 0; i < object->numsurface; ++i) {
        KobSurface &s = object->surfaces[i];
        if (s.material < 0 || s.material >= count) continue;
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

KobObject *lwo_read_view(ByteView &file, int32_t layer) {
    ByteView header = file;
    const bool is_form = header.u32be() == 0x464F524Du;  // "FORM"
    const uint32_t form_size = header.u32be();
    const uint32_t type = header.u32be();
    const bool is_lwob = type == 0x4C574F42u;  // "LWOB"
    const bool is_lwo2 = type == 0x4C574F32u;  // "LWO2"
    if (!is_form || !(is_lwob || is_lwo2)) return nullptr;
    file = header;
    // The chunks end at the end of the form (whose size counts the form type)
    // or of the data, whichever comes first.
    const std::size_t declared = form_size >= 4 ? form_size - 4 : 0;
    ByteView form = file.sub(declared);
    // A file cut at a chunk's end would otherwise lose its later chunks
    // without a word (no chunk of its own runs past the data).
    if (form.size() < declared)
        std::printf("[&] Form runs past the end of the data, %d of %u bytes read!\n", static_cast<int>(form.size()),
                    static_cast<uint32_t>(declared));
    if (is_lwo2) return read_lwo2(form, layer);

    Owned<KobObject, kob_free> object(kob_new());
    if (object == nullptr) return nullptr;
    *object = KobObject{};
    MemoryGuard<Reader> reader(memory_new<Reader>());
    if (reader == nullptr) return module_fail_null(kob_errors, KOB_ERR_MEMORY);
    Reader &r = *reader;
    r.object = object.get();
    for (TextureMapping &m : r.mappings) m = NO_MAPPING;
    while (form.has(8) && !r.failed) {
        const ChunkId id = read_id(form);
        const uint32_t size = form.u32be();
        if (size > form.left())
            std::printf("[&] Chunk '%c%c%c%c' runs past the end of the data, %d of %u bytes read!\n", id.c[0],
                        id.c[1], id.c[2], id.c[3], static_cast<int>(form.left()), size);
        read_chunk(r, id, form.sub(size), size);
    }
    memory_free(r.name_order);
    if (r.failed) return nullptr;
    drop_broken_surfaces(object.get());
    lwo_make_uvs(object.get(), r.mappings, MAPPING_COUNT);
    return object.release();
}

KobObject *lwo_read(MemStream *stream, int32_t layer) {
    return mstream_run(stream, [layer](ByteView &file) { return lwo_read_view(file, layer); });
}

KobObject *lwo_load(const char *path, int32_t layer) {
    MemStream *stream = mstream_open(path, "rb");
    if (stream == nullptr) return nullptr;
    KobObject *object = lwo_read(stream, layer);
    mstream_close(stream);
    return object;
}
