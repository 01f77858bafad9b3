/*
 * Checks reading from memory streams and the lookup that turns a path into a plain file or an
 * archive entry. The first tests read byte arrays directly and follow the position after each read
 * or seek. The Paths tests then build files and archives in a scratch folder and compare what
 * path_resolve, file_load and mstream_open make of the same names. Relative names work because
 * that folder is the current one. Several tests compare the memory counters before and after, so a
 * stream or loaded block left unreleased would show.
 */
#include "core/mstream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/archive.h"
#include "core/memory.h"
#include "support/test_support.h"

namespace {

MemStream *stream_of(const Bytes &b) { return mstream_from_memory(b.data(), static_cast<uint32_t>(b.size())); }

TEST(MemStream, ReadsOnlyWholeElements) {
    const int32_t blocks = memory_blocks();
    MemStream *s = stream_of({1, 2, 3, 4, 5, 6, 7, 8, 9});
    ASSERT_NE(s, nullptr);
    uint32_t out[10] = {};
    // Nine bytes hold two whole 4-byte elements, so asking for ten gives 2 and moves to 8; the
    // ninth byte stays unread.
    EXPECT_EQ(mstream_read(out, 4, 10, s), 2u);
    EXPECT_EQ(mstream_tell(s), 8u);
    EXPECT_EQ(mstream_read(out, 4, 1, s), 0u) << "a trailing partial element is never copied";
    EXPECT_EQ(mstream_tell(s), 8u);
    EXPECT_EQ(mstream_eof(s), 0);

    // Sizes whose product or sum wraps in 32 bits must not pass the end.
    mstream_seek(s, 0, 0);
    // Both products are 2^32, which is 0 in 32 bits; a check on the wrapped product would let the
    // read through.
    EXPECT_EQ(mstream_read(out, 0x10000, 0x10000, s), 0u);
    EXPECT_EQ(mstream_read(out, 0x80000000u, 2, s), 0u);
    EXPECT_EQ(mstream_tell(s), 0u);
    // A marker value, to show that reading elements of size 0 reports success without touching the
    // destination.
    out[0] = 0xAAAAAAAAu;
    EXPECT_EQ(mstream_read(out, 0, 5, s), 5u) << "elements of size 0 all fit";
    EXPECT_EQ(mstream_tell(s), 0u);
    EXPECT_EQ(out[0], 0xAAAAAAAAu);

    // Origins are 0 for the start, 1 for the current position and 2 for the end.
    EXPECT_EQ(mstream_seek(s, 0, 2), 0);
    EXPECT_EQ(mstream_eof(s), 1);
    EXPECT_EQ(mstream_read(out, 1, 1, s), 0u);
    EXPECT_EQ(mstream_seek(s, 3, 3), 0);
    EXPECT_EQ(mstream_tell(s), 9u) << "an unknown origin changes nothing";
    // From 9 back to 7, where the byte is 8.
    mstream_seek(s, -2, 1);
    EXPECT_EQ(mstream_read_u8(s), 8);
    mstream_seek(s, 100, 0);
    EXPECT_EQ(mstream_eof(s), 1) << "positions beyond the end are kept";
    // 100 - 200 becomes 2^32 - 100 = 4294967196, which still counts as past the end.
    mstream_seek(s, -200, 1);
    EXPECT_EQ(mstream_eof(s), 1) << "a position below 0 wraps to a huge one";
    EXPECT_EQ(mstream_close(s), 0);
    EXPECT_EQ(memory_blocks(), blocks);
}

TEST(MemStream, TypedReadsInBothByteOrders) {
    // Laid out in read order: two 4-byte integers at 0 and 4, floats at 8 and 12, two 2-byte
    // integers at 16 and 18, one byte at 20 and two left over at 21. 3F 80 00 00 is 1.0 with the
    // high byte first; 00 00 80 BF is -1.0 with the low byte first.
    MemStream *s = stream_of({0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0x03, 0x04, 0x3F, 0x80, 0x00, 0x00, 0x00, 0x00,
                              0x80, 0xBF, 0x12, 0x34, 0x12, 0x34, 0xAB, 0xCD, 0xEF});
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(mstream_read_u32be(s), 0x01020304u);
    EXPECT_EQ(mstream_read_u32le(s), 0x04030201u);
    EXPECT_EQ(mstream_read_f32be(s), 1.0f);
    EXPECT_EQ(mstream_read_f32le(s), -1.0f);
    EXPECT_EQ(mstream_read_u16be(s), 0x1234);
    EXPECT_EQ(mstream_read_u16le(s), 0x3412);
    EXPECT_EQ(mstream_read_u8(s), 0xAB);
    // Two bytes left: a 32-bit read returns 0 and consumes nothing.
    EXPECT_EQ(mstream_read_u32be(s), 0u);
    EXPECT_EQ(mstream_read_f32le(s), 0.0f);
    EXPECT_EQ(mstream_tell(s), 21u);
    EXPECT_EQ(mstream_read_u16be(s), 0xCDEF);
    // At the end a typed read gives 0, which the caller cannot tell from a stored zero without
    // checking the position or mstream_eof.
    EXPECT_EQ(mstream_read_u8(s), 0);
    mstream_close(s);
}

// Builds archives and plain files in a scratch folder that is the current one.
class Paths : public testing::Test {
protected:
    TempDir dir{true};

    // Creates an archive holding one entry; used on an existing path, it replaces the old archive
    // and its entries. The assertions leave only this helper, so a test goes on after a failure
    // here.
    static void archive_with(const std::string &path, const std::string &entry, const Bytes &content) {
        Archive *a = archive_create(path.c_str());
        ASSERT_NE(a, nullptr);
        ArchiveEntry *e = archive_add(a, entry.c_str());
        ASSERT_NE(e, nullptr);
        Bytes copy = content;
        ASSERT_EQ(archive_write(e, copy.data(), static_cast<uint32_t>(copy.size())), 1);
        archive_close(a);
    }

    static void plain(const std::string &path, const Bytes &content) {
        const auto folder = std::filesystem::path(path).parent_path();
        // A bare file name has no parent folder, so there is nothing to create.
        if (!folder.empty()) std::filesystem::create_directories(folder);
        write_file(path, content);
    }

    struct Resolved {
        int found;
        std::string archive, entry;
    };
    static Resolved resolve(const std::string &path) {
        // The buffers start as "?" so that a result the lookup did not write stands out from an
        // empty one.
        char archive[256] = "?", entry[256] = "?";
        const int found = path_resolve(archive, entry, path.c_str());
        return {found, archive, entry};
    }

    static Bytes load(const std::string &path) {
        // Starts at an arbitrary size, so a load that forgot to set it would give the wrong
        // length.
        uint32_t size = 12345;
        uint8_t *data = file_load(path.c_str(), &size);
        // Stands for a failed load; none of the files or entries these tests write has this single
        // byte as its content.
        if (data == nullptr) return {0xEE};
        Bytes b(data, data + size);
        memory_free(data);
        return b;
    }
};

// Sources are added from lowest to highest priority: the plain file (1), then data/obj.dbf (2),
// then data.dbf (3), whose prefix is shortest. They are then spoiled in reverse order, and each
// load must fall back to the next one.
TEST_F(Paths, ShortestArchivePrefixWinsOverPlainFiles) {
    plain("data/obj/ship.lwo", {1});
    EXPECT_EQ(load("data/obj/ship.lwo"), Bytes{1});
    archive_with("data/obj.dbf", "ship.lwo", {2});
    EXPECT_EQ(load("data/obj/ship.lwo"), Bytes{2});
    archive_with("data.dbf", "obj/ship.lwo", {3});
    EXPECT_EQ(load("data/obj/ship.lwo"), Bytes{3});
    // An entry stored with '\' separators is found through a path with '/'.
    archive_with("pack.dbf", "tex\\wood.kim", {6});
    EXPECT_EQ(load("pack/tex/wood.kim"), Bytes{6});
    // Both separators split the path; the entry name is the rest as written.
    EXPECT_EQ(load("data\\obj\\ship.lwo"), Bytes{3}) << "the entry matches with either separator";
    EXPECT_EQ(resolve("data\\obj/ship.lwo").archive, "data.dbf");
    EXPECT_EQ(resolve("data\\obj/ship.lwo").entry, "obj/ship.lwo");

    // An archive without the entry, and a file that is no archive, are skipped.
    archive_with("data.dbf", "other.lwo", {4});
    EXPECT_EQ(load("data/obj/ship.lwo"), Bytes{2});
    plain("data/obj.dbf", {'n', 'o', 't'});
    EXPECT_EQ(load("data/obj/ship.lwo"), Bytes{1});
    // For a plain file the archive name is empty and the entry carries the whole path.
    const Resolved r = resolve("data/obj/ship.lwo");
    EXPECT_EQ(r.found, 1);
    EXPECT_EQ(r.archive, "");
    EXPECT_EQ(r.entry, "data/obj/ship.lwo");

    // Without a separator a path is only ever a plain file; missing files resolve to nothing.
    archive_with("ship.dbf", "ship", {5});
    EXPECT_EQ(load("ship"), Bytes{0xEE});
    EXPECT_EQ(resolve("data/obj/missing.lwo").found, 0);
    EXPECT_EQ(resolve("data/obj").found, 0) << "a folder is not a file";
}

TEST_F(Paths, NamesMatchWithoutRegardToCaseOnlyWhenExactNamesAreMissing) {
    plain("data/obj/ship.lwo", {1});
    Resolved r = resolve("Data/OBJ/Ship.LWO");
    EXPECT_EQ(r.found, 1);
    EXPECT_EQ(r.archive, "");
    EXPECT_EQ(r.entry, "data/obj/ship.lwo");
    EXPECT_EQ(load("DATA/obj/SHIP.lwo"), Bytes{1});

    archive_with("Pack.DBF", "Tex/Wood.kim", {2});
    r = resolve("pack/tex/wood.KIM");
    EXPECT_EQ(r.found, 1);
    // The archive name is returned as spelled on disk, while the entry keeps the caller's
    // spelling; matching its case is left to the archive lookup.
    EXPECT_EQ(r.archive, "Pack.DBF");
    EXPECT_EQ(r.entry, "tex/wood.KIM");
    EXPECT_EQ(load("PACK/TEX/WOOD.KIM"), Bytes{2});

    // The exact name comes first; among names that differ in case only, the first in sorted order.
    plain("Pic.gif", {3});
    plain("PIC.GIF", {4});
    plain("pic.Gif", {5});
    EXPECT_EQ(load("Pic.gif"), Bytes{3});
    EXPECT_EQ(resolve("pic.gif").entry, "PIC.GIF");
    EXPECT_EQ(load("pIC.gif"), Bytes{4});
    EXPECT_EQ(resolve(dir.path() + "/PIC.gif").entry, dir.path() + "/PIC.GIF") << "absolute paths too";
}

TEST_F(Paths, LongPathsAndModes) {
    const int32_t bytes = memory_bytes(), blocks = memory_blocks();
    const std::string name(250, 'a');
    plain(name, {6});
    EXPECT_EQ(load(name), Bytes{6});
    // 255 characters and the terminator just fill a 256-byte buffer. The "./" keeps the last part
    // within the usual limit of 255 characters for a file name.
    const std::string longest = "./" + std::string(253, 'a');  // 255 characters
    plain(longest, {7});
    EXPECT_EQ(resolve(longest).found, 1);
    // At 256 characters the file itself can still be created, so the refusal comes from the lookup
    // and not from the file system.
    const std::string too_long = "./" + std::string(254, 'a');
    plain(too_long, {8});
    EXPECT_EQ(resolve(too_long).found, 0);
    EXPECT_EQ(load(too_long), Bytes{0xEE});
    // Hundreds of separators give as many places to split, in a path far over the limit; it must
    // simply fail.
    EXPECT_EQ(load(std::string(600, '/') + "x"), Bytes{0xEE});

    for (const char *mode : {"rb", "RB", "rB"}) {
        MemStream *s = mstream_open(name.c_str(), mode);
        ASSERT_NE(s, nullptr) << mode;
        EXPECT_EQ(s->size, 1u);
        EXPECT_EQ(mstream_read_u8(s), 6);
        mstream_close(s);
    }
    // Just "rb" is accepted, in any mix of case; writing, updating and a missing 'b' are refused.
    for (const char *mode : {"wb", "r", "rb+", ""}) EXPECT_EQ(mstream_open(name.c_str(), mode), nullptr) << mode;
    EXPECT_EQ(load("missing"), Bytes{0xEE});
    EXPECT_EQ(memory_bytes(), bytes);
    EXPECT_EQ(memory_blocks(), blocks);
}

// Large plain files are mapped, small ones and archive entries copied into
// counted blocks; the reader sees the same bytes either way, and file_load
// always hands out a counted block with its extra zero bytes.
TEST_F(Paths, StreamsHoldPlainFilesAndEntriesAlike) {
    Bytes big((5u << 20) + 7);
    // Values run from 1 to 253, so the zero bytes that file_load appends cannot be mistaken for
    // content.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i % 253 + 1);
    const Bytes small(big.begin(), big.begin() + 3000);
    plain("big.bin", big);
    plain("small.bin", small);
    archive_with("pack.dbf", "small.bin", small);

    const int32_t bytes = memory_bytes(), blocks = memory_blocks();
    struct Case {
        const char *path;
        const Bytes *content;
        uint32_t mapped;
    };
    for (const Case &c : {Case{"big.bin", &big, 1}, Case{"small.bin", &small, 0}, Case{"pack/small.bin", &small, 0}}) {
        SCOPED_TRACE(c.path);
        MemStream *s = mstream_open(c.path, "rb");
        ASSERT_NE(s, nullptr);
        // Compared as truth values, so any nonzero flag counts as mapped.
        EXPECT_EQ(s->mapped != 0, c.mapped != 0);
        EXPECT_EQ(Bytes(s->data, s->data + s->size), *c.content);
        mstream_seek(s, -1, 2);
        EXPECT_EQ(mstream_read_u8(s), c.content->back());
        EXPECT_EQ(mstream_read_u8(s), 0) << "nothing is read past the end";
        mstream_close(s);

        uint32_t size = 0;
        // Asks for three bytes beyond the content; the reported size leaves them out.
        uint8_t *data = file_load(c.path, &size, 3);
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(size, c.content->size());
        EXPECT_TRUE(std::equal(c.content->begin(), c.content->end(), data));
        EXPECT_EQ(data[size] | data[size + 1] | data[size + 2], 0) << "the extra bytes are zero";
        memory_free(data);
    }
    EXPECT_EQ(memory_bytes(), bytes);
    EXPECT_EQ(memory_blocks(), blocks);
}

}  // namespace
