/*
 * Checks the cache that hands out pictures by file name. Small KIM files are written to a
 * temporary folder and asked for through texture_get, which must return the same pointer for a
 * name it already holds. The cache outlives a single test, so the test of the listing empties it
 * with texture_flush before and after.
 */
#include "image/texture_cache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/test_support.h"

namespace {

// Takes over the image and frees it once saved, so callers can pass a freshly created one.
void write_kim(const std::string &path, KimImage *image) {
    ASSERT_EQ(kim_save(path.c_str(), image), 1);
    kim_free(image);
}

void write_16bit(const std::string &path, int32_t width, int32_t height) {
    // 0xF800 sets the five red bits of a 5-6-5 pixel.
    std::vector<uint16_t> pixels(static_cast<size_t>(width * height), 0xF800);
    write_kim(path, kim_create_16(nullptr, pixels.data(), width, height));
}

}  // namespace

TEST(TextureCache, OneImagePerName) {
    TempDir dir;
    const std::string path = dir.file("shared.kim");
    write_16bit(path, 4, 4);
    KimImage *first = texture_get(path.c_str());
    ASSERT_NE(first, nullptr);
    std::remove(path.c_str());  // the second request must not need the file
    EXPECT_EQ(texture_get(path.c_str()), first);
    EXPECT_EQ(texture_get(dir.file("SHARED.kim").c_str()), nullptr);  // case matters
}

// A failed load must not be remembered under its name, or the file written afterwards would never
// be found.
TEST(TextureCache, MissingFileIsTriedAgain) {
    TempDir dir;
    const std::string path = dir.file("late.kim");
    EXPECT_EQ(texture_get(path.c_str()), nullptr);
    write_16bit(path, 1, 1);
    EXPECT_NE(texture_get(path.c_str()), nullptr);
}

// The two names agree in their first 80 letters after the folder and differ only behind them, so
// comparing a shortened name would mix them up. The different sizes show which file was loaded.
TEST(TextureCache, LongNamesStayApart) {
    TempDir dir;
    const std::string stem = dir.file(std::string(80, 'n'));
    write_16bit(stem + "1.kim", 1, 1);
    write_16bit(stem + "2.kim", 2, 2);
    KimImage *one = texture_get((stem + "1.kim").c_str());
    KimImage *two = texture_get((stem + "2.kim").c_str());
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_NE(one, two);
    EXPECT_EQ(two->width, 2);
    EXPECT_EQ(texture_get((stem + "1.kim").c_str()), one);
}

TEST(TextureCache, DumpNewestFirst) {
    TempDir dir(true);
    // Without this, pictures held from earlier tests would appear in the listing.
    texture_flush();
    EXPECT_EQ(capture_stdout(texture_dump), "-\376- Dumping texture cache -\376-\n");

    const uint8_t palette[768] = {};
    const uint8_t indices[6] = {};
    const uint32_t depth[6] = {};
    // The depth values passed here are what makes the listing say "Zbuffer: yes".
    write_kim("pal.kim", kim_create_8(depth, palette, indices, 3, 2));
    write_16bit("hi.kim", 5, 7);
    ASSERT_NE(texture_get("pal.kim"), nullptr);
    ASSERT_NE(texture_get("hi.kim"), nullptr);
    EXPECT_EQ(capture_stdout(texture_dump),
              "-\376- Dumping texture cache -\376-\n"
              "Texture: 1\nName...: hi.kim\nWidth..: 5\nHeight.: 7\nType...: Zbuffer: no\nYtable.: no\n"
              "----------------------------\n"
              "Texture: 2\nName...: pal.kim\nWidth..: 3\nHeight.: 2\nType...: 8-bit\nZbuffer: yes\nYtable.: no\n"
              "----------------------------\n");
    texture_flush();
}
