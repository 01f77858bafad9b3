// The engine's scene: global light values, frame rate, depth range, a list of
// objects, a list of lights and one camera, each optionally animated by a track
// of TCB keys. Angles in tracks are 16384 units per turn; times are frames.
#pragma once

#include <cstdint>

#include "object/vec3.h"

inline constexpr int TRACK_MAX_CHANNELS = 32;

inline constexpr int32_t ITEM_KOB = 1;
inline constexpr int32_t ITEM_KIM = 2;
inline constexpr int32_t ITEM_CAMERA = 3;
inline constexpr int32_t ITEM_SOUND = 4;
inline constexpr int32_t ITEM_LIGHT = 5;
inline constexpr int32_t ITEM_NULL = 6;

inline constexpr int32_t ITEM_VECTOR_ROTATION = 4;

inline constexpr int32_t LIGHT_OMNI = 1;
inline constexpr int32_t LIGHT_SPOT = 2;
inline constexpr int32_t LIGHT_EXACT = 4;
inline constexpr int32_t LIGHT_FALLOFF = 8;

inline constexpr int32_t CAMERA_NO_TARGET = 2;
inline constexpr int32_t CAMERA_TARGET = 4;
inline constexpr int32_t CAMERA_POSTARGET = 16;

struct TrackKey {
    TrackKey *prev;  // the first key points to itself
    TrackKey *next;  // the last key points to itself
    float time;
    float tension;
    float continuity;
    float bias;
    float values[TRACK_MAX_CHANNELS];
};

struct Track {
    float last_time;
    int32_t channels;
    float current[TRACK_MAX_CHANNELS];
    int32_t key_count;
    TrackKey *first_key;
    TrackKey *last_key;  // kept by track_create and track_key_at, so appending a key takes one step
};

struct SceneItem {
    int32_t type;
    int32_t flags;
    SceneItem *prev;
    SceneItem *next;
    SceneItem *parent;
    float radius;
    Track *track;
    uint8_t reserved0[36];
    float reserved1[3];
    float reserved2;
    int32_t angleadd[3];
    int32_t parent_index;  // 1-based number in the object list; -1 none
    void *data;            // type 1: KobObject; type 5: SceneLight
};

struct SceneLight {
    int32_t flags;
    uint8_t colour[3];
    float position[3];
    float falloff;
    float reserved;
    float intensity;
};

struct SceneCamera {
    int32_t flags;
    Vec3 position;
    Vec3 up;
    uint8_t reserved0[36];
    Track *track;
    SceneItem *target;
    int32_t angleadd[3];
    int32_t target_index;  // 1-based number in the object list; -1 none
    float setting;
    int32_t reserved1;
};

struct Scene {
    uint32_t reserved0;
    SceneCamera *camera;
    SceneItem *objects;
    SceneItem *lights;
    uint8_t ambient[3];
    uint8_t maxlight[3];
    uint32_t reserved1[2];
    float fps;
    float zfar;
    float znear;
};

[[nodiscard]] Scene *scene_create();
void scene_free(Scene *scene);  // the record only
// Frees the scene with its object and light lists, every item's track, light
// and mesh, and the camera with its track.
void scene_free_all(Scene *scene);
// Frees an item that is in no list, with its track and its light or mesh.
void scene_item_free_all(SceneItem *item);
[[nodiscard]] SceneItem *item_create();
void item_free(SceneItem *item);  // the record only
[[nodiscard]] SceneLight *light_create();
[[nodiscard]] SceneLight *light_create_default();
[[nodiscard]] SceneCamera *camera_create();
void camera_free(SceneCamera *camera);  // the record only
// Frees the camera with its track; null is accepted.
void camera_free_all(SceneCamera *camera);
void camera_set_position(SceneCamera *camera, const Vec3 *position);
void camera_set_up(SceneCamera *camera, const Vec3 *up);
void camera_set_setting(SceneCamera *camera, float value);
void scene_add_item(Scene *scene, SceneItem *item);
SceneItem *scene_item_at(const Scene *scene, int32_t index);

[[nodiscard]] Track *track_create(int32_t channels);
void track_free(Track *track);
[[nodiscard]] TrackKey *track_key_at(Track *track, float time);
int track_evaluate(Track *track, float time);
// track_evaluate's values at `time` into out[0 .. channels - 1], the track
// left as it is. The segment search starts at `hint` when that key lies at or
// before the time (a caller sweeping forward in time passes the key it found
// last), else at the first key; the result does not depend on the hint.
int track_evaluate_from(const Track *track, const TrackKey *hint, float time, float *out);
// The slopes, in value per frame, of track_evaluate's curve just before and
// just after `time`, per channel. Between two keys the curve is one cubic in
// time, so a key's value with these two slopes gives each span exactly; both
// are 0 where the curve holds still (before 0, after the last key, a track of
// one key or none), and they differ at a key where the spans meet with a kink.
void track_slopes(const Track *track, float time, float *before, float *after);
void hermite_basis(float s, float weights[4]);
