/*
 * Builds small KobObjects by hand, runs the geometry functions on them in place and compares the
 * arrays with values worked out on paper. Each test gets its object from mesh(), which fills only
 * the vertices and surfaces, so normals mean nothing until kob_calc_normals has run. The objects
 * sit in KobPtr handles and no test shares one with another.
 */
#include "object/kob_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/memory.h"
#include "support/kob_fixture.h"

namespace {

void expect_vec(const Vec3 &v, float x, float y, float z) {
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.z, z);
}

KobPtr mesh(std::initializer_list<Vec3> points, std::initializer_list<KobSurface> surfaces) {
    // The copy loops below have no bounds check, so these counts must match the two lists.
    KobPtr o = kob_make(1, 0, static_cast<int32_t>(surfaces.size()), static_cast<int32_t>(points.size()));
    int i = 0;
    for (const Vec3 &p : points) o->orgvertex[i++] = p;
    i = 0;
    for (const KobSurface &s : surfaces) o->surfaces[i++] = s;
    return o;
}

// Indices go in unchecked, which lets a test name vertices such as -1 or 99 that don't exist.
KobSurface tri(int a, int b, int c) { return KobSurface{KOB_TRIANGLE, 0, {a, b, c}, {}, {}}; }

}  // namespace

TEST(KobGeometry, NormalsOfOneTriangle) {
    KobPtr o = mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {tri(0, 1, 2)});
    kob_calc_normals(o.get());
    // Edges (1, 0, 0) and (0, 1, 0) have the cross product (0, 0, 1), so this corner order yields
    // the opposite direction.
    for (int i = 0; i < 3; ++i) expect_vec(o->orgnormal[i], 0, 0, -1);
}

TEST(KobGeometry, LargerFacesWeighMore) {
    // Vertex 0 is shared by a triangle with face vector (0, 0, -1) and one four
    // times as large, (-4, 0, 0): its normal is (-4, 0, -1) normalized.
    KobPtr o = mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 0, 2}}, {tri(0, 1, 2), tri(0, 3, 4)});
    kob_calc_normals(o.get());
    const float l = std::sqrt(17.0f);
    expect_vec(o->orgnormal[0], -4 / l, 0, -1 / l);
    expect_vec(o->orgnormal[3], -1, 0, 0);
}

TEST(KobGeometry, UnusedCancelledAndBrokenSurfacesGiveNoNaN) {
    // Vertex 3 is used by no surface; vertex 4..6 carry two opposite faces;
    // the last surface names a vertex outside the arrays and is skipped.
    KobPtr o = mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}},
                    {tri(0, 1, 2), tri(4, 5, 6), tri(4, 6, 5), tri(0, 1, 99), tri(-1, 1, 2)});
    kob_calc_normals(o.get());
    expect_vec(o->orgnormal[0], 0, 0, -1);
    expect_vec(o->orgnormal[3], 0, 0, 0);
    for (int i = 4; i < 7; ++i) expect_vec(o->orgnormal[i], 0, 0, 0);

    KobPtr bare(kob_new());  // no arrays at all
    kob_calc_normals(bare.get());
    EXPECT_EQ(kob_radius(bare.get()), 0.0f);
}

TEST(KobGeometry, CentreRadiusTranslateScale) {
    KobPtr o = mesh({{0, 0, 0}, {2, 4, 6}}, {});
    kob_center(o.get());
    expect_vec(o->orgvertex[0], -1, -2, -3);
    expect_vec(o->orgvertex[1], 1, 2, 3);

    KobPtr one = mesh({{7, -8, 9}}, {});
    kob_center(one.get());
    expect_vec(one->orgvertex[0], 0, 0, 0);

    // The distances from the origin are 5 and 1, and the larger one is the radius.
    KobPtr r = mesh({{3, 4, 0}, {0, 0, 1}}, {});
    EXPECT_FLOAT_EQ(kob_radius(r.get()), 5.0f);

    KobPtr t = mesh({{1, 1, 1}}, {});
    // The order matters: (1 + 1) * 2 gives x = 4, while scaling first would give 1 * 2 + 1 = 3.
    kob_translate(t.get(), 1, 0, 0);
    kob_scale(t.get(), 2, 2, 2);
    expect_vec(t->orgvertex[0], 4, 2, 2);
}
