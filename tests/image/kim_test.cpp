/*
 * Checks the KIM image format from both sides: what kim_save writes byte by byte, and what
 * kim_read and kim_load make of whole, short and refused files. Most inputs are built in memory as
 * an 18-byte header followed by plane data, while temporary folders serve the tests that need
 * paths. Results are judged by the returned image, the shared kim_error code and the memory
 * counters, which must return to their earlier values after a refusal. The size check is tested
 * apart, with an error record of its own.
 */
#include "image/kim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "support/test_support.h"

namespace {

using KimPtr = Owned<KimImage, kim_free>;

// Gives null when the reader refuses the bytes. The stream is closed before the image is returned,
// so the image must hold its own planes.
KimPtr read_memory(const Bytes &bytes) {
    MemStream *stream = mstream_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()));
    KimPtr image(kim_read(stream));
    mstream_close(stream);
    return image;
}

template <class T>
T *plane_copy(std::initializer_list<T> values) {
    // The plane is handed over to an image that KimPtr releases through kim_free, so it has to
    // come from the project's allocator and not from new or a vector.
    T *p = static_cast<T *>(memory_alloc(values.size() * sizeof(T)));
    std::copy(values.begin(), values.end(), p);
    return p;
}

// A 2 x 1 image with every plane, made in another order than the file's.
KimPtr every_plane() {
    std::vector<uint8_t> palette(768);
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i * 7);
    const uint8_t indices[2] = {5, 250};
    // The first value has four different bytes, so a wrong byte order in the file would show.
    const uint32_t depth[2] = {0x01020304, 0xFFFFFFFE};
    KimPtr image(kim_create_8(depth, palette.data(), indices, 2, 1));
    image->pixels32 = plane_copy<uint8_t>({1, 2, 3, 0, 4, 5, 6, 0});
    image->pixels24 = plane_copy<uint8_t>({9, 8, 7, 6, 5, 4});
    image->pixels16 = plane_copy<uint16_t>({0xF800, 0x001F});
    // Planes attached by hand need their flag bits set by hand too, because the flags decide what
    // is saved. KIM_YTABLE and 0x80 bring no plane; they fill the word up to 0xFF to show that
    // such bits survive the round trip.
    image->flags |= KIM_32BIT | KIM_24BIT | KIM_16BIT | KIM_YTABLE | 0x80;
    return image;
}

// Builds the 18 header bytes: four of magic, two of version, then width, height and flags with
// four each, high byte first. Negative sizes go through the unsigned cast, so -1 is written as FF
// FF FF FF.
Bytes header(uint32_t version, int32_t width, int32_t height, uint32_t flags) {
    ByteWriter w;
    w.raw({0x4B, 0x49, 0x4D, 0x00}).u16be(version).u32be(static_cast<uint32_t>(width));
    w.u32be(static_cast<uint32_t>(height)).u32be(flags);
    return w.bytes;
}

}  // namespace

TEST(Kim, FileLayoutAndRoundTrip) {
    TempDir dir;
    KimPtr image = every_plane();
    ASSERT_EQ(image->flags, 0xFFu);
    ASSERT_EQ(kim_save(dir.file("a.kim").c_str(), image.get()), 1);

    ByteWriter expected;
    // The header is spelled out here: version 288 is 0x0120, so its bytes are 01 20.
    expected.raw({0x4B, 0x49, 0x4D, 0x00, 0x01, 0x20, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0xFF});
    expected.raw(Bytes(image->palette, image->palette + 768)).raw({5, 250});
    expected.raw({0x00, 0xF8, 0x1F, 0x00});                  // 16-bit, low byte first
    expected.raw({9, 8, 7, 6, 5, 4});                        // 24-bit
    expected.raw({1, 2, 3, 0, 4, 5, 6, 0});                  // 32-bit
    expected.raw({1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFE});      // depth, big-endian
    EXPECT_EQ(read_file(dir.file("a.kim")), expected.bytes);

    KimPtr back(kim_load(dir.file("a.kim").c_str()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->width, 2);
    EXPECT_EQ(back->height, 1);
    EXPECT_EQ(back->flags, 0xFFu);
    EXPECT_EQ(0, std::memcmp(back->palette, image->palette, 768));
    EXPECT_EQ(0, std::memcmp(back->indices, image->indices, 2));
    EXPECT_EQ(0, std::memcmp(back->pixels16, image->pixels16, 4));
    EXPECT_EQ(0, std::memcmp(back->pixels24, image->pixels24, 6));
    EXPECT_EQ(0, std::memcmp(back->pixels32, image->pixels32, 8));
    EXPECT_EQ(0, std::memcmp(back->zbuffer, image->zbuffer, 8));
}

TEST(Kim, FlagsWithoutPlanesAddNoBytes) {
    TempDir dir;
    KimImage bare{};
    bare.width = 640;
    bare.height = 480;
    // The named bits add 0x28 to 0x180, giving 0x1A8. None of them announces pixel data, so the
    // file is the header alone in spite of its 640 x 480 size, and KIM_PALSET by itself must not
    // make the loader create a palette.
    bare.flags = KIM_PALSET | KIM_YTABLE | 0x180;
    ASSERT_EQ(kim_save(dir.file("b.kim").c_str(), &bare), 1);
    EXPECT_EQ(read_file(dir.file("b.kim")), header(288, 640, 480, 0x1A8));
    KimPtr back(kim_load(dir.file("b.kim").c_str()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->flags, 0x1A8u);
    EXPECT_EQ(back->palette, nullptr);
}

// A write that fails on the way (a full disk) is no success, whether it
// shows while a plane is written or only when the file is closed.
TEST(Kim, FailedWritesAreReported) {
    if (!is_character_device("/dev/full")) GTEST_SKIP() << "no /dev/full device";
    KimImage bare{};
    const std::vector<uint32_t> depth(512 * 512, 7);  // 1 MB of encoded depth values
    // The pixel vector is a temporary that dies at the end of this statement, so the image must
    // have copied it by then.
    KimPtr large(kim_create_16(depth.data(), std::vector<uint16_t>(512 * 512).data(), 512, 512));
    ASSERT_NE(large, nullptr);
    // A bare header is small enough to wait in a write buffer, so its failure may appear only at
    // closing. The large image below has a megabyte of depth that cannot wait so long.
    EXPECT_EQ(kim_save("/dev/full", &bare), 0);
    EXPECT_EQ(kim_save("/dev/full", large.get()), 0);
}

TEST(Kim, RefusedHeaders) {
    struct Case {
        const char *name;
        Bytes bytes;
        int32_t code;
    };
    Bytes bad_magic = header(288, 1, 1, 0);
    bad_magic[3] = 1;
    Bytes short_header = header(288, 1, 1, 0);
    // Leaves 17 bytes with a correct magic; a header cut short is still expected to be reported as
    // KIM_ERR_MAGIC.
    short_header.pop_back();
    // The size cases aim at arithmetic as well as the limit: 0x10000 * 0x10000 is 2^32, which
    // wraps to 0 in 32 bits and would pass for an empty picture, and 30000 * 30000 pixels of four
    // bytes are 3,600,000,000 bytes, more than a signed 32-bit counter holds.
    const std::vector<Case> cases = {
        {"version 287", header(287, 1, 1, 0), KIM_ERR_VERSION},
        {"version 289", header(289, 1, 1, 0), KIM_ERR_VERSION},
        {"magic", bad_magic, KIM_ERR_MAGIC},
        {"short header", short_header, KIM_ERR_MAGIC},
        {"negative width", header(288, -1, 4, KIM_8BIT), KIM_ERR_SIZE},
        {"negative height", header(288, 4, -4, 0), KIM_ERR_SIZE},
        {"one row past the size limit", header(288, 8192, 8193, KIM_8BIT), KIM_ERR_SIZE},
        {"pixel count past 32 bits", header(288, 0x10000, 0x10000, KIM_8BIT), KIM_ERR_SIZE},
        {"plane past 32-bit counters", header(288, 30000, 30000, KIM_32BIT), KIM_ERR_SIZE},
    };
    // Taken once before the loop, so a block left behind by any refused header shows in the
    // comparison afterwards.
    const int32_t bytes = memory_bytes(), blocks = memory_blocks();
    for (const Case &c : cases) {
        EXPECT_EQ(read_memory(c.bytes), nullptr) << c.name;
        EXPECT_EQ(kim_error, c.code) << c.name;
    }
    EXPECT_EQ(memory_bytes(), bytes);
    EXPECT_EQ(memory_blocks(), blocks);
    // The largest picture: its header alone is accepted (no plane, so nothing to allocate).
    EXPECT_NE(read_memory(header(288, 8192, 8192, 0)), nullptr);
    EXPECT_EQ(kim_load("/nonexistent/x.kim"), nullptr);
    EXPECT_EQ(kim_error, KIM_ERR_OPEN);
    // The reason is the system's own text for the failed open, so it has to be read before another
    // failure replaces it.
    EXPECT_STREQ(module_error_reason(kim_errors), "No such file or directory");
}

TEST(Kim, ShortPlanesAreReported) {
    struct Case {
        const char *name;
        std::size_t data;  // bytes of plane data kept after the header
        // Flag bits of the planes that lack data. A plane after the cut is listed too, even if
        // none of its bytes were reached.
        uint32_t planes;
        // Counts from the last whole value, not from the last byte. With 798 bytes kept, depth has
        // 14 of its 16, which is three whole values, so 4 bytes are missing and not 2. With 778
        // kept, the 24-bit plane has 6 of 12 and lacks 6, plus 16 of depth: 22.
        uint64_t missing;
    };
    // 2 x 2 with a palette, indices, a 24-bit plane and depth: 768 + 4 + 12 + 16 bytes.
    const std::vector<Case> cases = {
        {"whole file", 800, 0, 0},
        {"cut inside the palette", 100, KIM_8BIT | KIM_24BIT | KIM_ZBUFFER, 700},
        {"cut inside the 24-bit plane", 778, KIM_24BIT | KIM_ZBUFFER, 22},
        {"half a depth value", 798, KIM_ZBUFFER, 4},
        {"header alone", 0, KIM_8BIT | KIM_24BIT | KIM_ZBUFFER, 800},
    };
    ByteWriter w;
    w.raw(header(288, 2, 2, KIM_8BIT | KIM_24BIT | KIM_ZBUFFER)).zeros(800);
    for (const Case &c : cases) {
        const Bytes cut(w.bytes.begin(), w.bytes.begin() + 18 + static_cast<std::ptrdiff_t>(c.data));
        MemStream *stream = mstream_from_memory(cut.data(), static_cast<uint32_t>(cut.size()));
        // Starts with non-zero fields so that the whole-file case proves the reader clears them.
        KimShortfall shortfall{1, 1};
        KimPtr image(kim_read(stream, &shortfall));
        mstream_close(stream);
        ASSERT_NE(image, nullptr) << c.name;
        EXPECT_EQ(shortfall.planes, c.planes) << c.name;
        EXPECT_EQ(shortfall.bytes, c.missing) << c.name;
    }
    char text[128];
    kim_shortfall_text(KimShortfall{KIM_24BIT | KIM_ZBUFFER, 22}, text, sizeof text);
    EXPECT_STREQ(text, "the file lacks 22 bytes of its planes (24-bit plane, depth plane); read as zero");
    // A size of 20 leaves room for 19 characters and the terminator, so the text is cut and still
    // ends properly.
    kim_shortfall_text(KimShortfall{KIM_8BIT, 5}, text, 20);
    EXPECT_STREQ(text, "the file lacks 5 by");
}

TEST(Kim, ShortFileReadsWholePixelsAndZeros) {
    ByteWriter w;
    w.raw(header(288, 2, 2, KIM_24BIT | KIM_ZBUFFER)).raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    KimPtr image = read_memory(w.bytes);  // 24-bit plane: 11 of 12 bytes, so 3 whole pixels; no depth data
    ASSERT_NE(image, nullptr);
    const uint8_t expected24[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(image->pixels24, expected24, 12));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(image->zbuffer[i], 0u);

    ByteWriter z;
    z.raw(header(288, 3, 1, KIM_16BIT | KIM_ZBUFFER)).raw({0x34, 0x12, 0x78, 0x56, 0x9A, 0xBC, 0xDE, 0xF0, 1, 2});
    KimPtr depth = read_memory(z.bytes);  // 16-bit plane whole, one depth value and half of another
    ASSERT_NE(depth, nullptr);
    // The third pixel's bytes 9A BC are read low byte first, while the depth bytes DE F0 01 02
    // after them are read high byte first.
    EXPECT_EQ(depth->pixels16[2], 0xBC9A);
    EXPECT_EQ(depth->zbuffer[0], 0xDEF00102u);
    EXPECT_EQ(depth->zbuffer[1], 0u);
}

TEST(Kim, Constructors) {
    const uint8_t palette[768] = {1, 2, 3};
    const uint8_t indices[4] = {0, 1, 2, 3};
    const uint16_t p16[4] = {1, 2, 3, 4};
    const uint8_t p24[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const uint8_t p32[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
    const uint32_t depth[4] = {10, 20, 30, 40};

    const int32_t bytes = memory_bytes(), blocks = memory_blocks();
    // A null pixel source, a null palette or a negative size is refused, even with valid depth,
    // and nothing may stay allocated. Depth itself is optional, as the calls further down show.
    EXPECT_EQ(kim_create_8(depth, nullptr, indices, 2, 2), nullptr);
    EXPECT_EQ(kim_create_8(depth, palette, nullptr, 2, 2), nullptr);
    EXPECT_EQ(kim_create_16(depth, nullptr, 2, 2), nullptr);
    EXPECT_EQ(kim_create_24(depth, nullptr, 2, 2), nullptr);
    EXPECT_EQ(kim_create_32(depth, nullptr, 2, 2), nullptr);
    EXPECT_EQ(kim_create_24(depth, p24, -2, 2), nullptr);
    EXPECT_EQ(memory_bytes(), bytes);
    EXPECT_EQ(memory_blocks(), blocks);

    KimPtr i8(kim_create_8(nullptr, palette, indices, 2, 2));
    // The flags name just the planes that were given: without depth there is no KIM_ZBUFFER bit
    // and zbuffer stays null.
    EXPECT_EQ(i8->flags, KIM_8BIT | KIM_PALSET);
    EXPECT_EQ(i8->palette[2], 3);
    EXPECT_EQ(i8->indices[3], 3);
    EXPECT_EQ(i8->zbuffer, nullptr);
    KimPtr i16(kim_create_16(depth, p16, 2, 2));
    EXPECT_EQ(i16->flags, KIM_16BIT | KIM_ZBUFFER);
    EXPECT_EQ(i16->pixels16[3], 4);
    EXPECT_EQ(i16->zbuffer[3], 40u);
    KimPtr i24(kim_create_24(nullptr, p24, 2, 2));
    EXPECT_EQ(i24->flags, KIM_24BIT);
    EXPECT_EQ(i24->pixels24[11], 12);
    KimPtr i32(kim_create_32(depth, p32, 2, 2));
    EXPECT_EQ(i32->flags, KIM_32BIT | KIM_ZBUFFER);
    EXPECT_EQ(i32->pixels32[14], 12);
    EXPECT_NE(i32->pixels32, p32);  // a copy, never the caller's array
}

// Inputs that once misbehaved, and a few small valid files.
TEST(Kim, RegressionFilesEndCleanly) {
    // The callback tells the replay whether the file was loaded. A refused file hands null to
    // kim_free, which therefore has to accept it.
    const int files = replay_regressions("regress/kim", [](const std::string &path) {
        KimImage *image = kim_load(path.c_str());
        kim_free(image);
        return image != nullptr;
    });
    EXPECT_GT(files, 0);
}

// The one size check of every picture reader: the bounds, the largest sizes a
// file can give (which must not overflow the product), and the data bound.
TEST(Kim, SizeCheck) {
    int32_t code = 0;
    // The record points at the local code, so a refusal is seen there and the shared kim_error
    // plays no part.
    ModuleError errors = {.tag = "[Test]", .code = &code, .text_code = 3};
    const int64_t max = KIM_MAX_PIXELS;
    struct Case {
        int64_t width, height;
        // How many pixels the file's data could fill at most. An equal count is accepted: 10 x 10
        // passes with 100 and is refused with 99.
        uint64_t fillable;
        const char *refusal;  // null: accepted
    };
    // The order of the checks shows where several would fail: 0 x 0 with no data is reported as an
    // empty picture, and 65535 x 65535 with no data as past the limit. The limit is inclusive,
    // since 8192 * 8192 is exactly 67108864.
    const Case cases[] = {
        {1, 1, KIM_NO_DATA_BOUND, nullptr},
        {8192, 8192, KIM_NO_DATA_BOUND, nullptr},
        {max, 1, KIM_NO_DATA_BOUND, nullptr},
        {10, 10, 100, nullptr},
        {0, 2, KIM_NO_DATA_BOUND, "[Test] picture of 0x2 pixels"},
        {2, 0, KIM_NO_DATA_BOUND, "[Test] picture of 2x0 pixels"},
        {-1, 5, KIM_NO_DATA_BOUND, "[Test] picture of -1x5 pixels"},
        {8192, 8193, KIM_NO_DATA_BOUND, "[Test] 8192x8193 pixels, more than 67108864"},
        {max + 1, 1, KIM_NO_DATA_BOUND, "[Test] 67108865x1 pixels, more than 67108864"},
        {INT64_MAX, INT64_MAX, KIM_NO_DATA_BOUND,
         "[Test] 9223372036854775807x9223372036854775807 pixels, more than 67108864"},
        {65535, 65535, 0, "[Test] 65535x65535 pixels, more than 67108864"},
        {10, 10, 99, "[Test] 10x10 pixels, more than its data can hold"},
        {0, 0, 0, "[Test] picture of 0x0 pixels"},
    };
    for (const Case &c : cases) {
        // A refusal leaves its code behind, so it is cleared for the check that an accepted size
        // does not touch it.
        code = 0;
        const int ok = kim_check_size(errors, c.width, c.height, c.fillable);
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
        EXPECT_EQ(ok, c.refusal == nullptr) << name;
        if (c.refusal != nullptr) EXPECT_STREQ(module_error_text(errors), c.refusal) << name;
        else EXPECT_EQ(code, 0) << name;
    }
}
