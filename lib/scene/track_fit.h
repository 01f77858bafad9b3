// Tracks of as few keys as reproduce given values at every whole frame, once
// the track is written as KSN text and read back.
//
// The KSN parser starts every track with a key at time 0 and then adds the
// written keys; so a fitted track always has a key at 0 (holding the first
// frame's values when the range starts later, which keeps earlier frames
// still), and its numbers are rounded as the text rounds them. The checks
// then see exactly the track the engine will play.
#pragma once

#include <cstdint>
#include <vector>

#include "scene/scene.h"

// How closely a fitted track meets its values: an engine angle within
// TRACK_FIT_ANGLE_UNITS units unless the targets ask for less, any other
// channel within TRACK_FIT_RELATIVE x max(1, |value|).
inline constexpr double TRACK_FIT_ANGLE_UNITS = 0.5;
inline constexpr double TRACK_FIT_RELATIVE = 1e-4;

// The values a track must meet, one row of `width` channels per whole frame
// from `first` to `last`. Bit c of `angles` marks channel c as an engine
// angle, met within `angle_units`.
struct TrackTargets {
    int32_t first = 0;
    int32_t last = 0;
    int32_t width = 0;  // 1 .. TRACK_MAX_CHANNELS
    uint32_t angles = 0;
    double angle_units = TRACK_FIT_ANGLE_UNITS;
    std::vector<float> values;  // (last - first + 1) x width

    const float *at(int32_t frame) const {
        return &values[static_cast<std::size_t>(frame - first) * static_cast<std::size_t>(width)];
    }
};

// A number as the KSN text stores it: printed with six decimals and read
// back as a float.
float track_fit_number(float value);

// Whether `got` meets `want` for a channel (an angle or not) at the usual
// tolerance.
bool track_fit_within(float got, float want, bool angle);

// The worst miss of `track` over the whole frames in [from, to] of the
// targets, in units of the tolerance (above 1 misses; a NaN counts as
// infinite), and the frame where it is (`where` may be null). The span search
// starts at `hint`, a key at or before `from`.
double track_fit_worst(const TrackTargets &targets, const Track *track, const TrackKey *hint, float from, float to,
                       int32_t *where);

// Sets the first `width` values of a key to `values` as the text keeps them.
void track_fit_set_values(TrackKey *key, const float *values, int32_t width);

// The fewest-keys track (targets.width channels) that meets the targets at
// every frame. It starts with keys at 0, at the first and last frame and at
// the frames marked in `keyed` (one flag per frame of the range; may be
// empty); each pass evaluates the track at every frame and, in every span
// where a frame misses, adds a key at the frame that misses most. A key
// reproduces its own frame, so the passes end, at worst with one key per
// frame. A last pass drops the added keys whose neighbours turned out to be
// enough. Null when an allocation failed or the targets are empty.
[[nodiscard]] Track *track_fit(const TrackTargets &targets, std::vector<bool> keyed);
