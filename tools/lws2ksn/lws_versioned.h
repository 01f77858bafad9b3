// The reader of LightWave scenes of versions 2 to 5 (LightWave 6 and later).
#pragma once

#include "scene/scene.h"

// Reads the scene text that follows the "LWSC" header and its version number.
// Prints "Version: N" and progress lines like the version 1 reader, and at the
// end "[?] Skipped N unknown words (first: 'WORD')" when it skipped any. Null,
// with the LWS module's error set and its text printed, when an object file
// cannot be read or an allocation failed.
[[nodiscard]] Scene *lws_parse_versioned(const char *text, int version);
