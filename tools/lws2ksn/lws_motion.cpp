// From envelopes to a track.
//
// The engine's track interpolates its keys with its own TCB spline. Where
// every animated channel has TCB keys at the same times with the same
// settings, those keys (continuity and bias exchanged, see own_keys_track)
// are the track, once it is checked at every frame. Otherwise (other span
// shapes, behaviours, keys that differ between channels) the envelopes are
// sampled at every whole frame and the track is refined until it meets them:
// it starts with keys at
// the first and last frame and at the frames of the envelopes' own keys; each
// pass evaluates the track at every frame with track_evaluate and, in every
// span between two keys where a frame misses the tolerance, adds a key at the
// frame that misses most. A key reproduces its own frame exactly, so the
// passes end, at worst with one key per frame. A last pass drops the keys the
// refinement added where its neighbours turned out to be enough.
#include "lws_motion.h"

#include <algorithm>
#include <cmath>

#include "core/memory.h"

namespace {

constexpr int CHANNEL_HEADING = 3, CHANNEL_PITCH = 4, CHANNEL_BANK = 5;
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

bool within(float got, float want, int c) {
    if (is_angle(c)) return std::fabs(static_cast<double>(got) - want) <= 0.5;
    return std::fabs(static_cast<double>(got) - want) <= 1e-4 * std::max(1.0, std::fabs(static_cast<double>(want)));
}

// True when track_evaluate meets the targets at every frame strictly between
// the keys `from` and `to`. The search of track_evaluate starts at first_key,
// so it is pointed at the key before each frame: the list's links are
// untouched and the arithmetic is track_evaluate's own, at a cost that does
// not grow with the keys before the frame.
template <class Target>
bool frames_meet(Track *track, TrackKey *from, const TrackKey *to, int32_t width, Target &&target) {
    TrackKey *const head = track->first_key;
    TrackKey *span = from;
    bool ok = true;
    for (float time = std::floor(from->time) + 1.0f; ok && time < to->time; time += 1.0f) {
        while (span->next != span && span->next->time < time) span = span->next;
        track->first_key = span;
        (void)track_evaluate(track, time);
        const float *want = target(static_cast<int32_t>(time));
        for (int32_t c = 0; c < width && ok; ++c) ok = within(track->current[c], want[c], c);
    }
    track->first_key = head;
    return ok;
}

// Drops every inner key without which the frames around it still meet their
// targets; a key is weighed once, in time order, against the keys kept so far.
template <class Target>
void drop_spare_keys(Track *track, int32_t width, Target &&target) {
    TrackKey *key = track->first_key->next;
    while (key->next != key) {
        TrackKey *next = key->next;
        TrackKey *from = key->prev->prev;  // the first key's prev is itself
        TrackKey *to = next->next;         // the last key's next is itself
        key->prev->next = next;
        next->prev = key->prev;
        if (frames_meet(track, from, to, width, target)) {
            memory_free(key);
            track->key_count -= 1;
        } else {
            key->prev->next = key;
            next->prev = key;
        }
        key = next;
    }
}

}  // namespace

namespace {

// The converted values at a time given in frames, whole or not.
void values_at(const LwsMotion &motion, const LwsFrames &frames, double frame, float *values) {
    const int32_t width = track_width(motion);
    const double seconds = frame / frames.fps;
    for (int32_t c = 0; c < width; ++c) {
        double v = raw_value(motion, c, seconds);
        if (c == 1) v = -v;
        if (is_angle(c)) v *= frames.angle_units;
        values[c] = finite_or_zero(v);
    }
    if (width > CHANNEL_PITCH) std::swap(values[CHANNEL_HEADING], values[CHANNEL_PITCH]);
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

// True when track_evaluate meets the targets at every frame of the range.
template <class Target>
bool all_frames_meet(Track *track, const LwsFrames &frames, int32_t width, Target &&target) {
    TrackKey *const head = track->first_key;
    TrackKey *span = head;
    bool ok = true;
    for (int32_t f = frames.first; ok && f <= frames.last; ++f) {
        const float time = static_cast<float>(f);
        while (span->next != span && span->next->time < time) span = span->next;
        track->first_key = span;
        (void)track_evaluate(track, time);
        const float *want = target(f);
        for (int32_t c = 0; c < width && ok; ++c) ok = within(track->current[c], want[c], c);
    }
    track->first_key = head;
    return ok;
}

// The envelopes' own TCB keys as the track's keys, where they reproduce the
// motion. A LightWave TCB key weighs the incoming side of its tangent with
// continuity and bias the other way round from the engine's key, and the
// outgoing side alike, so a key of tension t, continuity c and bias b is the
// engine's key of tension t, continuity b and bias c: the two curves are then
// the same cubic between keys (their time scaling of tangents agrees too).
// Null when the channels do not share their keys, or the track misses a frame
// (the range reaching past the keys, behaviours other than constant).
template <class Target>
Track *own_keys_track(const LwsMotion &motion, const LwsFrames &frames, int32_t width, Target &&target) {
    const std::vector<LwsKey> *keys = shared_tcb_keys(motion, width);
    if (keys == nullptr) return nullptr;
    Owned<Track, track_free> track(track_create(width));
    if (track == nullptr) return nullptr;
    bool first = true;
    for (const LwsKey &k : *keys) {
        const double frame = k.time * frames.fps;
        if (!std::isfinite(frame) || std::fabs(frame) > 1e7) return nullptr;
        const float time = static_cast<float>(frame);
        if (!first && time <= track->last_key->time) return nullptr;  // keys closer than float time can tell
        TrackKey *key = first ? track->first_key : track_key_at(track.get(), time);
        if (key == nullptr) return nullptr;
        if (first) {
            key->time = time;
            track->last_time = time;
            first = false;
        }
        values_at(motion, frames, frame, key->values);
        key->tension = static_cast<float>(k.tension);
        key->continuity = static_cast<float>(k.bias);
        key->bias = static_cast<float>(k.continuity);
    }
    if (!all_frames_meet(track.get(), frames, width, target)) return nullptr;
    return track.release();
}

}  // namespace

void lws_motion_values(const LwsMotion &motion, const LwsFrames &frames, int32_t frame, float *values) {
    values_at(motion, frames, frame, values);
}

Track *lws_motion_track(const LwsMotion &motion, const LwsFrames &frames) {
    const int32_t width = track_width(motion);
    if (width < 1) return nullptr;
    const int32_t count = frames.last - frames.first + 1;
    std::vector<float> target(static_cast<std::size_t>(count) * static_cast<std::size_t>(width));
    for (int32_t i = 0; i < count; ++i) {
        float values[TRACK_MAX_CHANNELS];
        lws_motion_values(motion, frames, frames.first + i, values);
        std::copy(values, values + width, &target[static_cast<std::size_t>(i) * static_cast<std::size_t>(width)]);
    }
    auto at = [&](int32_t frame) {
        return &target[static_cast<std::size_t>(frame - frames.first) * static_cast<std::size_t>(width)];
    };

    if (Track *own = own_keys_track(motion, frames, width, at)) return own;

    std::vector<bool> keyed(static_cast<std::size_t>(count), false);
    keyed.front() = keyed.back() = true;
    for (const LwsEnvelope &e : motion.channels)
        for (const LwsKey &k : e.keys) {
            const double f = std::round(k.time * frames.fps);
            if (f >= frames.first && f <= frames.last) keyed[static_cast<std::size_t>(f - frames.first)] = true;
        }

    Owned<Track, track_free> track(track_create(width));
    if (track == nullptr) return nullptr;
    // track_create made one key at time 0; the first keyed frame takes its place.
    bool first = true;
    for (int32_t i = 0; i < count; ++i) {
        if (!keyed[static_cast<std::size_t>(i)]) continue;
        const int32_t frame = frames.first + i;
        TrackKey *key = first ? track->first_key : track_key_at(track.get(), static_cast<float>(frame));
        if (key == nullptr) return nullptr;
        if (first) {
            key->time = static_cast<float>(frame);
            track->last_time = key->time;
            first = false;
        }
        std::copy(at(frame), at(frame) + width, key->values);
    }
    struct Addition {
        TrackKey *after;  // the key before the new one
        int32_t frame;
    };
    std::vector<Addition> additions;
    for (;;) {
        // Each span's worst frame, found in one sweep (the search of
        // track_evaluate started at the span's first key, as frames_meet does).
        additions.clear();
        TrackKey *const head = track->first_key;
        TrackKey *span = head;
        int32_t worst = -1;
        double worst_error = 0.0;
        for (int32_t i = 0; i < count; ++i) {
            const float time = static_cast<float>(frames.first + i);
            while (span->next != span && span->next->time < time) {
                if (worst >= 0) additions.push_back({span, frames.first + worst});
                worst = -1;
                worst_error = 0.0;
                span = span->next;
            }
            if (keyed[static_cast<std::size_t>(i)]) continue;
            track->first_key = span;
            (void)track_evaluate(track.get(), time);
            track->first_key = head;
            const float *want = at(frames.first + i);
            for (int32_t c = 0; c < width; ++c) {
                if (within(track->current[c], want[c], c)) continue;
                const double error = std::fabs(static_cast<double>(track->current[c]) - want[c]) /
                                     (is_angle(c) ? 0.5 : 1e-4 * std::max(1.0, std::fabs(static_cast<double>(want[c]))));
                if (error > worst_error) {
                    worst_error = error;
                    worst = i;
                }
            }
        }
        if (worst >= 0) additions.push_back({span, frames.first + worst});
        if (additions.empty()) break;
        // New keys go in right after their span's first key, found without a
        // walk from the track's start; the first and last keys stay as they are.
        for (const Addition &add : additions) {
            track->first_key = add.after;
            TrackKey *key = track_key_at(track.get(), static_cast<float>(add.frame));
            track->first_key = head;
            if (key == nullptr) return nullptr;
            std::copy(at(add.frame), at(add.frame) + width, key->values);
            keyed[static_cast<std::size_t>(add.frame - frames.first)] = true;
        }
    }
    drop_spare_keys(track.get(), width, at);
    return track.release();
}
