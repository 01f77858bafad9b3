// Writing a scene as KSN text (format 0) or assembler source (format 1); every
// KOB mesh is saved beside it as obj<n>.kob in the current directory.
#pragma once

#include <cstdio>

#include "scene/scene.h"

[[nodiscard]] int scene_save(Scene *scene, const char *path, int format);
[[nodiscard]] int ksn_write(Scene *scene, const char *path);
[[nodiscard]] int ksn_write_asm(Scene *scene, const char *path);
void ksn_write_anim(std::FILE *file, const Track *track);
