// A mesh as text: the dump at three levels of detail, assembler source, and
// the choice between KOB file and assembler source.
#pragma once

#include "object/kob_object.h"

void kob_dump(const KobObject *object, int with_vertices, int with_surfaces);
// Writes the mesh as assembler source to the file `name` (also the labels'
// prefix), whole or not at all as kob_save does. 1, or 0 with code 5 and
// errno holding the system's reason; the old file then stays as it was.
[[nodiscard]] int kob_save_asm(const char *name, const KobObject *object);
// Format 0: kob_save; format 1: kob_save_asm; any other: 0, nothing written.
[[nodiscard]] int kob_save_as(const char *name, KobObject *object, int format);
