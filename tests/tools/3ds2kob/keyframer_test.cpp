#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "read_3ds.h"
#include "support/tds_writer.h"

namespace {

// Box and Ball are meshes, Cam a camera, Lamp a light.
std::vector<TdsChunk> objects() {
    return {tds_object("Box").add(tds_mesh({{0, 0, 0}, {1, 1, 1}}, {})),
            tds_object("Ball").add(tds_mesh({{0, 0, 0}}, {})),
            tds_object("Cam").add(tds_camera({0, -100, 0}, {0, 0, 0}, 0, 35)),
            tds_object("Lamp").add(tds_light({0, 0, 10}))};
}

SceneItem *item_named(const Read &r, const char *name) {
    const Load3dsName *entry = r.find(name);
    return entry != nullptr ? entry->item : nullptr;
}

// The key at `index` of a track, following next from the first key.
const TrackKey *key_at(const Track *track, int index) {
    const TrackKey *key = track->first_key;
    for (int i = 0; i < index; ++i) key = key->next;
    return key;
}

void expect_values(const TrackKey *key, const std::vector<float> &values, const char *what) {
    for (std::size_t c = 0; c < values.size(); ++c) EXPECT_EQ(key->values[c], values[c]) << what << ", channel " << c;
}

// The keyframer lines of a read: from its first line to the file summary.
std::string keyframer_lines(const std::string &out) {
    const std::size_t begin = out.find("[#] Reading KeyFramer data!");
    const std::size_t end = out.find("[#] File contains");
    return begin == std::string::npos ? std::string() : out.substr(begin, end - begin);
}

TEST(Load3dsKeyframer, NodesAndTracks) {
    const std::vector<TdsChunk> nodes = {
        TdsChunk(0xB00A).u16(5).text("MAXSCENE").u32(100),
        TdsChunk(0xB008).u32(0).u32(100),
        TdsChunk(0xB009).u32(0),
        tds_node(TDS_NODE_OBJECT, "Box", 0xFFFF, 16384)
            .add(TdsChunk(0xB013).f32(1).f32(2).f32(3))
            .add(TdsChunk(0xB014).raw(Bytes(24, 0)))
            .add(tds_track(TDS_POSITION, {{0, {1, 2, 3}}, {10, {4, 5, 6}}}))
            .add(tds_track(TDS_ROTATION, {{10, {1.5f, 0, 0, 1}}}))
            .add(tds_track(TDS_SCALE, {{0, {2, 2, 2}}}))
            .add(tds_track(TDS_FOV, {{0, {45}}}))
            .add(TdsChunk(0xB030).u16(3))
            .add(TdsChunk(0x8000).u32(0)),
        tds_node(TDS_NODE_CAMERA, "Cam")
            .add(tds_track(TDS_POSITION, {{0, {0, -100, 0}}}))
            .add(tds_track(TDS_ROLL, {{0, {0.5f}}})),
        tds_node(TDS_NODE_TARGET, "Cam", 1)
            .add(TdsChunk(0xB011).text("Target"))
            .add(tds_track(TDS_POSITION, {{0, {4, 5, 6}}})),
        tds_node(TDS_NODE_LIGHT, "Lamp").add(tds_track(TDS_POSITION, {{0, {7, 7, 7}}})),
    };
    Read r(tds_file(objects(), nodes));
    ASSERT_NE(r.scene, nullptr);
    EXPECT_EQ(keyframer_lines(r.out),
              "[#] Reading KeyFramer data!\n"
              "  [#] Keyframer header\n"
              "    - Version: 5, Length: 100, Dummy: MAXSCENE\n"
              "  [#] Keyframer segment\n"
              "    - SegStart: 0, SegEnd: 100\n"
              "  [#] Unsupported chunk: 'b009' skipping.\n"
              "  [#] Keyframer object-node\n"
              "    [#] NodeHeader..\n"
              "       - Nodename: Box\n"
              "       - Nodeflag: 16384\n"
              "     - No parent object.\n"
              "     - Oid: b002\n"
              "    [#] Pivotpoint: (1.000000,2.000000,3.000000)\n"
              "    [#] Bounding box data, skipping..\n"
              "    [#] Position keys found, reading: 0,0,2 keys\n"
              "       key[  0]: Time: 0, flags: 0, (1.000000,2.000000,3.000000)\n"
              "       key[  1]: Time: 10, flags: 0, (4.000000,5.000000,6.000000)\n"
              "    [#] Rotation keys found, reading: 0,0,1 keys\n"
              "       key[  0]: Time: 10, flags: 0, Angle:1.500000 Axis(0.000000,0.000000,1.000000)\n"
              "    [#] Scaling keys found, reading: 0,0,1 keys\n"
              "       key[  0]: Time: 0, flags: 0, (2.000000,2.000000,2.000000)\n"
              "    [#] Found: 'b023', skipping...\n"
              "    [#] Node_ID: 3\n"
              "    [#] Appdata, skipping..\n"
              "  [#] Camera object-node\n"
              "    [#] NodeHeader..\n"
              "       - Nodename: Cam\n"
              "       - Nodeflag: 0\n"
              "     - No parent object.\n"
              "     - Oid: b003\n"
              "     - Camera animation!\n"
              "    [#] Position keys found, reading: 0,0,1 keys\n"
              "       key[  0]: Time: 0, flags: 0, (0.000000,-100.000000,0.000000)\n"
              "    [#] Roll keys found, reading: 0,0,1 keys\n"
              "       key[  0]: Time: 0, flags: 0, Roll:0.500000\n"
              "  [#] Camera target-node\n"
              "    [#] NodeHeader..\n"
              "       - Nodename: Cam\n"
              "       - Nodeflag: 0\n"
              "     - Oid: b004\n"
              "     - Camera animation!\n"
              "    [#] Instance name: Target\n"
              "    [#] Position keys found, reading: 0,0,1 keys\n"
              "       key[  0]: Time: 0, flags: 0, (4.000000,5.000000,6.000000)\n"
              "    [#] NodeHeader..\n"
              "       - Nodename: Lamp\n"
              "       - Nodeflag: 0\n"
              "     - No parent object.\n"
              "     - Oid: b005\n"
              "     [?] Node 'Lamp' has no mesh object, its keys are skipped.\n"
              "    [?] Position keys without an object to animate, skipping...\n");

    // Box: positions (X, -Z, Y) in channels 0-2, the rotation axis in 3-5
    // (the angle is dropped), scale in 6-8; keys of all tracks meet by frame.
    // A channel a key does not set holds its track's one key (once it was 0:
    // the axis at frame 0, the scale at frame 10).
    SceneItem *box = item_named(r, "Box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->flags, 6);
    const Track *track = box->track;
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->channels, 9);
    ASSERT_EQ(track->key_count, 2);
    EXPECT_EQ(key_at(track, 0)->time, 0.0f);
    EXPECT_EQ(key_at(track, 1)->time, 10.0f);
    EXPECT_EQ(track->last_time, 10.0f);
    expect_values(key_at(track, 0), {1, -3, 2, 0, 0, 1, 2, 2, 2}, "Box at 0");
    expect_values(key_at(track, 1), {4, -6, 5, 0, 0, 1, 2, 2, 2}, "Box at 10");
    EXPECT_EQ(key_at(track, 1)->tension, 0.0f);
    EXPECT_EQ(item_named(r, "Ball")->track, nullptr);
    EXPECT_EQ(item_named(r, "Ball")->flags, 2);

    // The camera node fills channels 0-2, the target node 6-8 of one track;
    // roll keys leave no trace.
    ASSERT_NE(r->camera, nullptr);
    EXPECT_EQ(r->camera->flags, 24);
    const Track *camera = r->camera->track;
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(camera->key_count, 1);
    expect_values(camera->first_key, {0, -0.0f, -100, 0, 0, 0, 4, -6, 5}, "camera");
    EXPECT_EQ(r->lights, nullptr);
}

TEST(Load3dsKeyframer, CameraAndTargetInEitherOrder) {
    Quiet quiet;
    const TdsChunk camera =
        tds_node(TDS_NODE_CAMERA, "Cam").add(tds_track(TDS_POSITION, {{0, {1, 2, 3}}, {20, {1, 2, 4}}}));
    const TdsChunk target = tds_node(TDS_NODE_TARGET, "Cam").add(tds_track(TDS_POSITION, {{20, {4, 5, 6}}}));
    for (const auto &nodes : {std::vector<TdsChunk>{camera, target}, std::vector<TdsChunk>{target, camera}}) {
        Read r(tds_file(objects(), nodes));
        const Track *track = r->camera->track;
        ASSERT_NE(track, nullptr);
        ASSERT_EQ(track->key_count, 2);
        // The target's one key holds at frame 0 too (once 0 there).
        expect_values(key_at(track, 0), {1, -3, 2, 0, 0, 0, 4, -6, 5}, "frame 0");
        expect_values(key_at(track, 1), {1, -4, 2, 0, 0, 0, 4, -6, 5}, "frame 20");
    }
}

// A key made for some channels takes, in the others, what the keys of those
// channels give at its time, as the engine plays the track: between two keys
// their curve, before the first or after the last that key's values. The
// file's own values stay exact. (Once such channels were 0: a crate moved at
// frame 30 shrank to a dot there.)
TEST(Load3dsKeyframer, KeysTakeTheOtherChannelsFromTheirTrack) {
    Quiet quiet;
    Read r(tds_file(objects(),
                    {tds_node(TDS_NODE_OBJECT, "Box")
                         .add(tds_track(TDS_POSITION, {{0, {0, 0, 10}}, {30, {0, 40, 10}}, {60, {0, 0, 10}}}))
                         .add(tds_track(TDS_ROTATION, {{0, {0, 0, 0, 1}}, {60, {1.5f, 0, 0, 1}}}))
                         .add(tds_track(TDS_SCALE, {{0, {1, 1, 1}}, {60, {1.5f, 1.5f, 1.5f}}})),
                     tds_node(TDS_NODE_OBJECT, "Ball")
                         .add(tds_track(TDS_POSITION, {{0, {0, 0, 0}}, {20, {4, 0, 0}}}))
                         .add(tds_track(TDS_SCALE, {{10, {2, 3, 4}}}))}));
    struct Case {
        const char *object;
        int key;
        std::vector<float> values;
    };
    const Case cases[] = {
        {"Box", 0, {0, -10, 0, 0, 0, 1, 1, 1, 1}},
        {"Box", 1, {0, -10, 40, 0, 0, 1, 1.25f, 1.25f, 1.25f}},  // the scale's curve half-way
        {"Box", 2, {0, -10, 0, 0, 0, 1, 1.5f, 1.5f, 1.5f}},
        {"Ball", 0, {0, 0, 0, 0, 0, 0, 2, 3, 4}},  // before the one scale key
        {"Ball", 1, {2, 0, 0, 0, 0, 0, 2, 3, 4}},  // half-way along the positions
        {"Ball", 2, {4, 0, 0, 0, 0, 0, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        const SceneItem *item = item_named(r, c.object);
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(item->track->key_count, 3) << c.object;
        expect_values(key_at(item->track, c.key), c.values, c.object);
    }
}

// A second node for an object gives it a new track; the flags stay 6. A key
// at frame 0 updates the track's first key.
TEST(Load3dsKeyframer, SecondNodeReplacesTheTrack) {
    Quiet quiet;
    const int32_t blocks = memory_blocks();
    {
        Read r(tds_file(
            objects(), {tds_node(TDS_NODE_OBJECT, "Box").add(tds_track(TDS_POSITION, {{0, {1, 1, 1}}, {5, {2, 2, 2}}})),
                        tds_node(TDS_NODE_OBJECT, "Box").add(tds_track(TDS_SCALE, {{0, {3, 4, 5}}}))}));
        const SceneItem *box = item_named(r, "Box");
        EXPECT_EQ(box->flags, 6);
        ASSERT_EQ(box->track->key_count, 1);
        EXPECT_EQ(box->track->first_key->time, 0.0f);
        expect_values(box->track->first_key, {0, 0, 0, 0, 0, 0, 3, 4, 5}, "second node");
    }
    EXPECT_EQ(memory_blocks(), blocks);
}

// Key fields a node cannot use are skipped whole: the spline floats that the
// flag bits 0 to 4 announce, and keys past the end of their chunk.
TEST(Load3dsKeyframer, KeysAreReadWithinTheirTrack) {
    const TdsKey tension_continuity_ease_to{4, {0.5f, -0.5f, 1, 7, 8, 9}, 0x0B};
    const TdsKey all_five{8, {1, 1, 1, 1, 1, 2.5f, 0, 0, 1}, 0x1F};
    Read r(tds_file(objects(), {tds_node(TDS_NODE_OBJECT, "Box")
                                    .add(tds_track(TDS_POSITION, {tension_continuity_ease_to, {6, {1, 2, 3}}}, 1000))
                                    .add(tds_track(TDS_ROTATION, {all_five}))}));
    EXPECT_NE(r.out.find("       key[  0]: Time: 4, flags: 11, (7.000000,8.000000,9.000000)\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("[&] Position track holds 2 of its 1000 keys, the rest are dropped!\n"), std::string::npos);
    const Track *track = item_named(r, "Box")->track;
    ASSERT_EQ(track->key_count, 4);  // frames 0, 4, 6, 8
    expect_values(key_at(track, 1), {7, -9, 8}, "frame 4");
    EXPECT_EQ(key_at(track, 1)->tension, 0.0f);
    expect_values(key_at(track, 2), {1, -3, 2}, "frame 6");
    expect_values(key_at(track, 3), {1, -3, 2, 0, 0, 1}, "frame 8");  // the last position holds
}

// Nodes that name nothing of their kind, and tracks before any node header,
// leave the scene as it was.
TEST(Load3dsKeyframer, NodesWithoutTheirObjectAreSkipped) {
    const std::vector<float> move = {9, 9, 9};
    const std::vector<TdsChunk> nodes = {
        TdsChunk(TDS_NODE_OBJECT).add(tds_track(TDS_POSITION, {{0, move}})).add(tds_node(TDS_NODE_HEADER, "x")),
        tds_node(TDS_NODE_OBJECT, "$$$DUMMY").add(tds_track(TDS_POSITION, {{0, move}})),
        tds_node(TDS_NODE_OBJECT, "box").add(tds_track(TDS_POSITION, {{0, move}})),
        tds_node(TDS_NODE_OBJECT, "Cam").add(tds_track(TDS_SCALE, {{0, move}})),
        tds_node(TDS_NODE_CAMERA, "Box").add(tds_track(TDS_POSITION, {{0, move}})),
        tds_node(TDS_NODE_TARGET, "Lamp").add(tds_track(TDS_ROTATION, {{0, {1, 9, 9, 9}}})),
        tds_node(0xB006, "Lamp").add(tds_track(TDS_POSITION, {{0, move}})),
    };
    const int32_t blocks = memory_blocks();
    {
        Read r(tds_file(objects(), nodes));
        for (const char *line : {"     [?] Node '$$$DUMMY' has no mesh object, its keys are skipped.\n",
                                 "     [?] Node 'box' has no mesh object, its keys are skipped.\n",
                                 "     [?] Node 'Cam' has no mesh object, its keys are skipped.\n",
                                 "     [?] Node 'Box' has no camera, its keys are skipped.\n",
                                 "     [?] Node 'Lamp' has no camera, its keys are skipped.\n",
                                 "    [?] Rotation keys without an object to animate, skipping...\n"})
            EXPECT_NE(r.out.find(line), std::string::npos) << line;
        EXPECT_EQ(r.out.find("[#] Position keys found"), std::string::npos) << r.out;
        for (const SceneItem *item = r->objects; item != nullptr; item = item->next) {
            EXPECT_EQ(item->track, nullptr);
            EXPECT_EQ(item->flags, 2);
        }
        EXPECT_EQ(r->camera->track, nullptr);
    }
    EXPECT_EQ(memory_blocks(), blocks);
}

// Nodes find only the objects read before them.
TEST(Load3dsKeyframer, KeyframerBeforeTheMeshes) {
    Quiet quiet;
    const Bytes file =
        TdsChunk(TDS_MAIN)
            .add(TdsChunk(TDS_KEYFRAMER)
                     .add(tds_node(TDS_NODE_OBJECT, "Box").add(tds_track(TDS_POSITION, {{3, {1, 2, 3}}}))))
            .add(TdsChunk(TDS_MESHDATA).add(objects()[0]))
            .add(TdsChunk(TDS_KEYFRAMER)
                     .add(tds_node(TDS_NODE_OBJECT, "Box").add(tds_track(TDS_SCALE, {{3, {4, 5, 6}}}))))
            .bytes();
    Read r(file);
    const Track *track = item_named(r, "Box")->track;
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->key_count, 2);
    expect_values(key_at(track, 1), {0, 0, 0, 0, 0, 0, 4, 5, 6}, "frame 3");
}

// Some writers give a node's name a fixed field of 20 bytes; the flag word and
// the parent number still follow it.
TEST(Load3dsKeyframer, NameInAFixedField) {
    Bytes field(20, 0);
    field[0] = 'B', field[1] = 'o', field[2] = 'x';
    Read r(tds_file(objects(), {TdsChunk(TDS_NODE_OBJECT)
                                    .add(TdsChunk(TDS_NODE_HEADER).raw(field).u16(7).u16(0xFFFF))
                                    .add(tds_track(TDS_POSITION, {{1, {1, 2, 3}}}))}));
    EXPECT_NE(r.out.find("       - Nodename: Box\n       - Nodeflag: 7\n     - No parent object.\n"), std::string::npos)
        << r.out;
    ASSERT_NE(item_named(r, "Box")->track, nullptr);
    EXPECT_EQ(item_named(r, "Box")->track->key_count, 2);
}

// A later camera is the scene's; the keys written for an earlier one are
// still read, then that camera goes.
TEST(Load3dsKeyframer, SeveralCameras) {
    const int32_t blocks = memory_blocks();
    {
        std::vector<TdsChunk> list = objects();
        list.push_back(tds_object("Cam2").add(tds_camera({1, 1, 1}, {0, 0, 0}, 0, 50)));
        Read r(tds_file(list, {tds_node(TDS_NODE_CAMERA, "Cam").add(tds_track(TDS_POSITION, {{0, {1, 2, 3}}})),
                               tds_node(TDS_NODE_CAMERA, "Cam2").add(tds_track(TDS_POSITION, {{0, {4, 5, 6}}}))}));
        EXPECT_NE(r.out.find("       key[  0]: Time: 0, flags: 0, (1.000000,2.000000,3.000000)\n"), std::string::npos);
        ASSERT_NE(r->camera, nullptr);
        EXPECT_EQ(r.find("Cam2")->camera, r->camera);
        EXPECT_EQ(r.find("Cam")->camera, nullptr);
        expect_values(r->camera->track->first_key, {4, -6, 5}, "Cam2");
    }
    EXPECT_EQ(memory_blocks(), blocks);
}

}  // namespace
