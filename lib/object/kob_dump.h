// A mesh as text: the dump at three levels of detail, assembler source, and
// the choice between KOB file and assembler source.
#pragma once

#include "object/kob_object.h"

void kob_dump(const KobObject *object, int with_vertices, int with_surfaces);
// Writes the mesh as assembler source to the file `path`, whole or not at
// all as kob_save does; `label` is the labels' prefix (null: the path itself,
// so a writer that puts the file into a folder can keep labels without it).
// 1, or 0 with code 5 and errno holding the system's reason; the old file
// then stays as it was.
[[nodiscard]] int kob_save_asm(const char *path, const KobObject *object, const char *label = nullptr);
// Format 0: kob_save; format 1: kob_save_asm with `label`; any other: 0,
// nothing written.
[[nodiscard]] int kob_save_as(const char *path, KobObject *object, int format, const char *label = nullptr);
