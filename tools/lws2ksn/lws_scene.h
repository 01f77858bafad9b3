// What the LightWave scene readers of every version share: the LWS error
// module, the making of objects and lights, the axis and angle rule, the
// ambient colour rule; and the entry points, which pick the reader by the
// scene's version (1: lws.h, 2 to 5: lws_versioned.h).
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
const char *lws_error_text();

// Number of motion channels the LightWave scene uses: position x, y, z;
// heading, pitch, bank; scale x, y, z.
inline constexpr int LWS_MOTION_CHANNELS = 9;

// Reading modes of version 1 (later versions read every scene one way). The
// strict mode reads only the words it knows and stops at the first unknown
// word of the top level; an unknown word inside an object or light section
// fails the read. The lenient mode skips unknown words with the numbers after
// them wherever they stand ("[?] Skipped 'WORD' (N values)"), ends a section
// at a word the top level reads, and takes CameraMotion before any camera as
// the start of the camera section. In the strict mode, a stop before the end
// of the scene is named on standard error ("lws2ksn: stopped at the unknown
// word 'W' on line N; ...").
inline constexpr int LWS_STRICT = 0;
inline constexpr int LWS_LENIENT = 1;

// The newest scene version read; a higher one is refused ("Wrong version number").
inline constexpr int LWS_NEWEST_VERSION = 5;

// Reads the scene at `path`, a plain file or an archive entry
// ("data/scene.lws" is the entry scene.lws of data.dbf). Null when it cannot
// be read, with lws_error telling why; the readers print progress lines but
// never their own failure, which is the caller's to report.
[[nodiscard]] Scene *lws_load(const char *path, int mode = LWS_STRICT);
// The reader over a NUL-terminated scene text in memory. On failure the
// partial scene is freed and null returned.
[[nodiscard]] Scene *lws_parse_text(const char *text, int mode = LWS_STRICT);
// After a read that lws_parse_text refused on a malformed number, a missing
// word (LWSC, AmbIntensity) or an early end of the text: the tokenizer's
// reason ("Malformed float."); the module text then reads "[LWS] Line N:
// reason". Null after any other outcome.
const char *lws_parse_failure();

// A new object item, printing which one ("  ■ Reading Nullobject" or
// "  ■ Reading File:'PATH'"): a null object when `path` is null, else a KOB
// object whose mesh is `layer` of the LightWave object file (a path cut short
// by its reader, `whole` false, opens nothing). Null with lws_error 1 when the
// file cannot be read, 2 when memory runs out.
[[nodiscard]] SceneItem *lws_new_object(const char *path, bool whole, int32_t layer);
// A new light item with a zero light, after "■ Reading Light". Null with
// lws_error 2 when memory runs out.
[[nodiscard]] SceneItem *lws_new_light();

// The axis and angle rule: motion values in LightWave's order (position x, y,
// z; heading, pitch, bank; scale x, y, z; the first LWS_MOTION_CHANNELS
// values must exist) become the engine's: y changes sign, heading and pitch
// swap places, and the angles go from `per_turn` units a turn (360 degrees
// or 2 pi radians) to 16384 units a turn.
void lws_engine_axes(double *values, double per_turn);
inline constexpr double LWS_DEGREES = 360.0;
inline constexpr double LWS_RADIANS = 6.283185307179586;

// The ambient colour rule: a colour byte divided by 4 (integer division) and
// scaled by the ambient intensity, cut toward zero. Version 1 keeps the low
// 8 bits of both the divided value and the product (its values wrap round);
// from version 2 on the product is clamped to 0..255.
uint8_t lws_ambient_byte_wrapping(int32_t value, float intensity);
uint8_t lws_ambient_byte_clamped(uint8_t colour, double intensity);
