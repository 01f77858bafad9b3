// What the two LightWave object readers (LWOB and LWO2) share; not for
// callers of the library.
#pragma once

#include <cstdint>

#include "core/byte_view.h"
#include "object/kob_object.h"

namespace lwo_internal {

inline constexpr int NAME_CAPACITY = 64;  // material and texture names: 63 characters and the NUL

// Prints while lwo_verbose is on.
void verbose(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The texture name of the picture file named by the NUL-terminated text at
// the view's position: the last three characters become "kim", folders go.
void texture_name_from_file(char (&name)[NAME_CAPACITY], const ByteView &text);
// Three big-endian floats x, y, z (as the file holds them, not yet turned).
Vec3 read_vec3(ByteView &data);
// Drops the surfaces whose points or material do not exist, with one "[&]"
// line per kind.
void drop_broken_surfaces(KobObject *o);
// Reads the chunks of a FORM LWO2 (the view holds them, after the form type)
// into a new object; `layer` is a layer number of the file, or
// LWO_ALL_LAYERS. Null with KOB_ERR_MEMORY when an allocation failed.
[[nodiscard]] KobObject *read_lwo2(ByteView form, int32_t layer);

}  // namespace lwo_internal
