// The KOB mesh file.
//
// Layout: a 58-byte header (magic "KOB\0" and version 0x0125 big-endian; the
// 32-byte name field, reserved and the four counts little-endian), then the
// texture records (68 bytes), the material records (75 bytes, the texture index
// unaligned), the vertices (12 bytes) and the surfaces. A surface record is
// flags and material, then what its kind needs, decided in this order:
// bit 0 a dot (+ vertex[0], 12 bytes), bit 1 a line (+ two vertices, 16),
// bit 2 a triangle (+ three vertices, 20, and u[3], v[3] when its material is
// textured, 44); with none of the bits the record ends after the material (8).
//
// A count of 0 or less means no records; the count itself is kept as the file
// gives it.
//
// The reader works on the stream's buffer with a bounded cursor. Before
// anything is allocated, every count is checked against the bytes left; after
// reading, every index an object's users follow (surface -> vertex and
// material, material -> texture) is checked, so a loaded object always keeps
// the object model's invariants. Any breach fails with the free-text code.
#include "object/kob_file.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/file_io.h"
#include "core/memory.h"
#include "image/texture_cache.h"
#include "object/kob_geometry.h"

namespace {

constexpr uint32_t HEADER_SIZE = 58;
constexpr uint32_t TEXTURE_RECORD = 68;
constexpr uint32_t MATERIAL_RECORD = 75;
constexpr uint32_t VERTEX_RECORD = 12;
constexpr uint32_t SURFACE_MIN_RECORD = 8;

// Bytes of a surface record after flags and material.
uint32_t surface_tail_size(const KobSurface &s, const KobMaterial *materials, int32_t nummaterial) {
    if (s.flags & KOB_DOT) return 4;
    if (s.flags & KOB_LINE) return 8;
    if (s.flags & KOB_TRIANGLE) {
        const bool textured = s.material >= 0 && s.material < nummaterial && materials != nullptr &&
                              (materials[s.material].flags & KOB_TEXTURE) != 0;
        return textured ? 36 : 12;
    }
    return 0;
}

// Vertex indices that a surface's kind uses.
int used_vertices(int32_t flags) {
    if (flags & KOB_DOT) return 1;
    if (flags & KOB_LINE) return 2;
    if (flags & KOB_TRIANGLE) return 3;
    return 0;
}

// A bounded little-endian cursor over the stream's bytes. Callers check
// `left()` before reading; a read past the end still yields 0 and consumes
// nothing, so a missed check cannot leave the buffer.
struct Cursor {
    const uint8_t *data;
    uint32_t size;
    uint32_t pos;

    uint32_t left() const { return pos < size ? size - pos : 0; }
    uint32_t u32le() {
        if (left() < 4) return 0;
        const uint8_t *p = data + pos;
        pos += 4;
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
    }
    uint32_t u32be() {
        if (left() < 4) return 0;
        const uint8_t *p = data + pos;
        pos += 4;
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
    }
    uint16_t u16be() {
        if (left() < 2) return 0;
        const uint8_t *p = data + pos;
        pos += 2;
        return static_cast<uint16_t>(p[0] << 8 | p[1]);
    }
    int32_t i32le() { return static_cast<int32_t>(u32le()); }
    float f32le() { return std::bit_cast<float>(u32le()); }
    uint8_t u8() { return left() < 1 ? 0 : data[pos++]; }
    // Copies a whole fixed-size field as it is; only a field without any NUL
    // gets one in its last byte, so that it still reads as a terminated text.
    template <std::size_t N>
    void name(char (&field)[N]) {
        if (left() < N) return;
        std::memcpy(field, data + pos, N);
        if (std::memchr(field, 0, N) == nullptr) field[N - 1] = '\0';
        pos += N;
    }
};

struct ObjectGuard {
    KobObject *object;
    ~ObjectGuard() { kob_free(object); }
    KobObject *release() {
        KobObject *o = object;
        object = nullptr;
        return o;
    }
};

int fail_short(const char *what, const char *records) {
    return module_fail_text(kob_errors, "[LOAD] %s: file ends inside the %s.", what, records);
}

// Checks the four counts against the bytes that follow the header, in file
// order, each as a division of what is left so nothing can overflow. A count
// of 0 or less takes no bytes.
int check_counts(const KobObject *o, uint32_t left, const char *what) {
    struct Section {
        int32_t count;
        uint32_t record;
        const char *name;
    };
    const Section sections[] = {{o->numtexture, TEXTURE_RECORD, "textures"},
                                {o->nummaterial, MATERIAL_RECORD, "materials"},
                                {o->numvertex, VERTEX_RECORD, "vertices"},
                                {o->numsurface, SURFACE_MIN_RECORD, "surfaces"}};
    for (const Section &s : sections) {
        if (s.count <= 0) continue;
        if (static_cast<uint32_t>(s.count) > left / s.record) return fail_short(what, s.name);
        left -= static_cast<uint32_t>(s.count) * s.record;
    }
    return 1;
}

void read_textures(Cursor &in, KobObject *o, const char *texture_dir) {
    const bool with_dir = texture_dir != nullptr && texture_dir[0] != '\0';
    for (int32_t i = 0; i < o->numtexture; ++i) {
        KobTexture &t = o->textures[i];
        in.name(t.name);
        t.flags = in.i32le();
        char path[PATH_MAX_LEN + 1];
        const int length = with_dir ? std::snprintf(path, sizeof path, "%s/%s", texture_dir, t.name)
                                    : std::snprintf(path, sizeof path, "%s", t.name);
        // A lookup path that does not fit leaves the texture without an image,
        // as one whose file cannot be loaded.
        if (length >= 0 && length <= PATH_MAX_LEN) t.image = texture_get(path);
    }
}

int read_materials(Cursor &in, KobObject *o, const char *what) {
    for (int32_t i = 0; i < o->nummaterial; ++i) {
        KobMaterial &m = o->materials[i];
        in.name(m.name);
        m.flags = in.i32le();
        m.color[0] = in.u8();
        m.color[1] = in.u8();
        m.color[2] = in.u8();
        m.texture = in.i32le();
        m.renderer = 0;
        if ((m.flags & (KOB_TEXTURE | KOB_ENVMAP)) && (m.texture < 0 || m.texture >= o->numtexture))
            return module_fail_text(kob_errors, "[LOAD] %s: material %d names texture %d of %d.", what, i, m.texture,
                                    o->numtexture);
    }
    return 1;
}

void read_vertices(Cursor &in, KobObject *o) {
    for (int32_t i = 0; i < o->numvertex; ++i) {
        Vec3 &v = o->orgvertex[i];
        v.x = in.f32le();
        v.y = in.f32le();
        v.z = in.f32le();
    }
}

int read_surfaces(Cursor &in, KobObject *o, const char *what) {
    for (int32_t i = 0; i < o->numsurface; ++i) {
        KobSurface &s = o->surfaces[i];
        if (in.left() < SURFACE_MIN_RECORD) return fail_short(what, "surfaces");
        s.flags = in.i32le();
        s.material = in.i32le();
        if (s.material < 0 || s.material >= o->nummaterial)
            return module_fail_text(kob_errors, "[LOAD] %s: surface %d names material %d of %d.", what, i,
                                    s.material, o->nummaterial);
        const uint32_t tail = surface_tail_size(s, o->materials, o->nummaterial);
        if (in.left() < tail) return fail_short(what, "surfaces");
        const int corners = used_vertices(s.flags);
        for (int k = 0; k < corners; ++k) {
            s.vertex[k] = in.i32le();
            if (s.vertex[k] < 0 || s.vertex[k] >= o->numvertex)
                return module_fail_text(kob_errors, "[LOAD] %s: surface %d names vertex %d of %d.", what, i,
                                        s.vertex[k], o->numvertex);
        }
        if (tail == 36) {
            for (float &u : s.u) u = in.f32le();
            for (float &v : s.v) v = in.f32le();
        }
    }
    return 1;
}

}  // namespace

KobObject *kob_read(MemStream *stream, const char *what, const char *texture_dir) {
    if (what == nullptr) what = "(stream)";
    Cursor in{stream->data, stream->data != nullptr ? stream->size : 0, stream->position};
    if (in.u32be() != KOB_MAGIC) return module_fail(kob_errors, KOB_ERR_MAGIC), nullptr;
    if (in.u16be() != KOB_VERSION) return module_fail(kob_errors, KOB_ERR_VERSION), nullptr;
    ObjectGuard guard{kob_new()};
    KobObject *o = guard.object;
    if (o == nullptr) return nullptr;
    if (in.left() < HEADER_SIZE - 6) return fail_short(what, "header"), nullptr;
    in.name(o->name);
    o->reserved = in.i32le();
    o->nummaterial = in.i32le();
    o->numtexture = in.i32le();
    o->numsurface = in.i32le();
    o->numvertex = in.i32le();
    if (!check_counts(o, in.left(), what)) return nullptr;
    if (!kob_alloc_arrays(o)) return nullptr;
    read_textures(in, o, texture_dir);
    if (!read_materials(in, o, what)) return nullptr;
    read_vertices(in, o);
    if (!read_surfaces(in, o, what)) return nullptr;
    stream->position = in.pos;
    kob_calc_normals(o);
    return guard.release();
}

KobObject *kob_load(const char *path, const char *texture_dir) {
    MemStream *stream = mstream_open(path, "rb");
    if (stream == nullptr) return module_fail(kob_errors, KOB_ERR_OPEN), nullptr;
    KobObject *object = kob_read(stream, path, texture_dir);
    mstream_close(stream);
    return object;
}

namespace {

void write_surface(std::FILE *f, const KobSurface &s, const KobObject *o) {
    file_write_u32le(f, static_cast<uint32_t>(s.flags));
    file_write_u32le(f, static_cast<uint32_t>(s.material));
    const uint32_t tail = surface_tail_size(s, o->materials, o->nummaterial);
    for (uint32_t k = 0; k < tail / 4 && k < 3; ++k) file_write_u32le(f, static_cast<uint32_t>(s.vertex[k]));
    if (tail == 36) {
        for (float u : s.u) file_write_f32le(f, u);
        for (float v : s.v) file_write_f32le(f, v);
    }
}

}  // namespace

int kob_save(const char *path, KobObject *object) {
    FileCloser file(std::fopen(path, "wb"));
    std::FILE *f = file.get();
    if (f == nullptr) return module_fail_text(kob_errors, "[SAVE] Unable to open file: %s.", path);
    file_write_u32be(f, KOB_MAGIC);
    file_write_u16be(f, KOB_VERSION);

    std::printf("Writing Header\n");
    std::fwrite(object->name, 1, sizeof object->name, f);
    for (int32_t v : {object->reserved, object->nummaterial, object->numtexture, object->numsurface,
                      object->numvertex})
        file_write_u32le(f, static_cast<uint32_t>(v));

    std::printf("Writing textures: %d\n", object->numtexture);
    for (int32_t i = 0; i < object->numtexture; ++i) {
        KobTexture &t = object->textures[i];
        std::fwrite(t.name, 1, sizeof t.name, f);
        file_write_u32le(f, static_cast<uint32_t>(t.flags));
        // Once written, a texture with bit 0 carries bit 1 in memory as well.
        if (t.flags & 1) t.flags |= 2;
    }

    std::printf("Writing materials: %d\n", object->nummaterial);
    for (int32_t i = 0; i < object->nummaterial; ++i) {
        const KobMaterial &m = object->materials[i];
        std::fwrite(m.name, 1, sizeof m.name, f);
        file_write_u32le(f, static_cast<uint32_t>(m.flags));
        std::fwrite(m.color, 1, 3, f);
        file_write_u32le(f, static_cast<uint32_t>(m.texture));
    }

    std::printf("Writing vertexes: %d\n", object->numvertex);
    for (int32_t i = 0; i < object->numvertex; ++i) {
        const Vec3 &v = object->orgvertex[i];
        file_write_f32le(f, v.x);
        file_write_f32le(f, v.y);
        file_write_f32le(f, v.z);
    }

    std::printf("Writing surfaces: %d\n", object->numsurface);
    for (int32_t i = 0; i < object->numsurface; ++i) write_surface(f, object->surfaces[i], object);
    return 1;
}

const char *kob_error_text() { return module_error_text(kob_errors); }
