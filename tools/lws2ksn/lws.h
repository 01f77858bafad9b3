// The reader of version 1 LightWave scenes (text, "LWSC" and the version
// number 1 or 0): objects with their LightWave object files, null objects,
// lights, the ambient colour and the camera, with motion channels turned into
// tracks in the engine's conventions. lws_load and lws_parse_text
// (lws_scene.h) pick this reader or that of later versions.
#pragma once

#include "lws_scene.h"

// Reads a NUL-terminated version 1 scene text (a higher version number is
// refused with "Wrong version number"). On failure the partial scene is freed
// and null returned, lws_error telling why.
[[nodiscard]] Scene *lws_parse_v1(const char *text, int mode = LWS_STRICT);
// Forgets the reason of an earlier read's tokenizer failure, so that
// lws_parse_failure speaks of the read that follows only.
void lws_parse_failure_clear();
