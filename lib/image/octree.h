// The colour octree: one process-wide tree (not re-entrant) that counts
// pixels per colour cell, merges cells until few enough colours remain, writes
// their rounded means as palette entries and maps colours onto them.
//
// Every user runs the whole sequence: begin, add, reduce, palette, lookups,
// end. Colours passed as one 32-bit value are red in bits 0-7, green in bits
// 8-15 and blue in bits 16-23.
#pragma once

#include <cstdint>

struct OctreeNode {
    OctreeNode *parent;  // the root is its own parent
    OctreeNode *children[8];
    uint8_t child_index;  // bit 0 red, bit 1 green, bit 2 blue above the parent's centre
    uint8_t level;        // 0 for the root, 1 to 8 below
    uint8_t child_mask;   // bit i set while child i exists
    uint8_t centre[3];
    uint8_t colour[3];     // the palette entry written for this node
    uint32_t weight;       // weighted pixel count; after the palette, the node's palette number
    uint32_t pixel_count;  // pixels that ended here, merged subtrees included
    uint64_t sum_red;      // 64 bits: a cell may hold more than 2^24 pixels of 255
    uint64_t sum_green;
    uint64_t sum_blue;
    uint32_t first_colour;  // palette numbers of the subtree's colours: first_colour .. end_colour - 1
    uint32_t end_colour;
};

// Starts a tree for `count` pixels. With depth 0 the depth follows from
// `colours` and `reserve`; it is held to 2..8. 0 when the root cannot be allocated.
[[nodiscard]] int octree_begin(uint32_t count, uint32_t colours, int depth, int reserve);
// Inserts `count` pixels of 3 bytes (red, green, blue) or of 4 bytes (the
// fourth ignored). 0 when a node cannot be allocated.
[[nodiscard]] int octree_add(const uint8_t *pixels, uint32_t count);
[[nodiscard]] int octree_add_rgbx(const uint8_t *pixels, uint32_t count);
// Merges nodes until at most max_colours colours remain.
void octree_reduce(uint32_t max_colours);
// Numbers the colours from 0 in post-order and writes each one's rounded mean
// to entry n from `destination` (entries 0 .. max_entries - 1 only). Returns
// the number of colours.
uint32_t octree_palette(uint8_t *destination, uint32_t max_entries);
// The palette number of the colour nearest to `colour` within the subtree of
// the parent of the node where the colour's path ends (largest channel
// difference; ties to the lower number).
uint32_t octree_lookup(uint32_t colour);
// octree_lookup for `count` pixels of `pixel_size` bytes (3 or 4), storing
// the lookup plus `add` at out[k].
void octree_lookup_pixels(const uint8_t *pixels, int pixel_size, uint32_t count, uint8_t add, uint8_t *out);
void octree_end();

// The tree's state, for checks.
int octree_depth();
uint32_t octree_live_nodes();
uint32_t octree_colour_leaves();
