// The 3D Studio reader: the meshes and the camera of a .3ds file into a Scene,
// and, through the keyframer reader, their animation tracks.
//
// Every named object that holds a triangle mesh becomes a scene object whose
// data is a KobObject with one flat grey material; a named camera becomes the
// scene's camera. Points turn from the modeller's axes into the engine's:
// (X, Y, Z) becomes (X, -Z, Y), and a face (i, j, k) becomes the triangle
// (k, j, i), so it keeps its front side.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/module_error.h"
#include "core/mstream.h"
#include "scene/scene.h"

// 3DS module: 0 none, 1 cannot open, 2 allocation, 3 message.
extern int32_t load3ds_error;
extern ModuleError load3ds_errors;
inline constexpr int32_t LOAD3DS_ERR_OPEN = 1;
inline constexpr int32_t LOAD3DS_ERR_MEMORY = 2;
inline constexpr int32_t LOAD3DS_ERR_TEXT = 3;

// On (1) from the start; the trace lines are printed only while it is on.
extern int load3ds_verbose;

inline constexpr int LOAD3DS_MAX_NAMES = 1024;
inline constexpr int LOAD3DS_NAME_SIZE = 64;  // 63 characters and the NUL

// One named object of the file. The keyframer finds its nodes' objects here.
struct Load3dsName {
    char name[LOAD3DS_NAME_SIZE];
    SceneItem *item;      // the scene object made for the name's mesh, or null
    SceneCamera *camera;  // the camera read under the name, or null (lights have neither)
};

// The named objects of one read, in file order. A read starts it empty; the
// pointers are valid while that read's scene lives.
struct Load3dsNameTable {
    int32_t count;
    int32_t unlisted;  // named objects read after the table was full
    Load3dsName entries[LOAD3DS_MAX_NAMES];
};

// The state of one read, passed to the chunk walker and the keyframer: the
// name table, the end of the data, and whether a cut at that end was
// reported. Nothing of a read lives in process globals.
struct Load3dsContext {
    std::size_t data_end;  // file offset of the end of the data
    bool cut_reported;
    Load3dsNameTable names;
};

// Reads a plain file or archive entry (mstream_open). Null with the module's
// code set: 1 (the system's reason kept) when the path cannot be opened.
[[nodiscard]] Scene *load3ds(const char *path);
// The reading core over an open stream, from its position (the stream stays
// open), run through mstream_run: a failed read leaves the position alone.
// With `names`, the read's name table is left there for the caller (valid
// while the scene lives); without, the table lives only during the read.
[[nodiscard]] Scene *load3ds_read(MemStream *stream, Load3dsNameTable *names = nullptr);
const char *load3ds_error_text();
// The first entry of the table whose name equals `name` exactly, or null.
const Load3dsName *load3ds_find_name(const Load3dsNameTable &names, const char *name);
