// Scene records and animation tracks.
//
// The keys of a track form a doubly linked list in ascending time whose two
// ends point to themselves instead of null; a new track holds one key at time
// 0. Evaluation is a Kochanek-Bartels (tension, continuity, bias) Hermite
// spline between the two keys around the time, in single precision.
#include "scene/scene.h"

#include <algorithm>

#include "core/memory.h"
#include "object/kob_object.h"
#include "scene/ksn_parse.h"

Scene *scene_create() {
    Scene *scene = memory_new<Scene>();
    if (scene == nullptr) {
        ksn_error = KSN_ERR_MEMORY;
        return nullptr;
    }
    scene->maxlight[0] = scene->maxlight[1] = scene->maxlight[2] = 128;
    scene->fps = 40.0f;
    scene->zfar = 1000.0f;
    return scene;
}

void scene_free(Scene *scene) { memory_free(scene); }

namespace {

// Frees an item with everything it owns: its track, and its light or mesh.
void item_free_all(SceneItem *item) {
    track_free(item->track);
    if (item->type == ITEM_LIGHT) {
        memory_free(item->data);
    } else {
        kob_free(static_cast<KobObject *>(item->data));
    }
    item_free(item);
}

void item_list_free(SceneItem *item) {
    while (item != nullptr) {
        SceneItem *next = item->next;
        item_free_all(item);
        item = next;
    }
}

}  // namespace

void scene_free_all(Scene *scene) {
    if (scene == nullptr) return;
    item_list_free(scene->objects);
    item_list_free(scene->lights);
    camera_free_all(scene->camera);
    scene_free(scene);
}

void scene_item_free_all(SceneItem *item) {
    if (item != nullptr) item_free_all(item);
}

SceneItem *item_create() {
    SceneItem *item = memory_new<SceneItem>();
    if (item == nullptr) {
        object_error = OBJECT_ERR_MEMORY;
        return nullptr;
    }
    item->flags = 2;
    item->radius = 1.0f;
    item->reserved2 = 1.0f;
    item->parent_index = -1;
    return item;
}

void item_free(SceneItem *item) { memory_free(item); }

SceneLight *light_create() { return static_cast<SceneLight *>(memory_alloc_fatal(sizeof(SceneLight))); }

SceneLight *light_create_default() {
    SceneLight *light = light_create();
    light->flags = LIGHT_OMNI | LIGHT_FALLOFF;
    light->colour[0] = light->colour[1] = light->colour[2] = 63;
    light->intensity = 63.0f;
    return light;
}

SceneCamera *camera_create() {
    SceneCamera *camera = memory_new<SceneCamera>();
    if (camera == nullptr) return nullptr;
    camera->flags = 8;
    camera->up = Vec3{0.0f, 10.0f, 0.0f};
    camera->target_index = -1;
    camera->setting = 400.0f;
    return camera;
}

void camera_free(SceneCamera *camera) { memory_free(camera); }

void camera_free_all(SceneCamera *camera) {
    if (camera == nullptr) return;
    track_free(camera->track);
    camera_free(camera);
}

void camera_set_position(SceneCamera *camera, const Vec3 *position) { camera->position = *position; }

void camera_set_up(SceneCamera *camera, const Vec3 *up) { camera->up = *up; }

void camera_set_setting(SceneCamera *camera, float value) { camera->setting = value; }

// Objects (types 1 and 6) go to the end of the object list, lights to the
// front of the light list; other types are not listed.
void scene_add_item(Scene *scene, SceneItem *item) {
    if (item->type == ITEM_KOB || item->type == ITEM_NULL) {
        item->next = nullptr;
        item->prev = nullptr;
        if (scene->objects == nullptr) {
            scene->objects = item;
            return;
        }
        SceneItem *last = scene->objects;
        while (last->next != nullptr) last = last->next;
        last->next = item;
        item->prev = last;
    } else if (item->type == ITEM_LIGHT) {
        item->prev = nullptr;
        item->next = scene->lights;
        if (scene->lights != nullptr) scene->lights->prev = item;
        scene->lights = item;
    }
}

SceneItem *scene_item_at(const Scene *scene, int32_t index) {
    SceneItem *item = scene->objects;
    for (int32_t i = 0; i < index && item != nullptr; ++i) item = item->next;
    return item;
}

Track *track_create(int32_t channels) {
    if (channels < 1 || channels > TRACK_MAX_CHANNELS) return nullptr;
    Track *track = memory_new<Track>();
    if (track == nullptr) return nullptr;
    TrackKey *key = memory_new<TrackKey>();
    if (key == nullptr) {
        memory_free(track);
        return nullptr;
    }
    key->prev = key;
    key->next = key;
    track->channels = channels;
    track->key_count = 1;
    track->first_key = key;
    track->last_key = key;
    return track;
}

void track_free(Track *track) {
    if (track == nullptr) return;
    TrackKey *key = track->first_key;
    for (int32_t i = 0; i < track->key_count && key != nullptr; ++i) {
        TrackKey *next = key->next;
        memory_free(key);
        if (next == key) break;
        key = next;
    }
    memory_free(track);
}

namespace {

TrackKey *new_key(Track *track, float time) {
    TrackKey *key = memory_new<TrackKey>();
    if (key == nullptr) return nullptr;
    key->time = time;
    track->key_count += 1;
    if (time > track->last_time) track->last_time = time;
    return key;
}

}  // namespace

// Keys stay sorted by time. Readers add keys in time order nearly always, so a
// time past the last key is appended without walking the list.
TrackKey *track_key_at(Track *track, float time) {
    TrackKey *at = time > track->last_key->time ? track->last_key : track->first_key;
    for (;;) {
        if (at->time == time) return at;
        if (at->time > time) {
            TrackKey *key = new_key(track, time);
            if (key == nullptr) return nullptr;
            key->next = at;
            if (at->prev == at) {
                key->prev = key;
                track->first_key = key;
            } else {
                key->prev = at->prev;
                at->prev->next = key;
            }
            at->prev = key;
            return key;
        }
        if (at->next == at) break;
        at = at->next;
    }
    TrackKey *key = new_key(track, time);
    if (key == nullptr) return nullptr;
    key->prev = at;
    key->next = key;
    at->next = key;
    track->last_key = key;
    return key;
}

void hermite_basis(float s, float weights[4]) {
    const float s2 = s * s;
    const float s3 = s2 * s;
    // The constants 2 and 3 are double, so the weights that use them are
    // summed in double and then stored as float.
    weights[0] = static_cast<float>(2.0 * s3 - 3.0 * s2 + 1.0);
    weights[1] = static_cast<float>(-2.0 * s3 + 3.0 * s2);
    weights[2] = static_cast<float>(s3 - 2.0 * s2 + s);
    weights[3] = s3 - s2;
}

namespace {

void copy_values(const Track *track, const TrackKey *key, float *out) {
    for (int32_t c = 0; c < track->channels && c < TRACK_MAX_CHANNELS; ++c) out[c] = key->values[c];
}

// The TCB weights of the span from key p to key n: the time adjustments a and
// b of its two tangents and the factors of the key differences in them.
struct SpanWeights {
    float a, b, alpha, beta, gamma, delta;
};

SpanWeights span_weights(const TrackKey *p, const TrackKey *n) {
    const TrackKey *k0 = p->prev;
    const TrackKey *k3 = n->next;
    const float d = n->time - p->time;
    SpanWeights w;
    w.a = d / (n->time - k0->time);
    w.b = d / (k3->time - p->time);
    w.alpha = (1.0f - p->tension) * (1.0f + p->bias) * (1.0f + p->continuity);
    w.beta = (1.0f - p->tension) * (1.0f - p->bias) * (1.0f - p->continuity);
    w.gamma = (1.0f - n->tension) * (1.0f - n->bias) * (1.0f + n->continuity);
    w.delta = (1.0f - n->tension) * (1.0f + n->bias) * (1.0f - n->continuity);
    return w;
}

// The slope per frame at `time` of the span that starts at key p.
void span_slopes(const Track *track, const TrackKey *p, double time, float *out) {
    const TrackKey *n = p->next;
    const SpanWeights w = span_weights(p, n);
    const double d = n->time - p->time;
    const double s = (time - p->time) / d;
    // The derivatives of the four Hermite weights.
    const double h1 = 6 * s * s - 6 * s, h2 = -h1, h3 = 3 * s * s - 4 * s + 1, h4 = 3 * s * s - 2 * s;
    const TrackKey *k0 = p->prev, *k3 = n->next;
    for (int32_t c = 0; c < track->channels && c < TRACK_MAX_CHANNELS; ++c) {
        const double v0 = k0->values[c], v1 = p->values[c], v2 = n->values[c], v3 = k3->values[c];
        const double outgoing = w.alpha * (v1 - v0) + w.beta * (v2 - v1);
        const double incoming = w.gamma * (v2 - v1) + w.delta * (v3 - v2);
        out[c] = static_cast<float>((h1 * v1 + h2 * v2 + h3 * w.a * outgoing + h4 * w.b * incoming) / d);
    }
}

}  // namespace

int track_evaluate_from(const Track *track, const TrackKey *hint, float time, float *out) {
    if (track->key_count == 1 || time < 0.0f) {
        copy_values(track, track->first_key, out);
        return 1;
    }
    if (time > track->last_time) {
        copy_values(track, track->last_key, out);
        return 1;
    }
    // A hint past the time cannot start the search; the first key always can.
    const TrackKey *p = hint != nullptr && !(hint->time > time) ? hint : track->first_key;
    while (p->next != p && time > p->next->time) p = p->next;
    const TrackKey *n = p->next;
    const TrackKey *k0 = p->prev;
    const TrackKey *k3 = n->next;

    const float d = n->time - p->time;
    const float s = (time - p->time) / d;
    float h[4];
    hermite_basis(s, h);
    const SpanWeights w = span_weights(p, n);

    for (int32_t c = 0; c < track->channels && c < TRACK_MAX_CHANNELS; ++c) {
        const float v0 = k0->values[c];
        const float v1 = p->values[c];
        const float v2 = n->values[c];
        const float v3 = k3->values[c];
        const float outgoing = w.alpha * (v1 - v0) + w.beta * (v2 - v1);
        const float incoming = w.gamma * (v2 - v1) + w.delta * (v3 - v2);
        out[c] = h[0] * v1 + h[1] * v2 + h[2] * w.a * outgoing + h[3] * w.b * incoming;
    }
    return 1;
}

void track_slopes(const Track *track, float time, float *before, float *after) {
    const int32_t channels = std::min(track->channels, TRACK_MAX_CHANNELS);
    for (int32_t c = 0; c < channels; ++c) before[c] = after[c] = 0.0f;
    // Flat before 0 and after the last key, as track_evaluate holds the ends.
    if (track->key_count <= 1 || track->first_key == nullptr || time < 0.0f || time > track->last_time) return;
    const TrackKey *p = track->first_key;
    while (p->next != p && time > p->next->time) p = p->next;
    if (time > 0.0f && p->next != p) span_slopes(track, p, time, before);
    while (p->next != p && time >= p->next->time) p = p->next;
    if (time < track->last_time && p->next != p) span_slopes(track, p, time, after);
}

int track_evaluate(Track *track, float time) { return track_evaluate_from(track, track->first_key, time, track->current); }
