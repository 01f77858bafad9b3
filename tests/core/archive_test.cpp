/*
 * Checks the archive library from the outside: archives are created, changed, closed and opened
 * again, and the bytes on disk are compared with what went in. Damaged or foreign archives are
 * assembled byte by byte by build_archive, so their fields can be wrong in one chosen place. Tests
 * that need a full disk, lost privileges or a refused rename run in a child process, whose exit
 * code tells the parent which check failed. Around most of this, a guard object compares the
 * library's memory counters before and after, so an archive left open shows up as a failure.
 */
#include "core/archive.h"

#include <gtest/gtest.h>
#include <lzo/lzo1x.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cstring>
#include <filesystem>

#include "core/memory.h"
#include "core/mstream.h"
#include "support/byte_corpus.h"
#include "support/test_support.h"

namespace {

// Reads an entry into a buffer of exactly its unpacked size. The 0xAA fill makes bytes that the
// read left unwritten differ from most expected content. The check is an EXPECT because a function
// that returns a value cannot use ASSERT, so the buffer comes back even after a failed read.
Bytes read_entry(ArchiveEntry *e) {
    Bytes out(e->unpacked_size, 0xAA);
    EXPECT_EQ(archive_read(e, out.data(), out.size()), 1) << e->name;
    return out;
}

// Adds and writes in one step. An ASSERT that fails here ends this helper and marks the test
// failed, but the calling test runs on. The data is taken by value, so callers can pass
// temporaries.
void add_entry(Archive *a, const std::string &name, Bytes data) {
    ArchiveEntry *e = archive_add(a, name.c_str());
    ASSERT_NE(e, nullptr) << name;
    ASSERT_EQ(archive_write(e, data.data(), static_cast<uint32_t>(data.size())), 1) << name;
}

// Leaves the memory counters checked at the end of a test.
struct CountersUnchanged {
    // Both readings are taken at construction, so the guard has to be declared before the first
    // archive is opened; its destructor compares them at the end of the scope, when the archives
    // must be closed again.
    int32_t bytes = memory_bytes(), blocks = memory_blocks();
    ~CountersUnchanged() {
        EXPECT_EQ(memory_bytes(), bytes);
        EXPECT_EQ(memory_blocks(), blocks);
    }
};

// Restores both writing settings after a test changed them.
struct Settings {
    // The settings are globals shared by all tests in the process, so a test that changes them
    // without this guard would alter the ones run after it.
    int compress = archive_compress, scramble = archive_scramble_data;
    ~Settings() {
        archive_compress = compress;
        archive_scramble_data = scramble;
    }
};

// An entry written by hand, for archives that the library did not write.
struct RawEntry {
    std::string name;
    uint32_t flags;
    Bytes stored;
    uint32_t unpacked;
    int64_t slot = -1;    // -1: the stored size
    int64_t offset = -1;  // -1: where the bytes are placed
};

// Works on its own copy and leaves the caller's bytes alone. The rule depends on the position, so
// each name or data block has to be scrambled separately, starting from position 0.
Bytes scrambled(Bytes b) {
    archive_scramble(b.data(), static_cast<uint32_t>(b.size()));
    return b;
}

Bytes build_archive(const Bytes &prefix, const std::vector<RawEntry> &entries, int directory_delta = 0,
                    int count_delta = 0, uint32_t version = 272) {
    // The layout is prefix, stored bytes of the entries, directory records, then a trailer of 16
    // bytes. The deltas and the version falsify single trailer fields while the rest stays sound.
    ByteWriter w;
    w.raw(prefix);
    ByteWriter dir;
    // Offsets count from the start of the data area, not of the file, so a prefix does not change
    // them.
    uint32_t at = 0;
    for (const RawEntry &e : entries) {
        w.raw(e.stored);
        const uint32_t slot = e.slot < 0 ? static_cast<uint32_t>(e.stored.size()) : static_cast<uint32_t>(e.slot);
        // A record is one length byte, the scrambled name and six big-endian 32-bit fields:
        // "plain" takes 1 + 5 + 24 = 30 bytes. An explicit slot or offset replaces the derived
        // value in the record but does not move the stored bytes.
        dir.u8(static_cast<uint32_t>(e.name.size()))
            .raw(scrambled(Bytes(e.name.begin(), e.name.end())))
            .u32be(e.flags)
            .u32be(static_cast<uint32_t>(e.stored.size()))
            .u32be(slot)
            .u32be(e.unpacked)
            .u32be(0)
            .u32be(e.offset < 0 ? at : static_cast<uint32_t>(e.offset));
        at += static_cast<uint32_t>(e.stored.size());
    }
    w.raw(dir.bytes);
    // The directory's position is a negative distance from the end of the file: a directory of 30
    // bytes gives -30 - 16 = -46. Being relative to the end, it holds whatever stands before the
    // archive.
    w.u32be(static_cast<uint32_t>(-static_cast<int32_t>(dir.bytes.size()) - 16 + directory_delta))
        .u16be(static_cast<uint32_t>(static_cast<int>(entries.size()) + count_delta))
        .u16be(version)
        .text("ZEPDBFS", true);
    return w.bytes;
}

// An LZO1X stream written by the fast compressor, not the one the writer uses.
Bytes lzo1x_1(const Bytes &data) {
    // Room for data that grows under compression: 3000 bytes get 3000 + 187 + 64 + 3 = 3254.
    Bytes out(data.size() + data.size() / 16 + 64 + 3);
    std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
    lzo_uint n = out.size();
    // LZO has to be initialised before its other calls; here it is done on each use, so the helper
    // does not depend on the library having done it already.
    EXPECT_EQ(lzo_init(), LZO_E_OK);
    // n goes in as the room available and comes out as the length written, which the resize below
    // then applies.
    EXPECT_EQ(lzo1x_1_compress(data.data(), data.size(), out.data(), &n, work.data()), LZO_E_OK);
    out.resize(n);
    return out;
}

TEST(Archive, ScrambleIsItsOwnInverse) {
    Bytes b{0, 0, 0};
    archive_scramble(b.data(), 3);
    // Byte i is combined with 255 - i by exclusive or, so three zero bytes show the key itself:
    // 255, 254, 253.
    EXPECT_EQ(b, (Bytes{0xFF, 0xFE, 0xFD}));
    archive_scramble(b.data(), 3);
    EXPECT_EQ(b, (Bytes{0, 0, 0}));

    // Long blocks with a tail take the word-wide path; compare with the rule byte by byte.
    const Bytes data = random_bytes(1000, 1);
    Bytes fast = data;
    archive_scramble(fast.data(), 1000);
    // The key repeats every 256 bytes, and 1000 bytes go through it three times and then 232 bytes
    // further, so the wrap and an incomplete last round are both compared.
    for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(fast[i], data[i] ^ (255 - (i % 256))) << i;
}

TEST(Archive, EmptyArchiveIsSixteenBytes) {
    TempDir dir;
    const std::string path = dir.file("empty.dbf");
    CountersUnchanged counters;
    Archive *a = archive_create(path.c_str());
    ASSERT_NE(a, nullptr);
    archive_close(a);
    // The first four bytes are -16 in big-endian form: the empty directory would begin right where
    // the trailer does. Then come a count of 0, version 0x0110 = 272, and the mark with its
    // closing zero.
    EXPECT_EQ(read_file(path), (Bytes{0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0x01, 0x10, 'Z', 'E', 'P', 'D', 'B', 'F', 'S', 0}));
    a = archive_open(path.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->entry_count, 0);
    // With no records there is no entry list, so code that walks the entries has to accept a null
    // head.
    EXPECT_EQ(a->entries, nullptr);
    EXPECT_EQ(a->data_start, 0);
    archive_close(a);
}

TEST(Archive, RoundTripsUnderEverySetting) {
    struct Case {
        const char *name;
        Bytes data;
        uint32_t flags_with_compression;  // expected flags with both settings on
    };
    // The sizes stand on both sides of the point where compression is tried, and the noise covers
    // data that compression cannot shrink. Such entries have to be stored plain even with
    // compression on, which the missing ARCHIVE_COMPRESSED in their expected flags checks.
    const std::vector<Case> cases = {
        {"small.bin", random_bytes(100, 2), ARCHIVE_SCRAMBLED},                                   // <= 128: plain
        {"zeros.bin", Bytes(10000, 0), ARCHIVE_COMPRESSED | ARCHIVE_SCRAMBLED},                  // compresses
        {"noise.bin", random_bytes(200, 3), ARCHIVE_SCRAMBLED},                                  // would grow
        {"noise-big.bin", random_bytes(100000, 4), ARCHIVE_SCRAMBLED},                           // worst case
        {"obj/text.lwo", text_bytes(50000), ARCHIVE_COMPRESSED | ARCHIVE_SCRAMBLED},
        {"empty.bin", Bytes{}, ARCHIVE_SCRAMBLED},                                              // 0 bytes, plain
    };
    // Declared outside the loops, so the original settings come back after the last of the four
    // combinations, and also when an ASSERT leaves the test early.
    Settings settings;
    for (int compress = 0; compress <= 1; ++compress) {
        for (int scramble = 0; scramble <= 1; ++scramble) {
            SCOPED_TRACE(testing::Message() << "compress " << compress << " scramble " << scramble);
            archive_compress = compress;
            archive_scramble_data = scramble;
            TempDir dir;
            const std::string path = dir.file("a.dbf");
            CountersUnchanged counters;
            Archive *a = archive_create(path.c_str());
            ASSERT_NE(a, nullptr);
            for (const Case &c : cases) {
                // A copy, so that a write which scrambled or packed the caller's memory in place
                // and did not undo it would differ from c.data afterwards.
                Bytes caller = c.data;
                ArchiveEntry *e = archive_add(a, c.name);
                ASSERT_NE(e, nullptr);
                ASSERT_EQ(archive_write(e, caller.data(), static_cast<uint32_t>(caller.size())), 1);
                EXPECT_EQ(caller, c.data) << "the caller's buffer is given back unchanged";
                EXPECT_EQ(read_entry(e), c.data) << "readable before close, from the work file";
            }
            archive_close(a);

            a = archive_open(path.c_str());
            ASSERT_NE(a, nullptr);
            ASSERT_EQ(a->entry_count, cases.size());
            uint64_t stored_total = 0;
            for (const Case &c : cases) {
                ArchiveEntry *e = archive_find(a, c.name);
                ASSERT_NE(e, nullptr) << c.name;
                uint32_t want = c.flags_with_compression;
                // The table gives the flags with both settings on; taking away the bit of a
                // setting that is off yields the expectation for the other three combinations.
                if (!compress) want &= ~ARCHIVE_COMPRESSED;
                if (!scramble) want &= ~ARCHIVE_SCRAMBLED;
                EXPECT_EQ(e->flags, want) << c.name;
                EXPECT_EQ(e->unpacked_size, c.data.size());
                EXPECT_EQ(e->slot_size, e->stored_size);
                // An entry that is not compressed has to keep its size, as scrambling changes
                // bytes but not their number.
                if (!(want & ARCHIVE_COMPRESSED)) {
                    EXPECT_EQ(e->stored_size, c.data.size()) << c.name;
                }
                stored_total += e->stored_size;
                EXPECT_EQ(read_entry(e), c.data) << c.name;
            }
            if (compress) {
                EXPECT_LT(archive_find(a, "zeros.bin")->stored_size, 200u);
            }
            // The data area holds nothing but the entries.
            EXPECT_EQ(static_cast<uint64_t>(a->data_start), 0u);
            // directory_position is negative and counts from the end, so its negation is the
            // length of directory and trailer together. Adding the stored bytes must give the
            // whole file, which leaves no room for gaps or leftovers.
            EXPECT_EQ(read_file(path).size(), stored_total + static_cast<uint64_t>(-a->directory_position));
            archive_close(a);
        }
    }
}

TEST(Archive, FindsNamesWithoutRegardToCaseAndRefusesDuplicates) {
    TempDir dir;
    CountersUnchanged counters;
    Archive *a = archive_create(dir.file("a.dbf").c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(archive_add(a, "ship.lwo"), nullptr);
    // The first entry added is the head of the list, so comparing with a->entries shows that the
    // very same entry was found, not merely one with an equal name.
    EXPECT_EQ(archive_find(a, "SHIP.LWO"), a->entries);
    EXPECT_EQ(archive_add(a, "Ship.lwo"), nullptr);
    // '\' and '/' are the same separator.
    ArchiveEntry *nested = archive_add(a, "obj\\Hull.lwo");
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(archive_find(a, "OBJ/hull.lwo"), nested);
    EXPECT_EQ(archive_find(a, "obj\\hull.lwo"), nested);
    // A name that is a mere beginning of the stored one, or that has something after it, must not
    // match.
    EXPECT_EQ(archive_find(a, "obj/hull.lw"), nullptr);
    EXPECT_EQ(archive_find(a, "obj/hull.lwo/"), nullptr);
    EXPECT_EQ(archive_add(a, "obj/hull.lwo"), nullptr);
    // The name's length is stored in a single byte, so 255 is the longest that fits; 256 would be
    // written as 0.
    EXPECT_EQ(archive_add(a, std::string(256, 'n').c_str()), nullptr);  // the format holds 255 characters
    ArchiveEntry *longest = archive_add(a, std::string(255, 'n').c_str());
    ASSERT_NE(longest, nullptr);
    Bytes b{1, 2, 3};
    ASSERT_EQ(archive_write(longest, b.data(), 3), 1);
    archive_close(a);

    a = archive_open(dir.file("a.dbf").c_str());
    ASSERT_NE(a, nullptr);
    // The three are the ship, the nested hull and the long name. The first two were added but not
    // written, and the duplicates and the name of 256 characters must not have been counted.
    EXPECT_EQ(a->entry_count, 3) << "entries without data are kept too";
    ASSERT_NE(archive_find(a, "ship.lwo"), nullptr);
    EXPECT_EQ(archive_find(a, "ship.lwo")->flags, ARCHIVE_NODATA);
    // Reading an entry without data succeeds and writes nothing, so the two nines have to survive.
    Bytes untouched{9, 9};
    EXPECT_EQ(archive_read(archive_find(a, "ship.lwo"), untouched.data(), untouched.size()), 1);
    EXPECT_EQ(untouched, (Bytes{9, 9}));
    EXPECT_EQ(read_entry(archive_find(a, std::string(255, 'N').c_str())), b);
    archive_close(a);
}

TEST(Archive, RewritingBeforeCloseKeepsOnlyTheLastContent) {
    TempDir dir;
    const std::string path = dir.file("a.dbf");
    CountersUnchanged counters;
    Archive *a = archive_create(path.c_str());
    ASSERT_NE(a, nullptr);
    // Random bytes do not shrink, so 300 bytes in are 300 bytes stored, and the sizes checked
    // below can be plain sums.
    add_entry(a, "keep", random_bytes(300, 5));
    ArchiveEntry *e = archive_add(a, "twice");
    Bytes first = random_bytes(5000, 6), second = random_bytes(700, 7);
    ASSERT_EQ(archive_write(e, first.data(), 5000), 1);
    ASSERT_EQ(archive_write(e, second.data(), 700), 1);
    // The work file holds the two live entries and nothing of the first content.
    std::fflush(a->work_file);
    EXPECT_EQ(read_file(a->work_name).size(), 300u + 700u);
    EXPECT_EQ(read_entry(archive_find(a, "keep")), random_bytes(300, 5));
    // Copied now because the archive and its fields may not be used after the close.
    const std::string work = a->work_name;
    archive_close(a);
    EXPECT_FALSE(file_exists(work));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no work file is left";

    a = archive_open(path.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(read_entry(archive_find(a, "twice")), second);
    EXPECT_EQ(read_entry(archive_find(a, "keep")), random_bytes(300, 5));

    // Rewritten with no content, the entry is a plain entry of 0 bytes and its
    // old bytes leave the work file.
    e = archive_find(a, "twice");
    ASSERT_EQ(archive_write(e, second.data(), 700), 1);
    ASSERT_EQ(archive_write(e, nullptr, 0), 1);
    // ARCHIVE_IN_WORKFILE is expected while the change is pending; after the close and reopening
    // below, ARCHIVE_SCRAMBLED has to stand alone.
    EXPECT_EQ(e->flags, ARCHIVE_SCRAMBLED | ARCHIVE_IN_WORKFILE);
    EXPECT_EQ(e->stored_size, 0u);
    std::fflush(a->work_file);
    // Zero, although the archive still has the 300 bytes of "keep": an entry that was not touched
    // stays in the archive file until the flush.
    EXPECT_EQ(read_file(a->work_name).size(), 0u);
    archive_close(a);
    a = archive_open(path.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(archive_find(a, "twice")->flags, ARCHIVE_SCRAMBLED);
    EXPECT_EQ(read_entry(archive_find(a, "twice")), Bytes{});
    EXPECT_EQ(read_entry(archive_find(a, "keep")), random_bytes(300, 5));
    // Only "keep" has bytes left, so its 300 plus directory and trailer make up the file.
    EXPECT_EQ(read_file(path).size(), 300u + static_cast<uint64_t>(-a->directory_position));
    archive_close(a);
}

TEST(Archive, RemovesEntriesFromArchiveAndWorkFile) {
    TempDir dir;
    const std::string path = dir.file("a.dbf");
    CountersUnchanged counters;
    Archive *a = archive_create(path.c_str());
    ASSERT_NE(a, nullptr);
    // The sizes 1000, 1100 and 1200 differ, so a mix-up of the entries after the removal would
    // show in the content.
    for (int i = 0; i < 3; ++i) add_entry(a, "old" + std::to_string(i), text_bytes(1000 + 100 * i));
    archive_close(a);

    // Set after the close so that the mode belongs to the existing file; the rebuild below has to
    // carry it over to the file that takes its place.
    chmod(path.c_str(), 0640);
    a = archive_open(path.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(archive_remove(archive_find(a, "old1")), 1);  // data in the archive file
    add_entry(a, "new0", random_bytes(400, 8));
    add_entry(a, "new1", random_bytes(500, 9));
    EXPECT_EQ(archive_remove(archive_find(a, "new0")), 1);  // data in the work file
    std::fflush(a->work_file);
    // 400 + 500 bytes were written and the first 400 removed, so the bytes of "new1" have to move
    // up and its entry has to follow them. Reading it back after the reopening confirms that.
    EXPECT_EQ(read_file(a->work_name).size(), 500u);
    archive_close(a);

    a = archive_open(path.c_str());
    ASSERT_NE(a, nullptr);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the rebuilt archive keeps its permissions";
    // Left are old0, old2 and new1.
    EXPECT_EQ(a->entry_count, 3);
    EXPECT_EQ(archive_find(a, "old1"), nullptr);
    EXPECT_EQ(archive_find(a, "new0"), nullptr);
    EXPECT_EQ(read_entry(archive_find(a, "old0")), text_bytes(1000));
    EXPECT_EQ(read_entry(archive_find(a, "old2")), text_bytes(1200));
    EXPECT_EQ(read_entry(archive_find(a, "new1")), random_bytes(500, 9));
    archive_close(a);
}

TEST(Archive, FailedFlushLeavesTheArchiveAsItWas) {
    TempDir dir;
    const std::string path = dir.file("a.dbf");
    CountersUnchanged counters;
    Archive *a = archive_create(path.c_str());
    ASSERT_NE(a, nullptr);
    add_entry(a, "big", random_bytes(5000, 12));
    archive_close(a);

    a = archive_open(path.c_str());
    ASSERT_NE(a, nullptr);
    // Makes a change pending; without one, the close would have no reason to copy the old entry.
    add_entry(a, "new", Bytes{1, 2, 3});
    // The untouched entry can no longer be copied over: the flush fails half way.
    ASSERT_EQ(truncate(path.c_str(), 100), 0);
    // Taken after the cut: the file has to stay as the failed flush found it, not return to its
    // full length.
    const Bytes before = read_file(path);
    EXPECT_EQ(archive_close(a), 0) << "the failure is reported";
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no work file is left";
}

TEST(Archive, AppendedToAnotherFileKeepsItsPrefix) {
    TempDir dir;
    const std::string path = dir.file("game.exe");
    const Bytes prefix = random_bytes(1000, 10);
    const Bytes text = text_bytes(3000);
    // One entry is scrambled but not compressed, the other compressed but not scrambled, so the
    // two flags are read separately. Both offsets are relative to the data area, which begins
    // behind the 1000 bytes of prefix.
    write_file(path, build_archive(prefix, {{"a.txt", ARCHIVE_SCRAMBLED, scrambled(Bytes{1, 2, 3}), 3},
                                            {"b.txt", ARCHIVE_COMPRESSED, lzo1x_1(text), 3000}}));
    CountersUnchanged counters;
    Archive *a = archive_open(path.c_str());
    ASSERT_NE(a, nullptr);
    // Nothing in the archive states the length of the prefix, so the start of the data has to be
    // worked out from the end of the file.
    EXPECT_EQ(a->data_start, 1000);
    EXPECT_EQ(read_entry(archive_find(a, "A.TXT")), (Bytes{1, 2, 3}));
    EXPECT_EQ(read_entry(archive_find(a, "b.txt")), text);
    // Adding an entry forces a rewrite, which has to copy the prefix too; the comparison below
    // checks it byte by byte.
    add_entry(a, "c.txt", Bytes{4, 5});
    archive_close(a);

    const Bytes after = read_file(path);
    ASSERT_GT(after.size(), 1000u);
    // The size check above must come first, since std::equal reads 1000 bytes of the second range
    // without knowing its end.
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), after.begin()));
    a = archive_open(path.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->data_start, 1000);
    EXPECT_EQ(read_entry(archive_find(a, "a.txt")), (Bytes{1, 2, 3}));
    EXPECT_EQ(read_entry(archive_find(a, "b.txt")), text);
    EXPECT_EQ(read_entry(archive_find(a, "c.txt")), (Bytes{4, 5}));
    archive_close(a);
}

TEST(Archive, ReadsStreamsOfAnotherLzo1xCompressor) {
    TempDir dir;
    const std::string path = dir.file("foreign.dbf");
    const Bytes text = text_bytes(20000), noise = random_bytes(3000, 11);
    // The first stream is compressed and then scrambled, so reading has to undo the scrambling
    // before it unpacks. The second holds noise that LZO cannot shrink and is marked compressed
    // all the same, and the third record has neither data nor size.
    write_file(path, build_archive({}, {{"text", ARCHIVE_COMPRESSED | ARCHIVE_SCRAMBLED, scrambled(lzo1x_1(text)), 20000},
                                        {"noise", ARCHIVE_COMPRESSED, lzo1x_1(noise), 3000},
                                        {"none", ARCHIVE_NODATA, {}, 0}}));
    CountersUnchanged counters;
    Archive *a = archive_open(path.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(read_entry(archive_find(a, "text")), text);
    EXPECT_EQ(read_entry(archive_find(a, "noise")), noise);
    archive_close(a);
}

// Counts the direct members of the folder, so an archive alone gives 1 and an archive with a work
// file beside it gives 2.
size_t files_in(const std::string &folder) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// Files may grow to `bytes` at most; a write past that fails as on a full disk.
void limit_file_size(rlim_t bytes) {
    // By default this signal ends the process when a write crosses the limit; ignored, it lets the
    // write fail with an error that the library can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // The soft limit alone is lowered. The hard limit stays unlimited, which lets the test raise
    // the soft one again later.
    const rlimit limit{bytes, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::exit(99);
}

// The checks run in a child whose files may not grow past 32 KiB (a full disk
// for the work file); its exit status names the first check that failed.
#define CHILD_CHECK(condition, code) \
    if (!(condition)) std::exit(code)

TEST(ArchiveDeathTest, FailedFlushIsReportedAndTheArchiveKept) {
    TempDir dir;
    const std::string path = dir.file("a.dbf");
    {
        Archive *a = archive_create(path.c_str());
        ASSERT_NE(a, nullptr);
        // Written before the child sets its limit. 60000 random bytes do not shrink below 32768,
        // so a later rebuild that has to copy them cannot fit.
        add_entry(a, "old", random_bytes(60000, 20));
        ASSERT_EQ(archive_close(a), 1);
    }
    // Read in the parent and seen by the child too, as the reference for an archive that a failed
    // flush must not touch.
    const Bytes before = read_file(path);
    // The child goes through three stages. A flush fails for lack of room and has to keep both the
    // archive and the pending work file, with old and new entries readable; the same flush then
    // succeeds once the limit is lifted. Last, removing "later" forces the 60000 bytes to be
    // copied again under the limit, so the close must fail. Codes 2 to 18 name the check that
    // failed, and 19 means memory blocks were left allocated.
    EXPECT_EXIT(
        {
            limit_file_size(32768);
            const int32_t blocks = memory_blocks();
            Archive *a = archive_open(path.c_str());
            CHILD_CHECK(a != nullptr, 2);
            Bytes fresh = random_bytes(1000, 21);
            ArchiveEntry *e = archive_add(a, "new");
            CHILD_CHECK(e != nullptr && archive_write(e, fresh.data(), 1000) == 1, 3);
            // Copying the old entry over needs 60000 bytes in the work file.
            CHILD_CHECK(archive_flush(a) == 0, 4);
            CHILD_CHECK(read_file(path) == before, 5);
            CHILD_CHECK(files_in(dir.path()) == 2, 6);  // the archive and the kept work file
            CHILD_CHECK(read_entry(archive_find(a, "new")) == random_bytes(1000, 21), 7);
            CHILD_CHECK(read_entry(archive_find(a, "old")) == random_bytes(60000, 20), 8);
            // The change set is still pending: with room again, the same flush succeeds.
            limit_file_size(RLIM_INFINITY);
            CHILD_CHECK(archive_flush(a) == 1 && !(a->flags & ARCHIVE_PENDING), 9);
            CHILD_CHECK(files_in(dir.path()) == 1, 10);
            CHILD_CHECK(read_entry(archive_find(a, "old")) == random_bytes(60000, 20), 11);
            add_entry(a, "later", Bytes{1, 2});
            CHILD_CHECK(archive_close(a) == 1, 12);
            a = archive_open(path.c_str());
            CHILD_CHECK(a != nullptr && a->entry_count == 3, 13);
            CHILD_CHECK(read_entry(archive_find(a, "new")) == random_bytes(1000, 21), 14);
            CHILD_CHECK(read_entry(archive_find(a, "later")) == (Bytes{1, 2}), 15);
            archive_close(a);

            // A close that cannot write reports it, keeps the archive and leaves no work file.
            const Bytes three = read_file(path);
            limit_file_size(32768);
            a = archive_open(path.c_str());
            CHILD_CHECK(a != nullptr && archive_remove(archive_find(a, "later")) == 1, 16);
            CHILD_CHECK(archive_close(a) == 0, 17);
            CHILD_CHECK(read_file(path) == three && files_in(dir.path()) == 1, 18);
            std::exit(memory_blocks() == blocks ? 0 : 19);
        },
        testing::ExitedWithCode(0), "");
}

// A write that fails half way leaves no stray bytes in the work file: the
// entries written after it still read back whole. Abandoning the change set
// keeps the archive as it was.
TEST(ArchiveDeathTest, FailedWriteLeavesTheOtherEntriesWhole) {
    TempDir dir;
    const std::string path = dir.file("a.dbf");
    // Under the limit of 32768 bytes, "first" takes 10000, and "too-big" with 40000 breaks off
    // part way. Unless its partial bytes are taken back, the 2000 bytes of "after" find no room or
    // are recorded at the wrong place. The second half removes and adds entries, then abandons the
    // change set, so the file must equal its earlier bytes and stand alone in the folder.
    EXPECT_EXIT(
        {
            limit_file_size(32768);
            Archive *a = archive_create(path.c_str());
            CHILD_CHECK(a != nullptr, 2);
            add_entry(a, "first", random_bytes(10000, 22));
            Bytes big = random_bytes(40000, 23);
            ArchiveEntry *e = archive_add(a, "too-big");
            CHILD_CHECK(e != nullptr && archive_write(e, big.data(), 40000) == 0, 3);
            add_entry(a, "after", random_bytes(2000, 24));
            CHILD_CHECK(archive_close(a) == 1, 4);
            a = archive_open(path.c_str());
            CHILD_CHECK(a != nullptr, 5);
            CHILD_CHECK(read_entry(archive_find(a, "first")) == random_bytes(10000, 22), 6);
            CHILD_CHECK(read_entry(archive_find(a, "after")) == random_bytes(2000, 24), 7);
            archive_close(a);

            const Bytes before = read_file(path);
            a = archive_open(path.c_str());
            CHILD_CHECK(a != nullptr && archive_remove(archive_find(a, "first")) == 1, 8);
            add_entry(a, "more", Bytes{9});
            archive_abandon(a);
            CHILD_CHECK(read_file(path) == before && files_in(dir.path()) == 1, 9);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// Root may write a 0444 file, so the check runs in a child that gives up root
// first; the child's exit status carries the verdict.
TEST(ArchiveDeathTest, ReadOnlyArchiveRefusesChanges) {
    TempDir dir;
    const std::string path = dir.file("ro.dbf");
    // Flags of 0 mean neither scrambled nor compressed, so the single byte 7 is stored as it is.
    write_file(path, build_archive({}, {{"x", 0, Bytes{7}, 1}}));
    // The child runs as another user after giving up root, so the folder has to let others in or
    // the archive could not even be opened.
    chmod(dir.path().c_str(), 0755);
    chmod(path.c_str(), 0444);
    // The group is given up before the user, because a process that is no longer root may not
    // change its group. Code 2 means the privileges could not be dropped, 3 that the archive did
    // not open, and 1 that a change was accepted, the entry did not read back, or memory was left
    // allocated.
    EXPECT_EXIT(
        {
            if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::exit(2);
            const int32_t blocks = memory_blocks();
            Archive *a = archive_open(path.c_str());
            if (a == nullptr) std::exit(3);
            Bytes b{1};
            const bool refused = a->flags == ARCHIVE_READONLY && archive_add(a, "y") == nullptr &&
                                 archive_write(a->entries, b.data(), 1) == 0 && archive_remove(a->entries) == 0;
            const bool intact = read_entry(a->entries) == Bytes{7};
            archive_close(a);
            std::exit(refused && intact && memory_blocks() == blocks ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // Building the same archive again gives the expected bytes, since build_archive depends on its
    // arguments alone.
    EXPECT_EQ(read_file(path), build_archive({}, {{"x", 0, Bytes{7}, 1}}));
}

// In a sticky folder only a file's owner may replace it, so a change that
// another user makes to a shared archive is refused at the rename, after the
// whole work file was written. The old archive stays as it was (never copied
// over in place), the failure is reported with the system's reason, and no
// work file is left. The child gives up root, which may rename anything.
TEST(ArchiveDeathTest, FailedRenameLeavesTheOldArchive) {
    TempDir dir;
    const std::string shared = dir.file("shared");
    std::filesystem::create_directory(shared);
    // The parent folder needs opening to others as well, as the child has to pass through it to
    // reach the shared one.
    chmod(dir.path().c_str(), 0755);
    // The leading 1 is the sticky bit: everyone may create files here, but the archive can be
    // replaced by its owner, the folder's owner or root.
    chmod(shared.c_str(), 01777);
    const std::string path = shared + "/a.dbf";
    {
        Archive *a = archive_create(path.c_str());
        ASSERT_NE(a, nullptr);
        add_entry(a, "old", random_bytes(3000, 30));
        ASSERT_EQ(archive_close(a), 1);
    }
    // Others may write the file itself, so the opening for change succeeds and the refusal comes
    // from the rename, the step under test.
    chmod(path.c_str(), 0666);
    const Bytes before = read_file(path);
    // The failed flush has to report the reason that belongs to EPERM, leave the archive's bytes
    // alone and remove the work file, while the old entry stays readable. Closing afterwards must
    // report failure too, because the change did not land.
    EXPECT_EXIT(
        {
            CHILD_CHECK(setgid(65534) == 0 && setuid(65534) == 0, 2);
            const int32_t blocks = memory_blocks();
            Archive *a = archive_open_for_change(path.c_str(), 0);
            CHILD_CHECK(a != nullptr && !(a->flags & ARCHIVE_READONLY), 3);
            add_entry(a, "new", random_bytes(2000, 31));
            CHILD_CHECK(archive_flush(a) == 0, 4);
            CHILD_CHECK(archive_error_reason() != nullptr && std::strcmp(archive_error_reason(), std::strerror(EPERM)) == 0, 5);
            CHILD_CHECK(read_file(path) == before && files_in(shared) == 1, 6);
            CHILD_CHECK(read_entry(archive_find(a, "old")) == random_bytes(3000, 30), 7);
            CHILD_CHECK(archive_close(a) == 0 && read_file(path) == before, 8);
            std::exit(memory_blocks() == blocks ? 0 : 9);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(path), before);
}

// Fields that only a foreign file holds must not survive into an archive the
// library rewrites: the top flag bit marks data in the work file in memory
// only, and an entry without data may still claim a slot in the data area.
TEST(Archive, ForeignOdditiesDoNotMoveData) {
    TempDir dir;
    const std::string path = dir.file("a.dbf");
    // "x" has the top bit set though its bytes lie in the archive file, so a reader that trusted
    // the bit would look in the work file. "gap" is marked as having no data yet occupies 88 bytes
    // of the data area.
    write_file(path, build_archive({}, {{"x", 0x80000000u | ARCHIVE_SCRAMBLED, scrambled(Bytes{1, 2, 3}), 3},
                                        {"gap", ARCHIVE_NODATA, Bytes(88, 0xEE), 0}}));
    CountersUnchanged counters;
    Archive *a = archive_open(path.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(read_entry(a->entries), (Bytes{1, 2, 3}));
    // The added entry makes the close rewrite the archive, which is the step that has to drop both
    // oddities.
    add_entry(a, "y", Bytes{4});
    ASSERT_EQ(archive_close(a), 1);
    a = archive_open(path.c_str());
    ASSERT_NE(a, nullptr);
    // An exact comparison, so a top bit carried into the new file would fail here.
    EXPECT_EQ(a->entries->flags, ARCHIVE_SCRAMBLED);
    EXPECT_EQ(read_entry(archive_find(a, "x")), (Bytes{1, 2, 3}));
    EXPECT_EQ(read_entry(archive_find(a, "y")), Bytes{4});
    // The 88 bytes are not carried over; a slot still claimed for them would put the recorded
    // sizes out of step with the data area.
    EXPECT_EQ(archive_find(a, "gap")->slot_size, 0u);
    archive_close(a);
}

// Every archive that once misbehaved: it opens or is refused, every entry
// reads or fails, and when it opens, a change flushed over it gives an archive
// that opens again with the entries it was written with. Nothing is left
// allocated.
TEST(Archive, RegressionFilesEndCleanly) {
    const std::vector<std::string> files = test_data_files("regress/archive");
    // Without this, a missing or empty data folder would let the loop run zero times and the test
    // pass.
    ASSERT_FALSE(files.empty());
    TempDir dir;
    const std::string path = dir.file("r.dbf");
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        // The change is made to a copy in the temporary folder, so the stored regression files
        // stay as they are.
        write_file(path, read_file(file));
        CountersUnchanged counters;
        Archive *a = archive_open(path.c_str());
        // A refusal is a valid outcome. The guard above still runs its comparison when the loop
        // moves on, so a refused opening may not leave memory behind either.
        if (a == nullptr) continue;
        for (ArchiveEntry *e = a->entries; e != nullptr; e = e->next) {
            // The buffer has the size that the entry claims. The result of the read is dropped on
            // purpose, since a damaged entry may fail; what counts is that the read returns.
            Bytes out(e->unpacked_size);
            (void)archive_read(e, out.data(), out.size());
        }
        // The removal comes before the addition, so the rewritten archive has lost an old entry
        // and gained a new one, and the flush has to cope with both.
        if (a->entries != nullptr) {
            EXPECT_EQ(archive_remove(a->entries), 1);
        }
        add_entry(a, "regress-added", Bytes{1, 2, 3});
        // Taken after both changes and before the close, because the archive may not be used once
        // it is closed.
        const uint16_t count = a->entry_count;
        ASSERT_EQ(archive_close(a), 1);
        a = archive_open(path.c_str());
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->entry_count, count);
        EXPECT_EQ(read_entry(archive_find(a, "regress-added")), (Bytes{1, 2, 3}));
        archive_close(a);
    }
}

// A change through an archive read without the change lock is refused when
// another change replaced the archive meanwhile, instead of undoing it; one
// opened for the change reads the archive under the lock and lands.
TEST(Archive, ChangesNeverUndoAnotherChange) {
    TempDir dir;
    const std::string path = dir.file("a.dbf");
    CountersUnchanged counters;
    // The last argument decides whether a missing archive is made: 0 refuses, and 1 as used below
    // starts a new one.
    Archive *stale = archive_open_for_change(path.c_str(), 0);
    EXPECT_EQ(stale, nullptr) << "missing, and not to be made";
    Archive *first = archive_open_for_change(path.c_str(), 1);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(file_exists(path)) << "a new archive appears at its flush";
    add_entry(first, "one", Bytes{1});
    ASSERT_EQ(archive_close(first), 1);

    // Opened before "second" makes its change, so what it knows of the directory is out of date by
    // the time it tries to add an entry.
    stale = archive_open(path.c_str());
    ASSERT_NE(stale, nullptr);
    Archive *second = archive_open_for_change(path.c_str(), 1);
    ASSERT_NE(second, nullptr);
    add_entry(second, "two", Bytes{2});
    ASSERT_EQ(archive_close(second), 1);
    // The refusal comes at the addition already, before any data is written on top of the outdated
    // directory.
    EXPECT_EQ(archive_add(stale, "three"), nullptr);
    EXPECT_EQ(archive_error, ARCHIVE_ERR_STALE);
    archive_close(stale);

    Archive *a = archive_open(path.c_str());
    ASSERT_NE(a, nullptr);
    // "one" and "two" are both there, so the refused change has not undone the second one.
    EXPECT_EQ(a->entry_count, 2);
    add_entry(a, "three", Bytes{3});  // read after the last change: it lands
    ASSERT_EQ(archive_close(a), 1);
    a = archive_open(path.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->entry_count, 3);
    archive_close(a);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no work file is left";
}

// Every failure leaves the module's code, and open failures the system's reason.
TEST(Archive, FailuresSetTheModuleError) {
    TempDir dir;
    const std::string path = dir.file("a.dbf");
    // 40 bytes are longer than a trailer, so the file is refused for what it holds and not for
    // being too short.
    write_file(dir.file("garbage.dbf"), Bytes(40, 7));
    CountersUnchanged counters;
    struct OpenCase {
        std::string path;
        int32_t code;
        const char *reason;  // null: none
    };
    // The order matters: the garbage file follows two failures that did have a system reason, so
    // its null shows that an old reason is cleared. The name of 300 characters is over the 255
    // that common file systems allow for one name.
    const std::vector<OpenCase> opens = {
        {dir.file("missing.dbf"), ARCHIVE_ERR_OPEN, "No such file or directory"},
        {dir.path(), ARCHIVE_ERR_OPEN, "Is a directory"},
        {dir.file("garbage.dbf"), ARCHIVE_ERR_FORMAT, nullptr},
        {std::string(300, 'a'), ARCHIVE_ERR_OPEN, "File name too long"},
    };
    for (const OpenCase &c : opens) {
        EXPECT_EQ(archive_open(c.path.c_str()), nullptr) << c.path;
        EXPECT_EQ(archive_error, c.code) << c.path;
        // EXPECT_STREQ takes null pointers and holds two of them to be equal, so the case without
        // a reason needs no branch of its own.
        EXPECT_STREQ(archive_error_reason(), c.reason) << c.path;
    }
    // Belongs to the last case of the table, the long name; a case put after it would have to fail
    // in the same way or this text would differ.
    EXPECT_STREQ(archive_error_text(), "[ARCHIVE] Unable to open file");

    Archive *a = archive_create(path.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(archive_add(a, "ship.lwo"), nullptr);
    EXPECT_EQ(archive_add(a, "SHIP.LWO"), nullptr);
    EXPECT_EQ(archive_error, ARCHIVE_ERR_EXISTS);
    EXPECT_STREQ(archive_error_text(), "[ARCHIVE] An entry of that name exists");
    EXPECT_EQ(archive_add(a, std::string(256, 'n').c_str()), nullptr);
    EXPECT_EQ(archive_error, ARCHIVE_ERR_NAME);
    // Text packs well and noise does not, so the two entries of 3000 bytes end up on different
    // paths through the reader.
    add_entry(a, "packed", text_bytes(3000));
    add_entry(a, "plain", random_bytes(3000, 30));
    archive_close(a);

    // A destination smaller than the content is refused before anything is
    // written to it, compressed or plain.
    a = archive_open(path.c_str());
    ASSERT_NE(a, nullptr);
    // Confirms that both paths are really covered, before the loop relies on it.
    EXPECT_EQ(archive_find(a, "packed")->flags & ARCHIVE_COMPRESSED, ARCHIVE_COMPRESSED);
    EXPECT_EQ(archive_find(a, "plain")->flags & ARCHIVE_COMPRESSED, 0u);
    for (const char *name : {"packed", "plain"}) {
        ArchiveEntry *e = archive_find(a, name);
        // One byte too few is the tightest case. The fill of 0xAA proves that the refusal came
        // before the first byte was written, and the buffer of exactly 3000 bytes then shows that
        // the limit itself is allowed.
        Bytes small(2999, 0xAA);
        EXPECT_EQ(archive_read(e, small.data(), small.size()), 0) << name;
        EXPECT_EQ(archive_error, ARCHIVE_ERR_CAPACITY);
        EXPECT_EQ(small, Bytes(2999, 0xAA)) << name;
        Bytes exact(3000);
        EXPECT_EQ(archive_read(e, exact.data(), exact.size()), 1) << name;
    }
    archive_close(a);
}

TEST(Archive, DamagedArchivesFailCleanly) {
    const Bytes text = text_bytes(4000);
    const Bytes packed = lzo1x_1(text);
    const auto packed_size = static_cast<uint32_t>(packed.size());
    const RawEntry plain{"plain", 0, Bytes{1, 2, 3, 4}, 4};
    const RawEntry good{"packed", ARCHIVE_COMPRESSED, packed, 4000};
    // The stream stays whole and is followed by one byte more, so an unpacker that stops at the
    // end marker has to notice that input is left over.
    Bytes trailing = packed;
    trailing.push_back(0);
    Bytes broken = packed;
    // Two bytes in the middle are changed while the length stays, so the directory remains sound
    // and the damage is found while reading.
    broken[packed.size() / 2] ^= 0x5A;
    broken[packed.size() / 2 + 1] ^= 0xA5;
    // "plain" takes the first 4 bytes of the data area and "packed" begins at offset 4; the
    // table's altered sizes and offsets are measured against this arrangement.
    const Bytes valid = build_archive({}, {plain, good});

    struct Case {
        const char *what;
        Bytes file;
        bool opens;  // the directory is sound, but the entry "packed" must not read
    };
    // The cases up to "empty entry claims content" have to fail at the opening, because sizes,
    // offsets and counts can be checked without unpacking. For example, "packed" lies at 4, so an
    // offset of 5 puts its end one byte past the data area, and a count raised by 1 asks for a
    // third record where two exist. The last five pass those checks and are found out by the read:
    // claims of 4001 and 3999 bytes look plausible until the stream yields 4000.
    const std::vector<Case> cases = {
        {"shorter than a trailer", Bytes(valid.end() - 15, valid.end()), false},
        {"only the trailer left", Bytes(valid.end() - 16, valid.end()), false},
        {"data area cut short", Bytes(valid.begin() + 6, valid.end()), false},
        {"version 273", build_archive({}, {plain, good}, 0, 0, 273), false},
        {"directory before the file", build_archive({}, {plain, good}, -100000), false},
        {"directory inside the trailer", build_archive({}, {plain, good}, 8), false},
        {"directory far behind the end", build_archive({}, {plain, good}, 0x40000000), false},
        {"more entries than records", build_archive({}, {plain, good}, 0, 1), false},
        {"offset outside the data area", build_archive({}, {plain, {"packed", ARCHIVE_COMPRESSED, packed, 4000, -1, 5}}), false},
        {"stored larger than slot", build_archive({}, {plain, {"packed", ARCHIVE_COMPRESSED, packed, 4000, packed_size - 1}}), false},
        {"slot sizes overflow", build_archive({}, {{"plain", 0, Bytes{1, 2, 3, 4}, 4, 0xFFFFFFFF}, {"packed", ARCHIVE_COMPRESSED, packed, 4000, 0xFFFFFFFF}}), false},
        {"plain entry claims more", build_archive({}, {{"plain", 0, Bytes{1, 2, 3, 4}, 0x7FFFFFFF}, good}), false},
        {"packed entry claims too much", build_archive({}, {plain, {"packed", ARCHIVE_COMPRESSED, packed, packed_size * 257}}), false},
        {"empty entry claims content", build_archive({}, {plain, {"packed", ARCHIVE_NODATA, {}, 0x7FFFFFFF}}), false},
        {"bad LZO stream", build_archive({}, {plain, {"packed", ARCHIVE_COMPRESSED, broken, 4000}}), true},
        {"bytes after the end marker", build_archive({}, {plain, {"packed", ARCHIVE_COMPRESSED, trailing, 4000}}), true},
        {"unpacks to less", build_archive({}, {plain, {"packed", ARCHIVE_COMPRESSED, packed, 4001}}), true},
        {"unpacks to more", build_archive({}, {plain, {"packed", ARCHIVE_COMPRESSED, packed, 3999}}), true},
        {"stream of zero bytes", build_archive({}, {plain, {"packed", ARCHIVE_COMPRESSED, {}, 0}}), true},
    };
    TempDir dir;
    const std::string path = dir.file("d.dbf");
    // The sound archive is tried first, so a refusal further down can be put down to the damage
    // and not to build_archive.
    write_file(path, valid);
    Archive *check = archive_open(path.c_str());
    ASSERT_NE(check, nullptr) << "the undamaged archive opens";
    EXPECT_EQ(read_entry(archive_find(check, "packed")), text);
    archive_close(check);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, c.file);
        CountersUnchanged counters;
        Archive *a = archive_open(path.c_str());
        // Compares the two truths, so an archive that opens against expectation fails the test
        // just as one that is refused.
        ASSERT_EQ(a != nullptr, c.opens);
        if (a == nullptr) {
            EXPECT_EQ(archive_error, ARCHIVE_ERR_FORMAT);
        }
        if (a != nullptr) {
            ArchiveEntry *e = archive_find(a, "packed");
            ASSERT_NE(e, nullptr);
            // Sized by the entry's own claim, so the read cannot fail for lack of room and has to
            // report the damage instead.
            Bytes out(e->unpacked_size);
            EXPECT_EQ(archive_read(e, out.data(), out.size()), 0);
            EXPECT_EQ(archive_error, ARCHIVE_ERR_DAMAGED);
            archive_close(a);
        }
        // The folder holds no file at this path, so the stream layer has nothing sound to open
        // whether or not the archive was accepted. It runs inside the guard's scope, which means
        // its failure may not leave memory allocated either.
        EXPECT_EQ(mstream_open((dir.path() + "/d/packed").c_str(), "rb"), nullptr);
    }
}

}  // namespace
