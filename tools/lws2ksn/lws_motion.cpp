// From envelopes to a track.
//
// The engine reads the track back from the KSN text, whose parser starts
// every track with a key at time 0 and then adds the written keys; so the
// track built here always has a key at 0 (holding the first frame's values
// when the range starts later, which keeps frames before the range still),
// and its numbers are rounded as the text rounds them. The checks below then
// see exactly the track the engine will play.
//
// Where every animated channel has TCB keys at the same times with the same
// settings, those keys (continuity and bias exchanged, see own_keys_track)
// are the track, once it is checked at every frame. Otherwise (other span
// shapes, behaviours, keys that differ between channels, the first key past
// 0) the envelopes are sampled at every whole frame and the track is refined
// until it meets them: it starts with keys at 0, at the first and last frame
// and at the frames of the envelopes' own keys; each pass evaluates the track
// at every frame and, in every span between two keys where a frame misses the
// tolerance, adds a key at the frame that misses most. A key reproduces its
// own frame, so the passes end, at worst with one key per frame. A last pass
// drops the keys the refinement added where its neighbours turned out to be
// enough.
#include "lws_motion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/memory.h"
#include "lws_scene.h"

namespace {

constexpr int CHANNEL_HEADING = 3, CHANNEL_BANK = 5;
constexpr int FIRST_SCALE = 6, LAST_SCALE = 8;

int32_t track_width(const LwsMotion &motion) {
    const std::size_t n = motion.channels.size();
    return static_cast<int32_t>(n < TRACK_MAX_CHANNELS ? n : TRACK_MAX_CHANNELS);
}

bool is_angle(int c) { return c >= CHANNEL_HEADING && c <= CHANNEL_BANK; }

double raw_value(const LwsMotion &motion, int c, double seconds) {
    if (static_cast<std::size_t>(c) >= motion.channels.size() || !motion.present[static_cast<std::size_t>(c)])
        return c >= FIRST_SCALE && c <= LAST_SCALE ? 1.0 : 0.0;
    return lws_envelope_value(motion.channels[static_cast<std::size_t>(c)], seconds);
}

float finite_or_zero(double v) {
    const float f = static_cast<float>(v);
    return std::isfinite(f) ? f : 0.0f;
}

// How far a value misses, in units of the tolerance: above 1 it misses.
double miss(float got, float want, int c) {
    const double error = std::fabs(static_cast<double>(got) - want);
    return error / (is_angle(c) ? 0.5 : 1e-4 * std::max(1.0, std::fabs(static_cast<double>(want))));
}

// The converted values at a time given in frames, whole or not.
void values_at(const LwsMotion &motion, const LwsFrames &frames, double frame, float *values) {
    const int32_t width = track_width(motion);
    const double seconds = frame / frames.fps;
    double v[TRACK_MAX_CHANNELS] = {};
    for (int32_t c = 0; c < width; ++c) v[c] = raw_value(motion, c, seconds);
    lws_engine_axes(v, frames.per_turn);
    for (int32_t c = 0; c < width; ++c) values[c] = finite_or_zero(v[c]);
}

// The converted values of every frame of the range, one row per frame.
class Targets {
public:
    Targets(const LwsMotion &motion, const LwsFrames &frames)
        : first_(frames.first), last_(frames.last), width_(track_width(motion)),
          values_(static_cast<std::size_t>(frames.last - frames.first + 1) * static_cast<std::size_t>(width_)) {
        for (int32_t f = first_; f <= last_; ++f) {
            float row[TRACK_MAX_CHANNELS];
            values_at(motion, frames, f, row);
            std::copy(row, row + width_, &values_[index(f)]);
        }
    }
    const float *at(int32_t frame) const { return &values_[index(frame)]; }
    int32_t first() const { return first_; }
    int32_t last() const { return last_; }
    int32_t width() const { return width_; }

    // The worst miss of the track over the frames in [from, to] of the range,
    // and where it is; the sweep starts its span search at `hint`.
    double worst(const Track *track, const TrackKey *hint, float from, float to, int32_t *where) const {
        double worst = 0.0;
        const TrackKey *span = hint;
        const int32_t lo = std::max(first_, static_cast<int32_t>(std::ceil(from)));
        const int32_t hi = std::min(last_, static_cast<int32_t>(std::floor(to)));
        for (int32_t f = lo; f <= hi; ++f) {
            const float time = static_cast<float>(f);
            while (span->next != span && span->next->time < time) span = span->next;
            float got[TRACK_MAX_CHANNELS];
            (void)track_evaluate_from(track, span, time, got);
            const float *want = at(f);
            for (int32_t c = 0; c < width_; ++c) {
                const double m = miss(got[c], want[c], c);
                if (m > worst || std::isnan(m)) {
                    worst = std::isnan(m) ? HUGE_VAL : m;
                    if (where != nullptr) *where = f;
                }
            }
        }
        return worst;
    }
    bool meets(const Track *track, const TrackKey *hint, float from, float to) const {
        return worst(track, hint, from, to, nullptr) <= 1.0;
    }

private:
    std::size_t index(int32_t frame) const {
        return static_cast<std::size_t>(frame - first_) * static_cast<std::size_t>(width_);
    }
    int32_t first_, last_, width_;
    std::vector<float> values_;
};

void set_values(TrackKey *key, const float *values, int32_t width) {
    for (int32_t c = 0; c < width; ++c) key->values[c] = lws_ksn_number(values[c]);
}

// Links a new zero key in right after `at`, inside the span it starts (so
// the first and last keys stay as they are), without a walk from the start.
TrackKey *insert_after(Track *track, TrackKey *at, float time) {
    TrackKey *key = memory_new<TrackKey>();
    if (key == nullptr) return nullptr;
    key->time = time;
    key->prev = at;
    key->next = at->next;
    at->next->prev = key;
    at->next = key;
    track->key_count += 1;
    return key;
}

// Drops every inner key without which the frames around it still meet their
// targets; a key is weighed once, in time order, against the keys kept so far.
void drop_spare_keys(Track *track, const Targets &targets) {
    TrackKey *key = track->first_key->next;
    while (key->next != key) {
        TrackKey *next = key->next;
        TrackKey *from = key->prev->prev;  // the first key's prev is itself
        const TrackKey *to = next->next;   // the last key's next is itself
        key->prev->next = next;
        next->prev = key->prev;
        if (targets.meets(track, from, from->time, to->time)) {
            memory_free(key);
            track->key_count -= 1;
        } else {
            key->prev->next = key;
            next->prev = key;
        }
        key = next;
    }
}

// The keys that the channels with more than one key share: same times, same
// tension, continuity and bias, TCB spans only; null when they differ (or no
// channel has two keys). Channels of one key or none are constant.
const std::vector<LwsKey> *shared_tcb_keys(const LwsMotion &motion, int32_t width) {
    const std::vector<LwsKey> *shared = nullptr;
    for (int32_t c = 0; c < width; ++c) {
        if (!motion.present[static_cast<std::size_t>(c)]) continue;
        const std::vector<LwsKey> &keys = motion.channels[static_cast<std::size_t>(c)].keys;
        if (keys.size() < 2) continue;
        for (std::size_t k = 1; k < keys.size(); ++k)
            if (keys[k].shape != LWS_SPAN_TCB) return nullptr;
        if (shared == nullptr) {
            shared = &keys;
            continue;
        }
        if (shared->size() != keys.size()) return nullptr;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const LwsKey &a = (*shared)[k], &b = keys[k];
            if (a.time != b.time || a.tension != b.tension || a.continuity != b.continuity || a.bias != b.bias)
                return nullptr;
        }
    }
    return shared;
}

// The envelopes' own TCB keys as the track's keys, where they reproduce the
// motion. A LightWave TCB key weighs the incoming side of its tangent with
// continuity and bias the other way round from the engine's key, and the
// outgoing side alike, so a key of tension t, continuity c and bias b is the
// engine's key of tension t, continuity b and bias c: the two curves are then
// the same cubic between keys (their time scaling of tangents agrees too).
// The first key must lie at time 0, where the parser's own first key is.
// Null when the channels do not share their keys, or the track misses a frame
// (the range reaching past the keys, behaviours other than constant).
Track *own_keys_track(const LwsMotion &motion, const LwsFrames &frames, const Targets &targets) {
    const std::vector<LwsKey> *keys = shared_tcb_keys(motion, targets.width());
    if (keys == nullptr || keys->front().time != 0.0) return nullptr;
    Owned<Track, track_free> track(track_create(targets.width()));
    if (track == nullptr) return nullptr;
    for (const LwsKey &k : *keys) {
        const double frame = k.time * frames.fps;
        if (!std::isfinite(frame) || std::fabs(frame) > 1e7) return nullptr;
        const float time = lws_ksn_number(static_cast<float>(frame));
        if (k.time != 0.0 && time <= track->last_key->time) return nullptr;  // keys closer than the text can tell
        TrackKey *key = track_key_at(track.get(), time);
        if (key == nullptr) return nullptr;
        float values[TRACK_MAX_CHANNELS];
        values_at(motion, frames, frame, values);
        set_values(key, values, targets.width());
        key->tension = lws_ksn_number(static_cast<float>(k.tension));
        key->continuity = lws_ksn_number(static_cast<float>(k.bias));
        key->bias = lws_ksn_number(static_cast<float>(k.continuity));
    }
    if (!targets.meets(track.get(), track->first_key, static_cast<float>(targets.first()),
                       static_cast<float>(targets.last())))
        return nullptr;
    return track.release();
}

Track *fitted_track(const LwsMotion &motion, const LwsFrames &frames, const Targets &targets) {
    const int32_t first = frames.first, last = frames.last, width = targets.width();
    const int32_t count = last - first + 1;
    std::vector<bool> keyed(static_cast<std::size_t>(count), false);
    keyed.front() = keyed.back() = true;
    for (const LwsEnvelope &e : motion.channels)
        for (const LwsKey &k : e.keys) {
            const double f = std::round(k.time * frames.fps);
            if (f >= first && f <= last) keyed[static_cast<std::size_t>(f - first)] = true;
        }

    Owned<Track, track_free> track(track_create(width));
    if (track == nullptr) return nullptr;
    // The key at 0 holds the first frame's values (it is that frame's key
    // when the range starts at 0).
    set_values(track->first_key, targets.at(first), width);
    for (int32_t i = 0; i < count; ++i) {
        if (!keyed[static_cast<std::size_t>(i)]) continue;
        TrackKey *key = track_key_at(track.get(), static_cast<float>(first + i));
        if (key == nullptr) return nullptr;
        set_values(key, targets.at(first + i), width);
    }
    struct Addition {
        TrackKey *after;  // the key before the new one
        int32_t frame;
    };
    std::vector<Addition> additions;
    for (;;) {
        // Each span's worst frame, which gets a key of its own.
        additions.clear();
        for (TrackKey *span = track->first_key; span->next != span; span = span->next) {
            int32_t where = -1;
            if (targets.worst(track.get(), span, span->time, span->next->time, &where) > 1.0 &&
                !keyed[static_cast<std::size_t>(where - first)])
                additions.push_back({span, where});
        }
        if (additions.empty()) break;
        for (const Addition &add : additions) {
            TrackKey *key = insert_after(track.get(), add.after, static_cast<float>(add.frame));
            if (key == nullptr) return nullptr;
            set_values(key, targets.at(add.frame), width);
            keyed[static_cast<std::size_t>(add.frame - first)] = true;
        }
    }
    drop_spare_keys(track.get(), targets);
    return track.release();
}

}  // namespace

void lws_motion_values(const LwsMotion &motion, const LwsFrames &frames, int32_t frame, float *values) {
    values_at(motion, frames, frame, values);
}

bool lws_motion_within(float got, float want, int channel) { return miss(got, want, channel) <= 1.0; }

float lws_ksn_number(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return std::strtof(text, nullptr);
}

Track *lws_motion_track(const LwsMotion &motion, const LwsFrames &frames) {
    if (track_width(motion) < 1) return nullptr;
    const Targets targets(motion, frames);
    if (Track *own = own_keys_track(motion, frames, targets)) return own;
    return fitted_track(motion, frames, targets);
}
