// Shade and blend lookup tables for drawing in 256 colours.
//
// A shade table is 16384 bytes: entry level * 256 + e (level 0 to 63, e a
// palette index) is the palette index of colour e at that light level. A blend
// table is 65536 bytes: entry a * 256 + b is the palette index of the mix of
// colour a (weight A) and colour b (weight B), the weights in percent. Table
// entries are palette indices from 1 to 254.
//
// Tables are registered in two pending lists (256 of each kind at most) and
// then built together: building requantizes entries 1 to 254 of the palette
// for the colours the tables produce, so that every table colour is drawable.
#pragma once

#include <cstdint>

inline constexpr int SHADE_TABLE_SIZE = 16384;
inline constexpr int BLEND_TABLE_SIZE = 65536;
inline constexpr int TABLES_MAX_PENDING = 256;

// Empties both pending lists; returns 1.
int tables_reset();
// Appends a table to a pending list; 1, or 0 (nothing added) when that list
// already holds TABLES_MAX_PENDING tables. Colours are packed, red lowest.
[[nodiscard]] int tables_add_shade(uint8_t *table, uint32_t from, uint32_t to);
[[nodiscard]] int tables_add_blend(uint8_t *table, float weight_a, float weight_b);
// Requantizes entries 1 to 254 of the palette for the pending tables and fills
// them; entries 0 and 255 are sources only. The lists stay as they are.
// 1, or 0 when memory runs out (the palette and tables may then be partly written).
[[nodiscard]] int tables_build(uint8_t *palette);
// tables_build with exactly this one table pending; the lists are not touched.
[[nodiscard]] int shade_table(uint8_t *table, uint8_t *palette, uint32_t from, uint32_t to);
[[nodiscard]] int blend_table(uint8_t *table, uint8_t *palette, float weight_a, float weight_b);
