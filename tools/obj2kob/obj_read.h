// Wavefront OBJ and MTL text, read into plain records for obj2kob.
//
// The OBJ core keeps what a KOB can hold: `v` (x y z; further values such as
// vertex colours are ignored), `vt` (U [V]), `f` with corners v, v/vt, v//vn or
// v/vt/vn, `l` polylines and `p` dots, indices counted from 1 or, when
// negative, back from the last vertex read so far. `o`, `g`, `usemtl`, `s`
// and `mtllib` set what the following elements belong to. Normals (`vn`) are
// not kept: a KOB's normals are computed when it is loaded. Any other keyword
// is skipped and counted.
//
// The source is right-handed with +Y up and counter-clockwise front faces;
// the engine is left-handed with +Y down, so a point (x, y, z) becomes
// (S x, -S y, -S z) and every face's corners are taken in reverse order
// (a rotation of the axes, and the engine's clockwise front faces). A polygon
// is then split as a fan from its first (reversed) corner, which for a
// quad is the split the LightWave reader makes: (0 1 2) and (0 2 3).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_view.h"
#include "core/memory.h"
#include "object/kob_object.h"
#include "object/vec3.h"

// A material as the faces name it: the `usemtl` name (empty before any) and
// whether the faces lie in a smoothing group. One KOB material each.
struct ObjMaterialUse {
    std::string name;
    bool smooth;
};

// A vertex as a face, line or point names it, and where it stands.
struct ObjReference {
    int32_t vertex;
    uint8_t membership;  // OBJ_IN_O, OBJ_IN_G
};

// The arrays that grow with the file are counted blocks: a model too large for
// memory fails its read ("out of memory") instead of ending the program.
struct ObjModel {
    CountedArray<Vec3> positions;        // the `v` lines in file order, axes not yet turned
    CountedArray<float> texcoords;       // U, V pairs of the `vt` lines
    CountedArray<KobSurface> surfaces;   // corners index `positions`; `material` indexes `uses`
    CountedArray<uint8_t> membership;    // per surface, with an object asked for: OBJ_IN_O, OBJ_IN_G
    CountedArray<ObjReference> references;  // with an object asked for: every corner in file order
    std::vector<ObjMaterialUse> uses;  // in order of first use
    std::vector<std::string> libraries;  // `mtllib` names, in order, as written
    bool has_o = false;                // the file has `o` lines
    int64_t skipped = 0;               // lines with a keyword not kept
    std::string first_skipped;         // the first such keyword
    int64_t lines = 0;                 // lines read
    std::string error;                 // why the read failed: "line N: reason"
};

inline constexpr uint8_t OBJ_IN_O = 1;  // under `o NAME`
inline constexpr uint8_t OBJ_IN_G = 2;  // under a `g` line naming NAME

// Reads OBJ text. With `object` (null: everything) each surface records
// whether it lies under that object or group. False, with `model.error`
// naming the line, when an index is 0 or out of range, a number does not
// parse or is not finite, a face has fewer than three corners, a line fewer
// than two points, or a count outgrows a KOB; also for text with no face,
// line or dot. Only `model.error` is then meaningful.
[[nodiscard]] bool obj_read(ByteView text, const char *object, ObjModel &model);

// Keeps the surfaces under `object` (`o NAME`, or in a file without `o`
// lines, `g NAME`), the vertices they use in order of first use and the
// materials they use in order of first use. False when none is left, or when
// memory runs out (then `model.error` says so).
[[nodiscard]] bool obj_select(ObjModel &model);

struct MtlMaterial {
    std::string name;
    uint8_t color[3] = {255, 255, 255};  // Kd, sRGB as written, 0..1 to bytes
    std::string texture;                 // map_Kd's file name as written (folders with '/'); empty: none
};

// Reads MTL text: `newmtl`, `Kd` (one value is grey; the `spectral` and
// `xyz` forms are not kept) and `map_Kd`, whose
// options (`-s 1 1 1`, `-clamp on`, ...) are skipped and whose backslashes
// become '/'. Other keywords are ignored. False with `error` ("line N:
// reason") when a number does not parse or a Kd or map_Kd comes before any
// newmtl.
[[nodiscard]] bool mtl_read(ByteView text, std::vector<MtlMaterial> &materials, std::string &error);

// The byte of a colour value from 0 to 1 (clamped; NaN is 0).
uint8_t obj_colour_byte(double value);
