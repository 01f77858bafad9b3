#include "scene/track_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/memory.h"

namespace {

// How far a value misses, in units of the tolerance: above 1 it misses.
// `angle_units` is the tolerance of an angle, 0 for other channels.
double miss(float got, float want, double angle_units) {
    const double error = std::fabs(static_cast<double>(got) - want);
    return error / (angle_units > 0 ? angle_units
                                    : TRACK_FIT_RELATIVE * std::max(1.0, std::fabs(static_cast<double>(want))));
}

double angle_units_of(const TrackTargets &targets, int32_t c) {
    return ((targets.angles >> c) & 1u) != 0 ? targets.angle_units : 0.0;
}

bool meets(const TrackTargets &targets, const Track *track, const TrackKey *hint, float from, float to) {
    return track_fit_worst(targets, track, hint, from, to, nullptr) <= 1.0;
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
void drop_spare_keys(Track *track, const TrackTargets &targets) {
    TrackKey *key = track->first_key->next;
    while (key->next != key) {
        TrackKey *next = key->next;
        TrackKey *from = key->prev->prev;  // the first key's prev is itself
        const TrackKey *to = next->next;   // the last key's next is itself
        key->prev->next = next;
        next->prev = key->prev;
        if (meets(targets, track, from, from->time, to->time)) {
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

float track_fit_number(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return std::strtof(text, nullptr);
}

bool track_fit_within(float got, float want, bool angle) {
    return miss(got, want, angle ? TRACK_FIT_ANGLE_UNITS : 0.0) <= 1.0;
}

double track_fit_worst(const TrackTargets &targets, const Track *track, const TrackKey *hint, float from, float to,
                       int32_t *where) {
    double worst = 0.0;
    const TrackKey *span = hint;
    const int32_t lo = std::max(targets.first, static_cast<int32_t>(std::ceil(from)));
    const int32_t hi = std::min(targets.last, static_cast<int32_t>(std::floor(to)));
    for (int32_t f = lo; f <= hi; ++f) {
        const float time = static_cast<float>(f);
        while (span->next != span && span->next->time < time) span = span->next;
        float got[TRACK_MAX_CHANNELS];
        (void)track_evaluate_from(track, span, time, got);
        const float *want = targets.at(f);
        for (int32_t c = 0; c < targets.width; ++c) {
            const double m = miss(got[c], want[c], angle_units_of(targets, c));
            if (m > worst || std::isnan(m)) {
                worst = std::isnan(m) ? HUGE_VAL : m;
                if (where != nullptr) *where = f;
            }
        }
    }
    return worst;
}

void track_fit_set_values(TrackKey *key, const float *values, int32_t width) {
    for (int32_t c = 0; c < width; ++c) key->values[c] = track_fit_number(values[c]);
}

Track *track_fit(const TrackTargets &targets, std::vector<bool> keyed) {
    const int32_t first = targets.first, last = targets.last, width = targets.width;
    if (width < 1 || width > TRACK_MAX_CHANNELS || last < first) return nullptr;
    const int32_t count = last - first + 1;
    keyed.resize(static_cast<std::size_t>(count), false);
    keyed.front() = keyed.back() = true;

    Owned<Track, track_free> track(track_create(width));
    if (track == nullptr) return nullptr;
    // The key at 0 holds the first frame's values (it is that frame's key
    // when the range starts at 0).
    track_fit_set_values(track->first_key, targets.at(first), width);
    for (int32_t i = 0; i < count; ++i) {
        if (!keyed[static_cast<std::size_t>(i)]) continue;
        TrackKey *key = track_key_at(track.get(), static_cast<float>(first + i));
        if (key == nullptr) return nullptr;
        track_fit_set_values(key, targets.at(first + i), width);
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
            if (track_fit_worst(targets, track.get(), span, span->time, span->next->time, &where) > 1.0 &&
                !keyed[static_cast<std::size_t>(where - first)])
                additions.push_back({span, where});
        }
        if (additions.empty()) break;
        for (const Addition &add : additions) {
            TrackKey *key = insert_after(track.get(), add.after, static_cast<float>(add.frame));
            if (key == nullptr) return nullptr;
            track_fit_set_values(key, targets.at(add.frame), width);
            keyed[static_cast<std::size_t>(add.frame - first)] = true;
        }
    }
    drop_spare_keys(track.get(), targets);
    return track.release();
}
