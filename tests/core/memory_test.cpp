/*
 * Exercises the counted heap, the array built on it and the error records of modules. The heap
 * tests record the byte and block counters first and compare differences, because the counters
 * belong to the whole process and need not start at zero. Limits on block size are shared in the
 * same way, so a test that sets one in this process lifts it again with 0. The module error tests
 * all write to one shared record, and each sets a failure before it reads the text.
 */
#include "core/memory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "core/module_error.h"

namespace {

// Members initialise themselves from the live counters, so declaring one is what takes the
// snapshot; it has to come before a test's first allocation.
struct CounterSnapshot {
    int32_t bytes = memory_bytes();
    int32_t blocks = memory_blocks();
};

TEST(Memory, CountsAskedSizesAndPeaks) {
    CounterSnapshot before;
    void *a = memory_alloc(13);  // a heap rounds this up; the counter must not
    // A request for 0 bytes still yields a real block: it adds 1 to the block count and nothing to
    // the bytes, hence 13 + 0 + 100 = 113 over three blocks, and it must be freed like the others.
    void *b = memory_alloc(0);
    void *c = memory_alloc(100);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(memory_bytes(), before.bytes + 113);
    EXPECT_EQ(memory_blocks(), before.blocks + 3);
    memory_free(c);
    EXPECT_EQ(memory_bytes(), before.bytes + 13);
    EXPECT_EQ(memory_blocks(), before.blocks + 2);
    // Peaks cover the whole process, so earlier tests may have pushed them higher; only a lower
    // bound can be checked here.
    EXPECT_GE(memory_peak_blocks(), before.blocks + 3);
    EXPECT_GE(memory_peak_bytes(), before.bytes + 113);
    const int32_t peak = memory_peak_blocks();
    memory_free(a);
    memory_free(b);
    memory_free(nullptr);
    EXPECT_EQ(memory_bytes(), before.bytes);
    EXPECT_EQ(memory_blocks(), before.blocks);
    EXPECT_EQ(memory_peak_blocks(), peak);  // peaks are never lowered
}

TEST(Memory, BlocksAreZeroFilled) {
    for (int round = 0; round < 2; ++round) {
        auto *p = static_cast<uint8_t *>(memory_alloc(4096));
        ASSERT_NE(p, nullptr);
        for (int i = 0; i < 4096; ++i) ASSERT_EQ(p[i], 0) << i;
        std::memset(p, 0xAB, 4096);  // dirty it so a recycled block would show
        memory_free(p);
    }
}

TEST(Memory, BlockLimitRefusesWithoutCounting) {
    CounterSnapshot before;
    // The limit is inclusive and applies to a single request: 1001 is refused, 1000 passes.
    memory_set_block_limit(1000);
    EXPECT_EQ(memory_alloc(1001), nullptr);
    void *ok = memory_alloc(1000);
    EXPECT_NE(ok, nullptr);
    // Zero removes the limit; left in place, it would make larger allocations in later tests of
    // this process fail.
    memory_set_block_limit(0);
    memory_free(ok);
    EXPECT_EQ(memory_bytes(), before.bytes);
    EXPECT_EQ(memory_blocks(), before.blocks);
}

// A block resized through small, large (huge-page) and back to small sizes
// keeps its leading bytes, reads zero in every byte it gains (also bytes a
// shrink gave up and a grow takes back) and is counted at its asked size.
TEST(Memory, ResizeKeepsBytesAndZeroesWhatItGains) {
    CounterSnapshot before;
    const std::size_t MiB = std::size_t{1} << 20;
    // The order matters: 9 MiB down to 3 MiB and up to 11 MiB makes the block regain bytes that
    // held the pattern before, which must now read zero.
    const std::size_t sizes[] = {100, 5000, 5 * MiB, 9 * MiB, 3 * MiB, 11 * MiB, 4 * MiB + 1, 50, 7000};
    std::size_t held = 0;
    auto *p = static_cast<uint8_t *>(memory_alloc(0));
    ASSERT_NE(p, nullptr);
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        p = static_cast<uint8_t *>(memory_resize(p, size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(memory_bytes(), before.bytes + static_cast<int32_t>(size));
        EXPECT_EQ(memory_blocks(), before.blocks + 1);
        // Samples kept bytes coarsely and gained bytes more densely. Going from 100 to 5000, it
        // checks index 0 for the pattern, then jumps to 4093 and 4604, which must be zero.
        for (std::size_t i = 0; i < size; i += (i < held ? 4093 : 511))
            ASSERT_EQ(p[i], i < held ? static_cast<uint8_t>(i % 251 + 1) : 0) << i;
        // Pattern values run from 1 to 251, so a kept byte cannot be confused with a zeroed one,
        // and the period does not divide a power of two, so data moved to a wrong page offset
        // would show.
        for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(i % 251 + 1);
        held = size;
    }
    // Refused: the block and the counters stay as they were.
    memory_set_block_limit(8000);
    // The result is not stored in p, since a refused resize leaves the old block alive and still
    // owned by the caller.
    EXPECT_EQ(memory_resize(p, 9000), nullptr);
    memory_set_block_limit(0);
    EXPECT_EQ(p[6999], static_cast<uint8_t>(6999 % 251 + 1));
    EXPECT_EQ(memory_bytes(), before.bytes + 7000);
    memory_free(p);
    EXPECT_EQ(memory_bytes(), before.bytes);
    EXPECT_EQ(memory_blocks(), before.blocks);
}

TEST(Memory, CountedArrayGrowsRefusesAndHandsOver) {
    CounterSnapshot before;
    CountedArray<int32_t> a;
    for (int32_t i = 0; i < 3'000'000; ++i) ASSERT_TRUE(a.push(i));  // passes the huge-page size
    ASSERT_EQ(a.size(), 3'000'000u);
    for (int32_t i = 0; i < 3'000'000; i += 999) ASSERT_EQ(a[static_cast<std::size_t>(i)], i);
    // The limit equals the bytes in use, 3,000,000 * 4 = 12,000,000. Pushes can still succeed
    // while spare capacity remains, so the number pushed may be zero or more and the checks below
    // allow for both.
    memory_set_block_limit(a.size() * sizeof(int32_t));  // no room to grow
    std::size_t pushed = 0;
    while (a.push(7)) ++pushed;
    memory_set_block_limit(0);
    EXPECT_EQ(a.size(), 3'000'000u + pushed);
    EXPECT_EQ(a[a.size() - 1], pushed > 0 ? 7 : 2'999'999);
    // Ownership moves to the caller, who must free the buffer with memory_free; the array is empty
    // afterwards.
    int32_t *taken = a.release();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(taken[2'999'999], 2'999'999);
    memory_free(taken);
    EXPECT_EQ(memory_bytes(), before.bytes);
    EXPECT_EQ(memory_blocks(), before.blocks);
}

// The statement runs in a child process, so its limit of 16 does not reach the other tests. An
// exit status of -1 is seen as 255, its low eight bits.
TEST(MemoryDeathTest, FatalAllocationStopsWithMinusOne) {
    EXPECT_EXIT(
        {
            memory_set_block_limit(16);
            (void)memory_alloc_fatal(17);
        },
        testing::ExitedWithCode(255), "^\\[!\\] Fatal memory allocation failure!\n$");
}

int32_t demo_error = 0;
const char *const demo_own[] = {"[DEMO] Special one"};
const char *nested_text() { return "[INNER] Unable to open file"; }
// Code 4 selects the formatted text and code 5 the text of the nested source; demo_own supplies
// the text for code 3.
ModuleError demo{.tag = "[DEMO]",
                 .code = &demo_error,
                 .text_code = 4,
                 .nested_code = 5,
                 .nested = nested_text,
                 .own_texts = demo_own};

TEST(ModuleError, TextsFollowTheConvention) {
    struct Case {
        int32_t code;
        const char *text;
    };
    // Code 4 is left out because its text comes from module_fail_text, tested separately. Codes
    // outside the known ones, 6 and -1 here, get a fixed fallback text.
    const Case cases[] = {
        {0, "[DEMO] No error"},
        {1, "[DEMO] Unable to open file"},
        {2, "[DEMO] Unable to allocate memory"},
        {3, "[DEMO] Special one"},
        {5, "[DEMO] - [INNER] Unable to open file."},
        {6, "[DEMO] Unknown error!"},
        {-1, "[DEMO] Unknown error!"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(module_fail(demo, c.code), 0);
        EXPECT_STREQ(module_error_text(demo), c.text) << c.code;
    }
}

TEST(ModuleError, FreeTextIsStableAcrossCalls) {
    EXPECT_EQ(module_fail_text(demo, "Wrong version number: %i", 2), 0);
    EXPECT_EQ(demo_error, 4);
    // Copied into a string so that the second call cannot alter both sides of the comparison
    // through a shared buffer.
    const std::string first = module_error_text(demo);
    EXPECT_EQ(first, "[DEMO] Wrong version number: 2");
    EXPECT_EQ(std::string(module_error_text(demo)), first);
}

// An open failure keeps the system's reason beside the module's fixed text;
// any later failure of another kind forgets it.
TEST(ModuleError, OpenFailureKeepsTheSystemReason) {
    errno = ENOENT;
    EXPECT_EQ(module_fail_null(demo, 1), nullptr);
    EXPECT_STREQ(module_error_text(demo), "[DEMO] Unable to open file");
    ASSERT_NE(module_error_reason(demo), nullptr);
    EXPECT_STREQ(module_error_reason(demo), std::strerror(ENOENT));
    EXPECT_EQ(module_fail_text_null(demo, "bad %s", "header"), nullptr);
    EXPECT_STREQ(module_error_text(demo), "[DEMO] bad header");
    EXPECT_EQ(module_error_reason(demo), nullptr);
    // With errno at 0 there is no system reason to keep, so even an open failure reports none.
    errno = 0;
    module_fail(demo, 1);
    EXPECT_EQ(module_error_reason(demo), nullptr);
}

}  // namespace
