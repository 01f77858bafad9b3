// The KSN scene text and its parser; the object loader that fetches each
// object's file by type.
#pragma once

#include <cstdint>

#include "core/module_error.h"
#include "scene/scene.h"

// KSN module: 0 none, then the codes below.
extern int32_t ksn_error;
extern ModuleError ksn_errors;
inline constexpr int32_t KSN_ERR_OPEN = 1;
inline constexpr int32_t KSN_ERR_MEMORY = 2;
inline constexpr int32_t KSN_ERR_TEXT = 3;    // a "[PARSE] ..." message
inline constexpr int32_t KSN_ERR_OBJECT = 4;  // an object's file failed to load: the OBJECT text

// OBJECT module (the object loader): 0 none, then the codes below.
extern int32_t object_error;
extern ModuleError object_errors;
inline constexpr int32_t OBJECT_ERR_OPEN = 1;
inline constexpr int32_t OBJECT_ERR_MEMORY = 2;
inline constexpr int32_t OBJECT_ERR_TEXT = 3;
inline constexpr int32_t OBJECT_ERR_KOB = 4;  // the KOB reader failed: its text

[[nodiscard]] Scene *ksn_load(const char *path, const char *object_dir, const char *texture_dir);
// The parser over a NUL-terminated KSN text in memory (ksn_load reads the file
// and calls this core). On failure the partial scene is freed and null returned.
[[nodiscard]] Scene *ksn_parse_text(const char *text, const char *object_dir, const char *texture_dir);
[[nodiscard]] int object_load(SceneItem *item, const char *path, const char *texture_dir);
const char *object_error_text();
