#include "image/octree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "core/memory.h"

namespace {

using Colours = std::vector<uint8_t>;

void push(Colours &c, int red, int green, int blue, int times = 1) {
    for (int k = 0; k < times; ++k) c.insert(c.end(), {uint8_t(red), uint8_t(green), uint8_t(blue)});
}

// Runs begin, add, reduce to 254 and palette; the tree stays for lookups.
// Returns the palette's colours.
Colours build(const Colours &pixels, int depth = 0) {
    const auto n = static_cast<uint32_t>(pixels.size() / 3);
    EXPECT_EQ(octree_begin(n, 256, depth, 1), 1);
    EXPECT_EQ(octree_add(pixels.data(), n), 1);
    octree_reduce(254);
    Colours palette(768);
    palette.resize(octree_palette(palette.data(), 256) * 3);
    return palette;
}

uint32_t pack(int red, int green, int blue) { return uint32_t(red) | uint32_t(green) << 8 | uint32_t(blue) << 16; }

class Octree : public testing::Test {
protected:
    void TearDown() override {
        octree_end();
        EXPECT_EQ(memory_blocks(), blocks_) << "the tree's blocks are released";
    }
    int32_t blocks_ = memory_blocks();
};

TEST_F(Octree, DepthFollowsColoursAndReserve) {
    struct Case {
        uint32_t colours;
        int depth, reserve, expected;
    };
    const Case cases[] = {
        {256, 0, 1, 5},  // what every caller asks for
        {256, 0, 0, 6},  // no reserve
        {16, 0, 1, 3},   // fewer colours, fewer levels
        {0, 0, 1, 2},    // held at 2 at least
        {256, 0, 7, 6},  // d (6) is not greater than the reserve: kept
        {0, 12, 1, 8},   // held at 8 at most
        {0, 1, 1, 2},    // a given depth is not reduced by the reserve
    };
    for (const Case &c : cases) {
        ASSERT_EQ(octree_begin(100, c.colours, c.depth, c.reserve), 1);
        EXPECT_EQ(octree_depth(), c.expected) << c.colours << " " << c.depth << " " << c.reserve;
        EXPECT_EQ(octree_live_nodes(), 1u);
    }
}

TEST_F(Octree, ComponentEqualToTheCentreGoesBelow) {
    // At depth 2 the cells of a channel are [0, 64], (64, 128], (128, 192], (192, 255].
    Colours split;
    push(split, 128, 0, 0);
    push(split, 129, 0, 0);
    EXPECT_EQ(build(split, 2), (Colours{128, 0, 0, 129, 0, 0}));
    Colours together;
    push(together, 129, 0, 0);
    push(together, 130, 0, 0);
    push(together, 192, 64, 0);
    EXPECT_EQ(build(together, 2), (Colours{150, 21, 0})) << "one cell, the rounded mean";
}

TEST_F(Octree, UnreducedCellsGiveTheirRoundedMeansInPostOrder) {
    Colours pixels;
    push(pixels, 0, 200, 0);  // root child 2
    push(pixels, 200, 0, 0);  // root child 1
    push(pixels, 1, 1, 1);    // root child 0, one cell with (2, 2, 2): mean 1.5 rounds to 2
    push(pixels, 2, 2, 2);
    push(pixels, 255, 255, 255, 3);
    EXPECT_EQ(build(pixels), (Colours{2, 2, 2, 200, 0, 0, 0, 200, 0, 255, 255, 255}));
    EXPECT_EQ(octree_colour_leaves(), 4u);
    EXPECT_EQ(octree_lookup(pack(1, 1, 1)), 0u);
    EXPECT_EQ(octree_lookup(pack(255, 255, 255)), 3u);
}

TEST_F(Octree, ReductionPassMergesEveryNodeOfTheSmallestWeight) {
    // 256 level-4 cells (16 per channel on red and green), one pixel pair each:
    // 256 equal leaves. The first merging pass takes all of them into their
    // level-4 parents, still 256 colours of equal weight; the next takes those
    // into the 64 level-3 cells, far fewer than the 254 allowed.
    Colours pixels;
    for (int r = 0; r < 16; ++r)
        for (int g = 0; g < 16; ++g) push(pixels, r * 16 + 8, g * 16 + 8, 0, 2);
    const Colours palette = build(pixels);
    ASSERT_EQ(palette.size(), 64u * 3);
    // A level-3 cell (32 wide) holds red 8 and 24, or 40 and 56, ...: means 16, 48, ...
    Colours expected;
    for (int g = 0; g < 8; ++g)
        for (int r = 0; r < 8; ++r) push(expected, r * 32 + 16, g * 32 + 16, 0);
    Colours sorted = palette;  // post-order follows the child index bits, not the row order above
    auto key = [](const Colours &c, size_t i) { return std::make_tuple(c[i * 3 + 1], c[i * 3]); };
    std::vector<size_t> order(64);
    for (size_t i = 0; i < 64; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(palette, a) < key(palette, b); });
    for (size_t i = 0; i < 64; ++i) std::memcpy(&sorted[i * 3], &palette[order[i] * 3], 3);
    EXPECT_EQ(sorted, expected);
}

TEST_F(Octree, LookupSearchesOnlyTheParentOfWhereThePathEnds) {
    Colours pixels;
    push(pixels, 120, 0, 0);
    push(pixels, 130, 0, 0);
    ASSERT_EQ(build(pixels), (Colours{120, 0, 0, 130, 0, 0}));
    // (128, 0, 0) follows the path of (120, 0, 0) down to level 4, so the
    // search never meets (130, 0, 0), though that one is nearer.
    EXPECT_EQ(octree_lookup(pack(128, 0, 0)), 0u);
    EXPECT_EQ(octree_lookup(pack(129, 0, 0)), 1u);
    // A path that leaves the root at once searches the whole tree.
    EXPECT_EQ(octree_lookup(pack(255, 129, 0)), 1u);
}

TEST_F(Octree, ManyPixelLookupsAgreeWithSingleLookups) {
    std::mt19937 random(7);
    Colours pixels;
    for (int k = 0; k < 20000; ++k) {  // clustered, so the reduction leaves subtrees of many shapes
        const int centre = (k % 9) * 30;
        push(pixels, centre + int(random() % 40), int(random() % 256), centre / 2 + int(random() % 20));
    }
    ASSERT_LE(build(pixels).size(), 254u * 3);
    Colours probes = pixels;
    // Enough scattered probes that the fine cells' lists outgrow their
    // directory, so the later ones take their tree cell's list.
    for (int k = 0; k < 200000; ++k) push(probes, int(random() % 256), int(random() % 256), int(random() % 256));
    for (int v : {0, 1, 2, 8, 9, 127, 128, 129, 254, 255}) push(probes, v, 255 - v, v);
    const auto n = static_cast<uint32_t>(probes.size() / 3);
    std::vector<uint8_t> batch(n);
    octree_lookup_pixels(probes.data(), 3, n, 1, batch.data());
    for (uint32_t k = 0; k < n; ++k) {
        const uint8_t *p = &probes[k * 3];
        ASSERT_EQ(batch[k], octree_lookup(pack(p[0], p[1], p[2])) + 1)
            << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
    }
    // Four-byte pixels read the same three bytes.
    Colours wide;
    for (uint32_t k = 0; k < n; ++k) wide.insert(wide.end(), {probes[k * 3], probes[k * 3 + 1], probes[k * 3 + 2], 99});
    std::vector<uint8_t> batch4(n);
    octree_lookup_pixels(wide.data(), 4, n, 1, batch4.data());
    EXPECT_EQ(batch4, batch);
}

TEST_F(Octree, LiveNodeLimitDropsTheDeepestLevel) {
    // A depth-8 tree of distinct colours passes 0x40000 live nodes; from then
    // on it is one level shallower, and the merged leaves' pixels stay counted.
    Colours pixels;
    for (uint32_t k = 0; k < 120000; ++k) push(pixels, int(k * 7 % 256), int(k * 13 / 256 % 256), int(k * 31 % 251));
    const auto n = static_cast<uint32_t>(pixels.size() / 3);
    ASSERT_EQ(octree_begin(n, 256, 8, 1), 1);
    ASSERT_EQ(octree_add(pixels.data(), n), 1);
    EXPECT_EQ(octree_depth(), 7);
    EXPECT_LE(octree_live_nodes(), 0x40000u + 8);
    octree_reduce(254);
    Colours palette(768);
    const uint32_t colours = octree_palette(palette.data(), 256);
    EXPECT_GT(colours, 0u);
    EXPECT_LE(colours, 254u);
}

TEST_F(Octree, NodeAllocationFailureIsReported) {
    memory_set_block_limit(4096);  // smaller than one block of nodes
    EXPECT_EQ(octree_begin(10, 256, 0, 1), 0);
    memory_set_block_limit(0);
}

}  // namespace
