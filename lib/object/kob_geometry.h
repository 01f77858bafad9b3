// Operations that change or measure a mesh's vertices.
#pragma once

#include "object/kob_object.h"

void kob_calc_normals(KobObject *object);
void kob_center(KobObject *object);
float kob_radius(const KobObject *object);
void kob_translate(KobObject *object, float dx, float dy, float dz);
void kob_scale(KobObject *object, float sx, float sy, float sz);
