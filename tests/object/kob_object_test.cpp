#include "object/kob_object.h"

#include <gtest/gtest.h>

#include "core/memory.h"

TEST(KobObject, NewAllocFree) {
    const int32_t bytes = memory_bytes(), blocks = memory_blocks();
    KobObject *o = kob_new();
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(o->name, " ");
    ASSERT_EQ(kob_alloc_arrays(o), 1);  // all counts 0: nothing allocated
    EXPECT_EQ(memory_blocks(), blocks + 1);

    o->numvertex = 5;
    o->nummaterial = -3;  // a count of 0 or less has no array
    ASSERT_EQ(kob_alloc_arrays(o), 1);
    EXPECT_EQ(o->materials, nullptr);
    for (Vec3 *a : {o->orgvertex, o->rotvertex, o->projvertex, o->orgnormal, o->rotnormal}) {
        ASSERT_NE(a, nullptr);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i].x + a[i].y + a[i].z, 0.0f);
    }
    EXPECT_EQ(memory_blocks(), blocks + 6);
    kob_free(o);
    kob_free(nullptr);
    EXPECT_EQ(memory_bytes(), bytes);
    EXPECT_EQ(memory_blocks(), blocks);
}

TEST(KobObject, ErrorTexts) {
    const struct {
        int32_t code;
        const char *text;
    } cases[] = {{0, "[KOB] No error"},           {1, "[KOB] Unable to open file"},
                 {2, "[KOB] Unable to allocate memory"}, {3, "[KOB] Not a KOB files"},
                 {4, "[KOB] Wrong file version"}, {6, "[KOB] Unknown error!"}};
    for (const auto &c : cases) {
        kob_error = c.code;
        EXPECT_STREQ(module_error_text(kob_errors), c.text);
    }
}

TEST(KobObject, AllocFailureSetsCode2) {
    const int32_t bytes = memory_bytes();
    KobObject *o = kob_new();
    o->nummaterial = 1;
    o->numvertex = 1000;  // the 12000-byte vertex arrays pass the limit below
    memory_set_block_limit(4096);
    kob_error = 0;
    EXPECT_EQ(kob_alloc_arrays(o), 0);
    memory_set_block_limit(0);
    EXPECT_EQ(kob_error, 2);
    EXPECT_NE(o->materials, nullptr);  // what came before stays in the object
    kob_free(o);
    EXPECT_EQ(memory_bytes(), bytes);
}

// The five vertex arrays have one home: a new count replaces them all (fresh
// and zero), a count of 0 or less leaves none, and a failed allocation leaves
// an object without vertices rather than some arrays of the new count.
TEST(KobObject, SetVertexCount) {
    const int32_t bytes = memory_bytes(), blocks = memory_blocks();
    KobObject *o = kob_new();
    ASSERT_EQ(kob_set_vertex_count(o, 4), 1);
    o->orgvertex[3] = Vec3{1, 2, 3};
    ASSERT_EQ(kob_set_vertex_count(o, 2), 1);
    EXPECT_EQ(o->numvertex, 2);
    EXPECT_EQ(memory_blocks(), blocks + 6);
    for (Vec3 *a : {o->orgvertex, o->rotvertex, o->projvertex, o->orgnormal, o->rotnormal}) {
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a[1].x + a[1].y + a[1].z, 0.0f);
    }
    ASSERT_EQ(kob_set_vertex_count(o, -1), 1);
    EXPECT_EQ(o->numvertex, 0);
    EXPECT_EQ(memory_blocks(), blocks + 1);

    memory_set_block_limit(4096);
    kob_error = 0;
    EXPECT_EQ(kob_set_vertex_count(o, 1000), 0);
    memory_set_block_limit(0);
    EXPECT_EQ(kob_error, 2);
    EXPECT_EQ(o->numvertex, 0);
    for (Vec3 *a : {o->orgvertex, o->rotvertex, o->projvertex, o->orgnormal, o->rotnormal}) EXPECT_EQ(a, nullptr);
    kob_free(o);
    EXPECT_EQ(memory_bytes(), bytes);
}
