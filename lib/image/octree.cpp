// The colour octree.
//
// Each node splits its cube at its centre: child i holds the colours above the
// centre in red (bit 0 of i), green (bit 1) and blue (bit 2); a component equal
// to the centre goes below. The root's centre is 128 and each level moves it by
// 2^(7 - level) (64 at level 1, 1 at level 7, 0 at level 8), so the path of a
// component c down to level d is fixed by max(c - 1, 0) >> (8 - d): the cells of
// a level are (k w, (k + 1) w] with w = 2^(8 - d), the first one taking 0 too.
//
// Weights: a pixel adds 2^shift[j] to the node it passes at level j, with
// shift[j] = 32 - bitlength(count) - j, never below 0. A node's weight per
// pixel is twice that of its children's level, so leaves are merged before
// their parents, and no weight of a tree of `count` pixels reaches 2^31.
//
// Reduction runs passes over the tree in post-order (children 0 to 7, each
// fully, then the node). The first pass, with threshold 1, only measures the
// smallest weight; each later pass merges every node whose weight is at most
// the smallest weight that the pass before left standing, so one pass may
// remove many more colours than needed. Merging adds a node's count and sums to
// its parent and clears its bit in the parent's mask. The root (weight
// 0xFFFFFFFF) is never merged.
//
// Those passes are worked out without walking the tree once per threshold. A
// parent weighs more than each child, so after the pass with threshold T the
// nodes left are exactly those heavier than T, and the next threshold is the
// smallest weight above T. A node left standing holds pixels when it held some
// itself or one of its children was merged, that is when T has reached its
// lightest child: so it counts as a colour for thresholds from 0 (or its
// lightest child's weight) up to below its own weight. Sorting those bounds
// gives the colours after every pass; the tree is then merged once, with the
// threshold of the pass the loop would have stopped after, which leaves it as
// the passes one by one would have (merging only moves counts and sums up).
//
// Live nodes: before each pixel, a tree of more than 0x40000 live nodes loses
// its deepest level (every node at the current depth is merged into its parent).
//
// Palette: the nodes holding pixels are numbered in post-order, so the colours
// of any subtree carry consecutive numbers; a lookup's search of a subtree in
// post-order is a scan of that number range.
//
// Speed, without changing any result: a tree of at most 5 levels (the full
// tree has 37449 nodes, far below the live-node limit) counts pixels per cell
// first and then inserts each cell once with its count; weights, counts and
// sums are sums, so the tree is the one that pixel-by-pixel insertion builds.
// Looking up many pixels keeps, per cell, the colours of the scanned range
// that can be nearest to some colour of the cell (a colour whose smallest
// distance to the cell's box exceeds another's largest distance never wins),
// in number order, and narrows that list again for each 2-wide cell of depth
// 7 that a pixel meets, so most pixels find a list of one colour. A list of
// one colour is not stored at all: the cell's entry holds the colour's number
// itself, so most pixels read one entry of a 2-byte table and no list. When
// the fine cells' lists outgrow their directory, or memory runs out, a pixel
// scans its tree cell's list instead: that holds every colour of its fine
// cell's list and more, in number order, and the colours it adds are all
// farther than the winner, so the answer is the same.
#include "image/octree.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"

namespace {

constexpr uint32_t BLOCK_NODES = 2048;
constexpr uint32_t LIVE_NODE_LIMIT = 0x40000;
constexpr int CELL_DEPTH = 5;  // deepest tree served per cell
constexpr uint32_t CELLS = 1u << (3 * CELL_DEPTH);
constexpr uint32_t TABLE_COLOURS = 256;  // colours the lookup scans by number
constexpr int FINE_DEPTH = 7;            // lookups keep their candidates per cell of this depth
constexpr uint32_t FINE_CELLS = 1u << (3 * FINE_DEPTH);
// A stored list holds two colours or more, so its offset + 1 stays below 2^22
// and its entry below SINGLE.
constexpr uint32_t MAX_CANDIDATES = 1u << 22;
constexpr uint32_t SINGLE = 1u << 31;  // the entry of a cell with one colour: SINGLE | its number
// A fine cell's 2-byte entry: 0 not yet known, 1 + number for one colour,
// FINE_LIST + i for list i of the directory.
constexpr uint32_t FINE_LIST = TABLE_COLOURS + 1;
constexpr uint32_t FINE_LISTS = 0x10000 - FINE_LIST;

struct NodeBlock {
    NodeBlock *next;
    OctreeNode nodes[BLOCK_NODES];
};

struct CellSum {
    uint64_t red, green, blue;
    uint32_t count;
};

struct Tree {
    OctreeNode *root;
    int depth;
    uint32_t live;
    uint32_t colour_leaves;
    int shift[9];
    NodeBlock *blocks;
    uint32_t block_used;
    uint32_t colours;                    // numbered by the palette walk
    uint8_t numbered[TABLE_COLOURS][3];  // colours 0 .. 255 by number
    CellSum *cells;                      // per-cell counting
    uint32_t *touched;                   // the cells counted since the last flush
    uint32_t *cell_candidates;           // per cell: (1 + offset into candidates) << 9 | count, or
                                         // SINGLE | number for one colour; 0 not yet known
    uint16_t *fine_candidates;           // per fine cell, as FINE_LIST tells
    uint32_t *fine_lists;                // the directory of the fine cells' lists, entries as per cell
    uint32_t fine_lists_used;
    uint32_t *candidates;                // red | green << 8 | blue << 16 | number << 24
    uint32_t candidates_used;
    uint32_t candidates_capacity;
};

Tree tree;

OctreeNode *new_node() {
    if (tree.blocks == nullptr || tree.block_used == BLOCK_NODES) {
        NodeBlock *block = memory_new<NodeBlock>();
        if (block == nullptr) return nullptr;
        block->next = tree.blocks;
        tree.blocks = block;
        tree.block_used = 0;
    }
    ++tree.live;
    return &tree.blocks->nodes[tree.block_used++];  // blocks are zero-filled; nodes are never reused
}

OctreeNode *add_child(OctreeNode *node, int i) {
    OctreeNode *child = new_node();
    if (child == nullptr) return nullptr;
    const int level = node->level + 1;
    const int offset = level < 8 ? 1 << (7 - level) : 0;
    child->parent = node;
    child->child_index = static_cast<uint8_t>(i);
    child->level = static_cast<uint8_t>(level);
    for (int c = 0; c < 3; ++c)
        child->centre[c] = static_cast<uint8_t>(node->centre[c] + ((i >> c & 1) ? offset : -offset));
    node->children[i] = child;
    node->child_mask = static_cast<uint8_t>(node->child_mask | 1 << i);
    if (level == tree.depth) ++tree.colour_leaves;
    return child;
}

int child_of(const OctreeNode *node, int red, int green, int blue) {
    return (red > node->centre[0] ? 1 : 0) + (green > node->centre[1] ? 2 : 0) + (blue > node->centre[2] ? 4 : 0);
}

bool has_child(const OctreeNode *node, int i) { return (node->child_mask >> i & 1) != 0; }

void merge(OctreeNode *node) {
    OctreeNode *parent = node->parent;
    parent->child_mask = static_cast<uint8_t>(parent->child_mask & ~(1 << node->child_index));
    parent->pixel_count += node->pixel_count;
    parent->sum_red += node->sum_red;
    parent->sum_green += node->sum_green;
    parent->sum_blue += node->sum_blue;
    --tree.live;
}

void merge_level(OctreeNode *node, int level) {
    for (int i = 0; i < 8; ++i) {
        if (!has_child(node, i)) continue;
        OctreeNode *child = node->children[i];
        if (child->level == level) {
            merge(child);
        } else {
            merge_level(child, level);
        }
    }
}

// Inserts `count` pixels of one colour cell (all sharing one path) with
// their sums; `red`, `green`, `blue` is any colour of the cell.
bool insert(int red, int green, int blue, uint32_t count, uint64_t sum_red, uint64_t sum_green, uint64_t sum_blue) {
    OctreeNode *node = tree.root;
    for (int j = 1; j <= tree.depth; ++j) {
        const int i = child_of(node, red, green, blue);
        OctreeNode *child = has_child(node, i) ? node->children[i] : add_child(node, i);
        if (child == nullptr) return false;
        // Weights wrap as count single additions would; a tree of `count` pixels never wraps.
        child->weight += static_cast<uint32_t>(static_cast<uint64_t>(count) << tree.shift[j]);
        node = child;
    }
    node->pixel_count += count;
    node->sum_red += sum_red;
    node->sum_green += sum_green;
    node->sum_blue += sum_blue;
    return true;
}

bool insert_pixel(int red, int green, int blue) {
    if (tree.live > LIVE_NODE_LIMIT) {
        merge_level(tree.root, tree.depth);
        --tree.depth;
    }
    return insert(red, green, blue, 1, red, green, blue);
}

// The cell of a colour in a tree of `depth` levels (depth <= CELL_DEPTH).
uint32_t cell_of(int red, int green, int blue, int depth) {
    const int s = 8 - depth;
    const auto axis = [s](int c) { return static_cast<uint32_t>(c > 0 ? c - 1 : 0) >> s; };
    return axis(red) | axis(green) << depth | axis(blue) << (2 * depth);
}

// The lowest and highest component of a cell's axis k.
int cell_low(uint32_t k, int depth) { return k == 0 ? 0 : static_cast<int>(k << (8 - depth)) + 1; }
int cell_high(uint32_t k, int depth) { return std::min(static_cast<int>((k + 1) << (8 - depth)), 255); }

template <class T>
bool ensure_block(T *&block, uint32_t count) {
    if (block == nullptr) block = memory_new_array<T>(count);
    return block != nullptr;
}

template <int Size>
bool add_by_cells(const uint8_t *pixels, uint32_t count) {
    const int d = tree.depth;
    uint32_t touched = 0;
    for (uint32_t k = 0; k < count; ++k, pixels += Size) {
        const uint32_t key = cell_of(pixels[0], pixels[1], pixels[2], d);
        CellSum &cell = tree.cells[key];
        if (cell.count == 0) tree.touched[touched++] = key;
        ++cell.count;
        cell.red += pixels[0];
        cell.green += pixels[1];
        cell.blue += pixels[2];
    }
    const uint32_t axis = (1u << d) - 1;
    bool ok = true;
    for (uint32_t t = 0; t < touched; ++t) {
        const uint32_t key = tree.touched[t];
        CellSum &cell = tree.cells[key];
        if (ok)
            ok = insert(cell_high(key & axis, d), cell_high(key >> d & axis, d), cell_high(key >> (2 * d), d),
                        cell.count, cell.red, cell.green, cell.blue);
        cell = CellSum{};
    }
    return ok;
}

template <int Size>
int add_pixels(const uint8_t *pixels, uint32_t count) {
    if (tree.root == nullptr) return 0;
    if (tree.depth <= CELL_DEPTH && ensure_block(tree.cells, CELLS) && ensure_block(tree.touched, CELLS))
        return add_by_cells<Size>(pixels, count) ? 1 : 0;
    for (uint32_t k = 0; k < count; ++k, pixels += Size)
        if (!insert_pixel(pixels[0], pixels[1], pixels[2])) return 0;
    return 1;
}

void reduce_pass(OctreeNode *node, uint32_t threshold, uint32_t &next, uint32_t &colours) {
    for (int i = 0; i < 8; ++i)
        if (has_child(node, i)) reduce_pass(node->children[i], threshold, next, colours);
    if (node != tree.root && node->weight <= threshold) {
        merge(node);
        return;
    }
    if (node->pixel_count > 0) ++colours;
    if (node->weight < next) next = node->weight;
}

uint8_t rounded_mean(uint64_t sum, uint32_t count) { return static_cast<uint8_t>((sum + count / 2) / count); }

void palette_walk(OctreeNode *node, uint8_t *destination, uint32_t max_entries) {
    node->first_colour = tree.colours;
    for (int i = 0; i < 8; ++i)
        if (has_child(node, i)) palette_walk(node->children[i], destination, max_entries);
    if (node->pixel_count > 0) {
        const uint32_t n = tree.colours++;
        node->colour[0] = rounded_mean(node->sum_red, node->pixel_count);
        node->colour[1] = rounded_mean(node->sum_green, node->pixel_count);
        node->colour[2] = rounded_mean(node->sum_blue, node->pixel_count);
        if (n < max_entries) std::memcpy(destination + n * 3, node->colour, 3);
        if (n < TABLE_COLOURS) std::memcpy(tree.numbered[n], node->colour, 3);
        node->weight = n;
    }
    node->end_colour = tree.colours;
}

int distance(const uint8_t *entry, int red, int green, int blue) {
    return std::max(std::abs(entry[0] - red), std::max(std::abs(entry[1] - green), std::abs(entry[2] - blue)));
}

// The node where a colour's path ends.
const OctreeNode *descend(int red, int green, int blue) {
    const OctreeNode *node = tree.root;
    for (;;) {
        const int i = child_of(node, red, green, blue);
        if (!has_child(node, i)) return node;
        node = node->children[i];
    }
}

// The post-order search of a subtree, for trees with more colours than the table.
void search(const OctreeNode *node, int red, int green, int blue, int &best, uint32_t &found) {
    for (int i = 0; i < 8; ++i)
        if (has_child(node, i)) search(node->children[i], red, green, blue, best, found);
    if (node->pixel_count == 0) return;
    const int d = distance(node->colour, red, green, blue);
    if (d < best) {
        best = d;
        found = node->weight;
    }
}

uint32_t lookup(int red, int green, int blue) {
    if (tree.root == nullptr) return 0;
    const OctreeNode *scope = descend(red, green, blue)->parent;
    uint32_t found = 0;
    int best = 256;
    if (tree.colours > TABLE_COLOURS) {
        search(scope, red, green, blue, best, found);
        return found;
    }
    for (uint32_t n = scope->first_colour; n < scope->end_colour; ++n) {
        const int d = distance(tree.numbered[n], red, green, blue);
        if (d < best) {
            best = d;
            found = n;
        }
    }
    return found;
}

struct Box {
    int low[3], high[3];
};

Box cell_box(uint32_t key, int depth) {
    const uint32_t axis = (1u << depth) - 1;
    Box box;
    for (int c = 0; c < 3; ++c) {
        box.low[c] = cell_low(key >> (c * depth) & axis, depth);
        box.high[c] = cell_high(key >> (c * depth) & axis, depth);
    }
    return box;
}

uint32_t packed_colour(uint32_t n) {
    const uint8_t *c = tree.numbered[n];
    return c[0] | c[1] << 8 | c[2] << 16 | n << 24;
}

// The largest (farthest) or smallest distance from a packed colour to any colour of the box.
int reach(uint32_t v, const Box &box, bool farthest) {
    int r = 0;
    for (int c = 0; c < 3; ++c, v >>= 8) {
        const int x = static_cast<int>(v & 0xFF);
        const int d_low = std::abs(x - box.low[c]), d_high = std::abs(x - box.high[c]);
        const bool inside = x >= box.low[c] && x <= box.high[c];
        r = std::max(r, farthest ? std::max(d_low, d_high) : inside ? 0 : std::min(d_low, d_high));
    }
    return r;
}

bool append_candidate(uint32_t v) {
    if (tree.candidates_used == tree.candidates_capacity) {
        const uint32_t capacity = tree.candidates_capacity == 0 ? 4096 : tree.candidates_capacity * 2;
        if (capacity > MAX_CANDIDATES) return false;
        uint32_t *grown = memory_new_array<uint32_t>(capacity);
        if (grown == nullptr) return false;
        if (tree.candidates_used > 0) std::memcpy(grown, tree.candidates, tree.candidates_used * sizeof *grown);
        memory_free(tree.candidates);
        tree.candidates = grown;
        tree.candidates_capacity = capacity;
    }
    tree.candidates[tree.candidates_used++] = v;
    return true;
}

// Stores the colours of `source` (in number order) that can be nearest to
// some colour of the box; returns their entry, or 0 when memory runs out.
uint32_t keep_candidates(const uint32_t *source, uint32_t count, const Box &box) {
    int bound = 256;
    for (uint32_t k = 0; k < count; ++k) bound = std::min(bound, reach(source[k], box, true));
    const uint32_t first = tree.candidates_used;
    for (uint32_t k = 0; k < count; ++k)
        if (reach(source[k], box, false) <= bound && !append_candidate(source[k])) {
            tree.candidates_used = first;
            return 0;
        }
    if (tree.candidates_used - first == 1) {
        tree.candidates_used = first;
        return SINGLE | tree.candidates[first] >> 24;
    }
    return (first + 1) << 9 | (tree.candidates_used - first);
}

// The list entry of a tree cell: the colours of the scanned range that can win in it.
uint32_t cell_list(uint32_t key) {
    if (tree.cell_candidates[key] != 0) return tree.cell_candidates[key];
    const Box box = cell_box(key, tree.depth);
    const OctreeNode *scope = descend(box.high[0], box.high[1], box.high[2])->parent;
    uint32_t source[TABLE_COLOURS];
    uint32_t count = 0;
    for (uint32_t n = scope->first_colour; n < scope->end_colour; ++n) source[count++] = packed_colour(n);
    return tree.cell_candidates[key] = keep_candidates(source, count, box);
}

// The entry of a fine cell's list, made from the list of the tree cell
// around it and kept when there is room; the tree cell's entry when not.
uint32_t fine_list(uint32_t fine_key, int red, int green, int blue) {
    const uint32_t entry = cell_list(cell_of(red, green, blue, tree.depth));
    if (entry == 0) return 0;
    if ((entry & SINGLE) != 0) {
        tree.fine_candidates[fine_key] = static_cast<uint16_t>((entry & 0xFF) + 1);
        return entry;
    }
    if (tree.fine_lists_used == FINE_LISTS) return entry;
    uint32_t source[TABLE_COLOURS];
    const uint32_t count = entry & 0x1FF;
    std::memcpy(source, tree.candidates + (entry >> 9) - 1, count * sizeof *source);
    const uint32_t fine = keep_candidates(source, count, cell_box(fine_key, FINE_DEPTH));
    if (fine == 0) return entry;
    if ((fine & SINGLE) != 0) {
        tree.fine_candidates[fine_key] = static_cast<uint16_t>((fine & 0xFF) + 1);
    } else {
        tree.fine_lists[tree.fine_lists_used] = fine;
        tree.fine_candidates[fine_key] = static_cast<uint16_t>(FINE_LIST + tree.fine_lists_used++);
    }
    return fine;
}

uint32_t lookup_cell(int red, int green, int blue) {
    const uint32_t fine_key = cell_of(red, green, blue, FINE_DEPTH);
    const uint32_t known = tree.fine_candidates[fine_key];
    if (known - 1 < TABLE_COLOURS) return known - 1;
    const uint32_t entry = known != 0 ? tree.fine_lists[known - FINE_LIST] : fine_list(fine_key, red, green, blue);
    if (entry == 0) return lookup(red, green, blue);
    if ((entry & SINGLE) != 0) return entry & 0xFF;
    const uint32_t *c = tree.candidates + (entry >> 9) - 1;
    const uint32_t count = entry & 0x1FF;
    if (count == 0) return 0;  // a tree without colours
    uint32_t found = c[0] >> 24;
    int best = 256;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t v = c[k];
        const int dr = std::abs(static_cast<int>(v & 0xFF) - red);
        const int dg = std::abs(static_cast<int>(v >> 8 & 0xFF) - green);
        const int db = std::abs(static_cast<int>(v >> 16 & 0xFF) - blue);
        const int d = std::max(dr, std::max(dg, db));
        if (d < best) {
            best = d;
            found = v >> 24;
        }
    }
    return found;
}

void free_lookup_cache() {
    memory_free(tree.cell_candidates);
    memory_free(tree.fine_candidates);
    memory_free(tree.fine_lists);
    memory_free(tree.candidates);
    tree.cell_candidates = nullptr;
    tree.fine_candidates = nullptr;
    tree.fine_lists = nullptr;
    tree.fine_lists_used = 0;
    tree.candidates = nullptr;
    tree.candidates_used = 0;
    tree.candidates_capacity = 0;
}

}  // namespace

int octree_begin(uint32_t count, uint32_t colours, int depth, int reserve) {
    octree_end();
    if (depth == 0) {
        int d = 1;
        for (; colours != 0; colours >>= 2) ++d;
        if (d > reserve) d -= reserve;
        depth = d;
    }
    tree.depth = std::clamp(depth, 2, 8);
    const int s = 32 - std::bit_width(count);
    for (int j = 0; j <= tree.depth; ++j) tree.shift[j] = std::max(s - j, 0);
    OctreeNode *root = new_node();
    if (root == nullptr) return 0;
    root->parent = root;
    root->centre[0] = root->centre[1] = root->centre[2] = 128;
    root->weight = 0xFFFFFFFF;
    tree.root = root;
    return 1;
}

int octree_add(const uint8_t *pixels, uint32_t count) { return add_pixels<3>(pixels, count); }

int octree_add_rgbx(const uint8_t *pixels, uint32_t count) { return add_pixels<4>(pixels, count); }

namespace {

struct ReduceBounds {
    uint32_t *starts;   // per node: the first threshold at which it counts as a colour
    uint32_t *weights;  // per node: its weight (it counts below it)
    uint32_t count;
};

// Collects the bounds of every node below the root; returns its lightest child's weight.
uint32_t collect_bounds(const OctreeNode *node, ReduceBounds &b) {
    uint32_t lightest = UINT32_MAX;
    for (int i = 0; i < 8; ++i) {
        if (!has_child(node, i)) continue;
        const OctreeNode *child = node->children[i];
        const uint32_t child_lightest = collect_bounds(child, b);
        b.starts[b.count] = child->pixel_count > 0 ? 0 : std::min(child_lightest, child->weight);
        b.weights[b.count++] = child->weight;
        lightest = std::min(lightest, child->weight);
    }
    return lightest;
}

// The threshold of the last pass the reduction makes; 0 when memory runs out.
uint32_t final_threshold(uint32_t max_colours) {
    MemoryGuard<uint32_t> starts(memory_new_array<uint32_t>(tree.live)), weights(memory_new_array<uint32_t>(tree.live));
    if (starts == nullptr || weights == nullptr) return 0;
    ReduceBounds b{starts.get(), weights.get(), 0};
    const uint32_t lightest = collect_bounds(tree.root, b);
    uint32_t heaviest = 0;  // of the root's children: none is left once the threshold reaches it
    for (int i = 0; i < 8; ++i)
        if (has_child(tree.root, i)) heaviest = std::max(heaviest, tree.root->children[i]->weight);
    const uint32_t root_start = tree.root->pixel_count > 0 ? 0 : lightest;
    std::sort(b.starts, b.starts + b.count);
    std::sort(b.weights, b.weights + b.count);
    uint32_t started = 0, ended = 0;
    for (uint32_t threshold = 1;;) {
        while (started < b.count && b.starts[started] <= threshold) ++started;
        while (ended < b.count && b.weights[ended] <= threshold) ++ended;
        const uint32_t colours = started - ended + (threshold >= root_start ? 1 : 0);
        if (colours <= max_colours || heaviest <= threshold || ended == b.count) return threshold;
        threshold = b.weights[ended];  // the smallest weight above the threshold
    }
}

}  // namespace

void octree_reduce(uint32_t max_colours) {
    if (tree.root == nullptr || max_colours >= tree.colour_leaves) return;
    uint32_t threshold = final_threshold(max_colours);
    uint32_t next = 1, colours = 0;
    if (threshold != 0) {
        reduce_pass(tree.root, threshold, next, colours);
        return;
    }
    do {  // out of memory for the bounds: pass by pass
        threshold = next;
        next = tree.root->weight - 1;
        colours = 0;
        reduce_pass(tree.root, threshold, next, colours);
        // A root without children has nothing left to merge (only a limit of 0 gets here).
    } while (colours > max_colours && tree.root->child_mask != 0);
}

uint32_t octree_palette(uint8_t *destination, uint32_t max_entries) {
    free_lookup_cache();
    tree.colours = 0;
    if (tree.root != nullptr) palette_walk(tree.root, destination, max_entries);
    return tree.colours;
}

uint32_t octree_lookup(uint32_t colour) {
    return lookup(static_cast<int>(colour & 0xFF), static_cast<int>(colour >> 8 & 0xFF),
                  static_cast<int>(colour >> 16 & 0xFF));
}

void octree_lookup_pixels(const uint8_t *pixels, int pixel_size, uint32_t count, uint8_t add, uint8_t *out) {
    const bool by_cell = tree.root != nullptr && tree.depth <= CELL_DEPTH && tree.colours <= TABLE_COLOURS &&
                         ensure_block(tree.cell_candidates, CELLS) && ensure_block(tree.fine_candidates, FINE_CELLS) &&
                         ensure_block(tree.fine_lists, FINE_LISTS);
    for (uint32_t k = 0; k < count; ++k, pixels += pixel_size) {
        const uint32_t n =
            by_cell ? lookup_cell(pixels[0], pixels[1], pixels[2]) : lookup(pixels[0], pixels[1], pixels[2]);
        out[k] = static_cast<uint8_t>(n + add);
    }
}

void octree_end() {
    while (tree.blocks != nullptr) {
        NodeBlock *next = tree.blocks->next;
        memory_free(tree.blocks);
        tree.blocks = next;
    }
    memory_free(tree.cells);
    memory_free(tree.touched);
    free_lookup_cache();
    tree = Tree{};
}

int octree_depth() { return tree.depth; }
uint32_t octree_live_nodes() { return tree.live; }
uint32_t octree_colour_leaves() { return tree.colour_leaves; }
