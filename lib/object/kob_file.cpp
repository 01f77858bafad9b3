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
// The reader decodes the stream's buffer through a bounded view. Before
// anything is allocated, every count is checked against the bytes left; as
// records are read, every index an object's users follow (surface -> vertex and
// material, material -> texture) is checked, so a loaded object always keeps
// the object model's invariants. Any breach fails with the free-text code.
//
// The writer gathers the file in a fixed block and hands it to stdio a block
// at a time, through an output that replaces the target only once every byte
// and the close succeeded (file_output): a failed save leaves the old file as
// it was and nothing beside it.
#include "object/kob_file.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/byte_view.h"
#include "core/file_io.h"
#include "core/file_output.h"
#include "core/memory.h"
#include "image/texture_cache.h"
#include "object/kob_geometry.h"
#include "object/kob_validate.h"

namespace {

constexpr uint32_t HEADER_SIZE = 58;
constexpr uint32_t TEXTURE_RECORD = 68;
constexpr uint32_t MATERIAL_RECORD = 75;
constexpr uint32_t VERTEX_RECORD = 12;
constexpr uint32_t SURFACE_MIN_RECORD = 8;
constexpr uint32_t SURFACE_MAX_RECORD = 44;  // a textured triangle

// A triangle carries texture coordinates when its material is textured; the
// materials precede the surfaces, so reader and writer decide it alike.
inline bool has_coordinates(const KobSurface &s, const KobObject *o) {
    return kob_surface_corners(s.flags) == 3 && kob_surface_material_valid(s, o->nummaterial) &&
           o->materials != nullptr && (o->materials[s.material].flags & KOB_TEXTURE) != 0;
}

// Copies a whole fixed-size field as it is; only a field without any NUL
// gets one in its last byte, so that it still reads as a terminated text.
template <std::size_t N>
void read_name(ByteView &in, char (&field)[N]) {
    if (in.bytes(field, N) && std::memchr(field, 0, N) == nullptr) field[N - 1] = '\0';
}

int fail_short(const char *what, const char *records) {
    return module_fail_text(kob_errors, "[LOAD] %s: file ends inside the %s.", what, records);
}

// Checks the four counts against the bytes that follow the header, in file
// order, each as a division of what is left so nothing can overflow. A count
// of 0 or less takes no bytes.
int check_counts(const KobObject *o, std::size_t left, const char *what) {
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
        if (static_cast<std::size_t>(s.count) > left / s.record) return fail_short(what, s.name);
        left -= static_cast<std::size_t>(s.count) * s.record;
    }
    return 1;
}

void read_textures(ByteView &in, KobObject *o, const char *texture_dir) {
    const bool with_dir = texture_dir != nullptr && texture_dir[0] != '\0';
    for (int32_t i = 0; i < o->numtexture; ++i) {
        KobTexture &t = o->textures[i];
        read_name(in, t.name);
        t.flags = in.i32le();
        char path[PATH_MAX_LEN + 1];
        const int length = with_dir ? std::snprintf(path, sizeof path, "%s/%s", texture_dir, t.name)
                                    : std::snprintf(path, sizeof path, "%s", t.name);
        // A lookup path that does not fit leaves the texture without an image,
        // as one whose file cannot be loaded.
        if (length >= 0 && length <= PATH_MAX_LEN) t.image = texture_get(path);
    }
}

int read_materials(ByteView &in, KobObject *o, const char *what) {
    for (int32_t i = 0; i < o->nummaterial; ++i) {
        KobMaterial &m = o->materials[i];
        read_name(in, m.name);
        m.flags = in.i32le();
        m.color[0] = in.u8();
        m.color[1] = in.u8();
        m.color[2] = in.u8();
        m.texture = in.i32le();
        m.renderer = 0;
        if (!kob_material_valid(m, o->numtexture))
            return module_fail_text(kob_errors, "[LOAD] %s: material %d names texture %d of %d.", what, i, m.texture,
                                    o->numtexture);
    }
    return 1;
}

void read_vertices(ByteView &in, KobObject *o) {
    for (int32_t i = 0; i < o->numvertex; ++i) {
        Vec3 &v = o->orgvertex[i];
        v.x = in.f32le();
        v.y = in.f32le();
        v.z = in.f32le();
    }
}

int read_surfaces(ByteView &in, KobObject *o, const char *what) {
    for (int32_t i = 0; i < o->numsurface; ++i) {
        KobSurface &s = o->surfaces[i];
        if (!in.has(SURFACE_MIN_RECORD)) return fail_short(what, "surfaces");
        s.flags = in.i32le();
        s.material = in.i32le();
        if (!kob_surface_material_valid(s, o->nummaterial))
            return module_fail_text(kob_errors, "[LOAD] %s: surface %d names material %d of %d.", what, i,
                                    s.material, o->nummaterial);
        const int corners = kob_surface_corners(s.flags);
        const bool coordinates = has_coordinates(s, o);
        if (!in.has(4 * static_cast<std::size_t>(corners) + (coordinates ? 24 : 0)))
            return fail_short(what, "surfaces");
        for (int k = 0; k < corners; ++k) s.vertex[k] = in.i32le();
        const int bad = kob_surface_bad_corner(s, o->numvertex);
        if (bad >= 0)
            return module_fail_text(kob_errors, "[LOAD] %s: surface %d names vertex %d of %d.", what, i,
                                    s.vertex[bad], o->numvertex);
        if (coordinates) {
            for (float &u : s.u) u = in.f32le();
            for (float &v : s.v) v = in.f32le();
        }
    }
    return 1;
}

}  // namespace

namespace {

KobObject *read_view(ByteView &in, const char *what, const char *texture_dir) {
    if (in.u32be() != KOB_MAGIC) return module_fail_null(kob_errors, KOB_ERR_MAGIC);
    if (in.u16be() != KOB_VERSION) return module_fail_null(kob_errors, KOB_ERR_VERSION);
    Owned<KobObject, kob_free> object(kob_new());
    KobObject *o = object.get();
    if (o == nullptr) return nullptr;
    if (!in.has(HEADER_SIZE - 6)) return fail_short(what, "header"), nullptr;
    read_name(in, o->name);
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
    kob_calc_normals(o);
    return object.release();
}

}  // namespace

KobObject *kob_read(MemStream *stream, const char *what, const char *texture_dir) {
    if (what == nullptr) what = "(stream)";
    return mstream_run(stream, [&](ByteView &in) { return read_view(in, what, texture_dir); });
}

KobObject *kob_load(const char *path, const char *texture_dir) {
    MemStream *stream = mstream_open(path, "rb");
    if (stream == nullptr) return module_fail_null(kob_errors, KOB_ERR_OPEN);
    KobObject *object = kob_read(stream, path, texture_dir);
    mstream_close(stream);
    return object;
}

namespace {

// Little-endian fields into a record being built; each returns the byte after
// the field. On a little-endian host the value's own bytes are the field, and
// one copy lets the compiler store them at once.
uint8_t *put_u32le(uint8_t *p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 4);
    } else {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        p[3] = static_cast<uint8_t>(v >> 24);
    }
    return p + 4;
}
uint8_t *put_i32le(uint8_t *p, int32_t v) { return put_u32le(p, static_cast<uint32_t>(v)); }
// Three floats in a row (a vertex, the u or the v of a triangle).
uint8_t *put_f32le3(uint8_t *p, float a, float b, float c) {
    p = put_u32le(p, std::bit_cast<uint32_t>(a));
    p = put_u32le(p, std::bit_cast<uint32_t>(b));
    return put_u32le(p, std::bit_cast<uint32_t>(c));
}
uint8_t *put_bytes(uint8_t *p, const void *data, std::size_t n) {
    std::memcpy(p, data, n);
    return p + n;
}

// The file gathered in a large block that goes to stdio whole: a mesh is a
// million small fields, and one fwrite each would cost several times the
// writing itself; the file system, too, takes a few large writes better than
// many small ones. A record is built in place: reserve() gives room for one,
// commit() takes its end. Remembers whether any write fell short.
class BlockOut {
public:
    static constexpr std::size_t LARGEST_RECORD = 128;
    static constexpr std::size_t BLOCK = 1 << 20;

    // A block of `expected` bytes, at most BLOCK; without memory for it the
    // records go through a small one.
    BlockOut(std::FILE *f, uint64_t expected)
        : f_(f),
          capacity_(expected + LARGEST_RECORD < BLOCK ? static_cast<std::size_t>(expected) + LARGEST_RECORD : BLOCK),
          large_(static_cast<uint8_t *>(memory_alloc(capacity_))) {
        block_ = large_ != nullptr ? large_.get() : small_;
        if (large_ == nullptr) capacity_ = sizeof small_;
    }
    BlockOut(const BlockOut &) = delete;
    BlockOut &operator=(const BlockOut &) = delete;

    // Room for a record of at most LARGEST_RECORD bytes.
    uint8_t *reserve() {
        if (capacity_ - used_ < LARGEST_RECORD) flush();
        return block_ + used_;
    }
    void commit(const uint8_t *end) { used_ = static_cast<std::size_t>(end - block_); }

    // Hands the gathered bytes to the file; false once any write fell short.
    bool flush() {
        if (used_ != 0 && std::fwrite(block_, 1, used_, f_) != used_) failed_ = true;
        used_ = 0;
        return !failed_;
    }

private:
    std::FILE *f_;
    std::size_t capacity_;
    MemoryGuard<uint8_t> large_;
    uint8_t *block_;
    std::size_t used_ = 0;
    bool failed_ = false;
    uint8_t small_[4 * LARGEST_RECORD];
};

// A surface record: flags and material, then the corners its kind uses, then
// u and v when `textured`. The three corners are stored whatever the kind
// (the reserved room holds them) and the record keeps as many as it uses,
// which spares a branch per field on large meshes.
uint8_t *put_surface(uint8_t *p, const KobSurface &s, bool textured) {
    p = put_i32le(p, s.flags);
    p = put_i32le(p, s.material);
    put_i32le(p, s.vertex[0]);
    put_i32le(p + 4, s.vertex[1]);
    put_i32le(p + 8, s.vertex[2]);
    p += 4 * kob_surface_corners(s.flags);
    if (textured) p = put_f32le3(put_f32le3(p, s.u[0], s.u[1], s.u[2]), s.v[0], s.v[1], s.v[2]);
    return p;
}

// A failed save: the module's text names the path, errno keeps the system's
// reason for the caller.
int fail_save(const char *verb, const char *path) {
    const int reason = errno;
    module_fail_text(kob_errors, "[SAVE] Unable to %s file: %s.", verb, path);
    errno = reason;
    return 0;
}

// The file's size if every surface were a textured triangle.
uint64_t largest_size(const KobObject *o) {
    auto records = [](int32_t count, uint64_t size) { return count > 0 ? static_cast<uint64_t>(count) * size : 0; };
    return HEADER_SIZE + records(o->numtexture, TEXTURE_RECORD) + records(o->nummaterial, MATERIAL_RECORD) +
           records(o->numvertex, VERTEX_RECORD) + records(o->numsurface, SURFACE_MAX_RECORD);
}

}  // namespace

int kob_save(const char *path, KobObject *object) {
    FileOutput *file = file_output_open(path);
    if (file == nullptr) return fail_save("open", path);
    BlockOut out(file->file, largest_size(object));
    // Magic and version are big-endian, the rest little-endian.
    const uint8_t start[6] = {static_cast<uint8_t>(KOB_MAGIC >> 24), static_cast<uint8_t>(KOB_MAGIC >> 16),
                              static_cast<uint8_t>(KOB_MAGIC >> 8),  static_cast<uint8_t>(KOB_MAGIC),
                              static_cast<uint8_t>(KOB_VERSION >> 8), static_cast<uint8_t>(KOB_VERSION)};
    out.commit(put_bytes(out.reserve(), start, sizeof start));

    std::printf("Writing Header\n");
    uint8_t *p = put_bytes(out.reserve(), object->name, sizeof object->name);
    for (int32_t v : {object->reserved, object->nummaterial, object->numtexture, object->numsurface,
                      object->numvertex})
        p = put_i32le(p, v);
    out.commit(p);

    std::printf("Writing textures: %d\n", object->numtexture);
    for (int32_t i = 0; i < object->numtexture; ++i) {
        KobTexture &t = object->textures[i];
        out.commit(put_i32le(put_bytes(out.reserve(), t.name, sizeof t.name), t.flags));
        // Once written, a texture with bit 0 carries bit 1 in memory as well.
        if (t.flags & 1) t.flags |= 2;
    }

    std::printf("Writing materials: %d\n", object->nummaterial);
    for (int32_t i = 0; i < object->nummaterial; ++i) {
        const KobMaterial &m = object->materials[i];
        p = put_i32le(put_bytes(out.reserve(), m.name, sizeof m.name), m.flags);
        out.commit(put_i32le(put_bytes(p, m.color, 3), m.texture));
    }

    std::printf("Writing vertexes: %d\n", object->numvertex);
    for (int32_t i = 0; i < object->numvertex; ++i) {
        const Vec3 &v = object->orgvertex[i];
        out.commit(put_f32le3(out.reserve(), v.x, v.y, v.z));
    }

    std::printf("Writing surfaces: %d\n", object->numsurface);
    for (int32_t i = 0; i < object->numsurface; ++i) {
        const KobSurface &s = object->surfaces[i];
        out.commit(put_surface(out.reserve(), s, has_coordinates(s, object)));
    }

    // A full disk shows in the last block or only when the file is closed;
    // the stream keeps the first failure, so the commit fails with its reason.
    (void)out.flush();
    if (!file_output_commit(file)) return fail_save("write", path);
    return 1;
}

const char *kob_error_text() { return module_error_text(kob_errors); }
