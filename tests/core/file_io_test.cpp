/*
 * Exercises the file helpers against real files that each test makes in its own TempDir. Contents
 * are set up or checked with write_file and read_file, so a helper's result is compared with the
 * bytes on disk and not only with its return value. Two pieces of process-wide state matter: the
 * memory counters, snapshotted before an operation and compared afterwards to catch leaked blocks,
 * and the SIGBUS action, which must be back to its earlier value once the last mapping is gone.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>

#include "core/memory.h"
#include "support/test_support.h"

namespace {

TEST(FileIo, ReadsBothByteOrders) {
    TempDir dir;
    const std::string path = dir.file("v.bin");
    // Four bytes for each 32-bit read and one for the u8 make 13, so the u16 read starts at the
    // end of the file. The size check comes after it and still has to report the whole 13.
    write_file(path, {0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0x03, 0x04, 0x3F, 0x80, 0x00, 0x00, 0xAB});
    FileCloser f(std::fopen(path.c_str(), "rb"));
    ASSERT_NE(f.get(), nullptr);
    EXPECT_EQ(file_read_u32be(f.get()), 0x01020304u);
    EXPECT_EQ(file_read_u32le(f.get()), 0x04030201u);
    EXPECT_EQ(file_read_f32be(f.get()), 1.0f);
    EXPECT_EQ(file_read_u8(f.get()), 0xAB);
    EXPECT_EQ(file_read_u16le(f.get()), 0);  // nothing left
    EXPECT_EQ(file_size(f.get()), 13);
}

TEST(FileIo, WritesBothByteOrders) {
    TempDir dir;
    const std::string path = dir.file("w.bin");
    {
        // The inner block ends the stream's life before read_file runs; until the close, the
        // written bytes may still sit in stdio's buffer.
        FileCloser f(std::fopen(path.c_str(), "wb"));
        EXPECT_EQ(file_write_u16be(f.get(), 0x0120), 1);
        EXPECT_EQ(file_write_u16le(f.get(), 0x0120), 1);
        EXPECT_EQ(file_write_u32be(f.get(), 0x4B4F4200), 1);
        EXPECT_EQ(file_write_u32le(f.get(), 7), 1);
        EXPECT_EQ(file_write_f32le(f.get(), 1.0f), 1);
        EXPECT_EQ(file_write_f32be(f.get(), -2.0f), 1);
        // Only the low byte is stored: 0x1FF ends up as the final 0xFF in the expected bytes.
        EXPECT_EQ(file_write_u8(f.get(), 0x1FF), 1);
    }
    EXPECT_EQ(read_file(path), (Bytes{0x01, 0x20, 0x20, 0x01, 'K', 'O', 'B', 0, 7, 0, 0, 0, 0, 0, 0x80, 0x3F,
                                      0xC0, 0x00, 0x00, 0x00, 0xFF}));
}

TEST(FileIo, SwapsInPlace) {
    uint8_t b[4] = {1, 2, 3, 4};
    swap_bytes32(b);
    EXPECT_EQ(b[0], 4);
    EXPECT_EQ(b[3], 1);
    // The buffer is 4, 3, 2, 1 by now, and only its first two bytes trade places, giving 3, 4, 2,
    // 1.
    swap_bytes16(b);
    EXPECT_EQ(b[0], 3);
    EXPECT_EQ(b[1], 4);
}

TEST(FileIo, LoadAndSaveWholeFiles) {
    TempDir dir;
    const int32_t bytes = memory_bytes(), blocks = memory_blocks();
    EXPECT_EQ(file_load_plain(dir.file("missing").c_str(), nullptr), nullptr);
    EXPECT_EQ(memory_bytes(), bytes);
    EXPECT_EQ(memory_blocks(), blocks);

    EXPECT_EQ(file_save(dir.file("empty").c_str(), nullptr, 0), 1);
    EXPECT_TRUE(file_exists(dir.file("empty")));
    EXPECT_TRUE(read_file(dir.file("empty")).empty());

    const char text[] = "hello";
    ASSERT_EQ(file_save(dir.file("t").c_str(), text, 5), 1);
    uint32_t size = 0;
    // The last argument asks for one byte beyond the contents. It is not counted in size, which
    // stays 5, and the saved text left out its own terminator.
    uint8_t *data = file_load_plain(dir.file("t").c_str(), &size, 1);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data)), "hello");  // the extra byte terminates it
    memory_free(data);

    EXPECT_EQ(file_save(dir.file("no/such/dir").c_str(), text, 5), 0);
}

// The i / 251 term breaks the 256-byte period of i * 7: byte 0 is 0 but byte 256 is 1, so data
// shifted by 256 bytes does not compare equal.
Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

TEST(FileIo, CopiesBytesBetweenOpenFiles) {
    TempDir dir;
    const Bytes data = pattern(40000);  // more than two copy blocks
    write_file(dir.file("src"), data);
    const int32_t blocks = memory_blocks();
    {
        FileCloser src(std::fopen(dir.file("src").c_str(), "rb"));
        FileCloser dst(std::fopen(dir.file("dst").c_str(), "wb"));
        ASSERT_NE(src, nullptr);
        ASSERT_NE(dst, nullptr);
        // Starting at 100 leaves 39900 bytes. Copying 39000 of them leaves 900, so asking for 901
        // has to fail.
        ASSERT_EQ(std::fseek(src.get(), 100, SEEK_SET), 0);
        EXPECT_EQ(file_copy_bytes(dst.get(), src.get(), 0), 1);
        EXPECT_EQ(file_copy_bytes(dst.get(), src.get(), 39000), 1);
        EXPECT_EQ(file_copy_bytes(dst.get(), src.get(), 901), 0) << "only 900 bytes are left";
    }
    const Bytes copied = read_file(dir.file("dst"));
    // The failed copy may have written some bytes before it ran out, so only a minimum length is
    // required and just the first 39000 bytes are compared.
    ASSERT_GE(copied.size(), 39000u);
    EXPECT_TRUE(std::equal(data.begin() + 100, data.begin() + 39100, copied.begin()));
    EXPECT_EQ(memory_blocks(), blocks);
}

TEST(FileIo, MapsRegularFilesPrivately) {
    TempDir dir;
    const Bytes data = pattern(100000);
    write_file(dir.file("big"), data);
    write_file(dir.file("empty"), {});
    for (const std::string &path : {dir.file("missing"), dir.file("empty"), dir.path(), std::string("/dev/null")}) {
        // The 7 is a marker: a refused mapping must leave the caller's size untouched.
        uint32_t size = 7;
        EXPECT_EQ(file_map(path.c_str(), &size), nullptr) << path;
        EXPECT_EQ(size, 7u);
    }
    const int32_t bytes = memory_bytes(), blocks = memory_blocks();
    uint32_t size = 0;
    uint8_t *map = file_map(dir.file("big").c_str(), &size);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(size, data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), map));
    map[0] ^= 0xFF;  // a write stays in this process's copy
    EXPECT_EQ(read_file(dir.file("big")), data);
    EXPECT_EQ(memory_bytes(), bytes) << "a mapping is not a counted block";
    EXPECT_EQ(memory_blocks(), blocks);
    file_unmap(map, size);
}

// Passing a null new action makes sigaction report the current one without changing it.
struct sigaction bus_action() {
    struct sigaction a {};
    sigaction(SIGBUS, nullptr, &a);
    return a;
}

// The two handler members may share storage, so SA_SIGINFO decides which one is meaningful. Masks
// and other flags are not compared.
bool same_action(const struct sigaction &a, const struct sigaction &b) {
    const bool info = (a.sa_flags & SA_SIGINFO) != 0;
    return info == ((b.sa_flags & SA_SIGINFO) != 0) &&
           (info ? a.sa_sigaction == b.sa_sigaction : a.sa_handler == b.sa_handler);
}

// Another process shortens a file while it is mapped: the lost pages read as
// zeros instead of ending the program with a bus error.
TEST(FileIo, FileShortenedWhileMappedReadsAsZeros) {
    TempDir dir;
    const long page = sysconf(_SC_PAGESIZE);
    const Bytes data = pattern(static_cast<size_t>(page) * 5 + 123);
    write_file(dir.file("f"), data);
    // Taken before file_map, because the mapping is what puts the guard in place.
    const struct sigaction before = bus_action();
    uint32_t size = 0;
    uint8_t *map = file_map(dir.file("f").c_str(), &size);
    ASSERT_NE(map, nullptr);
    // With 4096-byte pages, 4106 of 20603 bytes remain. The second page still has file data and
    // reads as zeros after its tenth byte; the pages after it lie wholly past the end, and
    // touching them raises SIGBUS.
    const size_t kept = static_cast<size_t>(page) + 10;
    ASSERT_EQ(truncate(dir.file("f").c_str(), static_cast<off_t>(kept)), 0);
    // Volatile forces a real load for each byte, so the compiler can't drop or merge the reads
    // that should fault.
    const volatile uint8_t *bytes = map;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t want = i < kept ? data[i] : 0;
        ASSERT_EQ(bytes[i], want) << i;
    }
    file_unmap(map, size);
    EXPECT_TRUE(same_action(bus_action(), before)) << "the guard is gone with the last mapping";
}

// A bus error elsewhere still ends the program while a mapping of ours is live.
TEST(FileIoDeathTest, ForeignBusErrorsStillEndTheProgram) {
    TempDir dir;
    const long page = sysconf(_SC_PAGESIZE);
    write_file(dir.file("ours"), pattern(static_cast<size_t>(page) * 2));
    write_file(dir.file("theirs"), pattern(static_cast<size_t>(page) * 2));
    // The statement runs in a child process. A failed setup exits with 0, which doesn't count as a
    // death, so it can't pass for the expected bus error. The same holds if the guard wrongly
    // absorbs the fault: the read of theirs[page], past the end of the emptied file, would return
    // and the child would exit normally.
    EXPECT_DEATH(
        {
            uint32_t size = 0;
            uint8_t *ours = file_map(dir.file("ours").c_str(), &size);
            const int fd = open(dir.file("theirs").c_str(), O_RDONLY);
            auto *theirs = static_cast<volatile uint8_t *>(
                mmap(nullptr, static_cast<size_t>(page) * 2, PROT_READ, MAP_SHARED, fd, 0));
            if (ours == nullptr || theirs == MAP_FAILED || ftruncate(open(dir.file("theirs").c_str(), O_RDWR), 0) != 0)
                std::exit(0);
            std::printf("%d\n", theirs[page]);
            std::exit(0);
        },
        "");
}

}  // namespace
