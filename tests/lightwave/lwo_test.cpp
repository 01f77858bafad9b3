/*
 * Feeds LWOB images, nearly all built in memory by LwobWriter, to the LightWave reader and
 * compares the object, the printed text, the stream position and the memory counters with values
 * worked out by hand. Read does its work in its constructor: it wraps the bytes in a stream,
 * captures the output of lwo_read, closes the stream and passes an object that came back to
 * expect_invariants. Quiet changes the global lwo_verbose, so it has to be declared before the
 * Read it should affect. The LwoMapUv tests call the projection and angle functions directly,
 * without a file. Tests that compare memory counters need the objects to be freed before the last
 * comparison, hence their inner scopes.
 */
#include "lightwave/lwo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/mstream.h"
#include "object/kob_validate.h"
#include "support/lwob_writer.h"
#include "support/test_support.h"

namespace {

constexpr double PI = 3.141592653589793;

// Every object the reader returns must keep the object model's invariants,
// whatever the file said.
void expect_invariants(const KobObject *o) {
    // A failed ASSERT leaves this helper but not the test that called it. The counts come first
    // because the loops below use them as limits.
    ASSERT_GE(o->numvertex, 0);
    ASSERT_GE(o->nummaterial, 0);
    ASSERT_GE(o->numtexture, 0);
    ASSERT_GE(o->numsurface, 0);
    // An array pointer is null exactly when its count is 0, so neither an empty allocation nor a
    // count without an array passes.
    EXPECT_EQ(o->orgvertex != nullptr, o->numvertex > 0);
    EXPECT_EQ(o->materials != nullptr, o->nummaterial > 0);
    EXPECT_EQ(o->surfaces != nullptr, o->numsurface > 0);
    KobFault fault;
    EXPECT_EQ(kob_validate(o, &fault), 1) << "fault " << fault.kind << " in record " << fault.record << ": "
                                          << fault.value << " of " << fault.limit;
    // The terminator has to lie inside the name field itself, since the tests go on to compare
    // these names as C strings.
    for (int i = 0; i < o->nummaterial; ++i)
        EXPECT_NE(std::memchr(o->materials[i].name, 0, sizeof o->materials[i].name), nullptr);
    for (int i = 0; i < o->numvertex; ++i) {
        EXPECT_TRUE(std::isfinite(o->orgvertex[i].x) && std::isfinite(o->orgvertex[i].y) &&
                    std::isfinite(o->orgvertex[i].z));
    }
    for (int i = 0; i < o->numsurface; ++i) {
        const KobSurface &s = o->surfaces[i];
        // All three corners are looked at even for dots and lines, so the corners they do not use
        // need finite coordinates too.
        for (int c = 0; c < 3; ++c) EXPECT_TRUE(std::isfinite(s.u[c]) && std::isfinite(s.v[c]));
    }
}

// Reads a file image with lwo_read, capturing what the reader prints, and
// frees the object at the end of the test.
struct Read {
    Owned<KobObject, kob_free> object;
    std::string out;
    explicit Read(const Bytes &file) {
        MemStream *stream = mstream_from_memory(file.data(), static_cast<uint32_t>(file.size()));
        EXPECT_NE(stream, nullptr);
        out = capture_stdout([&] { object.reset(lwo_read(stream)); });
        // The stream is closed before the object is examined, and the file image is often a
        // temporary that dies with the declaration, so what the tests look at later must belong to
        // the object.
        mstream_close(stream);
        // No object is a valid outcome for input that is not an LWOB form, so the invariants are
        // checked just when there is one.
        if (object != nullptr) expect_invariants(object.get());
    }
    KobObject *operator->() const { return object.get(); }
};

// Stops lines of text that only the verbose setting prints from being part
// of an expectation where they do not matter.
struct Quiet {
    // Warnings and the polygon summary still appear at 0, as tests that use Quiet search for them.
    // The destructor sets 1, not the value it found, because the tests that compare complete
    // output need the chunk messages back.
    Quiet() { lwo_verbose = 0; }
    ~Quiet() { lwo_verbose = 1; }
};

// A 2 x 2 square around the origin in the plane y = 0. With a texture size of 2, a planar
// projection along Y puts its corners exactly on 0 or 256, so the tests can compare for equality.
const std::vector<LwobPoint> kSquare = {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}};

TEST(LwoRead, PointsTurnYOver) {
    Read r(LwobWriter().points({{1, 2, 3}, {-4, -5, 6}, {0, 0, 0}}).bytes());
    ASSERT_NE(r.object, nullptr);
    // The position is that of the chunk's data: 12 bytes of form header plus 8 of chunk header
    // give 20. Three points of three 4-byte floats give the size 36.
    EXPECT_EQ(r.out,
              "[#] Found points chunk, position 20, size 36\n"
              "[-] Found 3 vertices\n"
              "[#] Done\n");
    ASSERT_EQ(r->numvertex, 3);
    EXPECT_EQ(r->orgvertex[0].x, 1);
    EXPECT_EQ(r->orgvertex[0].y, -2);
    EXPECT_EQ(r->orgvertex[0].z, 3);
    EXPECT_EQ(r->orgvertex[1].y, 5);
    // The reader has to allocate the other four vertex arrays along with orgvertex, although the
    // file holds nothing for them.
    for (Vec3 *a : {r->rotvertex, r->projvertex, r->orgnormal, r->rotnormal}) ASSERT_NE(a, nullptr);
    for (char c : r->name) EXPECT_EQ(c, 0);  // the name is empty, not kob_new's blank
    EXPECT_EQ(r->numsurface, 0);
    EXPECT_EQ(r->nummaterial, 0);
}

TEST(LwoRead, PointsChunkRemainderAndNonNumbers) {
    ByteWriter pnts;
    // The 26 bytes hold two whole points of 12 bytes, and the remainder makes no third point. The
    // NaN is the first point's Y and the infinity its Z, which gives the two replaced coordinates
    // in the warning.
    pnts.f32be(1).f32be(NAN).f32be(INFINITY).f32be(4).f32be(5).f32be(6).u8(9).u8(9);  // 2 points and 2 bytes
    Read r(LwobWriter().chunk("PNTS", pnts.bytes).bytes());
    ASSERT_EQ(r->numvertex, 2);
    // Zero and minus zero compare equal, so this holds whether the bad Y is replaced before or
    // after the sign is turned.
    EXPECT_EQ(r->orgvertex[0].y, 0);
    EXPECT_EQ(r->orgvertex[0].z, 0);
    EXPECT_EQ(r->orgvertex[1].y, -5);
    EXPECT_NE(r.out.find("[&] 2 point coordinates are not numbers, set to 0!\n"), std::string::npos) << r.out;
}

TEST(LwoRead, SurfaceNamesSkipPadBytesAndAreCut) {
    const std::string long_name(70, 'L');
    ByteWriter srfs;
    // The zero bytes before "Red" and after "Blue" must not count as empty names. The chunk is 1 +
    // 4 + 5 + 1 + 71 = 82 bytes long, the size expected in the output below.
    srfs.u8(0).text("Red", true).text("Blue", true).u8(0).text(long_name, true);
    Read r(LwobWriter()
               .chunk("SRFS", srfs.bytes)
               .surface(LwobSurface(long_name).colr(1, 2, 3))
               .bytes());
    ASSERT_EQ(r->nummaterial, 3);
    EXPECT_STREQ(r->materials[0].name, "Red");
    EXPECT_STREQ(r->materials[1].name, "Blue");
    // A material name keeps 63 characters and its terminator. The surface description carries all
    // 70 characters and must still find this cut name, which the colour 1, 2, 3 below shows.
    EXPECT_EQ(std::string(r->materials[2].name), long_name.substr(0, 63));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r->materials[i].flags, KOB_FLAT);
        // 200 is the grey a material has until a description gives it a colour.
        EXPECT_EQ(r->materials[i].color[0], i == 2 ? 1 : 200);
        EXPECT_EQ(r->materials[i].color[2], i == 2 ? 3 : 200);
    }
    EXPECT_TRUE(r.out.starts_with("[#] Found surfaces name chunk, position 20, size 82\n"
                                  "[-] Found 3 surfaces(materials)\n"
                                  "[&] 1 surface names longer than 63 characters, cut!\n"
                                  "[#] Done\n"))
        << r.out;
}

TEST(LwoRead, SurfaceDescriptionGoesToTheFirstOfEqualNames) {
    Quiet quiet;
    Read r(LwobWriter()
               .surface_names({"B", "A", "C", "A", "B"})
               .surface(LwobSurface("A").colr(1, 1, 1))
               .surface(LwobSurface("B").colr(2, 2, 2))
               .bytes());
    // Names are B, A, C, A, B. The description of A reaches index 1 and that of B index 0; the
    // later A and B keep the default 200, as does C, which has no description.
    const int red[] = {2, 1, 200, 200, 200};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r->materials[i].color[0], red[i]) << i;
}

TEST(LwoRead, EmptySurfaceNameChunk) {
    Read r(LwobWriter().chunk("SRFS", {0, 0}).bytes());
    // Two zero bytes are padding without a name. The chunk ends with the warning, so no "Done"
    // line follows.
    EXPECT_EQ(r.out,
              "[#] Found surfaces name chunk, position 20, size 2\n"
              "[&] Empty surface chunk, skipping!\n");
    EXPECT_EQ(r->nummaterial, 0);
}

TEST(LwoRead, PolygonsOfEveryKindAndTheSummary) {
    std::vector<LwobPoint> points(6, LwobPoint{0, 0, 0});
    // Surface numbers in the file count from 1, so 1 is material 0. The negative number on the
    // sixth polygon says that a list of detail polygons follows it.
    Read r(LwobWriter()
               .points(points)
               .surface_names({"A", "B"})
               .polygons({
                   {{5}, 1},
                   {{1, 2}, 2},
                   {{0, 1, 2}, 1},
                   {{0, 1, 2, 3}, 2},
                   {{0, 1, 2, 3, 4}, 1},
                   {{0, 1, 2}, -1, {{{3, 4, 5}, 1}, {{0, 1, 2, 3}, 1}}},
                   {{4, 3, 2}, 2},
               })
               .bytes());
    // Position 112 is 12 for the form header, 80 for the points chunk, 12 for the names chunk and
    // 8 for this chunk's own header. The polygons take 6 + 8 + 10 + 12 + 14 + 34 + 10 = 94 bytes,
    // 34 of them for the one with details. That one is counted as a detailed surface, not as a
    // triangle, which leaves two triangles.
    const char *summary =
        "[#] Found polygon chunk, position 112, size 94\n"
        "[#] Detail description encountered, with 2 polygons.\n"
        "[-] Object consists of:\n"
        "       1 dots\n"
        "       1 lines\n"
        "       2 triangular polygons\n"
        "       1 4-sided polygons = 2 x triangular polygons\n"
        "       1 unsupported polygons\n"
        "       1 detailed surfaces\n"
        "       2 detail polygons\n"
        "[#] Done\n";
    EXPECT_NE(r.out.find(summary), std::string::npos) << r.out;
    ASSERT_EQ(r->numsurface, 6);
    struct Expected {
        int flags, material, a, b, c;
    };
    // The quad 0, 1, 2, 3 becomes 0, 1, 2 and 0, 2, 3, and corners a dot or line does not use are
    // 0. The five-sided polygon, the detailed one and its details give no surface. The last entry
    // 4, 3, 2 comes out right only if the reader steps over the detail list by its exact length.
    const Expected expected[] = {{KOB_DOT, 0, 5, 0, 0},      {KOB_LINE, 1, 1, 2, 0},
                                 {KOB_TRIANGLE, 0, 0, 1, 2}, {KOB_TRIANGLE, 1, 0, 1, 2},
                                 {KOB_TRIANGLE, 1, 0, 2, 3}, {KOB_TRIANGLE, 1, 4, 3, 2}};
    for (int i = 0; i < 6; ++i) {
        const KobSurface &s = r->surfaces[i];
        EXPECT_EQ(s.flags, expected[i].flags) << i;
        EXPECT_EQ(s.material, expected[i].material) << i;
        EXPECT_EQ(s.vertex[0], expected[i].a) << i;
        EXPECT_EQ(s.vertex[1], expected[i].b) << i;
        EXPECT_EQ(s.vertex[2], expected[i].c) << i;
    }
}

TEST(LwoRead, OnlyUnsupportedPolygons) {
    Quiet quiet;
    Read r(LwobWriter().points(kSquare).surface_names({"A"}).polygons({{{0, 1, 2, 3, 0}, 1}}).bytes());
    // The comparison runs to the end of the output, so it also requires that nothing is printed
    // after the skip message.
    EXPECT_EQ(r.out.substr(r.out.find("[-] Object")),
              "[-] Object consists of:\n"
              "       1 unsupported polygons\n"
              "[&] No supported polygons, skipping!\n");
    EXPECT_EQ(r->numsurface, 0);
}

TEST(LwoRead, MoreThan65536PolygonsInOneChunk) {
    Quiet quiet;
    // 70000 does not fit in 16 bits, so a 16-bit polygon count would wrap. Each quad makes two
    // triangles, 140000 in all, and the last one is the half 0, 2, 3 with point 3 as its final
    // corner.
    std::vector<LwobPolygon> polygons(70000, LwobPolygon{{0, 1, 2, 3}, 1});
    Read r(LwobWriter().points(kSquare).surface_names({"A"}).polygons(polygons).bytes());
    ASSERT_EQ(r->numsurface, 140000);
    EXPECT_EQ(r->surfaces[139999].vertex[2], 3);
}

TEST(LwoRead, SurfaceDescription) {
    Read r(LwobWriter()
               .points(kSquare)
               .surface_names({"Plain", "Wood"})
               .surface(LwobSurface("Wood")
                            .colr(10, 20, 30)
                            .flag(0x104)
                            .sub("LUMI", {0, 0})
                            .ctex("planar image map")
                            .timg("Images/wood.iff")
                            .tflg(2)
                            .tsiz(2, 2, 2)
                            .tctr(0.5f, 1, 0)
                            .ctex("Cubic Image Map")
                            .timg("other.iff")
                            .tsiz(9, 9, 9))
               .bytes());
    ASSERT_EQ(r->nummaterial, 2);
    const KobMaterial &wood = r->materials[1];
    // The flags word 0x104 asks for both smoothing and double sides, and smoothing alone survives.
    // The texture flag is added to it.
    EXPECT_EQ(wood.flags, KOB_GOURAUD | KOB_TEXTURE);
    EXPECT_EQ(wood.color[0], 10);
    EXPECT_EQ(wood.color[1], 20);
    EXPECT_EQ(wood.color[2], 30);
    // The second CTEX adds no texture, and its TIMG must not rename the first one, which stays
    // "wood.kim".
    ASSERT_EQ(r->numtexture, 1);
    EXPECT_EQ(wood.texture, 0);
    EXPECT_STREQ(r->textures[0].name, "wood.kim");
    EXPECT_EQ(r->materials[0].flags, KOB_FLAT);
    const std::string surf = r.out.substr(r.out.find("[#] Found surfaces description"));
    // The 178 bytes include every subchunk, also the ones that have no line here: the TIMG and
    // TSIZ after the second CTEX are passed over in silence. LUMI is skipped by its length, so the
    // texture subchunks behind it are still found.
    EXPECT_EQ(surf,
              "[#] Found surfaces description chunk, position 96, size 178\n"
              "[#] Surface name 'Wood'\n"
              "Found matching surface name 'Wood' - >'Wood'\n"
              "    [1]: Wood\n"
              "[#] Color subchunk found.\n"
              "[#] Flags subchunk found.\n"
              "[!] Unknown subchunk 'LUMI', length 2 bytes\n"
              "[#] Texture subchunk found.\n"
              "[#] Texture image filename subchunk found.\n"
              "Filename: wood.kim\n"
              "[#] Texture flags subchunk found.\n"
              "[#] Texture size subchunk found.\n"
              "Texture size: 2.000000,2.000000,2.000000\n"
              "[#] Texture center subchunk found.\n"
              "Texture center: 0.500000,1.000000,0.000000\n"
              "[&] Multiple textures not supported!\n"
              "[#] Texture subchunk found.\n"
              "[#] Done\n");
}

// A second CTEX adds no texture, and the subchunks after it that need one are
// ignored, but its projection name replaces the surface's projection.
TEST(LwoRead, SecondColourTextureChangesOnlyTheProjection) {
    Quiet quiet;
    Read r(LwobWriter()
               .points(kSquare)
               .surface_names({"T"})
               .polygons({{{0, 1, 2}, 1}})
               .surface(LwobSurface("T")
                            .ctex("Planar Image Map")
                            .timg("t.iff")
                            .tflg(2)
                            .tsiz(2, 2, 2)
                            .ctex("Cubic Image Map")
                            .timg("other.iff")
                            .tsiz(9, 9, 9))
               .bytes());
    ASSERT_EQ(r->numtexture, 1);
    EXPECT_STREQ(r->textures[0].name, "t.kim");
    // Point (1, 0, -1) is the vertex (1, -0, -1): cubic u = (3/4 pi + pi) / 2 pi,
    // v = (atan2(-0, -1) + pi) / 2 pi = 0; the planar projection would give 256, 256.
    EXPECT_EQ(r->surfaces[0].u[1], 224);
    // This 0 depends on the sign of zero. Turning the file's Y of 0 over gives minus zero, whose
    // arc tangent with -1 is -pi; plus zero would give +pi and a v of 256.
    EXPECT_EQ(r->surfaces[0].v[1], 0);
}

TEST(LwoRead, FlagBits) {
    struct Case {
        uint16_t bits;
        int32_t flags;
    };
    // 0x100 stands for double sides and 0x4 for smoothing. When both are set the result is
    // KOB_GOURAUD alone, without KOB_DOUBLESIDED.
    for (const Case c : {Case{0, KOB_FLAT}, Case{0x100, KOB_FLAT | KOB_DOUBLESIDED}, Case{0x4, KOB_GOURAUD},
                         Case{0x104, KOB_GOURAUD}}) {
        Quiet quiet;
        Read r(LwobWriter().surface_names({"S"}).surface(LwobSurface("S").flag(c.bits)).bytes());
        EXPECT_EQ(r->materials[0].flags, c.flags) << c.bits;
    }
}

TEST(LwoRead, ReflectionImageAndUnsupportedTextures) {
    Quiet quiet;
    Read r(LwobWriter()
               .points(kSquare)
               .surface_names({"Chrome", "Bumpy"})
               .polygons({{{0, 1, 2}, 1}})
               .surface(LwobSurface("Chrome").flag(0x4).rimg("C:\\maps\\sky.iff").ctex("Planar Image Map"))
               .surface(LwobSurface("Bumpy").sub("BTEX", lwob_string("Planar Image Map")).timg("bump.iff"))
               .bytes());
    EXPECT_EQ(r->materials[0].flags, KOB_ENVMAP | KOB_TEXTURE);  // envmap first, then a colour texture
    // One texture comes from RIMG and one from CTEX, which adds its texture even though no TIMG
    // names it. The BTEX surface adds none.
    ASSERT_EQ(r->numtexture, 2);
    EXPECT_STREQ(r->textures[0].name, "sky.kim");
    EXPECT_EQ(r->materials[0].texture, 1);
    EXPECT_EQ(r->materials[1].flags, KOB_FLAT);  // TIMG after an unsupported texture is ignored
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(r->surfaces[0].u[c], 0);  // planar kind with no size: 0, not infinite
        EXPECT_EQ(r->surfaces[0].v[c], 0);
    }
}

TEST(LwoRead, TextureNamesFromFileNames) {
    struct Case {
        std::string file, texture;
    };
    const std::string long_stem(80, 'w');
    // The last three characters give way to "kim" without a search for a dot, so "(none)" becomes
    // "(nokim". The two-character name "ab" gets ".kim" appended, "a/b" shrinks to "kim" and an
    // empty name stays empty. The long name loses its directory before it is cut, so the result is
    // 60 letters and "kim", 63 characters.
    const Case cases[] = {
        {"Images/wood.iff", "wood.kim"},
        {"C:\\maps\\wood.iff", "wood.kim"},
        {"wood.tga", "wood.kim"},
        {"(none)", "(nokim"},
        {"ab", "ab.kim"},
        {"a/b", "kim"},
        {"", ""},
        {"dir/" + long_stem + ".iff", long_stem.substr(0, 60) + "kim"},
    };
    for (const Case &c : cases) {
        Quiet quiet;
        Read r(LwobWriter().surface_names({"S"}).surface(LwobSurface("S").ctex("x").timg(c.file)).bytes());
        ASSERT_EQ(r->numtexture, 1);
        EXPECT_EQ(std::string(r->textures[0].name), c.texture) << c.file;
    }
}

TEST(LwoRead, SurfaceErrors) {
    Read r(LwobWriter()
               .surface(LwobSurface("Early"))
               .surface_names({"Even", "Early"})
               .surface(LwobSurface("even"))
               .surface(LwobSurface("Even").unpadded_name().colr(7, 7, 7))
               .bytes());
    // A description that comes before its name is not kept for later, and names are compared with
    // case, so "Early" and "even" are both refused. The last chunk is 15 bytes, 5 of name and 10
    // of colour: where the alignment byte should be, the colour subchunk already begins.
    EXPECT_EQ(r.out,
              "[#] Found surfaces description chunk, position 20, size 6\n"
              "[#] Surface name 'Early'\n"
              "[!] Error, Surface not found in index!\n"
              "[#] Found surfaces name chunk, position 34, size 12\n"
              "[-] Found 2 surfaces(materials)\n"
              "[#] Done\n"
              "[#] Found surfaces description chunk, position 54, size 6\n"
              "[#] Surface name 'even'\n"
              "[!] Error, Surface not found in index!\n"
              "[#] Found surfaces description chunk, position 68, size 15\n"
              "[#] Surface name 'Even'\n"
              "[&] Warning, expecting alignment byte (0)\n"
              "Found matching surface name 'Even' - >'Even'\n"
              "    [0]: Even\n"
              "[#] Color subchunk found.\n"
              "[#] Done\n");
    // The colour arrives only if the reader, having missed the alignment byte, leaves the byte it
    // looked at for the subchunk.
    EXPECT_EQ(r->materials[0].color[0], 7);
}

TEST(LwoRead, UnknownChunksAreSkipped) {
    Read r(LwobWriter().chunk("CRVS", {1, 2, 3}).points({{1, 1, 1}}).bytes());
    // The three data bytes take no padding: 12 + 8 + 3 + 8 = 31 is where the point data starts.
    EXPECT_TRUE(r.out.starts_with("[?] Ignoring chunk 'CRVS', length 3 bytes\n[#] Found points chunk, position 31,"))
        << r.out;
    EXPECT_EQ(r->numvertex, 1);  // the next chunk starts right after the data, no pad byte
}

TEST(LwoRead, NotAnObject) {
    // A wrong form type, a wrong leading tag, a header that stops after four bytes, and no data at
    // all. Each must be refused without a printed word and without a block left behind.
    for (const Bytes &file :
         {ByteWriter().text("FORM").u32be(4).text("LWO3").bytes, ByteWriter().text("FROM").u32be(4).text("LWOB").bytes,
          ByteWriter().text("FORM").bytes, Bytes{}}) {
        const int32_t blocks = memory_blocks();
        Read r(file);
        EXPECT_EQ(r.object, nullptr);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(memory_blocks(), blocks);
    }
}

TEST(LwoRead, BrokenReferencesAreDropped) {
    // Polygons before their points and names are fine; polygons naming points
    // or surfaces that never come are dropped.
    Read r(LwobWriter()
               .polygons({{{0, 1, 2}, 1},
                          {{0, 1, 4}, 1},
                          {{0, 1, 2, 7}, 2},
                          {{0, 1, 2}, 0},
                          {{0, 1, 2}, 3},
                          {{3}, 2}})
               .points(kSquare)
               .surface_names({"A", "B"})
               .bytes());
    EXPECT_NE(r.out.find("[&] 2 surfaces name points that do not exist (4 points), dropped!\n"
                         "[&] 2 surfaces name surfaces that do not exist (2 names), dropped!\n"),
              std::string::npos)
        << r.out;
    // The quad is split before the check, so six polygons make seven surfaces. Two go for points 4
    // and 7, where the last valid index is 3, and two for surface numbers 0 and 3, where 1 and 2
    // are valid. Three are left.
    ASSERT_EQ(r->numsurface, 3);
    EXPECT_EQ(r->surfaces[0].vertex[2], 2);
    EXPECT_EQ(r->surfaces[1].material, 1);  // the half of the 4-sided polygon that exists
    EXPECT_EQ(r->surfaces[2].flags, KOB_DOT);
}

TEST(LwoRead, PolygonsWithoutSurfaceNamesLeaveNoSurfaces) {
    Quiet quiet;
    Read r(LwobWriter().points(kSquare).polygons({{{0, 1, 2}, 1}}).bytes());
    EXPECT_EQ(r->numsurface, 0);
    // Dropping the last surface must also give the array back and clear the pointer, as
    // expect_invariants requires for a count of 0.
    EXPECT_EQ(r->surfaces, nullptr);
    EXPECT_NE(r.out.find("[&] 1 surfaces name surfaces that do not exist (0 names), dropped!\n"), std::string::npos);
}

// Each chunk is handled as it comes: a later PNTS, SRFS or POLS chunk replaces
// what an earlier one gave, and the surfaces are checked against the points
// and names that are left at the end.
TEST(LwoRead, RepeatedChunksReplaceEarlierOnes) {
    Quiet quiet;
    // Counted before the scopes below, whose ends free the objects. A replaced array that was not
    // given back would show as a difference at the end.
    const int32_t blocks = memory_blocks();
    {
        Read r(LwobWriter()
                   .points(kSquare)
                   .surface_names({"A"})
                   .polygons({{{0, 1, 2}, 1}})
                   .points({{9, 9, 9}})
                   .surface_names({"X", "Y"})
                   .polygons({{{0}, 2}, {{1}, 1}})
                   .bytes());
        ASSERT_EQ(r->numvertex, 1);
        EXPECT_EQ(r->orgvertex[0].y, -9);
        ASSERT_EQ(r->nummaterial, 2);
        EXPECT_STREQ(r->materials[1].name, "Y");
        // Of the last two polygons the dot on point 0 stays, and the one on point 1 goes because a
        // single point is left. The earlier triangle was replaced before the check, so the warning
        // counts one surface, not two.
        ASSERT_EQ(r->numsurface, 1);
        EXPECT_EQ(r->surfaces[0].flags, KOB_DOT);
        EXPECT_EQ(r->surfaces[0].material, 1);
        EXPECT_NE(r.out.find("[-] Found 4 vertices\n"), std::string::npos);
        EXPECT_NE(r.out.find("[-] Found 1 vertices\n"), std::string::npos);
        EXPECT_NE(r.out.find("[&] 1 surfaces name points that do not exist (1 points), dropped!\n"),
                  std::string::npos);
    }
    {
        // A later chunk without names or supported polygons keeps the earlier ones.
        Read r(LwobWriter()
                   .points(kSquare)
                   .surface_names({"A"})
                   .polygons({{{0, 1, 2}, 1}})
                   .chunk("SRFS", {0, 0})
                   .polygons({{{0, 1, 2, 3, 0}, 1}})
                   .bytes());
        EXPECT_EQ(r->nummaterial, 1);
        EXPECT_EQ(r->numsurface, 1);
    }
    EXPECT_EQ(memory_blocks(), blocks);
}

TEST(LwoRead, MappingsBeyondTheTableStayZero) {
    Quiet quiet;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back("S" + std::to_string(i));
    Read r(LwobWriter()
               .points(kSquare)
               .surface_names(names)
               .polygons({{{0, 1, 2}, 300}, {{0, 1, 2}, 1}})
               .surface(LwobSurface("S299").ctex("Planar Image Map").tflg(2).tsiz(2, 2, 2))
               .surface(LwobSurface("S0").ctex("Planar Image Map").tflg(2).tsiz(2, 2, 2))
               .bytes());
    // The message counts surfaces from 1, so 300 is material 299, beyond the 256 mappings that are
    // kept.
    EXPECT_NE(r.out.find("[&] Surface 300 has no texture mapping (only 256 are kept), coordinates stay 0!\n"),
              std::string::npos);
    // Only the coordinates are lost: a material beyond the table still gets its flags, and
    // material 0, described after it, is mapped as usual.
    EXPECT_EQ(r->materials[299].flags, KOB_FLAT | KOB_TEXTURE);
    EXPECT_EQ(r->surfaces[0].u[1], 0);
    EXPECT_EQ(r->surfaces[1].u[1], 256);  // point (1, 0, -1) of material 0
}

TEST(LwoRead, TextureCoordinatesAndMappingReset) {
    Quiet quiet;
    // planar on Y, size 2: x -1..1 → u 0..256, z -1..1 → v 256..0
    const Bytes textured = LwobWriter()
                               .points(kSquare)
                               .surface_names({"T"})
                               .polygons({{{0, 1, 2, 3}, 1}})
                               .surface(LwobSurface("T").ctex("Planar Image Map").tflg(2).tsiz(2, 2, 2))
                               .bytes();
    {
        Read r(textured);
        ASSERT_EQ(r->numsurface, 2);
        // With size 2, u is 256 * (x / 2 + 0.5) and v is 256 * (0.5 - z / 2). The point (1, 0, 1)
        // therefore gives 256 and 0.
        const KobSurface &a = r->surfaces[0];  // points 0, 1, 2
        EXPECT_EQ(a.u[0], 0);
        EXPECT_EQ(a.v[0], 256);
        EXPECT_EQ(a.u[1], 256);
        EXPECT_EQ(a.v[1], 256);
        EXPECT_EQ(a.u[2], 256);
        EXPECT_EQ(a.v[2], 0);
    }
    // The same surface index in the next file has no description: no mapping.
    Read r(LwobWriter().points(kSquare).surface_names({"T"}).polygons({{{0, 1, 2}, 1}}).bytes());
    // A mapping left over from the file before would give 256 for both coordinates of this corner.
    EXPECT_EQ(r->surfaces[0].u[1], 0);
    EXPECT_EQ(r->surfaces[0].v[1], 0);
}

// A read keeps its state to itself: the same file read twice in one process
// prints the same and gives the same object, and a stream keeps its position
// when it holds no object and moves past the form when it does.
TEST(LwoRead, ReadsAreIndependentAndKeepTheStreamRight) {
    const Bytes file = LwobWriter()
                           .points(kSquare)
                           .surface_names({"T", "U"})
                           .polygons({{{0, 1, 2, 3}, 1}, {{0, 1, 2}, 2}})
                           .surface(LwobSurface("T").ctex("Cylindrical Image Map").tflg(2).tsiz(2, 2, 2))
                           .bytes();
    Read first(file), second(file);
    ASSERT_NE(first.object, nullptr);
    ASSERT_NE(second.object, nullptr);
    EXPECT_EQ(first.out, second.out);
    ASSERT_EQ(first->numsurface, second->numsurface);
    // The quad makes two surfaces and the triangle one, hence three records. Comparing raw memory
    // means that the fields a test does not name must agree as well.
    EXPECT_EQ(std::memcmp(first->surfaces, second->surfaces, sizeof(KobSurface) * 3), 0);

    // The four leading bytes make the first call start where there is no form, and let the good
    // forms begin at a position other than 0.
    Bytes twice = Bytes{'j', 'u', 'n', 'k'};
    twice.insert(twice.end(), file.begin(), file.end());
    twice.insert(twice.end(), file.begin(), file.end());
    MemStream *stream = mstream_from_memory(twice.data(), static_cast<uint32_t>(twice.size()));
    Quiet quiet;
    capture_stdout([&] {
        EXPECT_EQ(lwo_read(stream), nullptr);
        EXPECT_EQ(stream->position, 0u);
        stream->position = 4;
        // The stream is not moved between the two reads: the second finds its form just because
        // the first one stopped exactly at the end of its own.
        for (uint32_t end : {4 + file.size(), 4 + 2 * file.size()}) {
            KobObject *object = lwo_read(stream);
            EXPECT_NE(object, nullptr);
            kob_free(object);
            EXPECT_EQ(stream->position, end);
        }
    });
    mstream_close(stream);
}

TEST(LwoMapUv, Projections) {
    struct Case {
        const char *what;
        int32_t kind, axis;
        Vec3 size, center, point;
        float u, v;
    };
    const Vec3 two{2, 2, 2}, zero{0, 0, 0};
    // The results are fractions, which the reader scales by 256. For the cylinder and the sphere,
    // u is the heading as a share of a full turn: -pi/2 on +X gives 0.75, pi on -Z gives 0.5, and
    // 0 on +Z gives 1, not 0. The sphere's v is 0.5 - pitch / pi, so 45 degrees up gives 0.25. A
    // size of 0 yields 0 where it would be a divisor, and the sphere and cubic cases work without
    // a size.
    const Case cases[] = {
        {"planar Y", LWO_MAP_PLANAR, 1, two, zero, {1, 0, -1}, 1.0f, 1.0f},
        {"planar X", LWO_MAP_PLANAR, 0, {2, 4, 8}, zero, {5, 2, 4}, 1.0f, 0.0f},
        {"planar Z", LWO_MAP_PLANAR, 2, {2, 4, 8}, zero, {1, -1, 5}, 1.0f, 0.75f},
        {"planar with centre", LWO_MAP_PLANAR, 2, two, {1, 1, 0}, {1, 1, 0}, 0.5f, 0.5f},
        {"planar zero size", LWO_MAP_PLANAR, 1, {0, 2, 0}, zero, {1, 0, 1}, 0.0f, 0.0f},
        {"cylindrical Y on +Z", LWO_MAP_CYLINDRICAL, 1, two, zero, {0, 0, 1}, 1.0f, 0.5f},
        {"cylindrical Y on -Z", LWO_MAP_CYLINDRICAL, 1, two, zero, {0, 1, -1}, 0.5f, 0.0f},
        {"cylindrical Y on +X", LWO_MAP_CYLINDRICAL, 1, two, zero, {1, 0, 0}, 0.75f, 0.5f},
        {"cylindrical Y zero size", LWO_MAP_CYLINDRICAL, 1, zero, zero, {0, 1, 1}, 1.0f, 0.0f},
        {"cylindrical X", LWO_MAP_CYLINDRICAL, 0, two, zero, {1, -1, 0}, 1.0f, 0.0f},
        {"cylindrical Z", LWO_MAP_CYLINDRICAL, 2, two, zero, {0, -1, 1}, 1.0f, 0.0f},
        {"spherical Y on +Z", LWO_MAP_SPHERICAL, 1, zero, zero, {0, 0, 1}, 1.0f, 0.5f},
        {"spherical Y pole", LWO_MAP_SPHERICAL, 1, zero, zero, {0, 1, 0}, 1.0f, 0.0f},
        {"spherical Y 45 degrees up on +X", LWO_MAP_SPHERICAL, 1, zero, zero, {1, 1, 0}, 0.75f, 0.25f},
        {"spherical X", LWO_MAP_SPHERICAL, 0, zero, zero, {0, -1, 0}, 1.0f, 0.5f},
        {"cubic", LWO_MAP_CUBIC, 1, zero, zero, {1, 1, 1}, 0.625f, 0.625f},
        {"cubic on -Z", LWO_MAP_CUBIC, 2, zero, zero, {0, 0, -1}, 1.0f, 1.0f},
    };
    for (const Case &c : cases) {
        TextureMapping m{c.kind, c.axis, c.size, c.center};
        // -7 lies outside the expected results, so an output that was not written cannot pass.
        float u = -7, v = -7;
        lwo_map_uv(&m, &c.point, &u, &v);
        EXPECT_NEAR(u, c.u, 1e-6) << c.what;
        EXPECT_NEAR(v, c.v, 1e-6) << c.what;
    }
    // For these kinds the function leaves both outputs as they were, so a caller has to set them
    // beforehand.
    for (int32_t kind : {LWO_MAP_NONE, LWO_MAP_REFLECTION, 9}) {
        TextureMapping m{kind, 1, two, zero};
        float u = -7, v = -7;
        const Vec3 p{1, 1, 1};
        lwo_map_uv(&m, &p, &u, &v);
        EXPECT_EQ(u, -7);
        EXPECT_EQ(v, -7);
    }
}

TEST(LwoMapUv, HeadingAndPitch) {
    struct Case {
        float x, y, z, heading, pitch;
    };
    const float half = static_cast<float>(PI / 2);
    // Heading 0 looks along +Z and grows towards -X; pitch is positive for positive y. Straight up
    // or down there is no horizontal direction and the heading is 0, as it is for the zero vector.
    // For (1, 1, 1) the pitch is atan(1 / sqrt 2), about 0.6155.
    const Case cases[] = {
        {0, 0, 0, 0, 0},           {0, -2, 0, 0, -half},        {0, 3, 0, 0, half},
        {-1, 0, 0, half, 0},       {1, 0, 0, -half, 0},         {0, 0, 1, 0, 0},
        {0, 0, -1, static_cast<float>(PI), 0}, {1, 1, 1, static_cast<float>(-PI / 4), 0.6154797f},
    };
    for (const Case &c : cases) {
        float h = -9, p = -9;
        xyz_to_heading_pitch(c.x, c.y, c.z, &h, &p);
        EXPECT_NEAR(h, c.heading, 1e-6) << c.x << "," << c.y << "," << c.z;
        EXPECT_NEAR(p, c.pitch, 1e-6) << c.x << "," << c.y << "," << c.z;
        // Exact on purpose: both functions have to arrive at the same float, not merely a close
        // one.
        EXPECT_EQ(xyz_to_heading(c.x, c.y, c.z), h);
    }
}

// The angles are double-precision arc tangents of float quotients; a float
// arc tangent rounds the angle early and moves these results by one unit in
// the last place.
TEST(LwoMapUv, ArcTangentsKeepDoublePrecision) {
    // The expected values are hexadecimal floats compared for equality, since a tolerance such as
    // the 1e-6 used above would hide a difference in the last place.
    EXPECT_EQ(xyz_to_heading(0.1f, 0, 0.3f), -0x1.4978f8p-2f);
    EXPECT_EQ(xyz_to_heading(0.9f, 0, 1.1f), -0x1.5f17eep-1f);
    float h = 0, p = 0;
    xyz_to_heading_pitch(2.5f, 3.0f, 0, &h, &p);
    EXPECT_EQ(p, 0x1.c08aaep-1f);
    xyz_to_heading_pitch(0.3f, 0.1f, 0, &h, &p);
    // The quotient 0.1 / 0.3 is that of the first heading above, so the magnitude is the same,
    // here with a positive sign.
    EXPECT_EQ(p, 0x1.4978f8p-2f);
    const TextureMapping cubic{LWO_MAP_CUBIC, 1, {0, 0, 0}, {0, 0, 0}};
    float u = 0, v = 0;
    const Vec3 a{2.5f, 0, 0.7f};
    lwo_map_uv(&cubic, &a, &u, &v);
    EXPECT_EQ(u, 0x1.69c0d4p-1f);
    const Vec3 b{-0.3f, 0, -1.7f};
    lwo_map_uv(&cubic, &b, &u, &v);
    EXPECT_EQ(u, 0x1.c7796ap-6f);
}

// A small object that uses every chunk and subchunk the reader handles.
Bytes full_object() {
    return LwobWriter()
        .points(kSquare)
        .surface_names({"Wood", "Metal"})
        .polygons({{{0, 1, 2, 3}, 1}, {{0}, 2}, {{1, 2}, 2}, {{0, 1, 2}, -1, {{{1, 2, 3}, 2}}}, {{0, 1, 2}, 2}})
        .chunk("CRVS", {0, 1})
        .surface(LwobSurface("Wood").colr(1, 2, 3).flag(0x104).ctex("Cylindrical Image Map").timg("a/w.iff")
                     .tflg(4).tsiz(1, 2, 3).tctr(0, 1, 0))
        .surface(LwobSurface("Metal").rimg("sky.iff").sub("XXXX", {1, 2, 3}))
        .bytes();
}

TEST(LwoRead, TruncatedFilesEndCleanly) {
    Quiet quiet;
    const Bytes file = full_object();
    {
        Read whole(file);
        ASSERT_NE(whole.object, nullptr);
        // Two triangles from the quad, a dot, a line and the final triangle. The detailed polygon
        // adds nothing.
        EXPECT_EQ(whole->numsurface, 5);
        EXPECT_EQ(whole->numtexture, 2);
    }
    // Taken after the complete object has gone out of scope, so that it does not count as a block
    // in use.
    const int32_t blocks = memory_blocks();
    const int32_t bytes = memory_bytes();
    for (size_t length = 0; length < file.size(); ++length) {
        Read r(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)));
        // The form tag, the size and the type take 12 bytes. From there on a cut file still gives
        // an object, even one without any chunk.
        EXPECT_EQ(r.object == nullptr, length < 12) << length;
    }
    EXPECT_EQ(memory_blocks(), blocks);
    EXPECT_EQ(memory_bytes(), bytes);
}

TEST(LwoRead, LyingSizesEndCleanly) {
    Quiet quiet;
    const Bytes file = full_object();
    const int32_t blocks = memory_blocks();
    // Every 32-bit chunk size and 16-bit subchunk length in turn, and the form size.
    std::vector<std::pair<size_t, int>> fields = {{4, 4}};
    // Walks the intact file the way the reader does, with each chunk starting right after the data
    // of the one before and no padding between them.
    for (size_t pos = 12; pos + 8 <= file.size();) {
        const uint32_t size = static_cast<uint32_t>(file[pos + 4] << 24 | file[pos + 5] << 16 | file[pos + 6] << 8 |
                                                    file[pos + 7]);
        fields.push_back({pos + 4, 4});
        if (std::memcmp(&file[pos], "SURF", 4) == 0) {
            size_t sub = pos + 8;
            while (file[sub] != 0) ++sub;
            // Steps from the terminator to the first subchunk, over the pad byte if there is one:
            // "Wood" has 4 letters and moves on by 2, "Metal" has 5 and moves on by 1.
            sub += 2 - (sub - pos - 8) % 2;
            while (sub + 6 <= pos + 8 + size) {
                fields.push_back({sub + 4, 2});
                sub += 6 + (file[sub + 4] << 8 | file[sub + 5]);
            }
        }
        pos += 8 + size;
    }
    // Guards the walk itself: the form size, six chunk sizes and nine subchunk lengths make 16
    // fields. If it stopped early, the loop below would test less without anyone noticing.
    ASSERT_GT(fields.size(), 15u);
    for (const auto &[offset, width] : fields) {
        // A two-byte field takes the low 16 bits of the value, so 0x7FFFFFFF is written there as
        // 0xFFFF.
        for (uint32_t lie : {0u, 1u, 3u, 13u, 0x7FFFu, 0xFFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
            Bytes damaged = file;
            for (int i = 0; i < width; ++i)
                damaged[offset + i] = static_cast<uint8_t>(lie >> (8 * (width - 1 - i)));
            Read r(damaged);
            // Only sizes are damaged, the form tag and type stay intact, so an object is expected
            // for every value, even a form size of 0.
            EXPECT_NE(r.object, nullptr) << offset << " " << lie;
        }
    }
    EXPECT_EQ(memory_blocks(), blocks);
}

TEST(LwoRead, ChunkPastTheEndIsCut) {
    // The header claims 240 bytes where 24 follow. The two points that are there must be read,
    // while the chunk message repeats the claimed size.
    Bytes file = LwobWriter().chunk("PNTS", LwobWriter::points_data({{1, 2, 3}, {4, 5, 6}}), 240).bytes();
    Read cut(file);
    EXPECT_EQ(cut.out,
              "[&] Chunk 'PNTS' runs past the end of the data, 24 of 240 bytes read!\n"
              "[#] Found points chunk, position 20, size 240\n"
              "[-] Found 2 vertices\n"
              "[#] Done\n");
    EXPECT_EQ(cut->numvertex, 2);
    // A form size shorter than the data ends the chunks there.
    file = LwobWriter().points({{1, 2, 3}}).points({{4, 5, 6}}).bytes();
    // Byte 7 is the lowest byte of the big-endian form size. The new size covers the 4-byte type
    // and the first chunk of 8 + 12 bytes, so the second chunk lies outside the form although its
    // data is present.
    file[7] = 4 + 20;
    Read form(file);
    EXPECT_EQ(form->orgvertex[0].x, 1);
    EXPECT_EQ(form.out.find("[-] Found"), form.out.rfind("[-] Found"));
    // A file cut where a chunk ends says so: its later chunks are missing,
    // though no chunk of its own runs past the data.
    file = LwobWriter().points({{1, 2, 3}}).points({{4, 5, 6}}).bytes();
    // Removes exactly the second points chunk. The message counts the bytes after the form type,
    // so 20 of 40 are left.
    file.resize(file.size() - 20);
    Read at_boundary(file);
    EXPECT_EQ(at_boundary.out.rfind("[&] Form runs past the end of the data, 20 of 40 bytes read!\n", 0), 0u)
        << at_boundary.out;
    EXPECT_EQ(at_boundary->numvertex, 1);
}

TEST(LwoLoad, MissingFileAndPlainFile) {
    EXPECT_EQ(lwo_load("/nonexistent/x.lwo"), nullptr);
    TempDir dir;
    LwobWriter().points(kSquare).save(dir.file("a.lwo"));
    KobObject *o = nullptr;
    capture_stdout([&] { o = lwo_load(dir.file("a.lwo").c_str()); });
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->numvertex, 4);
    // lwo_load hands the object to the caller, and no Owned wrapper frees it here.
    kob_free(o);
}

// Inputs that once misbehaved, and a few small valid files.
TEST(LwoRead, RegressionFilesEndCleanly) {
    int files = 0;
    capture_stdout([&] {
        files = replay_regressions("regress/lwo", [](const std::string &path) {
            KobObject *o = lwo_load(path.c_str());
            // The return value tells the replay helper whether the file gave an object. Both
            // answers are accepted here, but an object that is returned has to validate.
            if (o == nullptr) return false;
            EXPECT_EQ(kob_validate(o, nullptr), 1);
            kob_free(o);
            return true;
        });
    });
    // Without a single file replayed the checks above would not run and the test would pass empty.
    EXPECT_GT(files, 0);
}

}  // namespace
