// A frame, step by step:
//   1. every track is evaluated at the frame; an object's world transform is
//      its parent's times translate(0-2) . rotate(3-5) . scale(6-8), a scale
//      of 0 read as 1 and missing channels as no move, no turn, scale 1;
//   2. the camera's view transform (the inverse of its own) takes world
//      points into view space, where the eye looks along +z;
//   3. a triangle faces the viewer when its view-space corners p0, p1, p2 have
//      det(p0, p1, p2) > 0, which is the sign of the screen winding
//      (p1 - p0) x (p2 - p0) of its projection wherever it is projected;
//      double-sided materials draw both faces;
//   4. light is summed per triangle (or per corner for Gouraud materials) and
//      becomes one of 64 levels;
//   5. the triangle is clipped against the near and far planes and a guard
//      band around the picture (so projected coordinates stay far inside the
//      rasterizer's 16.16 range), fanned, projected and filled.
// Depth handed to the rasterizer is z scaled so that zfar is DEPTH_RANGE,
// which keeps z * 65536 inside 32 bits for any depth range.
#include "scene_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "image/kim.h"
#include "image/quantize.h"
#include "render/angle.h"
#include "render/rasterizer.h"
#include "render/screen_driver.h"
#include "scene/scene_palette.h"

namespace {

constexpr float DEPTH_RANGE = 32000.0f;
constexpr int32_t LEVELS = 64;
constexpr int32_t CLIP_PLANES = 6;
constexpr int32_t MAX_POLYGON = 3 + CLIP_PLANES;

// A 3 x 4 affine transform: x' = m[0][0] x + m[0][1] y + m[0][2] z + m[0][3].
struct Affine {
    float m[3][4];
};

constexpr Affine IDENTITY = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};

Affine compose(const Affine &a, const Affine &b) {
    Affine r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
        r.m[i][3] += a.m[i][3];
    }
    return r;
}

Vec3 apply(const Affine &a, const Vec3 &p) {
    return {a.m[0][0] * p.x + a.m[0][1] * p.y + a.m[0][2] * p.z + a.m[0][3],
            a.m[1][0] * p.x + a.m[1][1] * p.y + a.m[1][2] * p.z + a.m[1][3],
            a.m[2][0] * p.x + a.m[2][1] * p.y + a.m[2][2] * p.z + a.m[2][3]};
}

Vec3 apply_linear(const float (&m)[3][3], const Vec3 &p) {
    return {m[0][0] * p.x + m[0][1] * p.y + m[0][2] * p.z, m[1][0] * p.x + m[1][1] * p.y + m[1][2] * p.z,
            m[2][0] * p.x + m[2][1] * p.y + m[2][2] * p.z};
}

Vec3 sub(const Vec3 &a, const Vec3 &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 cross(const Vec3 &a, const Vec3 &b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float dot(const Vec3 &a, const Vec3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 scaled(const Vec3 &a, float s) { return {a.x * s, a.y * s, a.z * s}; }
// The unit vector along a, or (0, 0, 0) for a vector too short (or not finite) to have a direction.
Vec3 unit(const Vec3 &a) {
    const float length = std::sqrt(dot(a, a));
    if (!(length > 1e-12f) || !std::isfinite(length)) return {0, 0, 0};
    return scaled(a, 1.0f / length);
}

// A track value as an engine angle: whole units, reduced to one turn.
int32_t angle_of(float value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<int32_t>(std::lround(std::fmod(static_cast<double>(value), ANGLE_TURN))) & ANGLE_MASK;
}

float channel(const Track *track, int k, float missing) {
    if (track == nullptr || k >= track->channels) return missing;
    return track->current[k];
}

// translate(0-2) . rotate(3-5) . scale(6-8) of an evaluated track.
Affine local_transform(const Track *track) {
    const AngleMatrix r = angle_rotation_matrix(angle_of(channel(track, 3, 0)), angle_of(channel(track, 4, 0)),
                                                angle_of(channel(track, 5, 0)));
    float s[3];
    for (int k = 0; k < 3; ++k) {
        s[k] = channel(track, 6 + k, 1.0f);
        if (s[k] == 0.0f) s[k] = 1.0f;
    }
    Affine a{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) a.m[i][j] = r.m[i][j] * s[j];
        a.m[i][3] = channel(track, i, 0.0f);
    }
    return a;
}

void evaluate(Track *track, float frame) {
    if (track != nullptr) track_evaluate(track, frame);
}

// The view transform of the camera: rows are the picture's x (right), y (down)
// and z (away) axes in world space, then the move to the eye.
Affine view_transform(const SceneView &view, const std::vector<Affine> &world, float frame) {
    const SceneCamera *camera = view.scene->camera;
    if (camera == nullptr) return IDENTITY;
    Track *track = camera->track;
    evaluate(track, frame);
    const Vec3 eye =
        track != nullptr ? Vec3{channel(track, 0, 0), channel(track, 1, 0), channel(track, 2, 0)} : camera->position;
    Vec3 axes[3];
    bool aimed = false;
    if ((camera->flags & CAMERA_TARGET) != 0 && camera->target != nullptr) {
        for (size_t i = 0; i < view.objects.size(); ++i) {
            if (view.objects[i].item != camera->target) continue;
            const Vec3 target = {world[i].m[0][3], world[i].m[1][3], world[i].m[2][3]};
            axes[2] = unit(sub(target, eye));
            // The picture's y is the part of the up vector square to the view;
            // world +y stands in for an up vector along the view.
            for (const Vec3 &up : {camera->up, Vec3{0, 1, 0}, Vec3{1, 0, 0}}) {
                axes[1] = unit(sub(up, scaled(axes[2], dot(up, axes[2]))));
                if (dot(axes[1], axes[1]) > 0.5f) break;
            }
            axes[0] = cross(axes[1], axes[2]);
            aimed = dot(axes[2], axes[2]) > 0.5f;
            break;
        }
    }
    if (!aimed) {
        const AngleMatrix r = angle_rotation_matrix(angle_of(channel(track, 3, 0)), angle_of(channel(track, 4, 0)),
                                                    angle_of(channel(track, 5, 0)));
        for (int k = 0; k < 3; ++k) axes[k] = {r.m[0][k], r.m[1][k], r.m[2][k]};
    }
    Affine v{};
    for (int i = 0; i < 3; ++i) {
        v.m[i][0] = axes[i].x;
        v.m[i][1] = axes[i].y;
        v.m[i][2] = axes[i].z;
        v.m[i][3] = -dot(axes[i], eye);
    }
    return v;
}

// World transforms of all objects, parents first; a parent chain that comes
// back to itself is cut where it closes.
void world_transforms(SceneView &view, float frame, std::vector<Affine> &world) {
    const size_t n = view.objects.size();
    world.assign(n, IDENTITY);
    std::vector<uint8_t> state(n, 0);  // 0 not yet, 1 under way, 2 done
    std::vector<size_t> chain;
    for (size_t i = 0; i < n; ++i) {
        chain.clear();
        for (int32_t k = static_cast<int32_t>(i); k >= 0 && state[k] == 0; k = view.objects[k].parent) {
            state[k] = 1;
            chain.push_back(static_cast<size_t>(k));
        }
        for (size_t c = chain.size(); c-- > 0;) {
            ViewObject &o = view.objects[chain[c]];
            evaluate(o.item->track, frame);
            const Affine local = local_transform(o.item->track);
            const bool parent_done = o.parent >= 0 && state[o.parent] == 2;
            world[chain[c]] = parent_done ? compose(world[o.parent], local) : local;
            state[chain[c]] = 2;
        }
    }
}

struct LightAt {
    Vec3 position;  // view space
    float strength;
    float falloff;  // per unit of distance; 0 none
};

void frame_lights(const SceneView &view, const Affine &to_view, float frame, std::vector<LightAt> &lights) {
    lights.clear();
    for (SceneItem *item = view.scene->lights; item != nullptr; item = item->next) {
        const auto *light = static_cast<const SceneLight *>(item->data);
        if (item->type != ITEM_LIGHT || light == nullptr) continue;
        evaluate(item->track, frame);
        const Vec3 at = {channel(item->track, 0, 0), channel(item->track, 1, 0), channel(item->track, 2, 0)};
        const float colour = (light->colour[0] + light->colour[1] + light->colour[2]) / (3.0f * 255.0f);
        const float strength = light->intensity / 63.0f * colour;
        if (!(strength > 0.0f) || !std::isfinite(strength)) continue;
        const float falloff = (light->flags & LIGHT_FALLOFF) != 0 && light->falloff > 0.0f ? light->falloff : 0.0f;
        lights.push_back({apply(to_view, at), strength, falloff});
    }
}

// The light level (0 .. 63) at a point with an outward unit normal.
float light_level(const std::vector<LightAt> &lights, const Vec3 &point, const Vec3 &normal) {
    float sum = 0.0f;
    for (const LightAt &l : lights) {
        const Vec3 to_light = sub(l.position, point);
        const float distance = std::sqrt(dot(to_light, to_light));
        if (!(distance > 1e-6f)) {
            sum += l.strength;
            continue;
        }
        const float facing = dot(normal, to_light) / distance;
        if (facing <= 0.0f) continue;
        const float reach = 1.0f / (1.0f + l.falloff * distance);
        sum += l.strength * facing * reach;
    }
    // The sum is light; shade levels step through colour values, which a
    // display shows with a gamma of about 2.2, so the level follows the
    // light's 1/2.2 power.
    const float level = std::pow(sum, 1.0f / 2.2f) * LEVELS;
    return level >= LEVELS - 1 ? LEVELS - 1 : (level > 0.0f ? std::floor(level) : 0.0f);
}

struct Corner {
    Vec3 p;  // view space
    float u, v, level;
};

// Where the view volume ends: near, far and a guard band of one picture side
// around the picture in x and y. A corner is inside when every plane gives >= 0.
struct Volume {
    float plane[CLIP_PLANES][4];
};

Volume view_volume(const SceneView &view, float d) {
    const float znear = std::max(view.scene->znear, 1.0f), zfar = view.scene->zfar;
    const float guard_x = view.width * 0.5f + std::max(view.width, view.height);
    const float guard_y = view.height * 0.5f + std::max(view.width, view.height);
    return {{{0, 0, 1, -znear},
             {0, 0, -1, zfar},
             {d, 0, guard_x, 0},
             {-d, 0, guard_x, 0},
             {0, d, guard_y, 0},
             {0, -d, guard_y, 0}}};
}

float plane_distance(const float (&plane)[4], const Vec3 &p) {
    return plane[0] * p.x + plane[1] * p.y + plane[2] * p.z + plane[3];
}

// Cuts the polygon by every plane of the volume; returns the corners left.
int clip_polygon(const Volume &volume, Corner (&poly)[MAX_POLYGON], int n) {
    Corner out[MAX_POLYGON];
    for (const auto &plane : volume.plane) {
        int m = 0;
        for (int i = 0; i < n && m < MAX_POLYGON - 1; ++i) {
            const Corner &a = poly[i], &b = poly[(i + 1) % n];
            const float da = plane_distance(plane, a.p), db = plane_distance(plane, b.p);
            if (da >= 0) out[m++] = a;
            if ((da >= 0) != (db >= 0)) {
                const float t = da / (da - db);
                out[m++] = {{a.p.x + t * (b.p.x - a.p.x), a.p.y + t * (b.p.y - a.p.y), a.p.z + t * (b.p.z - a.p.z)},
                            a.u + t * (b.u - a.u),
                            a.v + t * (b.v - a.v),
                            a.level + t * (b.level - a.level)};
            }
        }
        n = m;
        if (n < 3) return 0;
        std::copy(out, out + n, poly);
    }
    return n;
}

bool inside_volume(const Volume &volume, const Corner (&c)[3]) {
    for (const auto &plane : volume.plane)
        for (const Corner &k : c)
            if (!(plane_distance(plane, k.p) >= 0)) return false;
    return true;
}

// What fills a triangle: a texture, or a palette index and colour.
struct Paint {
    const ViewTexture *texture;
    uint8_t index;
    uint32_t colour;
};

uint32_t shade_colour(const uint8_t *row, uint32_t colour) {
    return static_cast<uint32_t>(row[colour & 0xFF]) | static_cast<uint32_t>(row[(colour >> 8) & 0xFF]) << 8 |
           static_cast<uint32_t>(row[(colour >> 16) & 0xFF]) << 16;
}

void fill_triangle(SceneView &view, const RenderVertex (&t)[3], const Paint &paint) {
    ++view.triangles;
    if (view.capture != nullptr) view.capture->insert(view.capture->end(), t, t + 3);
    if (view.stage == ViewStage::transform) return;
    RenderBuffer *buf = view.buffer;
    TriangleHalf halves[2];
    const int count = raster_triangle_setup(buf, t[0], t[1], t[2], halves);
    if (view.stage == ViewStage::setup) return;
    for (int h = 0; h < count; ++h) {
        const TriangleHalf &half = halves[h];
        if (view.depth == 8) {
            const int32_t offset = buf->row_offsets[half.first];
            const SpanRows<uint8_t> rows = {view.pixels8.data() + offset,
                                            buf->depth + offset,
                                            buf->width,
                                            buf->clip_x_min,
                                            buf->clip_x_max,
                                            half.rows};
            if (paint.texture != nullptr)
                raster_span8_textured_shaded_depth(rows, half.short_edge, half.long_edge, paint.texture->indices.data(),
                                                   view.shade8);
            else
                raster_span8_shaded_depth(rows, half.short_edge, half.long_edge, view.shade8 + paint.index);
            continue;
        }
        // The 32-bit members shade once per triangle: the corners' mean level.
        const float mean = (t[0].intensity + t[1].intensity + t[2].intensity) / 3.0f;
        const int32_t level = mean >= 1.0f ? (mean < LEVELS - 1.0f ? static_cast<int32_t>(mean) : LEVELS - 1) : 0;
        const uint8_t *row = view.shade16 + level * 256;
        const SpanRows<uint32_t> rows = raster_half_rows(buf, half, true);
        if (paint.texture != nullptr)
            raster_span_textured_shaded_depth(rows, half.short_edge, half.long_edge, paint.texture->pixels.data(), row);
        else
            raster_span_flat_depth(rows, half.short_edge, half.long_edge, shade_colour(row, paint.colour));
    }
}

struct Projection {
    float cx, cy, d, depth_scale;
};

void draw_polygon(SceneView &view, const Projection &pr, const Corner *poly, int n, const Paint &paint) {
    RenderVertex v[MAX_POLYGON];
    for (int i = 0; i < n; ++i) {
        const Corner &c = poly[i];
        const float f = pr.d / c.p.z;
        v[i] = {pr.cx + c.p.x * f, pr.cy + c.p.y * f, c.p.z * pr.depth_scale, c.u, c.v, c.level};
    }
    for (int i = 1; i + 1 < n; ++i) fill_triangle(view, {v[0], v[i], v[i + 1]}, paint);
}

Paint material_paint(const ViewObject &o, const KobObject *mesh, int32_t material) {
    const KobMaterial &m = mesh->materials[material];
    Paint p{nullptr, o.colour_index[material], static_cast<uint32_t>(m.color[0] | m.color[1] << 8 | m.color[2] << 16)};
    if ((m.flags & KOB_TEXTURE) != 0 && m.texture >= 0 && m.texture < static_cast<int32_t>(o.textures.size()))
        p.texture = o.textures[m.texture];
    return p;
}

// The cofactor matrix of the linear part: it turns normals as the inverse
// transpose does, up to a positive factor when the transform keeps handedness.
void normal_matrix(const Affine &a, float (&n)[3][3]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            n[i][j] = a.m[i1][j1] * a.m[i2][j2] - a.m[i1][j2] * a.m[i2][j1];
        }
}

struct FrameState {
    Projection projection;
    Volume volume;
    std::vector<LightAt> lights;
    std::vector<Vec3> points;
};

void draw_object(SceneView &view, FrameState &fs, const ViewObject &o, const Affine &to_view) {
    const KobObject *mesh = o.mesh;
    fs.points.resize(static_cast<size_t>(mesh->numvertex));
    for (int32_t i = 0; i < mesh->numvertex; ++i) fs.points[i] = apply(to_view, mesh->orgvertex[i]);
    float normals[3][3];
    normal_matrix(to_view, normals);
    for (int32_t s = 0; s < mesh->numsurface; ++s) {
        const KobSurface &surface = mesh->surfaces[s];
        if ((surface.flags & (KOB_DOT | KOB_LINE)) != 0 || (surface.flags & KOB_TRIANGLE) == 0) continue;
        const Vec3 &p0 = fs.points[surface.vertex[0]], &p1 = fs.points[surface.vertex[1]],
                   &p2 = fs.points[surface.vertex[2]];
        Vec3 outward = cross(sub(p2, p0), sub(p1, p0));
        const float facing = -dot(outward, p0);  // det(p0, p1, p2)
        const KobMaterial &material = mesh->materials[surface.material];
        float side = 1.0f;
        if (!(facing > 0.0f)) {
            if ((material.flags & KOB_DOUBLESIDED) == 0) continue;
            side = -1.0f;
        }
        outward = scaled(unit(outward), side);
        Corner poly[MAX_POLYGON];
        const bool gouraud = (material.flags & KOB_GOURAUD) != 0;
        const float flat =
            gouraud ? 0.0f
                    : light_level(fs.lights,
                                  scaled(Vec3{p0.x + p1.x + p2.x, p0.y + p1.y + p2.y, p0.z + p1.z + p2.z}, 1.0f / 3),
                                  outward);
        for (int k = 0; k < 3; ++k) {
            const int32_t vi = surface.vertex[k];
            float level = flat;
            if (gouraud) {
                const Vec3 n = scaled(unit(apply_linear(normals, o.normals[vi])), side);
                level = light_level(fs.lights, fs.points[vi], n);
            }
            poly[k] = {fs.points[vi], surface.u[k], surface.v[k], level};
        }
        const Paint paint = material_paint(o, mesh, surface.material);
        if (inside_volume(fs.volume, {poly[0], poly[1], poly[2]})) {
            draw_polygon(view, fs.projection, poly, 3, paint);
            continue;
        }
        const int n = clip_polygon(fs.volume, poly, 3);
        if (n >= 3) draw_polygon(view, fs.projection, poly, n, paint);
    }
}

// Nearest-neighbour copy of an image plane onto 256 x 256 texels.
template <class Texel>
void resample(const KimImage *image, std::vector<Texel> &out, Texel (*texel)(const KimImage *, int64_t)) {
    out.resize(VIEW_TEXELS);
    for (int32_t y = 0; y < 256; ++y) {
        const int64_t sy = int64_t{y} * image->height / 256;
        for (int32_t x = 0; x < 256; ++x) {
            const int64_t sx = int64_t{x} * image->width / 256;
            out[y * 256 + x] = texel(image, sy * image->width + sx);
        }
    }
}

uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16; }

// A texel's colour from the richest plane: 16-bit, then palette and indices, then 24 and 32 bits.
uint32_t texel_colour(const KimImage *image, int64_t i) {
    if (image->pixels16 != nullptr) {
        const ScreenRgb8 c = screen_expand_565(image->pixels16[i]);
        return rgb(c.r, c.g, c.b);
    }
    if (image->indices != nullptr && image->palette != nullptr) {
        const uint8_t *p = image->palette + image->indices[i] * 3;
        return rgb(p[0], p[1], p[2]);
    }
    if (image->pixels24 != nullptr)
        return rgb(image->pixels24[i * 3], image->pixels24[i * 3 + 1], image->pixels24[i * 3 + 2]);
    return rgb(image->pixels32[i * 4], image->pixels32[i * 4 + 1], image->pixels32[i * 4 + 2]);
}

bool has_colour(const KimImage *image) {
    return image->width > 0 && image->height > 0 &&
           (image->pixels16 != nullptr || (image->indices != nullptr && image->palette != nullptr) ||
            image->pixels24 != nullptr || image->pixels32 != nullptr);
}

// Palette indices of a texture: its own (moved onto the scene palette), or its
// colours' nearest entries.
void texture_indices(const SceneView &view, const KimImage *image, ViewTexture &t) {
    if (image->indices != nullptr && image->palette != nullptr) {
        resample<uint8_t>(image, t.indices, [](const KimImage *im, int64_t i) { return im->indices[i]; });
        return;
    }
    std::unordered_map<uint32_t, uint8_t> nearest;
    t.indices.resize(VIEW_TEXELS);
    for (int32_t i = 0; i < VIEW_TEXELS; ++i) {
        const uint32_t c = t.pixels[i];
        auto [it, added] = nearest.try_emplace(c, 0);
        if (added) it->second = static_cast<uint8_t>(palette_nearest(view.palette, c));
        t.indices[i] = it->second;
    }
}

const ViewTexture *prepare_texture(SceneView &view, const KobTexture &texture) {
    const KimImage *image = texture.image;
    if (image == nullptr || !has_colour(image)) {
        std::fprintf(stderr, "[!] Unable to read texture %.64s; its materials are drawn in their colour\n",
                     texture.name);
        return nullptr;
    }
    auto [it, added] = view.textures.try_emplace(image);
    if (added) {
        resample<uint32_t>(image, it->second.pixels, texel_colour);
        texture_indices(view, image, it->second);
    }
    return &it->second;
}

// Outward vertex normals: the sum of the outward normals of the triangles
// around each vertex.
void vertex_normals(const KobObject *mesh, std::vector<Vec3> &normals) {
    normals.assign(static_cast<size_t>(mesh->numvertex), Vec3{0, 0, 0});
    for (int32_t s = 0; s < mesh->numsurface; ++s) {
        const KobSurface &surface = mesh->surfaces[s];
        if ((surface.flags & (KOB_DOT | KOB_LINE)) != 0 || (surface.flags & KOB_TRIANGLE) == 0) continue;
        const Vec3 &p0 = mesh->orgvertex[surface.vertex[0]], &p1 = mesh->orgvertex[surface.vertex[1]],
                   &p2 = mesh->orgvertex[surface.vertex[2]];
        const Vec3 n = cross(sub(p2, p0), sub(p1, p0));
        for (int k = 0; k < 3; ++k) {
            Vec3 &sum = normals[surface.vertex[k]];
            sum = {sum.x + n.x, sum.y + n.y, sum.z + n.z};
        }
    }
}

// A mesh the frames can follow: every surface names an existing material and
// its corners existing vertices (a triangle's three).
bool drawable(const KobObject *mesh) {
    if (mesh == nullptr || mesh->numsurface < 0 || mesh->numvertex < 0 || mesh->nummaterial < 0) return false;
    if ((mesh->numsurface > 0 && mesh->surfaces == nullptr) || (mesh->numvertex > 0 && mesh->orgvertex == nullptr) ||
        (mesh->nummaterial > 0 && mesh->materials == nullptr) || (mesh->numtexture > 0 && mesh->textures == nullptr))
        return false;
    for (int32_t s = 0; s < mesh->numsurface; ++s) {
        const KobSurface &surface = mesh->surfaces[s];
        if (surface.material < 0 || surface.material >= mesh->nummaterial) return false;
        if ((surface.flags & (KOB_DOT | KOB_LINE)) != 0 || (surface.flags & KOB_TRIANGLE) == 0) continue;
        for (int k = 0; k < 3; ++k)
            if (surface.vertex[k] < 0 || surface.vertex[k] >= mesh->numvertex) return false;
    }
    return true;
}

void prepare_object(SceneView &view, ViewObject &o) {
    const auto *mesh = static_cast<const KobObject *>(o.item->data);
    if (o.item->type != ITEM_KOB || mesh == nullptr) return;
    if (!drawable(mesh)) {
        std::fprintf(stderr, "[!] Object %.32s names vertices or materials it does not have; it is left out\n",
                     mesh->name);
        return;
    }
    o.mesh = mesh;
    vertex_normals(mesh, o.normals);
    o.textures.assign(static_cast<size_t>(mesh->numtexture), nullptr);
    for (int32_t t = 0; t < mesh->numtexture; ++t) {
        bool used = false;
        for (int32_t m = 0; m < mesh->nummaterial; ++m)
            used = used || ((mesh->materials[m].flags & KOB_TEXTURE) != 0 && mesh->materials[m].texture == t);
        if (used) o.textures[t] = prepare_texture(view, mesh->textures[t]);
    }
    o.colour_index.resize(static_cast<size_t>(mesh->nummaterial));
    for (int32_t m = 0; m < mesh->nummaterial; ++m) {
        const KobMaterial &material = mesh->materials[m];
        const bool indexed = (material.flags & KOB_TEXTURE) == 0 && (material.flags & (KOB_FLAT | KOB_GOURAUD)) != 0;
        o.colour_index[m] = indexed ? static_cast<uint8_t>(material.palette_index & 0xFF)
                                    : static_cast<uint8_t>(palette_nearest(
                                          view.palette, rgb(material.color[0], material.color[1], material.color[2])));
    }
}

// The 16-bit shade table follows the 8-bit one: level 0 moves a channel by
// twice the ambient grey's distance from 128, every level 1/64 of the way on
// toward the same move for the maximum light.
void build_shade16(SceneView &view) {
    const Scene *s = view.scene;
    const float ambient = (s->ambient[0] + s->ambient[1] + s->ambient[2]) / 3.0f;
    const float maxlight = (s->maxlight[0] + s->maxlight[1] + s->maxlight[2]) / 3.0f;
    const float start = (ambient - 128.0f) * 2.0f, step = (maxlight - ambient) * 2.0f / LEVELS;
    for (int32_t level = 0; level < LEVELS; ++level) {
        const auto offset = static_cast<int32_t>(start + step * level);
        for (int32_t i = 0; i < 256; ++i)
            view.shade16[level * 256 + i] = static_cast<uint8_t>(std::clamp(i + offset, 0, 255));
    }
}

}  // namespace

float view_last_key_time(const Scene *scene) {
    float last = 0.0f;
    auto take = [&last](const Track *t) {
        if (t != nullptr && t->last_time > last && std::isfinite(t->last_time)) last = t->last_time;
    };
    for (const SceneItem *item = scene->objects; item != nullptr; item = item->next) take(item->track);
    for (const SceneItem *item = scene->lights; item != nullptr; item = item->next) take(item->track);
    if (scene->camera != nullptr) take(scene->camera->track);
    return last;
}

bool view_open(SceneView &view, Scene *scene, int32_t width, int32_t height, int32_t depth) {
    view.scene = scene;
    view.width = width;
    view.height = height;
    view.depth = depth;
    view.stage = ViewStage::fill;
    view.triangles = 0;
    view.capture = nullptr;
    view.objects.clear();
    view.textures.clear();
    if (!scene_build_palette(scene, view.palette, view.shade8)) return false;
    build_shade16(view);
    for (SceneItem *item = scene->objects; item != nullptr; item = item->next)
        view.objects.push_back({item, nullptr, -1, {}, {}, {}});
    for (ViewObject &o : view.objects) {
        for (size_t p = 0; p < view.objects.size() && o.item->parent != nullptr; ++p)
            if (view.objects[p].item == o.item->parent) o.parent = static_cast<int32_t>(p);
        prepare_object(view, o);
    }
    view.buffer = display_driver->create_buffer(width, height);
    if (view.buffer == nullptr || view.buffer->depth == nullptr) {
        view_close(view);
        return false;
    }
    display_driver->select_buffer(view.buffer);
    if (depth == 8) view.pixels8.assign(static_cast<size_t>(width) * height, 0);
    return true;
}

void view_close(SceneView &view) {
    if (view.buffer != nullptr) display_driver->free_buffer(view.buffer);
    view.buffer = nullptr;
    view.pixels8.clear();
}

void view_render(SceneView &view, float frame) {
    RenderBuffer *buf = view.buffer;
    display_driver->select_buffer(buf);
    display_driver->clear_buffer(0);
    if (view.depth == 8) std::fill(view.pixels8.begin(), view.pixels8.end(), 0);
    view.triangles = 0;

    std::vector<Affine> world;
    world_transforms(view, frame, world);
    const Affine to_view = view_transform(view, world, frame);
    const SceneCamera *camera = view.scene->camera;
    const float setting = camera != nullptr && camera->setting > 0.0f ? camera->setting : 400.0f;
    FrameState fs;
    fs.projection = {view.width / 2.0f, view.height / 2.0f, setting * view.width / VIEW_BASE_WIDTH,
                     DEPTH_RANGE / std::max(view.scene->zfar, 1.0f)};
    fs.volume = view_volume(view, fs.projection.d);
    if (!(view.scene->zfar >= std::max(view.scene->znear, 1.0f))) return;
    frame_lights(view, to_view, frame, fs.lights);
    for (size_t i = 0; i < view.objects.size(); ++i) {
        if (view.objects[i].mesh != nullptr) draw_object(view, fs, view.objects[i], compose(to_view, world[i]));
    }
}

uint32_t view_pixel(const SceneView &view, int32_t x, int32_t y) {
    const int32_t i = view.buffer->row_offsets[y] + x;
    if (view.depth == 8) {
        const uint8_t *p = view.palette + view.pixels8[i] * 3;
        return rgb(p[0], p[1], p[2]);
    }
    const ScreenRgb8 c = screen_expand_565(screen_colour(view.buffer->pixels[i]));
    return rgb(c.r, c.g, c.b);
}

void view_indices(const SceneView &view, std::vector<uint8_t> &out) {
    if (view.depth == 8) {
        out = view.pixels8;
        return;
    }
    out.resize(static_cast<size_t>(view.width) * view.height);
    std::unordered_map<uint32_t, uint8_t> nearest;
    for (int32_t y = 0; y < view.height; ++y)
        for (int32_t x = 0; x < view.width; ++x) {
            const uint32_t c = view_pixel(view, x, y);
            auto [it, added] = nearest.try_emplace(c, 0);
            if (added) it->second = static_cast<uint8_t>(palette_nearest(view.palette, c));
            out[static_cast<size_t>(y) * view.width + x] = it->second;
        }
}

void view_show_in_buffer(SceneView &view) {
    if (view.depth != 8) return;
    const size_t n = view.pixels8.size();
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *p = view.palette + view.pixels8[i] * 3;
        view.buffer->pixels[i] = rgb(p[0], p[1], p[2]);
    }
}
