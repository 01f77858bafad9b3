/*
 * Builds shade and blend lookup tables from a 256-colour palette and checks them together with the
 * palette, which each build rewrites to the colours the tables need. A table can be made by one
 * direct call, or queued with others and filled by tables_build. The queues are shared state that
 * outlives a build, so the fixture empties them around every test and checks that no memory block
 * is left. Results are mostly compared by colour, since equal colours may sit at several indices.
 */
#include "image/colour_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"

namespace {

using Bytes8 = std::vector<uint8_t>;

// The product repeats the byte in all three channels: 128 gives 0x808080. Values must stay within
// 0 to 255.
uint32_t grey(int v) { return uint32_t(v) * 0x010101; }

Bytes8 colour_of(const Bytes8 &palette, int entry) { return Bytes8(&palette[entry * 3], &palette[entry * 3 + 3]); }

// Six colours in six cells of the tree, repeated over all 256 entries.
Bytes8 six_colour_palette() {
    const uint8_t colours[6][3] = {{0, 0, 0}, {255, 255, 255}, {200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {100, 100, 100}};
    Bytes8 palette(768);
    // 256 is 42 times 6 plus 4, so the last entry, 255, holds colour 3, the green one.
    for (int e = 0; e < 256; ++e) std::memcpy(&palette[e * 3], colours[e % 6], 3);
    return palette;
}

class ColourTables : public testing::Test {
protected:
    void SetUp() override { (void)tables_reset(); }
    void TearDown() override {
        (void)tables_reset();
        // The reset has to come first, as queued tables may hold memory of their own.
        EXPECT_EQ(memory_blocks(), blocks_);
    }
    // Set when the fixture is constructed, before SetUp and the test body run.
    int32_t blocks_ = memory_blocks();
};

TEST_F(ColourTables, ShadeFromMidGreyToMidGreyKeepsEveryColour) {
    // The tables hold the colours of the final palette: its entries 1 to 6
    // are now the six colours, the others are as they were.
    Bytes8 palette = six_colour_palette(), table(SHADE_TABLE_SIZE);
    ASSERT_EQ(shade_table(table.data(), palette.data(), grey(128), grey(128)), 1);
    EXPECT_EQ(Bytes8(palette.begin() + 3, palette.begin() + 21),
              (Bytes8{0, 0, 0, 100, 100, 100, 200, 0, 0, 0, 200, 0, 0, 0, 200, 255, 255, 255}))
        << "post-order";
    for (int level = 0; level < 64; ++level)
        for (int e = 0; e < 256; ++e) {
            // A shade table has a row of 256 entries for each of 64 levels. Both sides are looked
            // up in the rewritten palette, so entry 1, now black, must map to black.
            const int index = table[level * 256 + e];
            ASSERT_GE(index, 1);
            ASSERT_EQ(colour_of(palette, index), colour_of(palette, e)) << level << " " << e;
        }
}

TEST_F(ColourTables, ShadeFromBlackToBlackIsBlackAtEveryLevel) {
    Bytes8 palette = six_colour_palette(), table(SHADE_TABLE_SIZE);
    ASSERT_EQ(shade_table(table.data(), palette.data(), 0, 0), 1);
    // Black at every level leaves a single colour, which takes entry 1, so the whole table holds
    // 1.
    EXPECT_EQ(table, Bytes8(SHADE_TABLE_SIZE, 1));
    EXPECT_EQ(colour_of(palette, 1), (Bytes8{0, 0, 0}));
    EXPECT_EQ(colour_of(palette, 2), (Bytes8{200, 0, 0})) << "entries after the last colour are not written";
    EXPECT_EQ(colour_of(palette, 255), colour_of(six_colour_palette(), 255));
}

TEST_F(ColourTables, BlendUsesTheSinglePrecisionHundredth) {
    // Nine distinct blends: entries 1 to 9 take them, entries 100 and 101 stay.
    Bytes8 palette(768, 0), table(BLEND_TABLE_SIZE);
    // The sources are 0, 100, 200 and 255. Their ten unordered pairs give nine colours, because
    // 100 with 100 and 0 with 200 both blend to 99.
    std::memset(&palette[100 * 3], 200, 3);
    std::memset(&palette[101 * 3], 100, 3);
    std::memset(&palette[255 * 3], 255, 3);
    ASSERT_EQ(blend_table(table.data(), palette.data(), 50.0f, 50.0f), 1);
    struct Case {
        int a, b, expected;
    };
    // 0.01f lies slightly below 0.01, so each weight is just under one half and truncation loses a
    // step: 200 and 100 give 149, not 150.
    const Case cases[] = {{100, 101, 149}, {101, 100, 149}, {100, 100, 199}, {255, 255, 254}, {101, 0, 49}, {0, 0, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(colour_of(palette, table[c.a * 256 + c.b]), Bytes8(3, uint8_t(c.expected))) << c.a << "+" << c.b;
}

TEST_F(ColourTables, BothKindsRequantizeForShadesThenForBlendsOfThatPalette) {
    Bytes8 start(768);
    for (int i = 0; i < 768; ++i) start[i] = uint8_t(i * 37 % 251);
    Bytes8 together = start, shade(SHADE_TABLE_SIZE), blend(BLEND_TABLE_SIZE);
    // No palette is passed here, so the table is filled only by tables_build, and its buffer must
    // live as long as a build can still run.
    ASSERT_EQ(tables_add_shade(shade.data(), grey(40), 0x2080C0), 1);
    ASSERT_EQ(tables_add_blend(blend.data(), 75.0f, 25.0f), 1);
    ASSERT_EQ(tables_build(together.data()), 1);

    Bytes8 apart = start, shade_alone(SHADE_TABLE_SIZE), blend_alone(BLEND_TABLE_SIZE);
    // The queues still hold both tables. The direct calls must leave them alone, or the second
    // tables_build below would have other work to do.
    ASSERT_EQ(shade_table(shade_alone.data(), apart.data(), grey(40), 0x2080C0), 1);
    // Starts from the palette the shade call has just rewritten, the same order tables_build
    // follows.
    ASSERT_EQ(blend_table(blend_alone.data(), apart.data(), 75.0f, 25.0f), 1);
    EXPECT_EQ(together, apart);
    EXPECT_EQ(blend, blend_alone);
    EXPECT_EQ(colour_of(together, 0), colour_of(start, 0)) << "entries 0 and 255 are sources only";
    EXPECT_EQ(colour_of(together, 255), colour_of(start, 255));
    for (uint8_t index : shade) ASSERT_TRUE(index >= 1 && index <= 254);

    // The lists stay: building again requantizes the new palette once more.
    Bytes8 again = apart;
    ASSERT_EQ(tables_build(again.data()), 1);
    Bytes8 blend_again(BLEND_TABLE_SIZE);
    Bytes8 check = apart;
    ASSERT_EQ(shade_table(shade_alone.data(), check.data(), grey(40), 0x2080C0), 1);
    ASSERT_EQ(blend_table(blend_again.data(), check.data(), 75.0f, 25.0f), 1);
    EXPECT_EQ(again, check);
}

TEST_F(ColourTables, NothingPendingChangesNothing) {
    Bytes8 palette = six_colour_palette();
    ASSERT_EQ(tables_build(palette.data()), 1);
    EXPECT_EQ(palette, six_colour_palette());
}

TEST_F(ColourTables, ListsHoldAtMost256OfEachKind) {
    Bytes8 table(BLEND_TABLE_SIZE);
    for (int k = 0; k < TABLES_MAX_PENDING; ++k) {
        // Adding the same table again still takes a place in the list, and the two kinds are
        // counted apart.
        ASSERT_EQ(tables_add_shade(table.data(), 0, 0), 1);
        ASSERT_EQ(tables_add_blend(table.data(), 1, 1), 1);
    }
    EXPECT_EQ(tables_add_shade(table.data(), 0, 0), 0);
    EXPECT_EQ(tables_add_blend(table.data(), 1, 1), 0);
    (void)tables_reset();
    EXPECT_EQ(tables_add_shade(table.data(), 0, 0), 1);
}

TEST_F(ColourTables, OutOfMemoryFails) {
    Bytes8 palette = six_colour_palette(), table(SHADE_TABLE_SIZE);
    memory_set_block_limit(100000);  // the work buffer fits, a block of tree nodes does not
    EXPECT_EQ(shade_table(table.data(), palette.data(), 0, 0), 0);
    // Now even the work buffer is refused, which tests the earlier of the two failures.
    memory_set_block_limit(1000);
    EXPECT_EQ(shade_table(table.data(), palette.data(), 0, 0), 0);
    // The limit is global, and 0 lifts it for the tests that follow. The checks above are EXPECT,
    // not ASSERT, so this line is reached even when they fail.
    memory_set_block_limit(0);
}

}  // namespace
