// Small meshes and textures for scene tests, benchmarks and fuzzing, built in
// memory and written as KOB and KIM files. A triangle's corners are ordered so
// that it faces away from its mesh's centre: seen from outside, it turns
// clockwise on the screen (x right, y down), the engine's front side.
#pragma once

#include <cstdint>
#include <string>

#include "object/kob_object.h"

// A cube of side 2 * half around the origin, twelve triangles of one material
// with `flags` (KOB_FLAT, KOB_GOURAUD) and colour (red in bits 0-7).
[[nodiscard]] KobObject *fixture_box(float half, uint32_t colour, int32_t flags);
// A square of side 2 * half in the plane z = 0, facing -z (toward a viewer
// at negative z looking along +z). Textured: its material uses texture 0,
// named `texture`, with texel corners (0, 0) .. (255, 255); else flat in `colour`.
[[nodiscard]] KobObject *fixture_quad(float half, uint32_t colour, const char *texture);
// A grid of `cells` x `cells` squares (two triangles each) in the plane z = 0,
// side 2 * half, facing -z, the material flat or textured as fixture_quad's.
[[nodiscard]] KobObject *fixture_grid(int32_t cells, float half, uint32_t colour, const char *texture);
// Corners a file may hold: infinite, not a number, far beyond any picture,
// one triangle of a single point and one along a line; the material is
// Gouraud and double-sided.
[[nodiscard]] KobObject *fixture_odd();

// Writes the object (quietly) and frees it; false when it cannot be written.
bool fixture_save_kob(const std::string &path, KobObject *object);
// An 8 x 8 checker of four colours as an 8-bit KIM with its palette.
bool fixture_save_texture(const std::string &path);
