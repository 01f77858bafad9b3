// The 3D Studio reader: the main chunk (0x4D4D), its mesh data (0x3D3D) with
// the named objects, their triangle meshes and cameras, and the keyframer
// chunks (0xB000), which load3ds_keyframer reads.
//
// Every chunk is read through a view that ends at the chunk's end, which never
// lies past its parent's end or the data's (load3ds_next_chunk), so a handler
// cannot read into the chunks after it, and unread data never shifts them.
//
// Damaged files are mended so that every mesh keeps the object model's
// invariants, each kind of problem reported with one "[&]" line:
// - point and face counts are unsigned 16-bit numbers, cut to what their list
//   really holds;
// - faces that name points that do not exist are dropped once the whole mesh
//   is read (the face list may come before the point list);
// - a second point or face list in a mesh replaces the first, and a second
//   mesh in a named object replaces the first, so no object is listed twice;
// - names are cut to the 63 characters a table entry holds; objects beyond the
//   table's 1024 entries are read but get no entry, so no key frame finds them.
//
// A camera that a later one replaces stays with its name entry until the read
// ends, so the key frames written for it are read as before; it is freed then.
#include "load3ds.h"

#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "core/text.h"
#include "load3ds_chunk.h"
#include "load3ds_keyframer.h"
#include "object/kob_geometry.h"
#include "object/kob_object.h"
#include "object/kob_validate.h"

int32_t load3ds_error = 0;
ModuleError load3ds_errors = {.tag = "[3DS]", .code = &load3ds_error, .text_code = LOAD3DS_ERR_TEXT};
int load3ds_verbose = 1;

const char *load3ds_error_text() { return module_error_text(load3ds_errors); }

const Load3dsName *load3ds_find_name(const Load3dsNameTable &names, const char *name) {
    for (int32_t i = 0; i < names.count; ++i)
        if (std::strcmp(names.entries[i].name, name) == 0) return &names.entries[i];
    return nullptr;
}

namespace {

constexpr uint16_t CHUNK_MAIN = 0x4D4D;
constexpr uint16_t CHUNK_MESHDATA = 0x3D3D;
constexpr uint16_t CHUNK_KEYFRAMER = 0xB000;
constexpr uint16_t CHUNK_NAMED_OBJECT = 0x4000;
constexpr uint16_t CHUNK_POLY_2D = 0x5000;
constexpr uint16_t CHUNK_PATH_3D = 0x6000;
constexpr uint16_t CHUNK_MATERIAL_GROUP = 0xA000;
constexpr uint16_t CHUNK_TRIMESH = 0x4100;
constexpr uint16_t CHUNK_LIGHT = 0x4600;
constexpr uint16_t CHUNK_CAMERA = 0x4700;
constexpr uint16_t CHUNK_POINTS = 0x4110;
constexpr uint16_t CHUNK_FACES = 0x4120;
constexpr uint16_t CHUNK_TEXTURE_COORDS = 0x4140;
constexpr uint16_t CHUNK_MESH_MATRIX = 0x4160;
constexpr uint16_t CHUNK_MESH_COLOR = 0x4165;
constexpr uint16_t CHUNK_TEXTURE_INFO = 0x4170;

constexpr uint32_t POINT_BYTES = 12;  // x, y, z floats
constexpr uint32_t FACE_BYTES = 8;    // three 16-bit indices and a flag word
constexpr int NAME_BUFFER = 256;

// The data's end as a file offset.
uint32_t end_of(const ByteView &data) { return static_cast<uint32_t>(data.offset() + data.left()); }

// Cuts a list's count to the whole records its data holds, with a "[&]" line.
int32_t bounded_count(const ByteView &data, uint16_t count, uint32_t record_bytes, const char *list,
                      const char *records) {
    const std::size_t held = data.left() / record_bytes;
    if (count <= held) return count;
    std::printf("[&] %s holds %d of its %d %s, the rest are dropped!\n", list, static_cast<int>(held), count, records);
    return static_cast<int32_t>(held);
}

// 0x4110: a 16-bit count, then x, y, z per point.
int read_points(KobObject *o, ByteView data) {
    const uint16_t declared = data.u16le();
    const int32_t count = bounded_count(data, declared, POINT_BYTES, "Point list", "points");
    load3ds_say("[#] Found points: %d\n", count);
    std::printf("[-] Found %d vertices\n", count);
    if (!kob_set_vertex_count(o, count)) return module_fail(load3ds_errors, LOAD3DS_ERR_MEMORY);
    for (int32_t i = 0; i < count; ++i) {
        const float x = data.f32le(), y = data.f32le(), z = data.f32le();
        o->orgvertex[i] = Vec3{x, -z, y};
    }
    load3ds_say("[#] Done\n");
    return 1;
}

// The one material every mesh gets, whatever materials the file defines.
void set_standard_material(KobMaterial &m) {
    text_copy(m.name, sizeof m.name, "Std Mtrl!");
    m.flags = KOB_FLAT;
    m.color[0] = m.color[1] = m.color[2] = 200;
}

// 0x4120: a 16-bit count, then per face three 16-bit point indices and a flag
// word (not used); smoothing and material groups follow as sub-chunks.
int read_faces(KobObject *o, ByteView data) {
    const uint16_t declared = data.u16le();
    const int32_t count = bounded_count(data, declared, FACE_BYTES, "Face list", "faces");
    load3ds_say("[-] Found %d surfaces\n", count);
    memory_free(o->materials);
    memory_free(o->surfaces);
    o->materials = nullptr;
    o->surfaces = nullptr;
    o->nummaterial = o->numsurface = 0;
    o->materials = memory_new_array<KobMaterial>(1);
    if (o->materials == nullptr) return module_fail(load3ds_errors, LOAD3DS_ERR_MEMORY);
    o->nummaterial = 1;
    set_standard_material(o->materials[0]);
    if (count > 0) {
        o->surfaces = memory_new_array<KobSurface>(count);
        if (o->surfaces == nullptr) return module_fail(load3ds_errors, LOAD3DS_ERR_MEMORY);
        o->numsurface = count;
    }
    for (int32_t n = 0; n < count; ++n) {
        const int32_t i = data.u16le(), j = data.u16le(), k = data.u16le();
        data.u16le();
        KobSurface &s = o->surfaces[n];
        s.flags = KOB_TRIANGLE;
        s.material = 0;
        s.vertex[0] = k;
        s.vertex[1] = j;
        s.vertex[2] = i;
    }
    load3ds_say("[#] Done\n");
    return 1;
}

// Drops the faces that name points the mesh does not have.
void drop_broken_faces(KobObject *o) {
    int32_t kept = 0;
    for (int32_t n = 0; n < o->numsurface; ++n)
        if (kob_surface_bad_corner(o->surfaces[n], o->numvertex) < 0) o->surfaces[kept++] = o->surfaces[n];
    if (kept == o->numsurface) return;
    std::printf("[&] %d faces name points that do not exist (%d points), dropped!\n", o->numsurface - kept,
                o->numvertex);
    o->numsurface = kept;
    if (kept == 0) {
        memory_free(o->surfaces);
        o->surfaces = nullptr;
    }
}

// 0x4100: points, faces and sub-chunks that are only reported. Null on
// failure (then load3ds_error may say why, but the caller sets the text).
KobObject *read_trimesh(Load3dsContext &context, const Chunk3ds &chunk) {
    Owned<KobObject, kob_free> mesh(kob_new());
    if (mesh == nullptr) return nullptr;
    load3ds_say("        - Trimesh.\n");
    ByteView data = chunk.data;
    Chunk3ds sub;
    while (load3ds_next_chunk(context, data, sub)) {
        const auto at = static_cast<uint32_t>(sub.data.offset());
        switch (sub.id) {
            case CHUNK_POINTS:
                if (!read_points(mesh.get(), sub.data)) return nullptr;
                break;
            case CHUNK_FACES:
                if (!read_faces(mesh.get(), sub.data)) return nullptr;
                break;
            case CHUNK_TEXTURE_COORDS: load3ds_say("          - Texture coords: %x\n", at); break;
            case CHUNK_MESH_MATRIX: load3ds_say("          - Mesh matrix   : %x\n", at); break;
            case CHUNK_MESH_COLOR: load3ds_say("          - Mesh color    : %x\n", at); break;
            case CHUNK_TEXTURE_INFO: load3ds_say("          - Texture info  : %x\n", at); break;
            default: break;
        }
    }
    drop_broken_faces(mesh.get());
    kob_center(mesh.get());
    return mesh.release();
}

// 1 when a committed table entry or the entry being read holds the camera.
bool camera_has_name(const Load3dsNameTable &names, const SceneCamera *camera, const Load3dsName &pending) {
    if (pending.camera == camera) return true;
    for (int32_t i = 0; i < names.count; ++i)
        if (names.entries[i].camera == camera) return true;
    return false;
}

// Makes `camera` the scene's camera and the pending entry's. The camera it
// replaces stays while a name entry holds it, and is freed otherwise.
void set_camera(const Load3dsNameTable &names, Scene *scene, Load3dsName &pending, SceneCamera *camera) {
    SceneCamera *old = scene->camera;
    scene->camera = camera;
    pending.camera = camera;
    if (old != nullptr && !camera_has_name(names, old, pending)) camera_free_all(old);
}

// Frees the cameras that later ones replaced, once the key frames are read.
void free_replaced_cameras(Load3dsNameTable &names, const Scene *scene) {
    for (int32_t i = 0; i < names.count; ++i) {
        Load3dsName &entry = names.entries[i];
        if (entry.camera != nullptr && entry.camera != scene->camera) camera_free_all(entry.camera);
        if (entry.camera != scene->camera) entry.camera = nullptr;
    }
}

// 0x4700: position, target, two more values; none of them is stored, since
// the camera's position and target come from the keyframer.
int read_camera(Load3dsContext &context, Scene *scene, Load3dsName &pending, const Chunk3ds &chunk) {
    ByteView data = chunk.data;
    float v[8];
    for (float &value : v) value = data.f32le();
    load3ds_say("  - Camera pos....: %f,%f,%f\n", v[0], v[1], v[2]);
    load3ds_say("  - Camera target.: %f,%f,%f\n", v[3], v[4], v[5]);
    load3ds_say("  - Camera focus..: %f\n", v[6]);
    load3ds_say("  - Camera banking: %f\n", v[7]);
    SceneCamera *camera = camera_create();
    if (camera == nullptr) return module_fail(load3ds_errors, LOAD3DS_ERR_MEMORY);
    camera->flags |= CAMERA_POSTARGET;
    set_camera(context.names, scene, pending, camera);
    Chunk3ds sub;
    while (load3ds_next_chunk(context, data, sub)) {
        load3ds_say("   obj - id %x\n", sub.id);
        load3ds_say("[#] Camera chunk: %x\n", sub.id);
    }
    return 1;
}

// Puts the named object's entry into the table; when the table is full,
// says so once per read.
void commit_name(Load3dsNameTable &names, const Load3dsName &entry) {
    if (names.count < LOAD3DS_MAX_NAMES) {
        names.entries[names.count++] = entry;
        return;
    }
    if (names.unlisted++ == 0)
        std::printf("[&] More than %d named objects, the rest get no name entry and no key frames!\n",
                    LOAD3DS_MAX_NAMES);
}

// 0x4000: a NUL-terminated name, then sub-chunks.
int read_named_object(Load3dsContext &context, Scene *scene, const Chunk3ds &chunk) {
    ByteView data = chunk.data;
    char name[NAME_BUFFER];
    const bool whole = load3ds_read_name(data, name, sizeof name);
    load3ds_say("-------------------------------------------------\n");
    load3ds_say("\376 Named object!:  %x,%x\n", static_cast<uint32_t>(data.offset()), end_of(data));
    load3ds_say("    - Name: %s\n", name);
    Owned<SceneItem, scene_item_free_all> item(item_create());
    if (item == nullptr) return module_fail(load3ds_errors, LOAD3DS_ERR_MEMORY);
    Load3dsName entry{};
    if (!text_copy(entry.name, sizeof entry.name, name) || !whole)
        std::printf("[&] Object name longer than %d characters, cut!\n", LOAD3DS_NAME_SIZE - 1);
    Chunk3ds sub;
    while (load3ds_next_chunk(context, data, sub)) {
        load3ds_say("   obj - id %x\n", sub.id);
        if (sub.id == CHUNK_TRIMESH) {
            KobObject *mesh = read_trimesh(context, sub);
            if (mesh == nullptr) return module_fail_text(load3ds_errors, "Unable to create object!.");
            if (item->data != nullptr) {
                std::printf("[&] Named object holds a second mesh, it replaces the first!\n");
                kob_free(static_cast<KobObject *>(item->data));
            }
            item->type = ITEM_KOB;
            item->data = mesh;
            entry.item = item.get();
        } else if (sub.id == CHUNK_LIGHT) {
            load3ds_say("[#] Lightchunk, unsupported.\n");
        } else if (sub.id == CHUNK_CAMERA) {
            if (!read_camera(context, scene, entry, sub)) return 0;
        }
    }
    if (entry.item != nullptr) scene_add_item(scene, item.release());
    commit_name(context.names, entry);
    return 1;
}

// 0x3D3D: the named objects; 2D polygons, 3D paths and material groups are
// only reported.
int read_mesh_data(Load3dsContext &context, Scene *scene, const Chunk3ds &chunk) {
    ByteView data = chunk.data;
    load3ds_say("[#] Meshdata : %x, %x\n", static_cast<uint32_t>(data.offset()), end_of(data));
    Chunk3ds sub;
    while (load3ds_next_chunk(context, data, sub)) {
        switch (sub.id) {
            case CHUNK_NAMED_OBJECT:
                if (!read_named_object(context, scene, sub)) return 0;
                break;
            case CHUNK_POLY_2D: load3ds_say("[#] 2D-poly\n"); break;
            case CHUNK_PATH_3D: load3ds_say("[#] 3D-path\n"); break;
            case CHUNK_MATERIAL_GROUP: load3ds_say("[#] Material group\n"); break;
            default: break;
        }
    }
    return 1;
}

int read_main(Load3dsContext &context, Scene *scene, ByteView main) {
    Chunk3ds chunk;
    while (load3ds_next_chunk(context, main, chunk)) {
        if (chunk.id == CHUNK_MESHDATA) {
            if (!read_mesh_data(context, scene, chunk)) return 0;
        } else if (chunk.id == CHUNK_KEYFRAMER) {
            if (!load3ds_keyframer(context, chunk.data)) return 0;
        }
    }
    return 1;
}

// The core over the view; the context starts empty, as zero-filled.
Scene *read_view(Load3dsContext &context, ByteView &file) {
    context.data_end = file.offset() + file.left();
    ByteView magic = file;
    if (magic.u16le() != CHUNK_MAIN) return module_fail_text_null(load3ds_errors, "[LOAD] Invalid or no 3ds-file.");
    Owned<Scene, scene_free_all> scene(scene_create());
    if (scene == nullptr) return module_fail_null(load3ds_errors, LOAD3DS_ERR_MEMORY);
    Chunk3ds main;
    const bool ok = !load3ds_next_chunk(context, file, main) || read_main(context, scene.get(), main.data);
    free_replaced_cameras(context.names, scene.get());
    if (!ok) {
        context.names = Load3dsNameTable{};  // its pointers went with the scene
        return nullptr;
    }
    const Load3dsNameTable &names = context.names;
    load3ds_say("[#] File contains: %d objects.\n", names.count);
    for (int32_t i = 0; i < names.count; ++i) load3ds_say("  Name o%i: - %s\n", i, names.entries[i].name);
    return scene.release();
}

}  // namespace

Scene *load3ds_read(MemStream *stream, Load3dsNameTable *names) {
    MemoryGuard<Load3dsContext> context(memory_new<Load3dsContext>());
    if (context == nullptr) return module_fail_null(load3ds_errors, LOAD3DS_ERR_MEMORY);
    Scene *scene = mstream_run(stream, [&](ByteView &file) { return read_view(*context, file); });
    if (names != nullptr) *names = context->names;
    return scene;
}

Scene *load3ds(const char *path) {
    MemStream *stream = mstream_open(path, "rb");
    if (stream == nullptr) return module_fail_null(load3ds_errors, LOAD3DS_ERR_OPEN);
    Scene *scene = load3ds_read(stream);
    mstream_close(stream);
    return scene;
}
