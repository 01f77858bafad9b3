#include "core/byte_view.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const uint8_t BYTES[] = {0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x80, 0x3F, 'a', 'b', 0, 'c'};

TEST(ByteView, ReadsBothByteOrders) {
    ByteView v(BYTES, sizeof BYTES);
    EXPECT_EQ(v.u16le(), 0x0201);
    EXPECT_EQ(v.u16be(), 0x0304);
    v.seek(0);
    EXPECT_EQ(v.u32le(), 0x04030201u);
    EXPECT_EQ(v.f32le(), 1.0f);
    v.seek(0);
    EXPECT_EQ(v.u32be(), 0x01020304u);
    EXPECT_EQ(v.i16be(), 0);
    EXPECT_EQ(v.i16le(), static_cast<int16_t>(0x3F80));
    EXPECT_EQ(v.offset(), 8u);
    EXPECT_FALSE(v.is_short());
}

// A read that does not fit returns 0, consumes nothing and marks the view
// short; later reads that fit still work.
TEST(ByteView, ReadsPastTheEndAreTotal) {
    ByteView v(BYTES, 3);
    EXPECT_EQ(v.u32be(), 0u);
    EXPECT_TRUE(v.is_short());
    EXPECT_EQ(v.position(), 0u);
    EXPECT_EQ(v.u16be(), 0x0102);
    EXPECT_EQ(v.u16le(), 0);
    EXPECT_EQ(v.u8(), 0x03);
    EXPECT_EQ(v.u8(), 0);
    uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_FALSE(v.bytes(out, 1));
    EXPECT_EQ(out[0], 9);
    EXPECT_FALSE(v.seek(4));
    EXPECT_TRUE(v.seek(3));
    EXPECT_TRUE(v.at_end());

    ByteView empty;
    EXPECT_EQ(empty.u32le(), 0u);
    EXPECT_EQ(empty.left(), 0u);
    EXPECT_EQ(empty.text_length(), 0u);
    EXPECT_FALSE(ByteView(nullptr, 100).has(1)) << "no data holds no bytes, whatever the size says";
}

TEST(ByteView, SubViewsAreClampedToTheirParent) {
    ByteView v(BYTES, sizeof BYTES);
    v.skip(2);
    ByteView chunk = v.sub(4);
    EXPECT_EQ(chunk.size(), 4u);
    EXPECT_EQ(chunk.offset(), 2u) << "offsets count from the outermost view";
    EXPECT_EQ(v.position(), 6u);
    EXPECT_EQ(chunk.u32be(), 0x03040000u);
    EXPECT_EQ(chunk.u8(), 0) << "a child never reads its parent's bytes";
    ByteView rest = v.sub(1000);
    EXPECT_EQ(rest.size(), 6u);
    EXPECT_TRUE(v.at_end());
    EXPECT_FALSE(v.skip(1));
    EXPECT_TRUE(v.is_short());
}

TEST(ByteView, TextsStopAtTheirNulOrTheEnd) {
    ByteView v(BYTES + 8, 4);
    char name[2];
    EXPECT_EQ(v.text(name, sizeof name), 2u) << "the whole length, though the copy is cut";
    EXPECT_STREQ(name, "a");
    EXPECT_EQ(v.position(), 3u) << "the NUL is consumed";
    char last[8];
    EXPECT_EQ(v.text(last, sizeof last), 1u);
    EXPECT_STREQ(last, "c");
    EXPECT_TRUE(v.at_end());
    EXPECT_FALSE(v.is_short());

    // With no room at all nothing is written, not even the terminator; the
    // text is still read past.
    ByteView again(BYTES + 8, 4);
    char guard[2] = {'x', 'y'};
    EXPECT_EQ(again.text(guard + 1, 0), 2u);
    EXPECT_EQ(guard[0], 'x');
    EXPECT_EQ(guard[1], 'y');
    EXPECT_EQ(again.position(), 3u);
}

}  // namespace

// A parent that itself starts inside the buffer goes on where its child
// stopped: the child's position is a place in the bytes, not a count from the
// parent's start. A view of other bytes, or of bytes before the parent, moves
// nothing.
TEST(ByteView, AParentGoesOnWhereItsChildStopped) {
    ByteView outer(BYTES, sizeof BYTES);
    outer.skip(3);
    ByteView parent = outer.sub(6);
    ByteView child = parent.sub(parent.left());
    child.skip(4);
    EXPECT_TRUE(parent.seek_to(child));
    EXPECT_EQ(parent.position(), 4u);
    EXPECT_EQ(parent.offset(), 7u);
    EXPECT_FALSE(parent.is_short());

    const uint8_t other[4] = {};
    ByteView stranger(other, sizeof other);
    ByteView before(BYTES, sizeof BYTES);
    for (const ByteView *view : {&stranger, &before}) {
        ByteView p = parent;
        EXPECT_FALSE(p.seek_to(*view));
        EXPECT_EQ(p.position(), 4u);
        EXPECT_TRUE(p.is_short());
    }
}
