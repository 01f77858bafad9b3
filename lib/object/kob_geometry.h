// Operations that change or measure a mesh's vertices.
#pragma once

#include "object/kob_object.h"

// Each operation changes only orgvertex (the normals only orgnormal), prints
// nothing and accepts any object an importer builds: one without vertex
// arrays, or with surfaces that name vertices it does not have, is left as it
// is or has those surfaces skipped.

// Gives every vertex the mean of the face vectors (P2 - P0) x (P1 - P0) of the
// surfaces that use it, made unit length; a vertex no surface reaches, or
// whose vectors cancel, gets the zero normal. Its scratch block comes from
// memory_alloc_fatal: without memory the program ends.
void kob_calc_normals(KobObject *object);
// Moves the vertices so that the centre of their bounding box is the origin.
void kob_center(KobObject *object);
// The largest distance of a vertex from the origin; 0 without vertices.
float kob_radius(const KobObject *object);
// Adds (dx, dy, dz) to every vertex.
void kob_translate(KobObject *object, float dx, float dy, float dz);
// Multiplies every vertex by (sx, sy, sz), component by component.
void kob_scale(KobObject *object, float sx, float sy, float sz);
