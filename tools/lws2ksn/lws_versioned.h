// The reader of LightWave scenes of versions 2 to 5 (LightWave 6 and later).
#pragma once

#include <cstddef>
#include <cstdint>

#include "lws_motion.h"
#include "scene/scene.h"

// Motions are sampled over at most this many frames from the first.
inline constexpr int32_t LWS_FRAME_LIMIT = 36000;

// Reads the scene text that follows the "LWSC" header and its version number.
// Prints "Version: N" and progress lines like the version 1 reader, and at the
// end "[?] Skipped N unknown words (first: 'WORD')" when it skipped any. Null,
// with the LWS module's error set (the caller reports it), when an object file
// cannot be read or an allocation failed.
[[nodiscard]] Scene *lws_parse_versioned(const char *text, int version);

// Sets the number of frames motions are sampled over at most (values below 1:
// LWS_FRAME_LIMIT). Fuzzing lowers it to keep each input quick.
void lws_set_frame_limit(int32_t frames);

// Told of every motion the reader turns into a track: the item's kind ('o'
// object, 'l' light, 'c' camera), its number within that kind in file order,
// the motion and its frames. Tests compare the written tracks with it; null
// (the default) tells no one.
using LwsMotionWatch = void (*)(void *context, char kind, std::size_t index, const LwsMotion &motion,
                                const LwsFrames &frames);
void lws_set_motion_watch(LwsMotionWatch watch, void *context);
