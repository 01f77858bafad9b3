// Writing a scene as KSN text (format 0) or assembler source (format 1); every
// KOB mesh is saved beside it, in the scene file's folder, as <prefix><n>.kob
// ("obj" by default), and the scene names it by that relative name, so the
// scene and its meshes can move together and several scenes share a folder.
#pragma once

#include <cstdio>

#include "scene/scene.h"

// Told of every file a scene writer could not write whole: its path and the
// system's reason (an errno value), in the order met. The writers print no
// errors; a caller that wants to name each failed file passes one of these.
struct SceneWriteReport {
    void (*failed)(void *context, const char *path, int error);
    void *context;
};

// The mesh names' prefix when none is given.
inline constexpr const char *KSN_MESH_PREFIX = "obj";
// The longest prefix the writers take, so that a mesh's name fits the paths
// the readers build from a folder and a FILE name.
inline constexpr int KSN_MESH_PREFIX_MAX = 64;

// The rule ksn_mesh_prefix_valid keeps, as a program's message gives it.
inline constexpr const char *KSN_MESH_PREFIX_RULE = "a name of 1 to 64 letters, digits, '_', '-' or '.'";

// Whether `prefix` makes mesh names that a KSN file reads back as one plain
// file name beside it: 1 to KSN_MESH_PREFIX_MAX letters, digits, '_', '-'
// or '.' (no folder, blank or bracket).
[[nodiscard]] bool ksn_mesh_prefix_valid(const char *prefix);

// Writes the scene to `path` as KSN text (format 0) or assembler source
// (format 1) through ksn_write or ksn_write_asm; 0 for any other format.
[[nodiscard]] int scene_save(Scene *scene, const char *path, int format, const SceneWriteReport *report = nullptr,
                             const char *mesh_prefix = nullptr);
// Writes the scene as KSN text to `path`, whole or not at all (file_output: a
// file there is replaced only once every write and the close succeeded), and
// saves every mesh item's KobObject as <mesh_prefix><n>.kob (null: "obj") in
// the folder of `path` (the current folder when `path` names none), where n
// counts all items of the object list (kob_save_as; a failed mesh save goes
// to `report`, may be null, with the mesh's path, and does not change the
// result), printing a progress line for each part on standard output. The
// FILE lines give the meshes' names alone. A scene without a camera is given
// the default camera first: scene->camera is then set, owned by the scene. 1 when the file was written
// whole; 0, with errno holding the system's reason and the failure also told
// to `report`, when it could not be created (nothing else is then done) or a
// write or its close failed (the old file then stays as it was). A prefix
// that ksn_mesh_prefix_valid refuses fails as a file that cannot be created,
// with EINVAL.
[[nodiscard]] int ksn_write(Scene *scene, const char *path, const SceneWriteReport *report = nullptr,
                            const char *mesh_prefix = nullptr);
// ksn_write for a caller that saves the meshes itself: object n's FILE line
// names mesh_names[n] (several objects may name one file), and no mesh is
// saved. Results as ksn_write.
[[nodiscard]] int ksn_write_named(Scene *scene, const char *path, const char *const *mesh_names,
                                  const SceneWriteReport *report = nullptr);
// The same scene as assembler source (labels for the lights, objects and
// camera, the tracks as ANIM blocks); the meshes go through kob_save_as in
// assembler form under the same names, in the same folder. Results as
// ksn_write; a missing camera is left out rather than made.
[[nodiscard]] int ksn_write_asm(Scene *scene, const char *path, const SceneWriteReport *report = nullptr,
                                const char *mesh_prefix = nullptr);
// Writes one track as an ANIM block (channel flags, key count, one KEY line
// per key) to an open file; the caller checks the file's error state.
void ksn_write_anim(std::FILE *file, const Track *track);
