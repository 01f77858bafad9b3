// Writing a scene as KSN text (format 0) or assembler source (format 1); every
// KOB mesh is saved beside it as obj<n>.kob in the current directory.
#pragma once

#include <cstdio>

#include "scene/scene.h"

// Writes the scene to `path` as KSN text (format 0) or assembler source
// (format 1) through ksn_write or ksn_write_asm; 0 for any other format.
[[nodiscard]] int scene_save(Scene *scene, const char *path, int format);
// Writes the scene as KSN text to `path` (created or truncated) and saves
// every mesh item's KobObject under the name obj<n>.kob in the current
// directory (kob_save_as; a failed mesh save does not change the result),
// printing a progress line for each part on standard output. A scene without a camera
// is given the default camera first: scene->camera is then set, owned by the
// scene. 1 when the file was written whole; 0 when it could not be created or
// a write or its close failed (the file may then be partly written).
[[nodiscard]] int ksn_write(Scene *scene, const char *path);
// The same scene as assembler source (labels for the lights, objects and
// camera, the tracks as ANIM blocks); the meshes go through kob_save_as in
// assembler form under the same names. Results as ksn_write; a missing camera is left
// out rather than made.
[[nodiscard]] int ksn_write_asm(Scene *scene, const char *path);
// Writes one track as an ANIM block (channel flags, key count, one KEY line
// per key) to an open file; the caller checks the file's error state.
void ksn_write_anim(std::FILE *file, const Track *track);
