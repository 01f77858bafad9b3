// The LightWave object reader (IFF forms LWOB and LWO2): points, surface
// names, polygons and surface descriptions into a KobObject, with texture
// coordinates computed from the LightWave projections or taken from UV maps.
#pragma once

#include <cstdint>

#include "core/mstream.h"
#include "object/kob_object.h"

inline constexpr int32_t LWO_MAP_NONE = 0;
inline constexpr int32_t LWO_MAP_PLANAR = 1;
inline constexpr int32_t LWO_MAP_SPHERICAL = 2;
inline constexpr int32_t LWO_MAP_CYLINDRICAL = 3;
inline constexpr int32_t LWO_MAP_CUBIC = 4;
inline constexpr int32_t LWO_MAP_REFLECTION = 5;

inline constexpr int32_t LWO_MAPPING_COUNT = 256;  // materials whose projection a read keeps

struct TextureMapping {
    int32_t kind;
    int32_t axis;  // 0 X, 1 Y, 2 Z
    Vec3 size;
    Vec3 center;
};

// All layers of an LWO2 object, merged in file order.
inline constexpr int32_t LWO_ALL_LAYERS = -1;

// On (1) from the start; the "verbose" messages are printed only while it is on.
//
// Printed on standard output whatever the setting, for either form: the counts
// "[-] Found N vertices" (per points chunk), "[-] Found N surfaces(materials)"
// and "[-] Object consists of:" with one line per kind of polygon present; the
// "[!] Error, Surface not found in index!" of a surface description naming no
// surface; and every "[&]" warning about the file's content (coordinates that
// are not numbers, chunks or polygons cut by the end of their data, textures or
// mappings not kept, tags, UV entries or surfaces naming what does not exist,
// no supported polygons, a missing alignment byte). Everything else is
// verbose: the "[#]" progress lines, "[?]" ignored chunks, "[!]" unknown
// subchunks, texture file names, sizes and centres, and surface matches.
extern int lwo_verbose;

// Reads a plain file or archive entry (mstream_open): a FORM of type LWOB or
// LWO2. Of an LWO2 object, `layer` selects the layer of that number (the LAYR
// number, counting from 0); LWO_ALL_LAYERS merges all, and an LWOB object has
// one layer whatever is asked. Null, silently, when the file cannot be opened
// or is neither form, or with KOB_ERR_MEMORY (kob_errors) when an allocation
// failed. The object has an
// empty name, no normals, and keeps the object model's invariants whatever
// the file holds: surfaces naming points or surface names that do not exist
// are dropped with a "[&]" line.
[[nodiscard]] KobObject *lwo_load(const char *path, int32_t layer = LWO_ALL_LAYERS);
// The reading core over an open stream, from its position to the end of the
// form or of the data (the stream stays open); run through mstream_run, so a
// stream that holds no object keeps its position.
[[nodiscard]] KobObject *lwo_read(MemStream *stream, int32_t layer = LWO_ALL_LAYERS);
// The reading core over a view: on success the view is left after the form
// (or at the end of the data); on failure where it was. Each read keeps its
// own state, so reads are independent and give the same result every time.
[[nodiscard]] KobObject *lwo_read_view(ByteView &file, int32_t layer = LWO_ALL_LAYERS);
// Texture coordinates (texels of a 256 x 256 texture) for every surface whose
// material (below `count`) has a mapping in `mappings`.
void lwo_make_uvs(KobObject *object, const TextureMapping *mappings, int32_t count);
// u and v in 0..1 texture units; left unwritten for kinds that compute nothing.
void lwo_map_uv(const TextureMapping *mapping, const Vec3 *point, float *u, float *v);
float xyz_to_heading(float x, float y, float z);
void xyz_to_heading_pitch(float x, float y, float z, float *heading, float *pitch);
