// The KSN scene text and its parser; the object loader that fetches each
// object's file by type.
#pragma once

#include <cstdint>

#include "core/module_error.h"
#include "scene/scene.h"

// KSN module: 0 none, 1 cannot open, 2 allocation, 3 message, 4 object load failed.
extern int32_t ksn_error;
extern ModuleError ksn_errors;
// OBJECT module: 0 none, 1 cannot open, 2 allocation, 3 message, 4 KOB reader failed.
extern int32_t object_error;
extern ModuleError object_errors;

[[nodiscard]] Scene *ksn_load(const char *path, const char *object_dir, const char *texture_dir);
// The parser over a NUL-terminated KSN text in memory (ksn_load reads the file
// and calls this core). On failure the partial scene is freed and null returned.
[[nodiscard]] Scene *ksn_parse_text(const char *text, const char *object_dir, const char *texture_dir);
[[nodiscard]] int object_load(SceneItem *item, const char *path, const char *texture_dir);
const char *object_error_text();
