// The reader of scenes of versions 2 to 5.
//
// These scenes are read line by line: a line is a keyword and its values, a
// file name being the rest of its line (names may hold blanks). Items come in
// file order: LoadObjectLayer (layer, an optional hexadecimal item id, the
// file), LoadObject (the file, all layers), AddNullObject (an optional id, the
// name), AddLight and AddCamera (an optional id); the keywords after an item
// belong to it. Items refer to each other by item id: the first hexadecimal
// digit is the kind (1 object, null objects included; 2 light; 3 camera), the
// other seven the 0-based number of that kind in file order.
//
// A motion is NumChannels n and then, for each channel, "Channel c" and its
// envelope: a block "{ Envelope", the key count, lines "Key value time shape
// p1 .. p6" (TCB: p1..p3 tension, continuity, bias; Hermite and Bezier: p4
// incoming, p5 outgoing tangent; 2D Bezier: p1..p4 the handles) and
// "Behaviors pre post", closed by "}". Version 2 writes a motion as its
// channel count, then per channel a key count and bare key lines "value time
// shape tension continuity bias" (TCB keys, shape 2), then Pre/PostBehavior
// with the pre and post behaviour of every channel; its camera starts at
// ShowCamera or CameraMotion, and ParentObject and TargetObject number the
// objects from 1. Key times are seconds;
// angles are degrees in version 2 and radians from version 3 on; light
// colours and the ambient colour are bytes in version 2 and 0..1 from
// version 3 on.
//
// Words this reader does not know are skipped with their line (a block they
// open with them: up to its closing "}", or to EndPlugin), counted, and named
// in one line at the end.
#include "lws_versioned.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory.h"
#include "lightwave/lwo.h"
#include "lws_motion.h"
#include "lws_scene.h"
#include "object/kob_geometry.h"
#include "object/kob_object.h"

namespace {

// Frames sampled per motion (36000: 20 minutes at 30 fps); a longer scene is
// cut there with a line. A setting, not reader state: fuzzing lowers it.
int32_t frame_limit = LWS_FRAME_LIMIT;
LwsMotionWatch motion_watch = nullptr;
void *motion_watch_context = nullptr;
constexpr std::size_t MAX_CHANNELS = TRACK_MAX_CHANNELS;
constexpr uint32_t NO_ITEM = 0xFFFFFFFFu;

using Words = std::vector<std::string_view>;

// The scene text as lines, with one line of look-back.
class Lines {
public:
    explicit Lines(const char *text) : p_(text) {}

    // The next line's words (blank lines are passed over); false at the end
    // of the text.
    bool next(Words &words) {
        if (held_) {
            held_ = false;
            words = last_;
            return true;
        }
        for (;;) {
            if (*p_ == '\0') return false;
            const char *end = p_;
            while (*end != '\0' && *end != '\n') ++end;
            line_ = std::string_view(p_, static_cast<std::size_t>(end - p_));
            p_ = *end == '\n' ? end + 1 : end;
            ++number_;
            split(line_, words);
            if (!words.empty()) {
                last_ = words;
                return true;
            }
        }
    }
    void put_back() { held_ = true; }
    int number() const { return number_; }
    // Notes that the text ended inside a block opened on line `opened`.
    void ended_inside(int opened) {
        if (cut_line_ == 0) cut_line_ = opened;
    }
    int cut_line() const { return cut_line_; }
    // The current line after its first `skip` words, blanks trimmed.
    std::string rest(std::size_t skip) const {
        std::string_view s = line_;
        for (std::size_t i = 0; i < skip; ++i) {
            s.remove_prefix(std::min(s.size(), s.find_first_not_of(" \t\r")));
            s.remove_prefix(std::min(s.size(), s.find_first_of(" \t\r")));
        }
        const std::size_t b = s.find_first_not_of(" \t\r");
        if (b == std::string_view::npos) return {};
        const std::size_t e = s.find_last_not_of(" \t\r");
        return std::string(s.substr(b, e - b + 1));
    }

private:
    static void split(std::string_view line, Words &words) {
        words.clear();
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            const std::size_t start = i;
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
            if (i > start) words.push_back(line.substr(start, i - start));
        }
    }

    const char *p_;
    std::string_view line_;
    Words last_;
    bool held_ = false;
    int number_ = 0;
    int cut_line_ = 0;
};

bool is(std::string_view word, const char *keyword) { return word == keyword; }

bool number(std::string_view word, double &value) {
    std::string s(word);
    char *end = nullptr;
    value = std::strtod(s.c_str(), &end);
    return !s.empty() && end == s.c_str() + s.size() && std::isfinite(value);
}

double number_or(const Words &w, std::size_t i, double fallback) {
    double v;
    return i < w.size() && number(w[i], v) ? v : fallback;
}

// A number that names a kind (a span shape, a behaviour, a light type), held
// to the range of int so that any value a file gives converts.
int kind_or(const Words &w, std::size_t i, int fallback) {
    return static_cast<int>(std::clamp(number_or(w, i, fallback), -1e9, 1e9));
}

// An 8-digit hexadecimal item id, or NO_ITEM.
uint32_t item_id(std::string_view word) {
    if (word.size() != 8) return NO_ITEM;
    uint32_t id = 0;
    for (char c : word) {
        const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : (c >= 'A' && c <= 'F')                   ? c - 'A' + 10
                      : (c >= 'a' && c <= 'f')                   ? c - 'a' + 10
                                                                 : -1;
        if (d < 0) return NO_ITEM;
        id = id << 4 | static_cast<uint32_t>(d);
    }
    return id;
}

enum class Kind { None, Object, Light, Camera };

struct ItemState {
    SceneItem *item = nullptr;  // objects and lights (in the scene's lists)
    bool has_motion = false;
    LwsMotion motion;
    uint32_t parent = NO_ITEM;
    uint32_t target = NO_ITEM;
    bool has_intensity_envelope = false;
    LwsEnvelope intensity;
};

struct Reader {
    Scene *scene = nullptr;
    int version = 3;
    int32_t first_frame = 1, last_frame = 60;
    double fps = 30.0;
    double ambient[3] = {0, 0, 0};
    bool has_ambient = false;
    double ambient_intensity = 1.0;
    std::vector<ItemState> objects, lights, cameras;
    Kind current = Kind::None;
    int64_t unknown = 0;
    std::string first_unknown;
};

ItemState *current_item(Reader &r) {
    std::vector<ItemState> *list = r.current == Kind::Object ? &r.objects
                                   : r.current == Kind::Light ? &r.lights
                                   : r.current == Kind::Camera ? &r.cameras
                                                               : nullptr;
    return list != nullptr && !list->empty() ? &list->back() : nullptr;
}

void skip_unknown(Reader &r, Lines &lines, const Words &w) {
    if (r.unknown++ == 0) r.first_unknown = std::string(w[0]);
    Words inner;
    // A plug-in's settings run to EndPlugin; a block opened on the line, or
    // on the line after it, to its closing brace.
    const int opened = lines.number();
    if (w[0].size() >= 6 && w[0].substr(w[0].size() - 6) == "Plugin") {
        while (lines.next(inner))
            if (is(inner[0], "EndPlugin")) return;
        lines.ended_inside(opened);
        return;
    }
    int depth = 0;
    for (std::string_view word : w) depth += word == "{" || word.front() == '{' ? 1 : 0;
    if (depth == 0) {
        if (!lines.next(inner)) return;
        if (inner[0].front() != '{') {
            lines.put_back();
            return;
        }
        depth = 1;
    }
    while (depth > 0 && lines.next(inner)) {
        if (inner[0].front() == '{') ++depth;
        if (inner[0] == "}") --depth;
    }
    if (depth > 0) lines.ended_inside(opened);
}

// The version 2 shape of a TCB key; another shape reads as TCB too and is
// counted with the skipped words.
constexpr int V2_SHAPE_TCB = 2;

void note_unknown(Reader &r, const std::string &what) {
    if (r.unknown++ == 0) r.first_unknown = what;
}

// Keys go into the envelope in time order; a key at the time of an earlier
// one replaces it.
void insert_key(LwsEnvelope &e, const LwsKey &k) {
    auto at = std::lower_bound(e.keys.begin(), e.keys.end(), k.time,
                               [](const LwsKey &a, double t) { return a.time < t; });
    if (at != e.keys.end() && at->time == k.time)
        *at = k;
    else
        e.keys.insert(at, k);
}

// A Key line of an envelope block.
void add_key(Reader &r, LwsEnvelope &e, const Words &w) {
    LwsKey k{};
    k.value = number_or(w, 1, 0);
    k.time = number_or(w, 2, 0);
    k.shape = kind_or(w, 3, LWS_SPAN_TCB);
    if (!lws_span_shape_known(k.shape)) {
        note_unknown(r, "key shape " + std::to_string(k.shape));
        k.shape = LWS_SPAN_LINEAR;
    }
    double p[6];
    for (int i = 0; i < 6; ++i) p[i] = number_or(w, 4 + static_cast<std::size_t>(i), 0);
    if (k.shape == LWS_SPAN_TCB) {
        k.tension = p[0];
        k.continuity = p[1];
        k.bias = p[2];
    } else if (k.shape == LWS_SPAN_BEZIER2) {
        for (int i = 0; i < 4; ++i) k.param[i] = p[i];
    } else {
        k.param[0] = p[3];
        k.param[1] = p[4];
    }
    insert_key(e, k);
}

int behaviour(double v) {
    const int b = static_cast<int>(std::clamp(v, -1e9, 1e9));
    return b >= LWS_RESET && b <= LWS_LINEAR ? b : LWS_CONSTANT;
}

// The lines of an envelope block after its "{ Envelope" line, to its "}".
void read_envelope_block(Reader &r, Lines &lines, LwsEnvelope &e) {
    Words w;
    const int opened = lines.number();
    int depth = 1;
    while (depth > 0 && lines.next(w)) {
        if (w[0] == "}") {
            --depth;
        } else if (w[0].front() == '{') {
            ++depth;
        } else if (depth == 1 && is(w[0], "Key")) {
            add_key(r, e, w);
        } else if (depth == 1 && is(w[0], "Behaviors")) {
            e.pre = behaviour(number_or(w, 1, LWS_CONSTANT));
            e.post = behaviour(number_or(w, 2, LWS_CONSTANT));
        }
    }
    if (depth > 0) lines.ended_inside(opened);
}

// An envelope block that follows its keyword (a line of another kind is left
// for the next keyword).
void read_envelope(Reader &r, Lines &lines, LwsEnvelope &e) {
    Words w;
    if (!lines.next(w)) return;
    if (w[0].front() == '{')
        read_envelope_block(r, lines, e);
    else
        lines.put_back();
}

// A line of numbers only, with at least `least` of them.
bool numbers_line(const Words &w, std::size_t least) {
    double v;
    if (w.size() < least) return false;
    for (std::string_view word : w)
        if (!number(word, v)) return false;
    return true;
}

// A version 2 motion after its channel count: per channel a line with its key
// count and one line per key, "value time shape tension continuity bias";
// then Pre/PostBehavior with a pre and a post behaviour per channel, in
// channel order, on its line and the lines of numbers after it. Channels past
// the 32 kept are read and dropped.
void read_key_lists(Reader &r, Lines &lines, LwsMotion &motion, double count) {
    const std::size_t kept = count > 0 ? static_cast<std::size_t>(std::min<double>(count, MAX_CHANNELS)) : 0;
    motion.channels.resize(kept);
    motion.present.resize(kept, false);
    Words w;
    for (double c = 0; c < count; ++c) {
        double keys;
        if (!lines.next(w)) return;
        if (w.size() != 1 || !number(w[0], keys)) {
            lines.put_back();
            return;
        }
        LwsEnvelope scratch;
        LwsEnvelope &e = c < static_cast<double>(kept) ? motion.channels[static_cast<std::size_t>(c)] : scratch;
        if (c < static_cast<double>(kept)) motion.present[static_cast<std::size_t>(c)] = true;
        for (double k = 0; k < keys; ++k) {
            if (!lines.next(w)) return;
            if (!numbers_line(w, 2)) {
                lines.put_back();
                return;
            }
            LwsKey key{};
            key.value = number_or(w, 0, 0);
            key.time = number_or(w, 1, 0);
            const int shape = kind_or(w, 2, V2_SHAPE_TCB);
            if (shape != V2_SHAPE_TCB) note_unknown(r, "key shape " + std::to_string(shape));
            key.shape = LWS_SPAN_TCB;
            key.tension = number_or(w, 3, 0);
            key.continuity = number_or(w, 4, 0);
            key.bias = number_or(w, 5, 0);
            insert_key(e, key);
        }
    }
    if (!lines.next(w)) return;
    if (!is(w[0], "Pre/PostBehavior")) {
        lines.put_back();
        return;
    }
    std::vector<double> values;
    for (std::size_t i = 1; i < w.size(); ++i) values.push_back(number_or(w, i, LWS_CONSTANT));
    while (values.size() < 2 * kept && lines.next(w)) {
        if (!numbers_line(w, 1)) {
            lines.put_back();
            break;
        }
        for (std::size_t i = 0; i < w.size(); ++i) values.push_back(number_or(w, i, LWS_CONSTANT));
    }
    for (std::size_t c = 0; c < kept && 2 * c + 1 < values.size(); ++c) {
        motion.channels[c].pre = behaviour(values[2 * c]);
        motion.channels[c].post = behaviour(values[2 * c + 1]);
    }
}

// ObjectMotion, LightMotion, CameraMotion: NumChannels and the channels'
// envelopes, or (version 2) the channel count and key lists.
void read_motion(Reader &r, Lines &lines, ItemState &item) {
    item.has_motion = true;
    item.motion = LwsMotion{};
    Words w;
    double count;
    if (lines.next(w)) {
        if (w.size() == 1 && number(w[0], count)) {
            read_key_lists(r, lines, item.motion, count);
            return;
        }
        lines.put_back();
    }
    while (lines.next(w)) {
        if (is(w[0], "NumChannels")) {
            const double n = number_or(w, 1, 0);
            const std::size_t channels = n > 0 ? static_cast<std::size_t>(std::min<double>(n, MAX_CHANNELS)) : 0;
            item.motion.channels.resize(channels);
            item.motion.present.resize(channels, false);
        } else if (is(w[0], "Channel")) {
            const double c = number_or(w, 1, -1);
            LwsEnvelope scratch;
            const bool kept = c >= 0 && c < static_cast<double>(item.motion.channels.size());
            const std::size_t index = kept ? static_cast<std::size_t>(c) : 0;
            LwsEnvelope &e = kept ? item.motion.channels[index] : scratch;
            e = LwsEnvelope{};
            read_envelope(r, lines, e);
            if (kept) item.motion.present[index] = true;
        } else {
            lines.put_back();
            return;
        }
    }
}

uint8_t colour_byte(double v, int version) {
    const double byte = version >= 3 ? std::round(255.0 * v) : std::trunc(v);
    if (!(byte > 0.0)) return 0;
    return byte >= 255.0 ? 255 : static_cast<uint8_t>(byte);
}

ItemState &add_state(std::vector<ItemState> &list) {
    list.emplace_back();
    return list.back();
}

// Hands a new object or light to the scene, keeps its state in `list` (the
// item ids count within their kind) and makes it the item later words change.
int enter_item(Reader &r, std::vector<ItemState> &list, Owned<SceneItem, scene_item_free_all> &item, Kind kind) {
    add_state(list).item = item.get();
    scene_add_item(r.scene, item.release());
    r.current = kind;
    return 1;
}

// LoadObjectLayer layer [id] file, LoadObject file, AddNullObject [id] name.
int add_object(Reader &r, Lines &lines, const Words &w, bool layered, bool null) {
    std::size_t skip = 1 + (layered ? 1 : 0);
    if (w.size() > skip + 1 && item_id(w[skip]) != NO_ITEM) ++skip;
    const std::string path = lines.rest(skip);
    std::printf("\376 Reading object information\n");
    const double layer = layered ? number_or(w, 1, 1) : 0;
    const int32_t wanted = layered && layer >= 1 && layer <= 65536 ? static_cast<int32_t>(layer) - 1 : LWO_ALL_LAYERS;
    Owned<SceneItem, scene_item_free_all> item(lws_new_object(null ? nullptr : path.c_str(), true, wanted));
    if (item == nullptr) return 0;
    return enter_item(r, r.objects, item, Kind::Object);
}

int add_light(Reader &r) {
    Owned<SceneItem, scene_item_free_all> item(lws_new_light());
    if (item == nullptr) return 0;
    static_cast<SceneLight *>(item->data)->intensity = 1.0f;
    return enter_item(r, r.lights, item, Kind::Light);
}

int add_camera(Reader &r) {
    std::printf("\376 Reading camera\n");
    SceneCamera *camera = camera_create();
    if (camera == nullptr) return module_fail(lws_errors, LWS_ERR_MEMORY);
    camera_free_all(r.scene->camera);
    r.scene->camera = camera;
    add_state(r.cameras);
    r.current = Kind::Camera;
    return 1;
}

SceneLight *current_light(Reader &r) {
    ItemState *s = r.current == Kind::Light ? current_item(r) : nullptr;
    return s != nullptr ? static_cast<SceneLight *>(s->item->data) : nullptr;
}

// The item id of the object a version 2 scene numbers n (from 1), or NO_ITEM.
uint32_t object_id(double n) {
    if (!(n >= 1.0) || n > 268435456.0) return NO_ITEM;
    return 0x10000000u | static_cast<uint32_t>(n - 1.0);
}

// One keyword line; 0 when the read fails.
int read_line(Reader &r, Lines &lines, const Words &w) {
    const std::string_view k = w[0];
    ItemState *item = current_item(r);
    if (is(k, "FirstFrame")) {
        r.first_frame = static_cast<int32_t>(std::clamp(number_or(w, 1, 1), -1e9, 1e9));
    } else if (is(k, "LastFrame")) {
        r.last_frame = static_cast<int32_t>(std::clamp(number_or(w, 1, 60), -1e9, 1e9));
    } else if (is(k, "FramesPerSecond")) {
        const double fps = number_or(w, 1, 30);
        if (fps > 0 && fps < 1e6) r.fps = fps;
    } else if (is(k, "LoadObjectLayer") || is(k, "LoadObject")) {
        return add_object(r, lines, w, is(k, "LoadObjectLayer"), false);
    } else if (is(k, "AddNullObject")) {
        return add_object(r, lines, w, false, true);
    } else if (is(k, "AddLight")) {
        return add_light(r);
    } else if (is(k, "AddCamera")) {
        return add_camera(r);
    } else if (is(k, "AmbientColor")) {
        r.has_ambient = true;
        for (int c = 0; c < 3; ++c) r.ambient[c] = number_or(w, 1 + static_cast<std::size_t>(c), 0);
    } else if (is(k, "AmbientIntensity") || is(k, "AmbIntensity")) {
        r.ambient_intensity = number_or(w, 1, 1);
    } else if (is(k, "ObjectMotion") || is(k, "LightMotion") || is(k, "CameraMotion")) {
        // A camera's motion may start its camera (version 2 has no AddCamera);
        // a motion of no item of its kind is read and dropped.
        if (is(k, "CameraMotion") && r.current != Kind::Camera && !add_camera(r)) return 0;
        const Kind kind = is(k, "ObjectMotion") ? Kind::Object : is(k, "LightMotion") ? Kind::Light : Kind::Camera;
        ItemState scratch;
        read_motion(r, lines, r.current == kind && current_item(r) != nullptr ? *current_item(r) : scratch);
    } else if (is(k, "ParentItem") && item != nullptr) {
        item->parent = w.size() > 1 ? item_id(w[1]) : NO_ITEM;
    } else if (is(k, "TargetItem") && item != nullptr) {
        item->target = w.size() > 1 ? item_id(w[1]) : NO_ITEM;
    } else if ((is(k, "PivotPosition") || is(k, "PivotPoint")) && r.current == Kind::Object && item != nullptr) {
        if (item->item->type == ITEM_KOB && item->item->data != nullptr)
            kob_translate(static_cast<KobObject *>(item->item->data), static_cast<float>(number_or(w, 1, 0)),
                          static_cast<float>(number_or(w, 2, 0)), static_cast<float>(number_or(w, 3, 0)));
    } else if (is(k, "LightColor") && current_light(r) != nullptr) {
        SceneLight *light = current_light(r);
        for (int c = 0; c < 3; ++c) light->colour[c] = colour_byte(number_or(w, 1 + static_cast<std::size_t>(c), 0), r.version);
    } else if ((is(k, "LightIntensity") || is(k, "LgtIntensity")) && current_light(r) != nullptr) {
        double v;
        if (w.size() > 1 && number(w[1], v)) {
            current_light(r)->intensity = static_cast<float>(v);
        } else {
            item->has_intensity_envelope = true;
            item->intensity = LwsEnvelope{};
            read_envelope(r, lines, item->intensity);
        }
    } else if (is(k, "LightType") && current_light(r) != nullptr) {
        const int type = kind_or(w, 1, 0);
        current_light(r)->flags = type == 1 ? LIGHT_OMNI : type == 2 ? LIGHT_SPOT : 0;
    } else if (is(k, "ShowCamera") && r.current != Kind::Camera) {
        return add_camera(r);  // version 2: the camera's first line
    } else if (is(k, "ParentObject") && r.current == Kind::Object && item != nullptr) {
        item->parent = object_id(number_or(w, 1, 0));
    } else if (is(k, "TargetObject") && item != nullptr) {
        item->target = object_id(number_or(w, 1, 0));
    } else if (is(k, "FrameStep") || is(k, "ShowObject") || is(k, "ShowLight") || is(k, "ShowCamera") ||
               is(k, "LightName") || is(k, "CameraName") || is(k, "ShadowOptions") || is(k, "ShadowType") ||
               is(k, "ShadowCasting")) {
        // words version 1 reads too, of which the engine keeps nothing
    } else {
        skip_unknown(r, lines, w);
    }
    return 1;
}

// The 1-based object number of an item id, or -1 when it names no object.
int32_t object_number(const Reader &r, uint32_t id) {
    if (id == NO_ITEM || id >> 28 != 1) return -1;
    const uint32_t n = id & 0x0FFFFFFFu;
    return n < r.objects.size() ? static_cast<int32_t>(n) + 1 : -1;
}

int make_track(const LwsFrames &frames, ItemState &state, Track *&track, const char *what, std::size_t index) {
    if (!state.has_motion || state.motion.channels.empty()) return 1;
    if (motion_watch != nullptr) motion_watch(motion_watch_context, what[0], index, state.motion, frames);
    Track *made = lws_motion_track(state.motion, frames);
    if (made == nullptr) return module_fail(lws_errors, LWS_ERR_MEMORY);
    track_free(track);
    track = made;
    std::printf("  \376 Motion of %s %d: %d channels, %d keys for frames %d to %d\n", what, static_cast<int>(index),
                made->channels, made->key_count, frames.first, frames.last);
    return 1;
}

int finish(Reader &r) {
    LwsFrames frames{};
    frames.first = std::max(r.first_frame, 0);
    frames.last = std::max(r.last_frame, frames.first);
    if (frames.last - frames.first >= frame_limit) {
        std::printf("[&] LastFrame lies more than %d frames after the first, motions are sampled to frame %d!\n",
                    frame_limit, frames.first + frame_limit - 1);
        frames.last = frames.first + frame_limit - 1;
    }
    frames.fps = r.fps;
    frames.per_turn = r.version >= 3 ? LWS_RADIANS : LWS_DEGREES;
    r.scene->fps = static_cast<float>(r.fps);
    for (std::size_t i = 0; i < r.objects.size(); ++i) {
        ItemState &s = r.objects[i];
        if (!make_track(frames, s, s.item->track, "object", i)) return 0;
        const int32_t parent = object_number(r, s.parent);
        if (parent > 0) s.item->parent_index = parent;
    }
    for (std::size_t i = 0; i < r.lights.size(); ++i) {
        ItemState &s = r.lights[i];
        if (!make_track(frames, s, s.item->track, "light", i)) return 0;
        if (s.has_intensity_envelope)
            static_cast<SceneLight *>(s.item->data)->intensity =
                static_cast<float>(lws_envelope_value(s.intensity, r.first_frame / r.fps));
    }
    if (!r.cameras.empty() && r.scene->camera != nullptr) {
        ItemState &s = r.cameras.back();
        if (!make_track(frames, s, r.scene->camera->track, "camera", r.cameras.size() - 1)) return 0;
        const int32_t target = object_number(r, s.target);
        if (target > 0) r.scene->camera->target_index = target;
    }
    if (r.has_ambient) {
        for (int c = 0; c < 3; ++c) {
            r.scene->ambient[c] = lws_ambient_byte_clamped(colour_byte(r.ambient[c], r.version), r.ambient_intensity);
        }
    }
    if (r.unknown > 0)
        std::printf("[?] Skipped %d unknown words (first: '%s')\n", static_cast<int>(r.unknown),
                    r.first_unknown.c_str());
    return 1;
}

}  // namespace

void lws_set_motion_watch(LwsMotionWatch watch, void *context) {
    motion_watch = watch;
    motion_watch_context = context;
}

void lws_set_frame_limit(int32_t frames) { frame_limit = frames >= 1 ? frames : LWS_FRAME_LIMIT; }

Scene *lws_parse_versioned(const char *text, int version) {
    Owned<Scene, scene_free_all> scene(scene_create());
    if (scene == nullptr) return module_fail_null(lws_errors, LWS_ERR_MEMORY);
    std::printf("Version: %i\n", version);
    Reader r;
    r.scene = scene.get();
    r.version = version;
    Lines lines(text);
    Words w;
    while (lines.next(w)) {
        if (!read_line(r, lines, w)) return nullptr;
    }
    if (lines.cut_line() > 0)
        std::printf("[&] Scene ends inside the block opened on line %d, the rest of the scene is missing!\n",
                    lines.cut_line());
    if (!finish(r)) return nullptr;
    return scene.release();
}
