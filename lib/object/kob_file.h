// The KOB mesh file: a 58-byte header (big-endian magic and version, the rest
// little-endian), then textures, materials, vertices and surfaces.
#pragma once

#include <cstdint>

#include "core/mstream.h"
#include "object/kob_object.h"

inline constexpr uint32_t KOB_MAGIC = 0x4B4F4200;  // "KOB\0" read as one big-endian word
inline constexpr int KOB_VERSION = 0x0125;

// Reads a plain file or archive entry (mstream_open) into a new object with
// normals (kob_calc_normals), which the caller frees with kob_free. Each
// texture record gets its image from the texture cache (texture_get) under
// "texture_dir/name", or "name" when texture_dir is null or empty; a texture
// whose picture cannot be loaded keeps a null image. Null with kob_error set:
// 1 when the path cannot be opened (the system's reason kept), 2 allocation,
// 3 not a KOB file, 4 wrong version, 5 a damaged file (the text says what
// and where). A loaded object keeps the object model's invariants. Prints
// nothing.
[[nodiscard]] KobObject *kob_load(const char *path, const char *texture_dir);
// The reading core over an open stream, from its position; `what` (null:
// "(stream)") names the source in the error texts. Run through mstream_run: on
// success the position is left after the last surface, on failure where it was.
[[nodiscard]] KobObject *kob_read(MemStream *stream, const char *what, const char *texture_dir);
// Writes the object as a KOB file at `path`, whole or not at all (file_output:
// a file there is replaced only once every write and the close succeeded; a
// device is written in place), and prints one line per section ("Writing
// Header", "Writing textures: N", ...) on standard output. The object is not
// changed, except that a texture with flag bit 0 gets bit 1 as well once
// written. 1, or 0 with code 5, the text "[SAVE] Unable to open file: PATH."
// or "[SAVE] Unable to write file: PATH." (a short write or a failed close),
// errno holding the system's reason; the old file then stays as it was.
[[nodiscard]] int kob_save(const char *path, KobObject *object);
// The text of the KOB module's current code, "[KOB] ..."; the buffer is the
// module's and stays valid until the next failure.
const char *kob_error_text();
