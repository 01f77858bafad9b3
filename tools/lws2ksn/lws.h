// The LightWave scene reader (text, "LWSC" versions 1 to 5): objects with
// their LightWave object files, null objects, lights, the ambient colour and
// the camera, with motion channels turned into tracks in the engine's
// conventions. Version 1 is read by the token reader below; versions 2 to 5
// by lws_parse_versioned (lws_versioned.h), whatever the mode.
#pragma once

#include <cstdint>

#include "core/module_error.h"
#include "scene/scene.h"

// LWS module: 0 none, 1 cannot open, 2 allocation, 3 message.
extern int32_t lws_error;
extern ModuleError lws_errors;
inline constexpr int32_t LWS_ERR_OPEN = 1;
inline constexpr int32_t LWS_ERR_MEMORY = 2;
inline constexpr int32_t LWS_ERR_TEXT = 3;

// Number of motion channels the LightWave scene uses: position x, y, z;
// heading, pitch, bank; scale x, y, z.
inline constexpr int LWS_MOTION_CHANNELS = 9;

// Reading modes. The strict mode reads only the words it knows and stops at
// the first unknown word of the top level; an unknown word inside an object or
// light section fails the read. The lenient mode skips unknown words with the
// numbers after them wherever they stand ("[?] Skipped 'WORD' (N values)"),
// ends a section at a word the top level reads, and takes CameraMotion before
// any camera as the start of the camera section.
// In the strict mode, a stop before the end of the scene is named on standard
// error ("lws2ksn: stopped at the unknown word 'W' on line N; ...").
inline constexpr int LWS_STRICT = 0;
inline constexpr int LWS_LENIENT = 1;

// The newest scene version read; a higher one is refused ("Wrong version number").
inline constexpr int LWS_NEWEST_VERSION = 5;

[[nodiscard]] Scene *lws_load(const char *path, int mode = LWS_STRICT);
// The reader over a NUL-terminated scene text in memory (lws_load reads the
// file and calls this core). On failure the partial scene is freed and null
// returned.
[[nodiscard]] Scene *lws_parse_text(const char *text, int mode = LWS_STRICT);
const char *lws_error_text();
// After a read that lws_parse_text refused on a malformed number, a missing
// word (LWSC, AmbIntensity) or an early end of the text: the tokenizer's
// reason ("Malformed float."); the module text then reads "[LWS] Line N:
// reason". Null after any other outcome.
const char *lws_parse_failure();
