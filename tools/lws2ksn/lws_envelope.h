// LightWave envelopes: a channel's keys in time with the curve that leads
// into each key, and what the channel does before the first key and after
// the last one.
//
// Contract of an envelope: key times strictly increase (the reader keeps the
// later of two keys at one time) and are finite. A span shape outside the six
// below is read as linear; the scene reader counts such a key in its line of
// skipped words.
#pragma once

#include <vector>

// The curve of the span that ends at a key.
inline constexpr int LWS_SPAN_TCB = 0;
inline constexpr int LWS_SPAN_HERMITE = 1;
inline constexpr int LWS_SPAN_BEZIER = 2;  // 1D Bezier, evaluated as Hermite
inline constexpr int LWS_SPAN_LINEAR = 3;
inline constexpr int LWS_SPAN_STEPPED = 4;
inline constexpr int LWS_SPAN_BEZIER2 = 5;  // 2D Bezier: handles in time and value

constexpr bool lws_span_shape_known(int shape) { return shape >= LWS_SPAN_TCB && shape <= LWS_SPAN_BEZIER2; }

// Behaviour before the first key (pre) and after the last (post).
inline constexpr int LWS_RESET = 0;
inline constexpr int LWS_CONSTANT = 1;
inline constexpr int LWS_REPEAT = 2;
inline constexpr int LWS_OSCILLATE = 3;
inline constexpr int LWS_OFFSET_REPEAT = 4;
inline constexpr int LWS_LINEAR = 5;

struct LwsKey {
    double value;
    double time;  // seconds
    int shape;    // LWS_SPAN_*: the curve from the previous key to this one
    double tension, continuity, bias;
    // Hermite and Bezier: 0 incoming, 1 outgoing tangent. 2D Bezier: the
    // incoming handle's time and value offsets, then the outgoing one's.
    double param[4];
};

struct LwsEnvelope {
    std::vector<LwsKey> keys;  // in time order
    int pre = LWS_CONSTANT;
    int post = LWS_CONSTANT;
};

// The value at `time` (seconds): 0 without keys, the key's value with one.
// The span is found by binary search, so a value costs log(keys).
double lws_envelope_value(const LwsEnvelope &envelope, double time);
