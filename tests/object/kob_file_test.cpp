#include "object/kob_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/memory.h"
#include "image/kim.h"
#include "object/kob_geometry.h"
#include "support/kob_fixture.h"
#include "object/kob_validate.h"
#include "support/test_support.h"

namespace {

// A small 16-bit texture file, enough for the cache to hand out an image.
void write_texture(const std::string &path) {
    const uint16_t pixels[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    KimImage *image = kim_create_16(nullptr, pixels, 2, 2);
    ASSERT_EQ(kim_save(path.c_str(), image), 1);
    kim_free(image);
}

// Saves quietly; the save's progress lines are checked once, in RoundTrip.
void save(const std::string &path, KobObject *object) {
    int ok = 0;
    capture_stdout([&] { ok = kob_save(path.c_str(), object); });
    ASSERT_EQ(ok, 1);
}

KobPtr read_memory(const Bytes &bytes, const char *texture_dir = nullptr) {
    MemStream *stream = mstream_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()));
    KobPtr object(kob_read(stream, "mem.kob", texture_dir));
    mstream_close(stream);
    return object;
}

void put32(Bytes &b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// The sample saved: header 58, one texture 68 (to 126), two materials 75 each
// (to 276), four vertices (to 324), then the surfaces: textured triangle 44,
// triangle 20, dot 12, line 16, flags 0 and flags 8 surfaces 8 each (to 432).
Bytes sample_file() {
    TempDir dir;
    KobPtr o = kob_sample();
    save(dir.file("s.kob"), o.get());
    return read_file(dir.file("s.kob"));
}

}  // namespace

TEST(KobFile, RoundTripKeepsEveryField) {
    TempDir dir;
    write_texture(dir.file("wood.kim"));
    KobPtr o = kob_sample();
    o->reserved = 77;
    int saved = 0;
    const std::string out = capture_stdout([&] { saved = kob_save(dir.file("a.kob").c_str(), o.get()); });
    ASSERT_EQ(saved, 1);
    EXPECT_EQ(out,
              "Writing Header\nWriting textures: 1\nWriting materials: 2\nWriting vertexes: 4\nWriting surfaces: 6\n");
    EXPECT_EQ(read_file(dir.file("a.kob")).size(), 432u);
    EXPECT_EQ(o->textures[0].flags, 3);  // bit 0 written, bit 1 set in memory afterwards

    KobPtr l(kob_load(dir.file("a.kob").c_str(), dir.path().c_str()));
    ASSERT_NE(l, nullptr) << kob_error_text();
    EXPECT_STREQ(l->name, "sample");
    EXPECT_EQ(l->reserved, 77);
    ASSERT_EQ(l->nummaterial, 2);
    ASSERT_EQ(l->numtexture, 1);
    ASSERT_EQ(l->numsurface, 6);
    ASSERT_EQ(l->numvertex, 4);
    EXPECT_STREQ(l->textures[0].name, "wood.kim");
    EXPECT_EQ(l->textures[0].flags, 1);
    ASSERT_NE(l->textures[0].image, nullptr);
    EXPECT_EQ(l->textures[0].image->width, 2);
    for (int i = 0; i < 2; ++i) {
        const KobMaterial &a = o->materials[i], &b = l->materials[i];
        EXPECT_STREQ(a.name, b.name);
        EXPECT_EQ(a.flags, b.flags);
        EXPECT_EQ(0, std::memcmp(a.color, b.color, 3));
        EXPECT_EQ(a.texture, b.texture);
        EXPECT_EQ(b.palette_index, 0u);
        EXPECT_EQ(b.renderer, 0u);
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(o->orgvertex[i].x, l->orgvertex[i].x);
        EXPECT_EQ(o->orgvertex[i].y, l->orgvertex[i].y);
        EXPECT_EQ(o->orgvertex[i].z, l->orgvertex[i].z);
    }
    for (int i = 0; i < 6; ++i) {
        const KobSurface &a = o->surfaces[i], &b = l->surfaces[i];
        EXPECT_EQ(a.flags, b.flags) << i;
        EXPECT_EQ(a.material, b.material) << i;
        EXPECT_EQ(0, std::memcmp(a.vertex, b.vertex, sizeof a.vertex)) << i;
        EXPECT_EQ(0, std::memcmp(a.u, b.u, sizeof a.u)) << i;
        EXPECT_EQ(0, std::memcmp(a.v, b.v, sizeof a.v)) << i;
    }
    // Normals are not stored: the loader computes them.
    kob_calc_normals(o.get());
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(o->orgnormal[i].x, l->orgnormal[i].x);
        EXPECT_FLOAT_EQ(o->orgnormal[i].y, l->orgnormal[i].y);
        EXPECT_FLOAT_EQ(o->orgnormal[i].z, l->orgnormal[i].z);
    }
    EXPECT_FLOAT_EQ(vec_length(&l->orgnormal[0]), 1.0f);

    // A second save writes the changed texture word.
    save(dir.file("b.kob"), o.get());
    EXPECT_EQ(read_file(dir.file("b.kob"))[58 + 64], 3);
}

TEST(KobFile, SurfaceRecordFollowsKindAndMaterial) {
    struct Case {
        int32_t surface_flags;
        int32_t material_flags;
        Bytes record;
    };
    const Bytes f1to6 = {0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40,
                         0, 0, 0x80, 0x40, 0, 0, 0xA0, 0x40, 0, 0, 0xC0, 0x40};
    Bytes textured = {4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    textured.insert(textured.end(), f1to6.begin(), f1to6.end());
    const std::vector<Case> cases = {
        {1, 0, {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
        {3, KOB_TEXTURE, {3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
        {5, KOB_TEXTURE, {5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
        {2, KOB_TEXTURE, {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}},
        {4, 0, {4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}},
        {4, KOB_ENVMAP, {4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}},
        {4, KOB_TEXTURE, textured},
        {0, KOB_TEXTURE, {0, 0, 0, 0, 0, 0, 0, 0}},
        {8, KOB_TEXTURE, {8, 0, 0, 0, 0, 0, 0, 0}},
    };
    TempDir dir;
    for (const Case &c : cases) {
        KobPtr o = kob_make(1, 1, 1, 3);
        o->materials[0].flags = c.material_flags;
        o->surfaces[0] = {c.surface_flags, 0, {1, 2, 0}, {1, 2, 3}, {4, 5, 6}};
        save(dir.file("r.kob"), o.get());
        const Bytes file = read_file(dir.file("r.kob"));
        const size_t start = 58 + 68 + 75 + 36;
        ASSERT_GE(file.size(), start);
        EXPECT_EQ(Bytes(file.begin() + start, file.end()), c.record)
            << "surface flags " << c.surface_flags << ", material flags " << c.material_flags;
        EXPECT_NE(read_memory(file), nullptr) << kob_error_text();
    }
}

TEST(KobFile, HeaderMagicAndVersion) {
    ByteWriter good;
    good.raw({0x4B, 0x4F, 0x42, 0x00, 0x01, 0x25}).zeros(52);
    KobPtr empty = read_memory(good.bytes);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->nummaterial + empty->numtexture + empty->numsurface + empty->numvertex, 0);
    EXPECT_EQ(empty->materials, nullptr);
    EXPECT_EQ(empty->orgvertex, nullptr);

    ByteWriter swapped;
    swapped.raw({0x4B, 0x4F, 0x42, 0x00, 0x25, 0x01}).zeros(52);
    EXPECT_EQ(read_memory(swapped.bytes), nullptr);
    EXPECT_EQ(kob_error, 4);
    EXPECT_STREQ(kob_error_text(), "[KOB] Wrong file version");

    ByteWriter magic;
    magic.raw({0x4B, 0x4F, 0x42, 0x20, 0x01, 0x25}).zeros(52);
    EXPECT_EQ(read_memory(magic.bytes), nullptr);
    EXPECT_EQ(kob_error, 3);
    EXPECT_STREQ(kob_error_text(), "[KOB] Not a KOB files");
}

TEST(KobFile, EmptyObjectIsA58ByteFile) {
    TempDir dir;
    KobPtr o(kob_new());
    save(dir.file("e.kob"), o.get());
    const Bytes file = read_file(dir.file("e.kob"));
    ASSERT_EQ(file.size(), 58u);
    EXPECT_EQ(file[6], ' ');
    KobPtr l(kob_load(dir.file("e.kob").c_str(), nullptr));
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l->name, " ");
    EXPECT_EQ(l->surfaces, nullptr);
}

TEST(KobFile, DamagedFilesFailCleanly) {
    struct Case {
        const char *name;
        size_t cut;       // keep this many bytes (0: all)
        size_t at;        // offset of an int32 to change (0: none)
        int32_t value;
        const char *text;
    };
    const std::vector<Case> cases = {
        {"short header", 40, 0, 0, "[KOB] [LOAD] mem.kob: file ends inside the header."},
        {"short textures", 100, 0, 0, "[KOB] [LOAD] mem.kob: file ends inside the textures."},
        {"short materials", 200, 0, 0, "[KOB] [LOAD] mem.kob: file ends inside the materials."},
        {"short vertices", 300, 0, 0, "[KOB] [LOAD] mem.kob: file ends inside the vertices."},
        {"short surfaces", 431, 0, 0, "[KOB] [LOAD] mem.kob: file ends inside the surfaces."},
        {"cut in textured triangle", 360, 0, 0, "[KOB] [LOAD] mem.kob: file ends inside the surfaces."},
        {"vertex count lies", 0, 54, 1000, "[KOB] [LOAD] mem.kob: file ends inside the vertices."},
        {"surface count lies", 0, 50, 7, "[KOB] [LOAD] mem.kob: file ends inside the surfaces."},
        {"huge surface count", 0, 50, 0x7FFFFFFF, "[KOB] [LOAD] mem.kob: file ends inside the surfaces."},
        {"vertex index", 0, 376, 900, "[KOB] [LOAD] mem.kob: surface 1 names vertex 900 of 4."},
        {"negative vertex index", 0, 400 + 12, -1, "[KOB] [LOAD] mem.kob: surface 3 names vertex -1 of 4."},
        {"material index", 0, 392, 5, "[KOB] [LOAD] mem.kob: surface 2 names material 5 of 2."},
        {"material of flags-0 surface", 0, 420, -2, "[KOB] [LOAD] mem.kob: surface 4 names material -2 of 2."},
        {"texture index", 0, 126 + 71, 3, "[KOB] [LOAD] mem.kob: material 0 names texture 3 of 1."},
    };
    const Bytes valid = sample_file();
    ASSERT_EQ(valid.size(), 432u);
    for (const Case &c : cases) {
        Bytes b = valid;
        if (c.cut != 0) b.resize(c.cut);
        if (c.at != 0) put32(b, c.at, c.value);
        const int32_t bytes = memory_bytes(), blocks = memory_blocks();
        EXPECT_EQ(read_memory(b), nullptr) << c.name;
        EXPECT_EQ(kob_error, 5) << c.name;
        EXPECT_STREQ(kob_error_text(), c.text) << c.name;
        EXPECT_EQ(memory_bytes(), bytes) << c.name;
        EXPECT_EQ(memory_blocks(), blocks) << c.name;
    }
}

// A count of 0 or less means no records: the file loads with the count as it
// was, without the array, and is written back the same.
TEST(KobFile, NegativeCountsMeanNoRecords) {
    ByteWriter w;
    kob_write_header(w, "neg", 1, -1, -2, -3);
    kob_write_material(w, "plain", KOB_FLAT, 1, 2, 3, 0);
    KobPtr o = read_memory(w.bytes);
    ASSERT_NE(o, nullptr) << kob_error_text();
    EXPECT_EQ(o->numtexture, -1);
    EXPECT_EQ(o->numsurface, -2);
    EXPECT_EQ(o->numvertex, -3);
    EXPECT_EQ(o->textures, nullptr);
    EXPECT_EQ(o->surfaces, nullptr);
    EXPECT_EQ(o->orgvertex, nullptr);
    EXPECT_STREQ(o->materials[0].name, "plain");
    TempDir dir;
    save(dir.file("neg.kob"), o.get());
    EXPECT_EQ(read_file(dir.file("neg.kob")), w.bytes);

    // With no materials, a surface still names one that does not exist.
    ByteWriter bad;
    kob_write_header(bad, "neg", -1, 0, 1, 0);
    bad.u32le(0).u32le(0);
    EXPECT_EQ(read_memory(bad.bytes), nullptr);
    EXPECT_STREQ(kob_error_text(), "[KOB] [LOAD] mem.kob: surface 0 names material 0 of -1.");
}

// Name fields are read whole: bytes after a name's NUL stay as the file has
// them (and a save writes them back); only a field with no NUL at all ends in
// one.
TEST(KobFile, NameFieldsAreKeptWhole) {
    const std::string after_nul = std::string("ab", 3) + std::string(29, 'x');
    const std::string long_name(64, 'n');
    ByteWriter w;
    kob_write_header(w, after_nul, 1, 2, 0, 0);
    kob_write_texture(w, std::string("t.kim", 6) + std::string(58, 'y'), 0);
    kob_write_texture(w, long_name, 0);
    kob_write_material(w, std::string("m", 2) + std::string(62, 'z'), 0, 1, 2, 3, 0);
    KobPtr o = read_memory(w.bytes);
    ASSERT_NE(o, nullptr) << kob_error_text();
    EXPECT_EQ(std::string(o->name, sizeof o->name), after_nul);
    EXPECT_EQ(o->textures[0].name[63], 'y');
    EXPECT_EQ(o->materials[0].name[63], 'z');
    EXPECT_EQ(std::string(o->textures[1].name), std::string(63, 'n'));
    TempDir dir;
    save(dir.file("names.kob"), o.get());
    Bytes expected = w.bytes;
    expected[58 + 68 + 63] = 0;  // the second texture's name gained its NUL
    EXPECT_EQ(read_file(dir.file("names.kob")), expected);
}

TEST(KobFile, UnusedIndicesAreNotChecked) {
    // A dot stores only vertex[0], a flags-0 surface no vertex at all; a
    // material without texture flags may hold any texture word.
    ByteWriter w;
    kob_write_header(w, "free", 1, 0, 2, 1);
    kob_write_material(w, "plain", KOB_FLAT, 1, 2, 3, 99);
    kob_write_vertex(w, 1, 2, 3);
    w.u32le(KOB_DOT).u32le(0).u32le(0);
    w.u32le(0).u32le(0);
    KobPtr o = read_memory(w.bytes);
    ASSERT_NE(o, nullptr) << kob_error_text();
    EXPECT_EQ(o->materials[0].texture, 99);
}

TEST(KobFile, TextureDirectoryPrefixesTheName) {
    TempDir dir(true);
    std::filesystem::create_directory("maps");
    write_texture("maps/dirtest.kim");
    ByteWriter w;
    kob_write_header(w, "t", 0, 1, 0, 0);
    kob_write_texture(w, "dirtest.kim", 0);
    KobPtr in_maps = read_memory(w.bytes, "maps");
    ASSERT_NE(in_maps, nullptr);
    EXPECT_NE(in_maps->textures[0].image, nullptr);
    KobPtr plain = read_memory(w.bytes, "");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->textures[0].image, nullptr);  // no dirtest.kim in the current folder

    // A lookup path past 255 characters gets no image and the load goes on.
    const std::string deep(250, 'd');
    KobPtr too_long = read_memory(w.bytes, deep.c_str());
    ASSERT_NE(too_long, nullptr);
    EXPECT_EQ(too_long->textures[0].image, nullptr);
}

// The writer gathers records in blocks; a mesh of several blocks, whose
// records of every size fall across the block edges at every offset, is
// written byte for byte as the small sample repeated. Without memory for the
// large block (a limit refuses it) the small one gives the same bytes.
TEST(KobFile, LargeObjectsAreWrittenWhole) {
    const Bytes sample = sample_file();
    const size_t surfaces_at = 58 + 68 + 2 * 75 + 4 * 12;
    const int repeats = 12000;  // 108 bytes of surfaces each: 1.3 MB
    Bytes expected(sample.begin(), sample.begin() + surfaces_at);
    put32(expected, 50, 6 * repeats);
    expected[58 + 64] = 0;  // texture flags 0, so a second save writes the same
    for (int r = 0; r < repeats; ++r) expected.insert(expected.end(), sample.begin() + surfaces_at, sample.end());

    KobPtr o = kob_sample();
    o->textures[0].flags = 0;
    KobPtr big = kob_make(2, 1, 6 * repeats, 4);
    std::memcpy(big->name, o->name, sizeof o->name);
    std::memcpy(big->textures, o->textures, sizeof(KobTexture));
    std::memcpy(big->materials, o->materials, 2 * sizeof(KobMaterial));
    std::memcpy(big->orgvertex, o->orgvertex, 4 * sizeof(Vec3));
    for (int i = 0; i < 6 * repeats; ++i) big->surfaces[i] = o->surfaces[i % 6];

    TempDir dir;
    for (std::size_t limit : {0, 4096}) {
        SCOPED_TRACE(limit);
        const int32_t bytes = memory_bytes(), blocks = memory_blocks();
        memory_set_block_limit(limit);
        save(dir.file("big.kob"), big.get());
        memory_set_block_limit(0);
        EXPECT_EQ(memory_bytes(), bytes);
        EXPECT_EQ(memory_blocks(), blocks);
        const Bytes file = read_file(dir.file("big.kob"));
        ASSERT_EQ(file.size(), expected.size());
        EXPECT_TRUE(file == expected);
    }
}

// A write that fails on the way (a full disk) is no success, whether it shows
// in a block written on the way or only when the file is closed.
TEST(KobFile, FailedWritesAreReported) {
    if (!is_character_device("/dev/full")) GTEST_SKIP() << "no /dev/full device";
    KobPtr small = kob_sample();
    KobPtr large = kob_make(1, 0, 200000, 3);  // 1.6 MB of 8-byte surface records
    for (KobObject *o : {small.get(), large.get()}) {
        const std::string out = capture_stdout([&] { EXPECT_EQ(kob_save("/dev/full", o), 0); });
        EXPECT_EQ(out.substr(0, 15), "Writing Header\n");
        EXPECT_EQ(kob_error, 5);
        EXPECT_STREQ(kob_error_text(), "[KOB] [SAVE] Unable to write file: /dev/full.");
    }
}

TEST(KobFile, OpenFailures) {
    EXPECT_EQ(kob_load("/nonexistent/x.kob", nullptr), nullptr);
    EXPECT_STREQ(kob_error_text(), "[KOB] Unable to open file");

    KobPtr o(kob_new());
    EXPECT_EQ(kob_save("/nonexistent/dir/x.kob", o.get()), 0);
    EXPECT_EQ(kob_error, 5);
    EXPECT_STREQ(kob_error_text(), "[KOB] [SAVE] Unable to open file: /nonexistent/dir/x.kob.");
    EXPECT_STREQ(kob_error_text(), "[KOB] [SAVE] Unable to open file: /nonexistent/dir/x.kob.");
}

// Inputs that once misbehaved, and a few small valid files.
TEST(KobFile, RegressionFilesEndCleanly) {
    int files = 0;
    capture_stdout([&] {
        files = replay_regressions("regress/kob", [](const std::string &path) {
            KobObject *o = kob_load(path.c_str(), nullptr);
            if (o == nullptr) return false;
            EXPECT_EQ(kob_validate(o, nullptr), 1);
            kob_free(o);
            return true;
        });
    });
    EXPECT_GT(files, 0);
}
