/*
 * Checks the scene's data model: start values, the linked lists of objects and lights, and
 * animation tracks with their keys and interpolation. The track tests build on each other, from
 * the shape of the key list through straight-line cases and the Hermite weights to full tension,
 * continuity and bias curves. Those curves are compared with reference_tcb(), a separate
 * computation in double. Several tests compare memory_blocks() before and after, so a freeing
 * function that misses something fails them.
 */
#include "scene/scene.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/memory.h"

namespace {

TEST(Scene, StartValues) {
    Scene *scene = scene_create();
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->camera, nullptr);
    EXPECT_EQ(scene->objects, nullptr);
    EXPECT_EQ(scene->lights, nullptr);
    // The three are ORed, so a bit set in any one of them fails the check.
    EXPECT_EQ(scene->ambient[0] | scene->ambient[1] | scene->ambient[2], 0);
    EXPECT_EQ(scene->maxlight[0], 128);
    EXPECT_EQ(scene->maxlight[1], 128);
    EXPECT_EQ(scene->maxlight[2], 128);
    EXPECT_EQ(scene->fps, 40.0f);
    EXPECT_EQ(scene->zfar, 1000.0f);
    EXPECT_EQ(scene->znear, 0.0f);
    scene_free(scene);

    SceneItem *item = item_create();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->type, 0);
    EXPECT_EQ(item->flags, 2);
    EXPECT_EQ(item->radius, 1.0f);
    EXPECT_EQ(item->reserved2, 1.0f);
    EXPECT_EQ(item->parent_index, -1);
    EXPECT_EQ(item->parent, nullptr);
    EXPECT_EQ(item->data, nullptr);
    item_free(item);

    SceneCamera *camera = camera_create();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->flags, 8);
    EXPECT_EQ(camera->up.x, 0.0f);
    EXPECT_EQ(camera->up.y, 10.0f);
    EXPECT_EQ(camera->up.z, 0.0f);
    EXPECT_EQ(camera->target_index, -1);
    EXPECT_EQ(camera->setting, 400.0f);
    // Three different components make a mixed-up axis visible: z must come back as 3 and y as 2.
    const Vec3 where{1.0f, 2.0f, 3.0f};
    camera_set_position(camera, &where);
    camera_set_up(camera, &where);
    camera_set_setting(camera, 7.5f);
    EXPECT_EQ(camera->position.z, 3.0f);
    EXPECT_EQ(camera->up.y, 2.0f);
    EXPECT_EQ(camera->setting, 7.5f);
    camera_free(camera);

    SceneLight *light = light_create_default();
    EXPECT_EQ(light->flags, 9);
    EXPECT_EQ(light->colour[0], 63);
    EXPECT_EQ(light->colour[2], 63);
    EXPECT_EQ(light->intensity, 63.0f);
    EXPECT_EQ(light->falloff, 0.0f);
    // No item holds this light, so it is freed directly.
    memory_free(light);
}

SceneItem *make_item(int32_t type) {
    SceneItem *item = item_create();
    item->type = type;
    return item;
}

TEST(Scene, ListsObjectsInOrderAndLightsNewestFirst) {
    const int32_t blocks = memory_blocks();
    Scene *scene = scene_create();
    SceneItem *o1 = make_item(ITEM_KOB);
    SceneItem *o2 = make_item(ITEM_NULL);
    SceneItem *o3 = make_item(ITEM_KOB);
    SceneItem *l1 = make_item(ITEM_LIGHT);
    SceneItem *l2 = make_item(ITEM_LIGHT);
    SceneItem *l3 = make_item(ITEM_LIGHT);
    SceneItem *kim = make_item(ITEM_KIM);
    // Types are interleaved on purpose: objects must be appended and lights put in front, each
    // list linked as if the other types were not there.
    for (SceneItem *item : {o1, l1, o2, l2, kim, o3, l3}) scene_add_item(scene, item);

    EXPECT_EQ(scene->objects, o1);
    EXPECT_EQ(o1->prev, nullptr);
    EXPECT_EQ(o1->next, o2);
    EXPECT_EQ(o2->prev, o1);
    EXPECT_EQ(o2->next, o3);
    EXPECT_EQ(o3->prev, o2);
    // The ends of the item lists are null, unlike track keys, where the end key points to itself.
    EXPECT_EQ(o3->next, nullptr);
    EXPECT_EQ(scene->lights, l3);
    EXPECT_EQ(l3->prev, nullptr);
    EXPECT_EQ(l3->next, l2);
    EXPECT_EQ(l2->prev, l3);
    EXPECT_EQ(l2->next, l1);
    EXPECT_EQ(l1->prev, l2);
    EXPECT_EQ(l1->next, nullptr);
    EXPECT_EQ(kim->prev, nullptr);  // other types are not listed
    EXPECT_EQ(kim->next, nullptr);

    struct Case {
        int32_t index;
        SceneItem *item;
    };
    // A negative index gives the first object, as -4 does here, while an index at or past the
    // count of three gives null.
    const Case cases[] = {{0, o1}, {-4, o1}, {1, o2}, {2, o3}, {3, nullptr}, {5, nullptr}};
    for (const Case &c : cases) EXPECT_EQ(scene_item_at(scene, c.index), c.item) << c.index;

    // The scene does not list this item, so scene_free_all would not reach it and the block count
    // would be off.
    scene_item_free_all(kim);
    scene_free_all(scene);
    EXPECT_EQ(memory_blocks(), blocks);
}

TEST(Scene, CameraFreeAllTakesItsTrack) {
    const int32_t blocks = memory_blocks();
    SceneCamera *camera = camera_create();
    ASSERT_NE(camera, nullptr);
    camera->track = track_create(9);
    // A second key beside the one a new track starts with, so the count also shows whether the
    // whole key list is freed.
    ASSERT_NE(track_key_at(camera->track, 5.0f), nullptr);
    camera_free_all(camera);
    camera_free_all(nullptr);
    EXPECT_EQ(memory_blocks(), blocks);
}

TEST(Scene, ItemAtOnAnEmptyScene) {
    Scene *scene = scene_create();
    EXPECT_EQ(scene_item_at(scene, 0), nullptr);
    EXPECT_EQ(scene_item_at(scene, 5), nullptr);
    scene_free_all(scene);
}

TEST(Track, CreateChecksTheChannelCount) {
    const int32_t blocks = memory_blocks();
    // The channel count must be 1 to 32. 0 and 33 lie just outside, and a refused call must leave
    // no memory behind.
    EXPECT_EQ(track_create(0), nullptr);
    EXPECT_EQ(track_create(33), nullptr);
    EXPECT_EQ(track_create(-1), nullptr);
    EXPECT_EQ(memory_blocks(), blocks);
    Track *track = track_create(32);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->channels, 32);
    EXPECT_EQ(track->key_count, 1);
    EXPECT_EQ(track->last_time, 0.0f);
    TrackKey *first = track->first_key;
    // A track starts with one key at time 0 that is its own neighbour on both sides. Code that
    // walks the keys must stop where next is the key itself, not at null.
    EXPECT_EQ(first->prev, first);
    EXPECT_EQ(first->next, first);
    EXPECT_EQ(first->time, 0.0f);
    track_free(track);
    EXPECT_EQ(memory_blocks(), blocks);
}

// Returns the key times in list order and checks the links on the way. The walk is bounded by
// key_count, since the last key's link to itself would otherwise keep it going. The checks are
// EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<float> key_times(const Track *track) {
    std::vector<float> times;
    const TrackKey *key = track->first_key;
    EXPECT_EQ(key->prev, key);
    for (int32_t i = 0; i < track->key_count; ++i) {
        times.push_back(key->time);
        if (i + 1 < track->key_count) {
            EXPECT_EQ(key->next->prev, key);
            key = key->next;
        }
    }
    EXPECT_EQ(key->next, key);  // the last key points to itself
    return times;
}

TEST(Track, KeysStayInTimeOrder) {
    const int32_t blocks = memory_blocks();
    Track *track = track_create(3);
    EXPECT_EQ(track_key_at(track, 0.0f), track->first_key);
    EXPECT_EQ(track->key_count, 1);

    // The later time goes in first, so the key at 10 has to be inserted between two others.
    TrackKey *k20 = track_key_at(track, 20.0f);
    TrackKey *k10 = track_key_at(track, 10.0f);
    EXPECT_EQ(key_times(track), (std::vector<float>{0, 10, 20}));
    EXPECT_EQ(track->last_time, 20.0f);
    EXPECT_EQ(track_key_at(track, 10.0f), k10);  // an existing time gives that key
    EXPECT_EQ(track_key_at(track, 20.0f), k20);
    EXPECT_EQ(track->key_count, 3);

    TrackKey *early = track_key_at(track, -5.0f);  // before the first key: the new first
    EXPECT_EQ(track->first_key, early);
    ASSERT_NE(track_key_at(track, 15.0f), nullptr);
    ASSERT_NE(track_key_at(track, 30.0f), nullptr);
    EXPECT_EQ(key_times(track), (std::vector<float>{-5, 0, 10, 15, 20, 30}));
    // Six keys, so five steps lead from the first to the last.
    EXPECT_EQ(track->last_key, track->first_key->next->next->next->next->next);
    EXPECT_EQ(track->last_time, 30.0f);
    track_free(track);
    EXPECT_EQ(memory_blocks(), blocks);
}

TEST(Track, EvaluatesTheLinearCases) {
    Track *track = track_create(2);
    ASSERT_TRUE(track_evaluate(track, 7.0f));
    EXPECT_EQ(track->current[0], 0.0f);  // a new track is all zeros
    EXPECT_EQ(track->current[1], 0.0f);

    TrackKey *k10 = track_key_at(track, 10.0f);
    k10->values[0] = 10.0f;
    k10->values[1] = -4.0f;
    struct Case {
        float time;
        float value;
    };
    // With two keys and no tension, continuity or bias, both tangents equal the full difference:
    // (0 + 10 / 2) * (2 * 10 / 10) = 10. The cubic then shrinks to a straight line, so time 2.5
    // gives 2.5. Outside the keys the end value holds: 12 gives 10 and -1 gives 0. The times jump
    // back and forth, so a result must not depend on the call before.
    const Case cases[] = {{5.0f, 5.0f}, {10.0f, 10.0f}, {12.0f, 10.0f}, {-1.0f, 0.0f}, {0.0f, 0.0f}, {2.5f, 2.5f}};
    for (const Case &c : cases) {
        track_evaluate(track, c.time);
        EXPECT_FLOAT_EQ(track->current[0], c.value) << c.time;
        // The second channel runs from 0 to -4 while the first runs from 0 to 10, hence the factor
        // -0.4.
        EXPECT_FLOAT_EQ(track->current[1], -0.4f * c.value) << c.time;
    }
    track_free(track);
}

TEST(Track, HermiteWeights) {
    float h[4];
    // The weights are for the start value, end value, start tangent and end tangent. Halfway, the
    // start tangent's is 0.125 - 0.5 + 0.5 = 0.125 and the end tangent's 0.125 - 0.25 = -0.125.
    hermite_basis(0.5f, h);
    EXPECT_FLOAT_EQ(h[0], 0.5f);
    EXPECT_FLOAT_EQ(h[1], 0.5f);
    EXPECT_FLOAT_EQ(h[2], 0.125f);
    EXPECT_FLOAT_EQ(h[3], -0.125f);
    hermite_basis(1.0f, h);
    EXPECT_EQ(h[0], 0.0f);
    EXPECT_EQ(h[1], 1.0f);
    EXPECT_EQ(h[2], 0.0f);
    EXPECT_EQ(h[3], 0.0f);
    // s^3 - 2s^2 + s is summed in double: in float it would end one unit lower
    // (0x1.53a414p-10).
    hermite_basis(0.001299f, h);
    // The comparison is exact, as a tolerance would also accept the float sum.
    EXPECT_EQ(h[2], 0x1.53a416p-10f);
}

// A Kochanek-Bartels segment computed in double from the textbook form: each
// tangent is half the weighted sum of the neighbouring differences, scaled by
// 2d over the span of its neighbour keys. In this format the incoming tangent
// of a key pairs (1 - bias)(1 + continuity) with the segment before the key.
struct RefKey {
    double time, value, t, c, b;
};

// k1 and k2 bound the segment, and k0 and k3 are the keys around it. At an end of the track the
// caller repeats the end key, which makes that difference zero and the span d. Times from k1 to k2
// must rise, or the divisions fail. For time 4 in the test below, d is 10, s is 0.4, out is 8 and
// in is (1.344 - 2.94) * 0.8 = -1.2768, which gives about 4.0906.
double reference_tcb(const RefKey &k0, const RefKey &k1, const RefKey &k2, const RefKey &k3, double time) {
    const double d = k2.time - k1.time;
    const double s = (time - k1.time) / d;
    const double out =
        ((1 - k1.t) * (1 + k1.b) * (1 + k1.c) / 2 * (k1.value - k0.value) +
         (1 - k1.t) * (1 - k1.b) * (1 - k1.c) / 2 * (k2.value - k1.value)) * (2 * d / (k2.time - k0.time));
    const double in =
        ((1 - k2.t) * (1 - k2.b) * (1 + k2.c) / 2 * (k2.value - k1.value) +
         (1 - k2.t) * (1 + k2.b) * (1 - k2.c) / 2 * (k3.value - k2.value)) * (2 * d / (k3.time - k1.time));
    // Cubic through (0, v1) and (1, v2) with slopes out and in.
    const double a = 2 * k1.value - 2 * k2.value + out + in;
    const double b = -3 * k1.value + 3 * k2.value - 2 * out - in;
    // At s = 0 this leaves k1.value, and at s = 1 the terms add up to k2.value, so neighbouring
    // segments meet at the keys.
    return ((a * s + b) * s + out) * s + k1.value;
}

TEST(Track, EvaluatesTensionContinuityBias) {
    // The gaps of 10, 15 and 5 are uneven, so a tangent not scaled by its span gives a wrong
    // value.
    const RefKey keys[4] = {
        {0, 0, 0.0, 0.0, 0.0},
        {10, 8, 0.3, -0.2, 0.4},
        {25, 3, -0.1, 0.5, -0.3},
        {30, 12, 0.2, 0.1, 0.6},
    };
    Track *track = track_create(1);
    for (const RefKey &k : keys) {
        TrackKey *key = track_key_at(track, static_cast<float>(k.time));
        key->values[0] = static_cast<float>(k.value);
        key->tension = static_cast<float>(k.t);
        key->continuity = static_cast<float>(k.c);
        key->bias = static_cast<float>(k.b);
    }
    // Four and not five: the key at time 0 is the one the track was created with.
    ASSERT_EQ(track->key_count, 4);
    struct Case {
        double time;
        int segment;  // index of the key that starts the segment
    };
    const Case cases[] = {{17.0, 1}, {12.5, 1}, {4.0, 0}, {27.0, 2}};
    for (const Case &c : cases) {
        const int i = c.segment;
        // The neighbours are clamped to the table: segment 0 uses key 0 twice, and segment 2 would
        // need key 4, so it uses key 3 twice.
        const RefKey &k0 = keys[i == 0 ? 0 : i - 1];
        const RefKey &k3 = keys[i + 2 > 3 ? 3 : i + 2];
        const double expected = reference_tcb(k0, keys[i], keys[i + 1], k3, c.time);
        track_evaluate(track, static_cast<float>(c.time));
        // The track computes in float and the reference in double, hence the tolerance.
        EXPECT_NEAR(track->current[0], expected, 1e-4) << c.time;
    }
    // Exactly at a key, that key's value.
    track_evaluate(track, 25.0f);
    EXPECT_EQ(track->current[0], 3.0f);
    // track_evaluate_from gives the same values whatever key it starts at
    // (one past the time included), and leaves the track as it was.
    for (float time : {-1.0f, 0.0f, 4.0f, 10.0f, 17.0f, 25.0f, 27.0f, 31.0f}) {
        track_evaluate(track, time);
        const float want = track->current[0];
        // The wanted value is saved first; this marker then shows whether track_evaluate_from
        // writes to the track instead of its output argument.
        track->current[0] = -99.0f;
        for (const TrackKey *hint = track->first_key;; hint = hint->next) {
            float got = 0.0f;
            track_evaluate_from(track, hint, time, &got);
            EXPECT_EQ(got, want) << time << " from " << hint->time;
            // The last key links to itself, so the loop ends after that key has been tried as a
            // start too.
            if (hint->next == hint) break;
        }
        EXPECT_EQ(track->current[0], -99.0f);
        EXPECT_EQ(track->first_key->time, 0.0f);
    }
    track_free(track);
}

}  // namespace
