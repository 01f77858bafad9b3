// From envelopes to a track.
//
// Where every animated channel has TCB keys at the same times with the same
// settings, those keys (continuity and bias exchanged, see own_keys_track)
// are the track, once it is checked at every frame. Otherwise (other span
// shapes, behaviours, keys that differ between channels, the first key past
// 0) the envelopes are sampled at every whole frame and track_fit refines a
// track until it meets them, starting from keys at the frames of the
// envelopes' own keys.
#include "lws_motion.h"

#include <algorithm>
#include <cmath>

#include "core/memory.h"
#include "lws_scene.h"
#include "scene/track_fit.h"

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

// The converted values at a time given in frames, whole or not.
void values_at(const LwsMotion &motion, const LwsFrames &frames, double frame, float *values) {
    const int32_t width = track_width(motion);
    const double seconds = frame / frames.fps;
    double v[TRACK_MAX_CHANNELS] = {};
    for (int32_t c = 0; c < width; ++c) v[c] = raw_value(motion, c, seconds);
    lws_engine_axes(v, frames.per_turn);
    for (int32_t c = 0; c < width; ++c) values[c] = finite_or_zero(v[c]);
}

// The angle channels among the first `width`.
uint32_t angle_bits(int32_t width) {
    uint32_t bits = 0;
    for (int32_t c = 0; c < width; ++c)
        if (is_angle(c)) bits |= 1u << c;
    return bits;
}

// The converted values of every frame of the range, one row per frame.
TrackTargets targets_of(const LwsMotion &motion, const LwsFrames &frames) {
    TrackTargets targets;
    targets.first = frames.first;
    targets.last = frames.last;
    targets.width = track_width(motion);
    targets.angles = angle_bits(targets.width);
    targets.values.resize(static_cast<std::size_t>(frames.last - frames.first + 1) *
                          static_cast<std::size_t>(targets.width));
    for (int32_t f = frames.first; f <= frames.last; ++f) {
        float row[TRACK_MAX_CHANNELS];
        values_at(motion, frames, f, row);
        std::copy(row, row + targets.width,
                  targets.values.begin() + static_cast<std::ptrdiff_t>(f - frames.first) * targets.width);
    }
    return targets;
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
Track *own_keys_track(const LwsMotion &motion, const LwsFrames &frames, const TrackTargets &targets) {
    const std::vector<LwsKey> *keys = shared_tcb_keys(motion, targets.width);
    if (keys == nullptr || keys->front().time != 0.0) return nullptr;
    Owned<Track, track_free> track(track_create(targets.width));
    if (track == nullptr) return nullptr;
    for (const LwsKey &k : *keys) {
        const double frame = k.time * frames.fps;
        if (!std::isfinite(frame) || std::fabs(frame) > 1e7) return nullptr;
        const float time = track_fit_number(static_cast<float>(frame));
        if (k.time != 0.0 && time <= track->last_key->time) return nullptr;  // keys closer than the text can tell
        TrackKey *key = track_key_at(track.get(), time);
        if (key == nullptr) return nullptr;
        float values[TRACK_MAX_CHANNELS];
        values_at(motion, frames, frame, values);
        track_fit_set_values(key, values, targets.width);
        key->tension = track_fit_number(static_cast<float>(k.tension));
        key->continuity = track_fit_number(static_cast<float>(k.bias));
        key->bias = track_fit_number(static_cast<float>(k.continuity));
    }
    if (track_fit_worst(targets, track.get(), track->first_key, static_cast<float>(targets.first),
                        static_cast<float>(targets.last), nullptr) > 1.0)
        return nullptr;
    return track.release();
}

// The keys of the envelopes that fall on frames of the range, which the
// fitted track starts with.
std::vector<bool> envelope_keys(const LwsMotion &motion, const LwsFrames &frames) {
    std::vector<bool> keyed(static_cast<std::size_t>(frames.last - frames.first + 1), false);
    for (const LwsEnvelope &e : motion.channels)
        for (const LwsKey &k : e.keys) {
            const double f = std::round(k.time * frames.fps);
            if (f >= frames.first && f <= frames.last) keyed[static_cast<std::size_t>(f - frames.first)] = true;
        }
    return keyed;
}

}  // namespace

void lws_motion_values(const LwsMotion &motion, const LwsFrames &frames, int32_t frame, float *values) {
    values_at(motion, frames, frame, values);
}

bool lws_motion_within(float got, float want, int channel) { return track_fit_within(got, want, is_angle(channel)); }

Track *lws_motion_track(const LwsMotion &motion, const LwsFrames &frames) {
    if (track_width(motion) < 1) return nullptr;
    const TrackTargets targets = targets_of(motion, frames);
    if (Track *own = own_keys_track(motion, frames, targets)) return own;
    return track_fit(targets, envelope_keys(motion, frames));
}
