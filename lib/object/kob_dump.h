// A mesh as text: the dump at three levels of detail, assembler source, and
// the choice between KOB file and assembler source.
#pragma once

#include "object/kob_object.h"

void kob_dump(const KobObject *object, int with_vertices, int with_surfaces);
[[nodiscard]] int kob_save_asm(const char *name, const KobObject *object);
[[nodiscard]] int kob_save_as(const char *name, KobObject *object, int format);
