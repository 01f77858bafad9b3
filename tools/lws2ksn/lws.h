// The LightWave scene reader (text, "LWSC" version 1): objects with their
// LightWave object files, null objects, lights, the ambient colour and the
// camera, with motion channels turned into tracks in the engine's conventions.
#pragma once

#include <cstdint>

#include "core/module_error.h"
#include "core/tokenizer.h"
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

[[nodiscard]] Scene *lws_load(const char *path);
// The reader over a NUL-terminated scene text in memory (lws_load reads the
// file and calls this core). On failure the partial scene is freed and null
// returned.
[[nodiscard]] Scene *lws_parse_text(const char *text);
const char *lws_error_text();

// The section readers, each entered after its keyword; 1 on success, 0 with
// lws_error set.
[[nodiscard]] int lws_read_object(Tokenizer *tok, Scene *scene, int is_null);
[[nodiscard]] int lws_read_light(Tokenizer *tok, Scene *scene);
[[nodiscard]] int lws_read_camera(Tokenizer *tok, Scene *scene);
[[nodiscard]] int lws_read_motion(Tokenizer *tok, SceneItem *item);
