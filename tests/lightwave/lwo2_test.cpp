// The LWO2 path of the LightWave object reader, on objects built by
// Lwo2Writer with expectations worked out from the format's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/mstream.h"
#include "lightwave/lwo.h"
#include "object/kob_validate.h"
#include "support/lwo2_writer.h"
#include "support/lwob_writer.h"
#include "support/test_support.h"

namespace {

struct Read {
    Owned<KobObject, kob_free> object;
    std::string out;
    explicit Read(const Bytes &file, int32_t layer = LWO_ALL_LAYERS) {
        MemStream *stream = mstream_from_memory(file.data(), static_cast<uint32_t>(file.size()));
        out = capture_stdout([&] { object.reset(lwo_read(stream, layer)); });
        mstream_close(stream);
        if (object != nullptr) {
            KobFault fault{};
            EXPECT_EQ(kob_validate(object.get(), &fault), 1) << "fault " << fault.kind << " in " << fault.record;
        }
    }
    KobObject *operator->() const { return object.get(); }
};

struct Quiet {
    Quiet() { lwo_verbose = 0; }
    ~Quiet() { lwo_verbose = 1; }
};

const std::vector<LwobPoint> kSquare = {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}};

void expect_triangle(const KobSurface &s, int a, int b, int c, int material) {
    EXPECT_EQ(s.flags, KOB_TRIANGLE);
    EXPECT_EQ(s.vertex[0], a);
    EXPECT_EQ(s.vertex[1], b);
    EXPECT_EQ(s.vertex[2], c);
    EXPECT_EQ(s.material, material);
}

// Each layer's point indices count from its own first point; all layers
// merge in file order, or one layer is taken alone. The second layer's
// polygon uses 4-byte indices (above 0xFF00).
TEST(Lwo2Read, LayersAndLongIndices) {
    Quiet quiet;
    std::vector<LwobPoint> many(0xFF10, LwobPoint{0, 0, 0});
    many[0xFF01] = {1, 2, 3};
    many[0xFF02] = {4, 5, 6};
    many[0xFF0F] = {7, 8, 9};
    const Bytes file = Lwo2Writer()
                           .tags({"A", "B"})
                           .layer(0)
                           .points(kSquare)
                           .polygons({{0, 1, 2}})
                           .ptag({{0, 0}})
                           .layer(1)
                           .points(many)
                           .polygons({{0xFF01, 0xFF02, 0xFF0F}, {0, 1, 2}})
                           .ptag({{0, 1}, {1, 1}})
                           .bytes();
    Read all(file);
    ASSERT_NE(all.object, nullptr);
    ASSERT_EQ(all->numvertex, 4 + 0xFF10);
    EXPECT_EQ(all->orgvertex[4 + 0xFF01].y, -2.0f);  // Y turned over
    ASSERT_EQ(all->numsurface, 3);
    expect_triangle(all->surfaces[0], 0, 1, 2, 0);
    expect_triangle(all->surfaces[1], 4 + 0xFF01, 4 + 0xFF02, 4 + 0xFF0F, 1);
    expect_triangle(all->surfaces[2], 4, 5, 6, 1);

    Read second(file, 1);
    ASSERT_EQ(second->numvertex, 0xFF10);
    ASSERT_EQ(second->numsurface, 2);
    expect_triangle(second->surfaces[0], 0xFF01, 0xFF02, 0xFF0F, 1);
    Read first(file, 0);
    ASSERT_EQ(first->numvertex, 4);
    ASSERT_EQ(first->numsurface, 1);
    EXPECT_EQ(first->nummaterial, 2);  // every tag is a material, whatever the layer
}

TEST(Lwo2Read, FacesFansAndOtherPolygonTypes) {
    const Bytes file = Lwo2Writer()
                           .tags({"S"})
                           .points({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 2, 0}, {-1, 1, 0}})
                           .polygons({{0}, {0, 1}, {0, 1, 2}, {0, 1, 2, 3}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4, 5}})
                           .ptag({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}})
                           .polygons({{0, 1, 2, 3}}, "PTCH")
                           .polygons({{0, 1}}, "CURV")
                           .bytes();
    Read r(file);
    ASSERT_NE(r.object, nullptr);
    EXPECT_NE(r.out.find("[-] Object consists of:\n"
                         "       1 dots\n"
                         "       1 lines\n"
                         "       1 triangular polygons\n"
                         "       1 4-sided polygons = 2 x triangular polygons\n"
                         "       2 polygons of 5 or more sides = 7 triangular polygons\n"
                         "       2 unsupported polygons\n"),
              std::string::npos)
        << r.out;
    ASSERT_EQ(r->numsurface, 1 + 1 + 1 + 2 + 3 + 4);
    EXPECT_EQ(r->surfaces[0].flags, KOB_DOT);
    EXPECT_EQ(r->surfaces[1].flags, KOB_LINE);
    EXPECT_EQ(r->surfaces[1].vertex[1], 1);
    expect_triangle(r->surfaces[2], 0, 1, 2, 0);
    expect_triangle(r->surfaces[3], 0, 1, 2, 0);
    expect_triangle(r->surfaces[4], 0, 2, 3, 0);
    const int fan[][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}};
    for (int i = 0; i < 7; ++i) expect_triangle(r->surfaces[5 + i], fan[i][0], fan[i][1], fan[i][2], 0);
}

TEST(Lwo2Read, SurfaceColourSidesAndSmoothing) {
    Quiet quiet;
    const struct {
        Lwo2Surface surface;
        int32_t flags;
        uint8_t colour[3];
    } cases[] = {
        {Lwo2Surface("S"), KOB_FLAT, {200, 200, 200}},
        {Lwo2Surface("S").colr(1.0f, 0.5f, -0.2f), KOB_FLAT, {255, 128, 0}},
        {Lwo2Surface("S").colr(2.0f, 0.002f, 0.998f), KOB_FLAT, {255, 1, 254}},
        {Lwo2Surface("S").side(3), KOB_FLAT | KOB_DOUBLESIDED, {200, 200, 200}},
        {Lwo2Surface("S").side(1).sman(1.56f), KOB_GOURAUD, {200, 200, 200}},
        {Lwo2Surface("S").sman(1.56f).side(3), KOB_GOURAUD, {200, 200, 200}},  // smoothing wins whatever the order
        {Lwo2Surface("S").sman(0.0f).side(3), KOB_FLAT | KOB_DOUBLESIDED, {200, 200, 200}},
    };
    for (const auto &c : cases) {
        Read r(Lwo2Writer().tags({"T", "S"}).points(kSquare).polygons({{0, 1, 2}}).ptag({{0, 1}}).surface(c.surface).bytes());
        ASSERT_EQ(r->nummaterial, 2);
        EXPECT_STREQ(r->materials[1].name, "S");
        EXPECT_EQ(r->materials[1].flags, c.flags);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(r->materials[1].color[k], c.colour[k]) << k;
        EXPECT_EQ(r->materials[0].flags, KOB_FLAT);
    }
}

// Each projection once; the centre's Y is turned over like the points, so a
// block centred on (0, 1, 0) in the file maps a point at file height 1 like
// one at the origin.
TEST(Lwo2Read, ImageBlockProjections) {
    Quiet quiet;
    const std::vector<LwobPoint> points = {{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}};
    const struct {
        uint16_t projection;
        int32_t kind;
    } cases[] = {{0, LWO_MAP_PLANAR}, {1, LWO_MAP_CYLINDRICAL}, {2, LWO_MAP_SPHERICAL}, {3, LWO_MAP_CUBIC}};
    for (const auto &c : cases) {
        Lwo2Block block;
        block.projection = c.projection;
        block.axis = 1;
        block.centre = {0, 1, 0};
        block.size = {2, 2, 2};
        Read r(Lwo2Writer()
                   .clip(1, "Images/wood.iff")
                   .tags({"S"})
                   .points(points)
                   .polygons({{0, 1, 2}})
                   .ptag({{0, 0}})
                   .surface(Lwo2Surface("S").block(block))
                   .bytes());
        ASSERT_EQ(r->numtexture, 1);
        EXPECT_STREQ(r->textures[0].name, "wood.kim");
        EXPECT_EQ(r->materials[0].flags, KOB_FLAT | KOB_TEXTURE);
        TextureMapping m{c.kind, 1, {2, 2, 2}, {0, -1, 0}};
        for (int k = 0; k < 3; ++k) {
            float u = 0, v = 0;
            lwo_map_uv(&m, &r->orgvertex[k], &u, &v);
            EXPECT_FLOAT_EQ(r->surfaces[0].u[k], 256 * u) << c.projection << " corner " << k;
            EXPECT_FLOAT_EQ(r->surfaces[0].v[k], 256 * v) << c.projection << " corner " << k;
        }
        if (c.kind == LWO_MAP_PLANAR) {  // x -1 → u 0, z -1 → v 256 (y at the centre)
            EXPECT_EQ(r->surfaces[0].u[0], 0);
            EXPECT_EQ(r->surfaces[0].v[0], 256);
        }
    }
}

// The square as two triangles of surface "S", textured through the UV map
// "Map" of its image block; `maps` writes the VMAP and VMAD chunks.
Bytes uv_square(const std::function<void(Lwo2Writer &)> &maps) {
    Lwo2Block uv;
    uv.projection = 5;
    uv.uv_map = "Map";
    Lwo2Writer w;
    w.clip(1, "skin.png").tags({"S"}).points(kSquare).polygons({{0, 1, 2}, {0, 2, 3}}).ptag({{0, 0}, {1, 0}});
    maps(w);
    return w.surface(Lwo2Surface("S").block(uv)).bytes();
}

// UV projection: the block's TXUV map, a VMAD entry of the polygon first;
// front projection and blocks that give no texture.
TEST(Lwo2Read, UvMapsAndBlocksWithoutCoordinates) {
    Quiet quiet;
    Read r(uv_square([](Lwo2Writer &w) {
        w.vmap_uv("Map", {{0, 0, 0.0f, 0.0f}, {1, 0, 1.0f, 0.0f}, {2, 0, 1.0f, 1.0f}, {3, 0, 0.0f, 1.0f}})
            .vmap_uv("Other", {{0, 0, 0.5f, 0.5f}})
            .vmad_uv("Map", {{0, 1, 0.25f, 0.75f}});
    }));
    ASSERT_EQ(r->numsurface, 2);
    const KobSurface &a = r->surfaces[0], &b = r->surfaces[1];
    EXPECT_EQ(a.u[0], 0);  // point 0 of polygon 0: the shared VMAP entry
    EXPECT_EQ(a.v[0], 256);
    EXPECT_EQ(a.u[1], 256);
    EXPECT_EQ(a.v[2], 0);
    EXPECT_EQ(b.u[0], 64);  // point 0 of polygon 1: its VMAD entry
    EXPECT_EQ(b.v[0], 64);
    EXPECT_EQ(b.u[2], 0);
    EXPECT_EQ(b.v[2], 0);

    const struct {
        Lwo2Block block;
        int32_t flags;
    } others[] = {
        {[] { Lwo2Block f; f.projection = 4; return f; }(), KOB_FLAT | KOB_TEXTURE},  // front: texture, no coordinates
        {[] { Lwo2Block f; f.enabled = false; return f; }(), KOB_FLAT},
        {[] { Lwo2Block f; f.channel = "DIFF"; return f; }(), KOB_FLAT},
        {[] { Lwo2Block f; f.image = 9; return f; }(), KOB_FLAT},  // no such clip
    };
    for (const auto &c : others) {
        Read o(Lwo2Writer().clip(1, "a.tga").tags({"S"}).points(kSquare).polygons({{0, 1, 2}}).ptag({{0, 0}})
                   .surface(Lwo2Surface("S").block(c.block)).bytes());
        EXPECT_EQ(o->materials[0].flags, c.flags);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(o->surfaces[0].u[k] + o->surfaces[0].v[k], 0);
    }
}

TEST(Lwo2Read, ReflectionImage) {
    Quiet quiet;
    Read r(Lwo2Writer().clip(7, "C:\\maps\\sky.iff").tags({"S"}).points(kSquare).polygons({{0, 1, 2}}).ptag({{0, 0}})
               .surface(Lwo2Surface("S").side(3).rimg(7)).bytes());
    EXPECT_EQ(r->materials[0].flags, KOB_ENVMAP);
    ASSERT_EQ(r->numtexture, 1);
    EXPECT_STREQ(r->textures[0].name, "sky.kim");
    EXPECT_EQ(r->surfaces[0].u[1], 0);
}

// An LWOB object and its LWO2 twin give the same mesh.
TEST(Lwo2Read, SameMeshAsItsLwobTwin) {
    Quiet quiet;
    const std::vector<LwobPoint> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}};
    const Bytes lwob = LwobWriter()
                           .points(points)
                           .surface_names({"Red", "Blue"})
                           .polygons({{{0, 1, 2, 3}, 1}, {{0, 1, 4}, 2}, {{4, 5}, 2}, {{3}, 1}})
                           .surface(LwobSurface("Red").colr(255, 0, 0).flag(0x104))
                           .surface(LwobSurface("Blue").ctex("Planar Image Map").timg("wood.iff").tflg(4).tsiz(2, 2, 2))
                           .bytes();
    Lwo2Block block;
    block.axis = 2;
    block.size = {2, 2, 2};
    const Bytes lwo2 = Lwo2Writer()
                           .tags({"Red", "Blue"})
                           .clip(1, "wood.iff")
                           .points(points)
                           .polygons({{0, 1, 2, 3}, {0, 1, 4}, {4, 5}, {3}})
                           .ptag({{0, 0}, {1, 1}, {2, 1}, {3, 0}})
                           .surface(Lwo2Surface("Red").colr(1, 0, 0).side(3).sman(1))
                           .surface(Lwo2Surface("Blue").block(block))
                           .bytes();
    Read a(lwob), b(lwo2);
    ASSERT_NE(a.object, nullptr);
    ASSERT_NE(b.object, nullptr);
    ASSERT_EQ(a->numvertex, b->numvertex);
    EXPECT_EQ(std::memcmp(a->orgvertex, b->orgvertex, sizeof(Vec3) * static_cast<size_t>(a->numvertex)), 0);
    ASSERT_EQ(a->numsurface, b->numsurface);
    EXPECT_EQ(std::memcmp(a->surfaces, b->surfaces, sizeof(KobSurface) * static_cast<size_t>(a->numsurface)), 0);
    ASSERT_EQ(a->nummaterial, b->nummaterial);
    for (int i = 0; i < a->nummaterial; ++i) {
        EXPECT_STREQ(a->materials[i].name, b->materials[i].name);
        EXPECT_EQ(a->materials[i].flags, b->materials[i].flags);
        EXPECT_EQ(std::memcmp(a->materials[i].color, b->materials[i].color, 3), 0);
        EXPECT_EQ(a->materials[i].texture, b->materials[i].texture);
    }
    ASSERT_EQ(a->numtexture, b->numtexture);
    EXPECT_STREQ(a->textures[0].name, b->textures[0].name);
}

// Indices outside their layer, polygons without a surface, and tags and UV
// entries naming what does not exist are dropped, each kind with one line.
TEST(Lwo2Read, BrokenReferencesAreDropped) {
    Quiet quiet;
    Read r(Lwo2Writer()
               .tags({"S"})
               .layer(0)
               .points(kSquare)
               .layer(1)
               .points({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}})
               .polygons({{0, 1, 2}, {0, 1, 3}, {0, 2, 1}, {1, 2, 0}})
               .ptag({{0, 0}, {1, 0}, {3, 5}, {9, 0}})
               .vmap_uv("M", {{7, 0, 0, 0}})
               .bytes());
    ASSERT_NE(r.object, nullptr);
    ASSERT_EQ(r->numsurface, 1);
    expect_triangle(r->surfaces[0], 4, 5, 6, 0);
    EXPECT_NE(r.out.find("[&] 1 surface tags name polygons that do not exist, dropped!\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[&] 1 UV entries name points or polygons that do not exist, dropped!\n"), std::string::npos);
    EXPECT_NE(r.out.find("[&] 1 surfaces name points that do not exist (7 points), dropped!\n"), std::string::npos);
    EXPECT_NE(r.out.find("[&] 2 surfaces name surfaces that do not exist (1 names), dropped!\n"), std::string::npos);
}

// A textured grid of n x n points with two triangles per cell and a UV map
// given twice for every point, the second time with other values.
Bytes uv_grid(uint32_t n) {
    std::vector<LwobPoint> points;
    std::vector<Lwo2Uv> uvs, later;
    for (uint32_t y = 0; y < n; ++y) {
        for (uint32_t x = 0; x < n; ++x) {
            points.push_back({static_cast<float>(x), 0, static_cast<float>(y)});
            const uint32_t at = y * n + x;
            uvs.push_back({at, 0, static_cast<float>(x) / 64, static_cast<float>(y) / 64});
            later.push_back({at, 0, 0.5f, 0.5f});
        }
    }
    std::reverse(uvs.begin(), uvs.end());  // the entries need sorting by point
    std::vector<std::vector<uint32_t>> polygons;
    std::vector<std::pair<uint32_t, uint16_t>> tags;
    for (uint32_t y = 0; y + 1 < n; ++y) {
        for (uint32_t x = 0; x + 1 < n; ++x) {
            const uint32_t a = y * n + x;
            for (const std::vector<uint32_t> &p : {std::vector<uint32_t>{a, a + 1, a + n + 1},
                                                   std::vector<uint32_t>{a, a + n + 1, a + n}}) {
                tags.emplace_back(static_cast<uint32_t>(polygons.size()), 0);
                polygons.push_back(p);
            }
        }
    }
    Lwo2Block block;
    block.projection = 5;
    block.uv_map = "Map";
    return Lwo2Writer()
        .clip(1, "grid.png")
        .tags({"Grid", "Unused"})
        .points(points)
        .polygons(polygons)
        .ptag(tags)
        .vmap_uv("Map", uvs)
        .vmap_uv("Map", later)
        .surface(Lwo2Surface("Grid").block(block))
        .bytes();
}

// Of two entries of one map at one point, the first in the file counts, however
// many entries there are to sort.
TEST(Lwo2Read, FirstUvEntryOfAPointCounts) {
    Quiet quiet;
    const uint32_t n = 40;
    Read r(uv_grid(n));
    ASSERT_NE(r.object, nullptr);
    ASSERT_EQ(r->numsurface, static_cast<int32_t>(2 * (n - 1) * (n - 1)));
    for (int32_t i = 0; i < r->numsurface; ++i) {
        const KobSurface &s = r->surfaces[i];
        for (int k = 0; k < 3; ++k) {
            const int32_t at = s.vertex[k];
            EXPECT_EQ(s.u[k], 4.0f * static_cast<float>(at % n)) << i;
            EXPECT_EQ(s.v[k], 256.0f - 4.0f * static_cast<float>(at / n)) << i;
        }
    }
}

// An allocation refused anywhere in the read ends it with the memory error and
// no object, every block given back. The object made is a few hundred bytes,
// while the 4000 UV entries the reader keeps take 80 kB: limits below that
// can only be met by the reader's own arrays.
TEST(Lwo2Read, RefusedBlocksEndTheReadWithTheMemoryError) {
    Quiet quiet;
    std::vector<Lwo2Uv> uvs;
    for (uint32_t i = 0; i < 4000; ++i) uvs.push_back({i % 4, 0, 0.25f, 0.75f});
    const Bytes file = uv_square([&](Lwo2Writer &w) { w.vmap_uv("Map", uvs); });
    MemStream *stream = mstream_from_memory(file.data(), static_cast<uint32_t>(file.size()));
    const int32_t bytes = memory_bytes(), blocks = memory_blocks();
    for (std::size_t limit = 16; limit <= (std::size_t{1} << 20); limit *= 2) {
        SCOPED_TRACE(limit);
        stream->position = 0;
        kob_error = 0;
        KobObject *o = nullptr;
        memory_set_block_limit(limit);
        capture_stdout([&] { o = lwo_read(stream, LWO_ALL_LAYERS); });
        memory_set_block_limit(0);
        if (limit < 80000) {
            EXPECT_EQ(o, nullptr);
            EXPECT_EQ(kob_error, KOB_ERR_MEMORY);
        } else if (limit == (std::size_t{1} << 20)) {
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(o->surfaces[0].u[0], 64.0f);
        }
        kob_free(o);
        EXPECT_EQ(memory_bytes(), bytes);
        EXPECT_EQ(memory_blocks(), blocks);
    }
    mstream_close(stream);
}

// A file cut at any length, or with any 32-bit field replaced by a lying
// value, ends in an object that keeps the invariants, with every block given
// back; a cut is named once.
TEST(Lwo2Read, DamagedFilesEndCleanly) {
    Lwo2Block uv;
    uv.projection = 5;
    uv.uv_map = "Map";
    const Bytes file = Lwo2Writer()
                           .clip(1, "skin.png")
                           .tags({"S", "T"})
                           .layer(0)
                           .points(kSquare)
                           .polygons({{0, 1, 2, 3}, {0, 1, 2, 3, 0xFF05}})
                           .ptag({{0, 0}, {1, 1}})
                           .vmap_uv("Map", {{0, 0, 0, 0}, {1, 0, 1, 0}})
                           .vmad_uv("Map", {{0, 1, 0.5f, 0.5f}})
                           .surface(Lwo2Surface("S").colr(1, 1, 1).block(uv).rimg(1))
                           .surface(Lwo2Surface("T").side(3))
                           .bytes();
    Quiet quiet;
    const int32_t blocks = memory_blocks();
    auto read = [&](const Bytes &image) {
        { Read r(image); }
        EXPECT_EQ(memory_blocks(), blocks);
    };
    for (std::size_t n = 12; n < file.size(); ++n) {
        {
            Read r(Bytes(file.begin(), file.begin() + static_cast<long>(n)));
            ASSERT_NE(r.object, nullptr);
            EXPECT_NE(r.out.find("runs past the end of the data"), std::string::npos) << n;
        }
        EXPECT_EQ(memory_blocks(), blocks);
    }
    for (std::size_t at = 4; at + 4 <= file.size(); at += 2) {
        for (uint32_t lie : {0u, 1u, 0xFF00u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
            Bytes damaged = file;
            for (int k = 0; k < 4; ++k) damaged[at + static_cast<size_t>(k)] = static_cast<uint8_t>(lie >> (24 - 8 * k));
            read(damaged);
        }
    }
    EXPECT_EQ(memory_blocks(), blocks);
}

}  // namespace
