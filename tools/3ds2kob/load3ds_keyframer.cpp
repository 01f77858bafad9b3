// The keyframer reader.
//
// Each node chunk names its object in its node header (0xB010); the track
// chunks after the header in the same node fill that object's track. A node
// whose name is not in the table, whose entry has nothing of the node's kind
// (a light, or a mesh named by a camera node), and track chunks before any
// header are skipped with a "[?]" line.
//
// A track chunk is a flag word, two 32-bit words and the 32-bit number of
// keys, then the keys: a 32-bit frame number, a flag word, one float for each
// of the flag bits 0 to 4 (tension, continuity, bias, ease to, ease from;
// skipped, so the data after them is read in its place), then the key's data.
// Keys are read while the chunk holds whole keys; a count that promises more
// is cut with a "[&]" line. Frames become key times through track_key_at,
// which finds or inserts the key, so keys of several tracks at one frame meet
// in one key; only the channels of the track's kind are written from the key.
//
// The channels a key does not set are never left at a value the file did not
// give: once a node is read, each group of three channels (position, axis,
// scale or target) of every key that the node's keys of that group did not
// set takes the value those keys give at its time, as the engine plays a
// track (the first or last of them before or after all of them). A group the
// node has no keys for keeps the values the track had: a key the node added
// takes them at its time from the keys that were there before the node. The
// values the file gives stay exactly as read.
//
// The keyframer header, the node header and the instance name hold a name as
// NUL-terminated text of any length; the numbers after a name are read from
// the end of their chunk, so they are found whatever room the writer gave the
// name.
#include "load3ds_keyframer.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <vector>

#include "load3ds.h"
#include "load3ds_chunk.h"

namespace {

constexpr uint16_t NODE_OBJECT = 0xB002;
constexpr uint16_t NODE_CAMERA = 0xB003;
constexpr uint16_t NODE_TARGET = 0xB004;
constexpr uint16_t NODE_LIGHT = 0xB005;
constexpr uint16_t NODE_SPOTLIGHT = 0xB007;
constexpr uint16_t KF_SEGMENT = 0xB008;
constexpr uint16_t KF_HEADER = 0xB00A;

constexpr uint16_t NODE_HEADER = 0xB010;
constexpr uint16_t NODE_INSTANCE = 0xB011;
constexpr uint16_t NODE_PIVOT = 0xB013;
constexpr uint16_t NODE_BOUNDING_BOX = 0xB014;
constexpr uint16_t TRACK_POSITION = 0xB020;
constexpr uint16_t TRACK_ROTATION = 0xB021;
constexpr uint16_t TRACK_SCALE = 0xB022;
constexpr uint16_t TRACK_ROLL = 0xB024;
constexpr uint16_t NODE_ID = 0xB030;
constexpr uint16_t APP_DATA = 0x8000;

constexpr int TRACK_CHANNELS = 9;
constexpr int CHANNEL_POSITION = 0;
constexpr int CHANNEL_ROTATION = 3;
constexpr int CHANNEL_SCALE = 6;  // also the camera target's position
constexpr int GROUP_SIZE = 3, GROUPS = TRACK_CHANNELS / GROUP_SIZE;
constexpr int NAME_SIZE = 64;
constexpr uint16_t NO_PARENT = 0xFFFF;
constexpr uint16_t SPLINE_FIELDS = 0x1F;

enum class KeyKind { Position, Rotation, Scale, Roll };

struct TrackKind {
    KeyKind kind;
    const char *title;  // as the trace lines name the keys
    int values;         // floats of a key's data
};

constexpr TrackKind POSITION{KeyKind::Position, "Position", 3};
constexpr TrackKind ROTATION{KeyKind::Rotation, "Rotation", 4};  // angle, then the axis
constexpr TrackKind SCALE{KeyKind::Scale, "Scaling", 3};
constexpr TrackKind ROLL{KeyKind::Roll, "Roll", 1};

struct Key {
    uint32_t frame;
    uint16_t flags;
    float v[4];
};

// Reads the name that fills the view up to its last `tail` bytes and leaves
// the view at them.
void read_name_before(ByteView &data, std::size_t tail, char (&name)[NAME_SIZE]) {
    ByteView field = data.sub(data.left() > tail ? data.left() - tail : 0);
    load3ds_read_name(field, name, sizeof name);
}

// One group of channels a node stored into a key, at the key's time.
struct StoredGroup {
    float time;
    int channel;  // the group's first channel
};

// What one node did to its current track: the times of the keys that the
// track held before the node, and every group of channels the node's keys
// set.
struct NodeKeys {
    Track *track = nullptr;
    std::vector<float> before;  // in time order
    std::vector<StoredGroup> stored;
};

std::vector<TrackKey *> keys_of(Track *track) {
    std::vector<TrackKey *> keys;
    TrackKey *key = track->first_key;
    for (int32_t k = 0; k < track->key_count && key != nullptr; ++k, key = key->next) keys.push_back(key);
    return keys;
}

void keys_begin(NodeKeys &node, Track *track) {
    node.track = track;
    node.before.clear();
    node.stored.clear();
    if (track == nullptr) return;
    for (const TrackKey *key : keys_of(track)) node.before.push_back(key->time);
}

// Sets the group at `channel` of `target` to what the keys `sources` (in time
// order) give at its time: the first or last key's values outside them, else
// the track's curve through the sources around it, evaluated over a track of
// those neighbours alone (the same keys the whole track would use). `next`
// is the first source after the previous target; targets come in time order.
void fill_group(TrackKey *target, int channel, const std::vector<const TrackKey *> &sources, std::size_t &next) {
    const float time = target->time;
    while (next < sources.size() && sources[next]->time < time) ++next;
    const TrackKey *held = next == 0 ? sources.front() : next == sources.size() ? sources.back() : nullptr;
    if (held != nullptr) {
        std::copy_n(held->values + channel, GROUP_SIZE, target->values + channel);
        return;
    }
    const std::size_t first = next >= 2 ? next - 2 : 0, last = std::min(next + 1, sources.size() - 1);
    TrackKey window[4];
    Track track{};
    const auto count = static_cast<int32_t>(last - first + 1);
    for (int32_t k = 0; k < count; ++k) {
        window[k] = *sources[first + static_cast<std::size_t>(k)];
        window[k].prev = &window[k > 0 ? k - 1 : 0];
        window[k].next = &window[k + 1 < count ? k + 1 : k];
    }
    track.channels = TRACK_CHANNELS;
    track.key_count = count;
    track.first_key = &window[0];
    track.last_key = &window[count - 1];
    track.last_time = track.last_key->time;
    track_evaluate(&track, time);
    std::copy_n(track.current + channel, GROUP_SIZE, target->values + channel);
}

// Once a node is read: fills the groups its keys left unset (see the top of
// this file).
void keys_finish(NodeKeys &node) {
    if (node.track == nullptr || node.stored.empty()) return;
    std::sort(node.stored.begin(), node.stored.end(),
              [](const StoredGroup &a, const StoredGroup &b) { return a.time < b.time; });
    const std::vector<TrackKey *> keys = keys_of(node.track);
    std::vector<unsigned> set(keys.size(), 0);  // bit g: the node set group g of the key
    std::vector<bool> old(keys.size(), false);
    std::size_t s = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const float time = keys[i]->time;
        for (; s < node.stored.size() && node.stored[s].time <= time; ++s)
            if (node.stored[s].time == time) set[i] |= 1u << (node.stored[s].channel / GROUP_SIZE);
        old[i] = std::binary_search(node.before.begin(), node.before.end(), time);
    }
    for (int g = 0; g < GROUPS; ++g) {
        const unsigned bit = 1u << g;
        const bool written = std::any_of(set.begin(), set.end(), [bit](unsigned m) { return (m & bit) != 0; });
        std::vector<const TrackKey *> sources;
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (written ? (set[i] & bit) != 0 : old[i]) sources.push_back(keys[i]);
        if (sources.empty()) continue;
        std::size_t next = 0;
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (written ? (set[i] & bit) == 0 : !old[i]) fill_group(keys[i], g * GROUP_SIZE, sources, next);
    }
    node.track = nullptr;
}

bool is_camera_node(uint16_t kind) { return kind == NODE_CAMERA || kind == NODE_TARGET; }

// The camera's track (made on first use) becomes current.
int use_camera_track(const Load3dsName *entry, const char *name, Track *&current) {
    if (entry == nullptr || entry->camera == nullptr) {
        load3ds_say("     [?] Node '%s' has no camera, its keys are skipped.\n", name);
        return 1;
    }
    load3ds_say("     - Camera animation!\n");
    SceneCamera *camera = entry->camera;
    if (camera->track == nullptr) {
        camera->track = track_create(TRACK_CHANNELS);
        if (camera->track == nullptr) return module_fail(load3ds_errors, LOAD3DS_ERR_MEMORY);
    }
    current = camera->track;
    return 1;
}

// A new track replaces the object's track and becomes current.
int use_object_track(const Load3dsName *entry, const char *name, Track *&current) {
    if (entry == nullptr || entry->item == nullptr) {
        load3ds_say("     [?] Node '%s' has no mesh object, its keys are skipped.\n", name);
        return 1;
    }
    Track *track = track_create(TRACK_CHANNELS);
    if (track == nullptr) return module_fail(load3ds_errors, LOAD3DS_ERR_MEMORY);
    SceneItem *item = entry->item;
    track_free(item->track);
    item->track = track;
    item->flags |= ITEM_VECTOR_ROTATION;
    current = track;
    return 1;
}

// 0xB010: the name, a flag word and the parent number.
int read_node_header(const Load3dsContext &context, uint16_t kind, ByteView data, Track *&current) {
    load3ds_say("    [#] NodeHeader..\n");
    char name[NAME_SIZE];
    read_name_before(data, 4, name);
    const uint16_t flags = data.u16le();
    const uint16_t parent = data.u16le();
    load3ds_say("       - Nodename: %s\n", name);
    load3ds_say("       - Nodeflag: %d\n", flags);
    if (parent == NO_PARENT) load3ds_say("     - No parent object.\n");
    const Load3dsName *entry = load3ds_find_name(context.names, name);
    load3ds_say("     - Oid: %x\n", kind);
    current = nullptr;
    return is_camera_node(kind) ? use_camera_track(entry, name, current) : use_object_track(entry, name, current);
}

// One key, or false when the view does not hold it whole.
bool read_key(ByteView &data, int values, Key &key) {
    if (!data.has(6)) return false;
    key.frame = data.u32le();
    key.flags = data.u16le();
    if (!data.skip(4u * static_cast<unsigned>(std::popcount(static_cast<unsigned>(key.flags & SPLINE_FIELDS)))))
        return false;
    if (!data.has(4u * static_cast<unsigned>(values))) return false;
    for (int i = 0; i < values; ++i) key.v[i] = data.f32le();
    return true;
}

int store_key(NodeKeys &keys, const TrackKind &kind, uint16_t node, const Key &key) {
    if (kind.kind == KeyKind::Roll) return 1;
    const float time = static_cast<float>(key.frame);
    TrackKey *at = track_key_at(keys.track, time);
    if (at == nullptr) return module_fail(load3ds_errors, LOAD3DS_ERR_MEMORY);
    int channel = CHANNEL_POSITION;
    float *values = at->values;
    switch (kind.kind) {
        case KeyKind::Position: {
            channel = node == NODE_TARGET ? CHANNEL_SCALE : CHANNEL_POSITION;
            float *p = values + channel;
            p[0] = key.v[0];
            p[1] = -key.v[2];
            p[2] = key.v[1];
            break;
        }
        case KeyKind::Rotation:
            channel = CHANNEL_ROTATION;
            for (int i = 0; i < 3; ++i) values[CHANNEL_ROTATION + i] = key.v[1 + i];  // the angle is dropped
            break;
        case KeyKind::Scale:
            channel = CHANNEL_SCALE;
            for (int i = 0; i < 3; ++i) values[CHANNEL_SCALE + i] = key.v[i];
            break;
        case KeyKind::Roll: break;
    }
    keys.stored.push_back({time, channel});
    return 1;
}

void say_key(const TrackKind &kind, uint32_t n, const Key &key) {
    const int number = static_cast<int>(n), frame = static_cast<int>(key.frame), flags = key.flags;
    switch (kind.kind) {
        case KeyKind::Rotation:
            load3ds_say("       key[%3i]: Time: %i, flags: %i, Angle:%f Axis(%f,%f,%f)\n", number, frame, flags,
                        key.v[0], key.v[1], key.v[2], key.v[3]);
            break;
        case KeyKind::Roll:
            load3ds_say("       key[%3i]: Time: %i, flags: %i, Roll:%f\n", number, frame, flags, key.v[0]);
            break;
        default:
            load3ds_say("       key[%3i]: Time: %i, flags: %i, (%f,%f,%f)\n", number, frame, flags, key.v[0], key.v[1],
                        key.v[2]);
            break;
    }
}

// A track chunk into the current track; roll keys are only reported.
int read_track(const TrackKind &kind, uint16_t node, ByteView data, NodeKeys &track) {
    if (track.track == nullptr && kind.kind != KeyKind::Roll) {
        load3ds_say("    [?] %s keys without an object to animate, skipping...\n", kind.title);
        return 1;
    }
    data.u16le();
    const uint32_t word1 = data.u32le(), word2 = data.u32le(), keys = data.u32le();
    load3ds_say("    [#] %s keys found, reading: %i,%i,%i keys\n", kind.title, static_cast<int>(word1),
                static_cast<int>(word2), static_cast<int>(keys));
    uint32_t n = 0;
    for (Key key{}; n < keys && read_key(data, kind.values, key); ++n) {
        if (!store_key(track, kind, node, key)) return 0;
        say_key(kind, n, key);
    }
    if (n < keys) std::printf("[&] %s track holds %u of its %u keys, the rest are dropped!\n", kind.title, n, keys);
    return 1;
}

void read_instance_name(ByteView data) {
    char name[NAME_SIZE];
    load3ds_read_name(data, name, sizeof name);
    load3ds_say("    [#] Instance name: %s\n", name);
}

void read_pivot(ByteView data) {
    const float x = data.f32le(), y = data.f32le(), z = data.f32le();
    load3ds_say("    [#] Pivotpoint: (%f,%f,%f)\n", x, y, z);
}

// One node chunk; `current` is the track its header chose, none before it.
int read_node(Load3dsContext &context, const Chunk3ds &node) {
    NodeKeys current;
    ByteView data = node.data;
    Chunk3ds sub;
    while (load3ds_next_chunk(context, data, sub)) {
        int ok = 1;
        switch (sub.id) {
            case NODE_HEADER: {
                keys_finish(current);
                Track *track = nullptr;
                ok = read_node_header(context, node.id, sub.data, track);
                keys_begin(current, track);
                break;
            }
            case TRACK_POSITION: ok = read_track(POSITION, node.id, sub.data, current); break;
            case TRACK_ROTATION: ok = read_track(ROTATION, node.id, sub.data, current); break;
            case TRACK_SCALE: ok = read_track(SCALE, node.id, sub.data, current); break;
            case TRACK_ROLL: ok = read_track(ROLL, node.id, sub.data, current); break;
            case NODE_INSTANCE: read_instance_name(sub.data); break;
            case NODE_PIVOT: read_pivot(sub.data); break;
            case NODE_BOUNDING_BOX: load3ds_say("    [#] Bounding box data, skipping..\n"); break;
            case NODE_ID: load3ds_say("    [#] Node_ID: %d\n", ByteView(sub.data).u16le()); break;
            case APP_DATA: load3ds_say("    [#] Appdata, skipping..\n"); break;
            default: load3ds_say("    [#] Found: '%x', skipping...\n", sub.id); break;
        }
        if (!ok) return 0;
    }
    keys_finish(current);
    return 1;
}

void read_segment(ByteView data) {
    const uint32_t start = data.u32le(), end = data.u32le();
    load3ds_say("  [#] Keyframer segment\n");
    load3ds_say("    - SegStart: %i, SegEnd: %i\n", static_cast<int>(start), static_cast<int>(end));
}

// 0xB00A: a version, a name and the animation's length.
void read_header(ByteView data) {
    load3ds_say("  [#] Keyframer header\n");
    const uint16_t version = data.u16le();
    char name[NAME_SIZE];
    read_name_before(data, 4, name);
    const uint32_t length = data.u32le();
    load3ds_say("    - Version: %i, Length: %i, Dummy: %s\n", version, static_cast<int>(length), name);
}

}  // namespace

int load3ds_keyframer(Load3dsContext &context, ByteView data) {
    load3ds_say("[#] Reading KeyFramer data!\n");
    Chunk3ds chunk;
    while (load3ds_next_chunk(context, data, chunk)) {
        switch (chunk.id) {
            case NODE_OBJECT: load3ds_say("  [#] Keyframer object-node\n"); break;
            case NODE_CAMERA: load3ds_say("  [#] Camera object-node\n"); break;
            case NODE_TARGET: load3ds_say("  [#] Camera target-node\n"); break;
            case KF_SEGMENT: read_segment(chunk.data); continue;
            case KF_HEADER: read_header(chunk.data); continue;
            default:
                if (chunk.id < NODE_LIGHT || chunk.id > NODE_SPOTLIGHT) {
                    load3ds_say("  [#] Unsupported chunk: '%x' skipping.\n", chunk.id);
                    continue;
                }
                break;
        }
        if (!read_node(context, chunk)) return 0;
    }
    return 1;
}
