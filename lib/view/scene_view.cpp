// A frame, step by step:
//   1. every track is evaluated at the frame and gives the objects' world
//      transforms and the camera's view transform (view_transform.h);
//   2. a triangle faces the viewer when its view-space corners p0, p1, p2 have
//      det(p0, p1, p2) > 0, which is the sign of the screen winding
//      (p1 - p0) x (p2 - p0) of its projection wherever it is projected;
//      double-sided materials draw both faces;
//   3. light is summed per triangle (or per corner for Gouraud materials) and
//      becomes one of 64 levels (view_light.h);
//   4. the triangle is clipped against the view volume, fanned, projected
//      (view_clip.h) and filled.
// Depth handed to the rasterizer is z scaled so that zfar is DEPTH_RANGE,
// which keeps z * 65536 inside 32 bits for any depth range.
#include "view/scene_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "image/quantize.h"
#include "object/kob_geometry.h"
#include "object/kob_validate.h"
#include "render/rasterizer.h"
#include "render/screen_driver.h"
#include "scene/scene_palette.h"
#include "view/view_clip.h"
#include "view/view_transform.h"

namespace {

// The product 32000 * 65536 is 2097152000, just under the signed 32-bit limit of 2147483647. A
// range of 32768 would already overflow it.
constexpr float DEPTH_RANGE = 32000.0f;


// What fills a triangle: a texture, or a palette index and colour.
struct Paint {
    // Null means the triangle is filled in its plain colour: from `index` in an 8-bit frame, from
    // `colour` in a 16-bit one. The pointer refers to an entry of view.textures and owns nothing.
    const ViewTexture *texture;
    uint8_t index;
    uint32_t colour;
};

// Each channel goes through the same row on its own, and the top byte of the result is zero. With
// a row that adds 10 and clamps, 0xFF8040 becomes 0xFF8A4A.
uint32_t shade_colour(const uint8_t *row, uint32_t colour) {
    return static_cast<uint32_t>(row[colour & 0xFF]) | static_cast<uint32_t>(row[(colour >> 8) & 0xFF]) << 8 |
           static_cast<uint32_t>(row[(colour >> 16) & 0xFF]) << 16;
}

// Counting and capturing come before the stage is looked at, so a frame gives the same triangle
// count and corners however far it is run.
void fill_triangle(SceneView &view, const RenderVertex (&t)[3], const Paint &paint) {
    ++view.triangles;
    if (view.capture != nullptr) view.capture->insert(view.capture->end(), t, t + 3);
    if (view.stage == ViewStage::transform) return;
    RenderBuffer *buf = view.buffer;
    // The halves are thrown away: this stage runs the set-up only for its cost and leaves the
    // pixels untouched.
    if (view.stage == ViewStage::setup) {
        TriangleHalf halves[2];
        (void)raster_triangle_setup(buf, t[0], t[1], t[2], halves);
        return;
    }
    if (view.depth == 8) {
        raster_fill_triangle8(buf, view.pixels8.data(), t[0], t[1], t[2],
                              {paint.texture != nullptr ? paint.texture->indices.data() : nullptr, paint.index,
                               view.shade8});
        return;
    }
    TriangleHalf halves[2];
    const int count = raster_triangle_setup(buf, t[0], t[1], t[2], halves);
    for (int h = 0; h < count; ++h) {
        const TriangleHalf &half = halves[h];
        // The 32-bit members shade once per triangle: the corners' mean level.
        const float mean = (t[0].intensity + t[1].intensity + t[2].intensity) / 3.0f;
        // The mean is compared before it is converted, so the row stays within 0 to 63 for a value
        // out of range, and a NaN fails the first test and gives 0. Corners at 10, 20 and 33 have
        // the mean 21 and use the row starting at 21 * 256 = 5376.
        const int32_t level =
            mean >= 1.0f ? (mean < VIEW_LEVELS - 1.0f ? static_cast<int32_t>(mean) : VIEW_LEVELS - 1) : 0;
        const uint8_t *row = view.shade16 + level * 256;
        const SpanRows<uint32_t> rows = raster_half_rows(buf, half, true);
        if (paint.texture != nullptr)
            raster_span_textured_shaded_depth(rows, half.short_edge, half.long_edge, paint.texture->pixels.data(), row);
        else
            raster_span_flat_depth(rows, half.short_edge, half.long_edge, shade_colour(row, paint.colour));
    }
}

// Fans a convex polygon from its first corner into n - 2 triangles that keep its winding: five
// corners give (0,1,2), (0,2,3) and (0,3,4). Each corner is projected once, so neighbouring
// triangles share identical vertices. `n` must not exceed VIEW_MAX_POLYGON.
void draw_polygon(SceneView &view, const ViewProjection &pr, const ViewCorner *poly, int n, const Paint &paint) {
    RenderVertex v[VIEW_MAX_POLYGON];
    for (int i = 0; i < n; ++i) v[i] = view_project(pr, poly[i]);
    for (int i = 1; i + 1 < n; ++i) fill_triangle(view, {v[0], v[i], v[i + 1]}, paint);
}

Paint material_paint(const ViewObject &o, const KobObject *mesh, int32_t material) {
    const KobMaterial &m = mesh->materials[material];
    // The colour is packed with red in the low byte, so (16, 32, 48) becomes 0x302010. It is
    // filled in for textured materials too, because the texture looked up below may be null and
    // the triangle then falls back to it.
    Paint p{nullptr, o.colour_index[material], static_cast<uint32_t>(m.color[0] | m.color[1] << 8 | m.color[2] << 16)};
    if ((m.flags & KOB_TEXTURE) != 0 && m.texture >= 0 && m.texture < static_cast<int32_t>(o.textures.size()))
        p.texture = o.textures[m.texture];
    return p;
}

// What one view_render call shares among its objects. `points` holds the view-space vertices of
// the object being drawn and is overwritten by the next one; keeping it here reuses its memory.
struct FrameState {
    ViewProjection projection;
    ViewVolume volume;
    std::vector<ViewLight> lights;
    std::vector<Vec3> points;
};

// Transforms all vertices to view space once, then culls, lights, clips and draws surface by
// surface. The vertex and material numbers are used without a check here, because prepare_object
// sets `mesh` only after kob_validate has accepted it.
void draw_object(SceneView &view, FrameState &fs, const ViewObject &o, const Affine &to_view) {
    const KobObject *mesh = o.mesh;
    fs.points.resize(static_cast<size_t>(mesh->numvertex));
    for (int32_t i = 0; i < mesh->numvertex; ++i) fs.points[i] = affine_apply(to_view, mesh->orgvertex[i]);
    float normals[3][3];
    affine_normal_matrix(to_view, normals);
    for (int32_t s = 0; s < mesh->numsurface; ++s) {
        const KobSurface &surface = mesh->surfaces[s];
        if ((surface.flags & (KOB_DOT | KOB_LINE)) != 0 || (surface.flags & KOB_TRIANGLE) == 0) continue;
        const Vec3 &p0 = fs.points[surface.vertex[0]], &p1 = fs.points[surface.vertex[1]],
                   &p2 = fs.points[surface.vertex[2]];
        // The eye is at the origin, so a face is seen from its front when this normal points back
        // against p0. For (0,0,10), (1,0,10), (0,1,10) the normal is (0,0,-1) and `facing` is 10,
        // so the triangle is drawn.
        Vec3 outward = vec_cross(vec_minus(p2, p0), vec_minus(p1, p0));
        const float facing = -vec_dot(outward, p0);  // det(p0, p1, p2)
        const KobMaterial &material = mesh->materials[surface.material];
        float side = 1.0f;
        // Written as a negation so that a NaN is treated like a back face, as is an edge-on
        // triangle with exactly 0. For a double-sided material `side` turns the normals round, so
        // the face is lit on the side the viewer sees.
        if (!(facing > 0.0f)) {
            if ((material.flags & KOB_DOUBLESIDED) == 0) continue;
            side = -1.0f;
        }
        outward = vec_times(vec_unit(outward), side);
        ViewCorner poly[VIEW_MAX_POLYGON];
        const bool gouraud = (material.flags & KOB_GOURAUD) != 0;
        // A flat triangle is lit once, at the centroid of its unclipped corners, and all three
        // corners carry that level. Its shade therefore doesn't change as the edge of the view
        // cuts into it.
        const float flat =
            gouraud ? 0.0f
                    : view_light_level(fs.lights,
                                  vec_times(vec_plus(vec_plus(p0, p1), p2), 1.0f / 3),
                                  outward);
        for (int k = 0; k < 3; ++k) {
            const int32_t vi = surface.vertex[k];
            float level = flat;
            if (gouraud) {
                const Vec3 n = vec_times(vec_unit(linear_apply(normals, o.normals[vi])), side);
                level = view_light_level(fs.lights, fs.points[vi], n);
            }
            poly[k] = {fs.points[vi], surface.u[k], surface.v[k], level};
        }
        const Paint paint = material_paint(o, mesh, surface.material);
        if (view_inside_volume(fs.volume, {poly[0], poly[1], poly[2]})) {
            draw_polygon(view, fs.projection, poly, 3, paint);
            continue;
        }
        // The clipper works in place and may add corners, which is why `poly` has room for
        // VIEW_MAX_POLYGON rather than three. Fewer than three corners left means nothing of the
        // triangle is visible.
        const int n = view_clip_polygon(fs.volume, poly, 3);
        if (n >= 3) draw_polygon(view, fs.projection, poly, n, paint);
    }
}

const ViewTexture *prepare_texture(SceneView &view, const KobTexture &texture) {
    const KimImage *image = texture.image;
    if (!view_image_has_colour(image)) {
        std::fprintf(stderr, "[!] Unable to read texture %.64s; its materials are drawn in their colour\n",
                     texture.name);
        return nullptr;
    }
    // Textures are keyed by image, so an image shared by several textures or meshes is converted
    // once. The returned address stays valid while more are added, since an unordered_map doesn't
    // move its elements when it grows. The conversion reads view.palette, so the palette must be
    // built first.
    auto [it, added] = view.textures.try_emplace(image);
    if (added) view_texture_from_image(image, view.palette, it->second);
    return &it->second;
}

// The texture a material shows, when its image can be drawn.
bool shows_texture(const KobObject *mesh, const KobMaterial &material) {
    // The index and the texture array are checked here because build_palette calls this before
    // prepare_object has validated the mesh.
    if ((material.flags & KOB_TEXTURE) == 0) return false;
    const int32_t t = material.texture;
    return t >= 0 && t < mesh->numtexture && mesh->textures != nullptr &&
           view_image_has_colour(mesh->textures[t].image);
}

// A material whose texture has no image is drawn in its colour: while the
// palette is built it counts as an untextured flat material, so the palette
// holds its colour and gives it its index; its flags are then put back.
struct LentFlags {
    KobMaterial *material;
    int32_t flags;
};

// Lends the flags, builds the palette and puts the flags back whether or not the build succeeded.
// The palette_index values written meanwhile stay in the materials, where prepare_object reads
// them.
bool build_palette(SceneView &view) {
    std::vector<LentFlags> lent;
    for (SceneItem *item = view.scene->objects; item != nullptr; item = item->next) {
        auto *mesh = static_cast<KobObject *>(item->data);
        if (item->type != ITEM_KOB || mesh == nullptr || mesh->materials == nullptr) continue;
        for (int32_t m = 0; m < mesh->nummaterial; ++m) {
            KobMaterial &material = mesh->materials[m];
            // When two items share a mesh, the second visit finds the texture flag already cleared
            // and skips the material. Each one is thus lent once, with its original flags.
            if ((material.flags & KOB_TEXTURE) == 0 || shows_texture(mesh, material)) continue;
            lent.push_back({&material, material.flags});
            material.flags &= ~KOB_TEXTURE;
            if ((material.flags & (KOB_FLAT | KOB_GOURAUD)) == 0) material.flags |= KOB_FLAT;
        }
    }
    const bool built = scene_build_palette(view.scene, view.palette, view.shade8) != 0;
    for (const LentFlags &l : lent) l.material->flags = l.flags;
    return built;
}

// Fills in everything draw_object needs. `mesh` stays null for an item that is no mesh or fails
// validation, and view_render passes over such an object, though its transform still serves its
// children.
void prepare_object(SceneView &view, ViewObject &o) {
    const auto *mesh = static_cast<const KobObject *>(o.item->data);
    if (o.item->type != ITEM_KOB || mesh == nullptr) return;
    if (kob_validate(mesh, nullptr) == 0) {
        std::fprintf(stderr,
                     "[!] Object %.32s names vertices, materials or textures it does not have; it is left out\n",
                     mesh->name);
        return;
    }
    o.mesh = mesh;
    // The normals go into the view's own array: the scene's mesh stays as it is.
    o.normals.assign(static_cast<size_t>(mesh->numvertex), Vec3{0, 0, 0});
    // The copy shares the mesh's arrays and differs only in where its normals go, so the
    // calculation writes into o.normals.
    KobObject with_normals = *mesh;
    with_normals.orgnormal = o.normals.data();
    kob_calc_normals(&with_normals);
    o.textures.assign(static_cast<size_t>(mesh->numtexture), nullptr);
    for (int32_t t = 0; t < mesh->numtexture; ++t) {
        // Only a texture that some textured material names is converted, so an unused one without
        // an image causes no message.
        bool used = false;
        for (int32_t m = 0; m < mesh->nummaterial; ++m)
            used = used || ((mesh->materials[m].flags & KOB_TEXTURE) != 0 && mesh->materials[m].texture == t);
        if (used) o.textures[t] = prepare_texture(view, mesh->textures[t]);
    }
    o.colour_index.resize(static_cast<size_t>(mesh->nummaterial));
    for (int32_t m = 0; m < mesh->nummaterial; ++m) {
        const KobMaterial &material = mesh->materials[m];
        // Untextured flat and Gouraud materials, and textured ones whose image
        // is missing (build_palette), have the index the palette builder gave.
        const bool textured = (material.flags & KOB_TEXTURE) != 0;
        const bool lost_texture = textured && o.textures[material.texture] == nullptr;
        // Only the low byte of palette_index is the index: 0x1234 gives 0x34. The remaining
        // materials got none from the builder and take the palette entry nearest to their colour.
        const bool indexed = lost_texture || (!textured && (material.flags & (KOB_FLAT | KOB_GOURAUD)) != 0);
        const uint32_t colour = view_rgb(material.color[0], material.color[1], material.color[2]);
        o.colour_index[m] = static_cast<uint8_t>(
            indexed ? material.palette_index & 0xFF : static_cast<uint32_t>(palette_nearest(view.palette, colour)));
    }
}

// The 16-bit shade table follows the 8-bit one: level 0 moves a channel by
// twice the ambient grey's distance from 128, every level 1/64 of the way on
// toward the same move for the maximum light.
void build_shade16(SceneView &view) {
    const Scene *s = view.scene;
    const float ambient = (s->ambient[0] + s->ambient[1] + s->ambient[2]) / 3.0f;
    const float maxlight = (s->maxlight[0] + s->maxlight[1] + s->maxlight[2]) / 3.0f;
    // With an ambient grey of 64 and a maximum of 192, `start` is -128 and `step` is 4: level 0
    // moves a channel by -128, level 32 by 0 and level 63 by 124. A channel of 200 becomes 72 at
    // level 0 and is clamped to 255 at level 63.
    const float start = (ambient - 128.0f) * 2.0f, step = (maxlight - ambient) * 2.0f / VIEW_LEVELS;
    for (int32_t level = 0; level < VIEW_LEVELS; ++level) {
        const auto offset = static_cast<int32_t>(start + step * level);
        for (int32_t i = 0; i < 256; ++i)
            view.shade16[level * 256 + i] = static_cast<uint8_t>(std::clamp(i + offset, 0, 255));
    }
}

// Every track starts with a key at time 0, all values and TCB 0, which the
// keys read from a file then join; before a later key it is no key of the file.
bool placeholder_key(const TrackKey &key) {
    if (key.time != 0.0f || key.tension != 0.0f || key.continuity != 0.0f || key.bias != 0.0f) return false;
    return std::all_of(std::begin(key.values), std::end(key.values), [](float v) { return v == 0.0f; });
}

}  // namespace

float view_first_key_time(const Scene *scene) {
    // A separate flag is needed because 0 can't stand for "nothing yet": with keys at 10 and 30
    // the answer is 10, and a negative time is a valid minimum.
    bool found = false;
    float first = 0.0f;
    auto take = [&](const Track *t) {
        if (t == nullptr) return;
        const TrackKey *key = t->first_key;
        // The count ends the walk, since the last key's `next` is the key itself and not null.
        for (int32_t k = 0; k < t->key_count && key != nullptr; ++k, key = key->next) {
            if (!std::isfinite(key->time) || (k == 0 && t->key_count > 1 && placeholder_key(*key))) continue;
            if (!found || key->time < first) first = key->time;
            found = true;
        }
    };
    for (const SceneItem *item = scene->objects; item != nullptr; item = item->next) take(item->track);
    for (const SceneItem *item = scene->lights; item != nullptr; item = item->next) take(item->track);
    if (scene->camera != nullptr) take(scene->camera->track);
    return first;
}

float view_last_key_time(const Scene *scene) {
    // Starting from 0 means that a scene whose keys all lie before 0 also gives 0.
    float last = 0.0f;
    auto take = [&last](const Track *t) {
        if (t != nullptr && t->last_time > last && std::isfinite(t->last_time)) last = t->last_time;
    };
    for (const SceneItem *item = scene->objects; item != nullptr; item = item->next) take(item->track);
    for (const SceneItem *item = scene->lights; item != nullptr; item = item->next) take(item->track);
    if (scene->camera != nullptr) take(scene->camera->track);
    return last;
}

bool view_open(SceneView &view, Scene *scene, int32_t width, int32_t height, int32_t depth, bool default_light) {
    view.scene = scene;
    view.width = width;
    view.height = height;
    view.depth = depth;
    view.stage = ViewStage::fill;
    view.triangles = 0;
    view.capture = nullptr;
    view.default_light = default_light && view_scene_unlit(scene);
    view.objects.clear();
    view.textures.clear();
    // This comes first because the steps below depend on it: textures are converted with the
    // finished palette, and prepare_object reads the indices it gave the materials.
    if (!build_palette(view)) return false;
    build_shade16(view);
    // All objects are listed before any parent is looked up, since a parent may come after its
    // child in the scene. A parent that isn't in the list leaves -1.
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

// Setting the pointer to null lets this be called again without freeing the buffer twice.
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

    std::vector<SceneItem *> items;
    std::vector<int32_t> parents;
    const Affine *target_world = nullptr;
    for (const ViewObject &o : view.objects) {
        items.push_back(o.item);
        parents.push_back(o.parent);
    }
    std::vector<Affine> world;
    view_world_transforms(items, parents, frame, world);
    const SceneCamera *camera = view.scene->camera;
    // Finds the camera target's transform among the objects' own. It stays null without a camera
    // or when the target isn't one of the scene's objects. The pointer is into `world`, which must
    // not be resized after this.
    for (size_t i = 0; i < items.size() && camera != nullptr && target_world == nullptr; ++i)
        if (items[i] == camera->target) target_world = &world[i];
    const Affine to_view = view_camera_transform(camera, target_world, frame);
    // The distance scales with the width, which keeps the horizontal field of view: 400 gives 400
    // at 320 pixels and 800 at 640. A missing or non-positive setting counts as 400.
    const float setting = camera != nullptr && camera->setting > 0.0f ? camera->setting : 400.0f;
    FrameState fs;
    fs.projection = {view.width / 2.0f, view.height / 2.0f, setting * view.width / VIEW_BASE_WIDTH,
                     DEPTH_RANGE / std::max(view.scene->zfar, 1.0f)};
    fs.volume = view_volume(view.width, view.height, view.scene->znear, view.scene->zfar, fs.projection.d);
    // An empty depth range, or a NaN zfar, draws nothing. The test comes after the clearing, so
    // the result is a blank frame and not the previous one.
    if (!(view.scene->zfar >= std::max(view.scene->znear, 1.0f))) return;
    view_frame_lights(view.scene, to_view, frame, fs.lights);
    if (view.default_light) fs.lights.push_back(view_default_light());
    for (size_t i = 0; i < view.objects.size(); ++i) {
        if (view.objects[i].mesh != nullptr) draw_object(view, fs, view.objects[i], affine_compose(to_view, world[i]));
    }
}

uint32_t view_pixel(const SceneView &view, int32_t x, int32_t y) {
    // The 8-bit frame is addressed with the render buffer's row offsets too, so both share one
    // layout.
    const int32_t i = view.buffer->row_offsets[y] + x;
    if (view.depth == 8) {
        const uint8_t *p = view.palette + view.pixels8[i] * 3;
        return view_rgb(p[0], p[1], p[2]);
    }
    const ScreenRgb8 c = screen_expand_565(screen_colour(view.buffer->pixels[i]));
    return view_rgb(c.r, c.g, c.b);
}

void view_indices(const SceneView &view, std::vector<uint8_t> &out) {
    if (view.depth == 8) {
        out = view.pixels8;
        return;
    }
    out.resize(static_cast<size_t>(view.width) * view.height);
    // Searching the palette is done once per distinct colour. Colours expanded from 5-6-5 have at
    // most 65536 values, which also bounds this map.
    std::unordered_map<uint32_t, uint8_t> nearest;
    for (int32_t y = 0; y < view.height; ++y)
        for (int32_t x = 0; x < view.width; ++x) {
            const uint32_t c = view_pixel(view, x, y);
            auto [it, added] = nearest.try_emplace(c, 0);
            if (added) it->second = static_cast<uint8_t>(palette_nearest(view.palette, c));
            out[static_cast<size_t>(y) * view.width + x] = it->second;
        }
}

// Overwrites the buffer's pixels but keeps pixels8, so view_pixel and view_indices give the same
// results afterwards.
void view_show_in_buffer(SceneView &view) {
    if (view.depth != 8) return;
    const size_t n = view.pixels8.size();
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *p = view.palette + view.pixels8[i] * 3;
        view.buffer->pixels[i] = view_rgb(p[0], p[1], p[2]);
    }
}
