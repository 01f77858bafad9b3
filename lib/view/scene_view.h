// A scene drawn frame by frame through the render module: the objects' tracks
// give their world transforms (parent first), the camera gives the view, every
// triangle is culled by its winding, lit, clipped against the view volume,
// projected and filled by the rasterizer into the driver's current render
// buffer (depth 16) or an 8-bit frame of scene palette indices (depth 8), both
// tested against the buffer's depth plane.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "object/kob_object.h"
#include "render/display_driver.h"
#include "scene/scene.h"
#include "view/view_light.h"
#include "view/view_texture.h"

inline constexpr int32_t VIEW_MAX_SIDE = 4096;
// The distance from the eye to the picture plane is the camera's setting (400)
// for a picture VIEW_BASE_WIDTH pixels wide, and grows with the width.
inline constexpr float VIEW_BASE_WIDTH = 320.0f;

// How far a frame goes: only transforming, lighting, clipping and projecting;
// also setting triangles up; or the whole way to the pixels. Measuring the
// shares of a frame runs it to each stage.
enum class ViewStage { transform, setup, fill };

// A mesh object of the scene with what drawing it needs besides its mesh.
struct ViewObject {
    SceneItem *item;
    const KobObject *mesh;                      // null when the item draws nothing
    int32_t parent;                             // index in SceneView::objects, or -1
    std::vector<Vec3> normals;                  // outward unit vertex normals in object space
    std::vector<const ViewTexture *> textures;  // per texture of the mesh; null when it has no image
    std::vector<uint8_t> colour_index;          // per material: its palette index
};

struct SceneView {
    Scene *scene;
    int32_t width, height, depth;  // depth 8 or 16
    RenderBuffer *buffer;          // the driver's current buffer; its depth plane serves both depths
    std::vector<uint8_t> pixels8;  // the 8-bit frame, width x height palette indices
    uint8_t palette[768];          // the scene palette: entry 0 black, 255 white
    uint8_t shade8[16384];         // level * 256 + palette index -> palette index, from ambient to maxlight
    uint8_t shade16[16384];        // level * 256 + channel value -> channel value, the same light grey
    std::vector<ViewObject> objects;
    std::unordered_map<const KimImage *, ViewTexture> textures;
    bool default_light;  // the scene has no light of its own: one stands at the eye
    ViewStage stage;
    int64_t triangles;                   // triangles handed to the set-up in the last frame
    std::vector<RenderVertex> *capture;  // when set, every such triangle's corners are appended
};

// The earliest key time of any track of the scene (0 without keys). The
// all-zero key at 0 that every track starts with counts only in a track that
// has no other key.
float view_first_key_time(const Scene *scene);
// The largest key time of any track of the scene (0 without tracks).
float view_last_key_time(const Scene *scene);

// Prepares the scene for drawing at width x height (1 .. VIEW_MAX_SIDE) and
// depth 8 or 16: builds the scene palette with its shade table (which moves
// paletted textures onto it), the textures at 256 x 256 and the vertex
// normals, and creates the render buffer through the driver, which must be
// open with OPEN_DEPTH; the buffer becomes current. Textures without an image
// are reported on standard error ("[!] ...") and their materials drawn in
// their colour at both depths (the palette holds it). A scene without light (view_scene_unlit) is lit by one light
// at the eye when `default_light` is set (view.default_light tells). False
// when memory runs out; `view` is then closed.
[[nodiscard]] bool view_open(SceneView &view, Scene *scene, int32_t width, int32_t height, int32_t depth,
                             bool default_light = true);
// Frees the render buffer; the scene stays the caller's.
void view_close(SceneView &view);

// Draws the scene at `frame` (a track time) into a cleared frame.
void view_render(SceneView &view, float frame);

// The frame's pixel at (x, y) as a buffer colour (red in bits 0-7): the
// palette colour of its index (depth 8) or its 5-6-5 screen colour expanded
// back to 8 bits a channel (depth 16).
uint32_t view_pixel(const SceneView &view, int32_t x, int32_t y);
// The frame as palette indices: depth 8 gives its own pixels, depth 16 the
// nearest palette entry of every pixel.
void view_indices(const SceneView &view, std::vector<uint8_t> &out);
// Puts an 8-bit frame into the render buffer's pixels in colour, for copying to
// the screen; a 16-bit frame is there already.
void view_show_in_buffer(SceneView &view);
