// The KOB mesh file: a 58-byte header (big-endian magic and version, the rest
// little-endian), then textures, materials, vertices and surfaces.
#pragma once

#include <cstdint>

#include "core/mstream.h"
#include "object/kob_object.h"

inline constexpr uint32_t KOB_MAGIC = 0x4B4F4200;  // "KOB\0" read as one big-endian word
inline constexpr int KOB_VERSION = 0x0125;

[[nodiscard]] KobObject *kob_load(const char *path, const char *texture_dir);
// The reading core over an open stream; `what` names the source in messages.
[[nodiscard]] KobObject *kob_read(MemStream *stream, const char *what, const char *texture_dir);
[[nodiscard]] int kob_save(const char *path, KobObject *object);
const char *kob_error_text();
