#include "core/file_io.h"

#include <gtest/gtest.h>

#include "core/memory.h"
#include "support/test_support.h"

namespace {

TEST(FileIo, ReadsBothByteOrders) {
    TempDir dir;
    const std::string path = dir.file("v.bin");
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
        FileCloser f(std::fopen(path.c_str(), "wb"));
        EXPECT_EQ(file_write_u16be(f.get(), 0x0120), 1);
        EXPECT_EQ(file_write_u16le(f.get(), 0x0120), 1);
        EXPECT_EQ(file_write_u32be(f.get(), 0x4B4F4200), 1);
        EXPECT_EQ(file_write_u32le(f.get(), 7), 1);
        EXPECT_EQ(file_write_f32le(f.get(), 1.0f), 1);
        EXPECT_EQ(file_write_f32be(f.get(), -2.0f), 1);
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
    uint8_t *data = file_load_plain(dir.file("t").c_str(), &size, 1);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data)), "hello");  // the extra byte terminates it
    memory_free(data);

    EXPECT_EQ(file_save(dir.file("no/such/dir").c_str(), text, 5), 0);
}

}  // namespace
