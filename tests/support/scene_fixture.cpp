/*
 * Builds small objects in memory and saves them, with a matching texture, as files for tests.
 * make() allocates an object with one material, the shape functions fill in its vertices, and the
 * surfaces are then set, for the box and the grid through triangle(), which reads those vertices
 * to settle the winding. An object returned by a shape function belongs to the caller until
 * fixture_save_kob() takes and frees it. Each shape function returns null when make() cannot
 * allocate.
 */
#include "support/scene_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "image/kim.h"
#include "object/kob_file.h"

namespace {

KobObject *make(int32_t numsurface, int32_t numvertex, uint32_t colour, int32_t flags, const char *texture) {
    KobObject *o = kob_new();
    if (o == nullptr) return nullptr;
    // The counts must be set before kob_alloc_arrays(), which gets nothing but the object to take
    // its sizes from.
    o->nummaterial = 1;
    o->numtexture = texture != nullptr ? 1 : 0;
    o->numsurface = numsurface;
    o->numvertex = numvertex;
    if (!kob_alloc_arrays(o)) {
        kob_free(o);
        return nullptr;
    }
    std::strcpy(o->name, "fixture");
    KobMaterial &m = o->materials[0];
    std::strcpy(m.name, "paint");
    // A texture name overrides the caller's flags.
    m.flags = texture != nullptr ? KOB_TEXTURE | KOB_FLAT : flags;
    // The lowest byte of `colour` goes to color[0]: 0x0000FF sets that to 255 and the other two to
    // 0.
    m.color[0] = static_cast<uint8_t>(colour);
    m.color[1] = static_cast<uint8_t>(colour >> 8);
    m.color[2] = static_cast<uint8_t>(colour >> 16);
    if (texture != nullptr) std::snprintf(o->textures[0].name, sizeof o->textures[0].name, "%s", texture);
    return o;
}

Vec3 minus(const Vec3 &a, const Vec3 &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// Surface s as the triangle a, b, c of vertices facing along `out`.
void triangle(KobObject *o, int32_t s, int32_t a, int32_t b, int32_t c, const Vec3 &out) {
    const Vec3 &pa = o->orgvertex[a], &pb = o->orgvertex[b], &pc = o->orgvertex[c];
    const Vec3 e1 = minus(pc, pa), e2 = minus(pb, pa);
    const Vec3 n = {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    // The normal is (c - a) x (b - a). For a = (0, 0, 0), b = (1, 0, 0), c = (0, 1, 0) it is (0,
    // 0, -1), so with `out` along -z the order stays, and with +z b and c change places.
    if (n.x * out.x + n.y * out.y + n.z * out.z < 0) std::swap(b, c);
    KobSurface &f = o->surfaces[s];
    f.flags = KOB_TRIANGLE;
    f.vertex[0] = a;
    f.vertex[1] = b;
    f.vertex[2] = c;
}

}  // namespace

KobObject *fixture_box(float half, uint32_t colour, int32_t flags) {
    KobObject *o = make(12, 8, colour, flags, nullptr);
    if (o == nullptr) return nullptr;
    // Bits 0, 1 and 2 of the index choose the sign of x, y and z, so vertex 5 is (half, -half,
    // half).
    for (int32_t i = 0; i < 8; ++i)
        o->orgvertex[i] = {(i & 1) ? half : -half, (i & 2) ? half : -half, (i & 4) ? half : -half};
    // Each face: its four corners (two bits fixed) and its outward direction.
    const int32_t faces[6][4] = {{0, 2, 4, 6}, {1, 3, 5, 7}, {0, 1, 4, 5}, {2, 3, 6, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}};
    const Vec3 outward[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (int32_t f = 0; f < 6; ++f) {
        const int32_t *c = faces[f];
        // Corners 0 and 3 of a face lie on a diagonal, which its two triangles share. Their order
        // need not be right here, as triangle() turns them outward.
        triangle(o, 2 * f, c[0], c[1], c[3], outward[f]);
        triangle(o, 2 * f + 1, c[0], c[3], c[2], outward[f]);
    }
    return o;
}

KobObject *fixture_grid(int32_t cells, float half, uint32_t colour, const char *texture) {
    // `cells` must be at least 1, since the positions are divided by it. Two cells with a half of
    // 1 put vertices at -1, 0 and 1.
    const int32_t side = cells + 1;
    KobObject *o = make(2 * cells * cells, side * side, colour, KOB_FLAT, texture);
    if (o == nullptr) return nullptr;
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x)
            o->orgvertex[y * side + x] = {-half + 2 * half * x / cells, -half + 2 * half * y / cells, 0};
    const Vec3 toward_viewer = {0, 0, -1};
    for (int32_t y = 0; y < cells; ++y)
        for (int32_t x = 0; x < cells; ++x) {
            const int32_t s = 2 * (y * cells + x), v = y * side + x;
            triangle(o, s, v, v + 1, v + side + 1, toward_viewer);
            triangle(o, s + 1, v, v + side + 1, v + side, toward_viewer);
            for (int32_t t = s; t <= s + 1; ++t)
                for (int k = 0; k < 3; ++k) {
                    // The corner is read back from the surface because triangle() may have swapped
                    // two of them. Its index yields column and row: with 2 cells, vertex 5 is
                    // column 2, row 1, so u = 255 and v = 127.5.
                    const int32_t corner = o->surfaces[t].vertex[k];
                    o->surfaces[t].u[k] = 255.0f * (corner % side) / cells;
                    o->surfaces[t].v[k] = 255.0f * (corner / side) / cells;
                }
        }
    return o;
}

KobObject *fixture_quad(float half, uint32_t colour, const char *texture) {
    return fixture_grid(1, half, colour, texture);
}

KobObject *fixture_odd() {
    KobObject *o = make(5, 6, 0x808080, KOB_GOURAUD | KOB_DOUBLESIDED, nullptr);
    if (o == nullptr) return nullptr;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // The set mixes infinity and NaN with finite values whose squares overflow a float (1e30) and
    // ones too large to hold every whole number (3e7).
    const Vec3 corners[6] = {{0, 0, 0}, {inf, 1, 0}, {1, nan, 0}, {1e30f, -1e30f, 1e20f}, {-3e7f, 2e7f, 1}, {2, 2, 0}};
    for (int32_t i = 0; i < 6; ++i) o->orgvertex[i] = corners[i];
    // All indices stay within the 6 vertices; the oddity lies in the positions and in the two
    // triangles that repeat a vertex.
    const int32_t triangles[5][3] = {{0, 1, 2}, {0, 3, 4}, {0, 0, 0}, {0, 5, 5}, {3, 4, 5}};
    for (int32_t s = 0; s < 5; ++s) {
        KobSurface &f = o->surfaces[s];
        f.flags = KOB_TRIANGLE;
        for (int k = 0; k < 3; ++k) {
            f.vertex[k] = triangles[s][k];
            f.u[k] = k == 1 ? 1e9f : -300.0f;
            f.v[k] = k == 2 ? nan : 70000.0f;
        }
    }
    return o;
}

bool fixture_save_kob(const std::string &path, KobObject *object) {
    // Null is accepted, so the result of a shape function can be passed in directly.
    if (object == nullptr) return false;
    // The writer reports its progress on standard output; it is not wanted here.
    std::fflush(stdout);
    const int saved = dup(1);
    std::FILE *null = std::fopen("/dev/null", "w");
    if (null != nullptr) dup2(fileno(null), 1);
    const int ok = kob_save(path.c_str(), object);
    // Flushed while the redirection still holds; otherwise the buffered progress text would appear
    // after descriptor 1 is restored.
    std::fflush(stdout);
    if (saved >= 0) {
        dup2(saved, 1);
        close(saved);
    }
    if (null != nullptr) std::fclose(null);
    kob_free(object);
    return ok != 0;
}

bool fixture_save_texture(const std::string &path) {
    uint8_t palette[768] = {};
    const uint8_t colours[4][3] = {{230, 40, 40}, {40, 200, 60}, {50, 70, 220}, {240, 220, 60}};
    // The colours take entries 1 to 4, and entry 0 stays black and unused by the picture.
    for (int i = 0; i < 4; ++i) std::memcpy(palette + 3 * (i + 1), colours[i], 3);
    uint8_t indices[64];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) indices[y * 8 + x] = static_cast<uint8_t>(1 + (x / 2 + 2 * (y / 4)) % 4);
    KimImage *image = kim_create_8(nullptr, palette, indices, 8, 8);
    if (image == nullptr) return false;
    const int ok = kim_save(path.c_str(), image);
    kim_free(image);
    return ok != 0;
}
