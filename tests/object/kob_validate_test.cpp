/*
 * Checks how many corners a surface kind uses and what kob_validate reports for a damaged object.
 * The table pairs one small damage function with the fault it must cause, and the loop applies
 * each to a new sample object. A result of 1 goes with KOB_FAULT_NONE and 0 with the other kinds.
 */
#include "object/kob_validate.h"

#include <gtest/gtest.h>

#include "core/memory.h"
#include "support/kob_fixture.h"

namespace {

TEST(KobValidate, CornersFollowTheFirstKindBit) {
    // With several kind bits set, dot comes before line and line before triangle; bit 8 adds no
    // corners.
    EXPECT_EQ(kob_surface_corners(KOB_DOT | KOB_TRIANGLE), 1);
    EXPECT_EQ(kob_surface_corners(KOB_LINE | KOB_TRIANGLE), 2);
    EXPECT_EQ(kob_surface_corners(KOB_TRIANGLE | 8), 3);
    EXPECT_EQ(kob_surface_corners(8), 0);
    EXPECT_EQ(kob_surface_corners(0), 0);
}

// Each damage is reported as the first fault, in the order arrays, materials,
// surfaces; only the corners a surface's kind uses count.
TEST(KobValidate, ReportsTheFirstFault) {
    struct Case {
        const char *name;
        void (*damage)(KobObject *);
        KobFault expected;
    };
    const Case cases[] = {
        {"intact", [](KobObject *) {}, {KOB_FAULT_NONE, 0, 0, 0}},
        {"unused corner", [](KobObject *o) { o->surfaces[3].vertex[2] = 99; }, {KOB_FAULT_NONE, 0, 0, 0}},
        {"vertex", [](KobObject *o) { o->surfaces[1].vertex[2] = o->numvertex; },
         {KOB_FAULT_VERTEX, 1, 4, 4}},
        {"negative vertex", [](KobObject *o) { o->surfaces[3].vertex[1] = -1; }, {KOB_FAULT_VERTEX, 3, -1, 4}},
        {"material", [](KobObject *o) { o->surfaces[2].material = 7; }, {KOB_FAULT_MATERIAL, 2, 7, 2}},
        {"texture", [](KobObject *o) { o->materials[0].texture = 1; }, {KOB_FAULT_TEXTURE, 0, 1, 1}},
        {"array",
         [](KobObject *o) {
             // Clearing the pointer alone would lose the block, and freeing alone would leave it
             // dangling for the validator and the object's release.
             memory_free(o->orgvertex);
             o->orgvertex = nullptr;
         },
         {KOB_FAULT_ARRAY, 3, 4, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case keeps one damage from hiding the next.
        KobPtr object = kob_sample();
        KobObject *o = object.get();
        c.damage(o);
        // Starting from -1 shows that the call fills in the fields even for an intact object,
        // where zeros are expected.
        KobFault fault{-1, -1, -1, -1};
        EXPECT_EQ(kob_validate(o, &fault), c.expected.kind == KOB_FAULT_NONE ? 1 : 0);
        EXPECT_EQ(fault.kind, c.expected.kind);
        EXPECT_EQ(fault.record, c.expected.record);
        EXPECT_EQ(fault.value, c.expected.value);
        EXPECT_EQ(fault.limit, c.expected.limit);
    }
}

}  // namespace
