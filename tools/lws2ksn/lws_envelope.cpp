// Envelope evaluation.
//
// A span between keys k0 and k1 takes k1's shape. TCB, Hermite and 1D Bezier
// spans are cubic Hermite curves between the two values, with k0's outgoing
// and k1's incoming tangent; a TCB tangent comes from the neighbouring keys
// (Kochanek-Bartels), scaled by the ratio of the span to the pair of spans
// around the key so that unevenly spaced keys keep their speed; Hermite and
// Bezier tangents are the keys' own. A 2D Bezier span is a cubic Bezier curve
// in (time, value) whose time is solved for by bisection. Linear spans
// interpolate linearly, as do spans of a shape not known; stepped spans hold
// k0's value.
//
// Outside the keys: reset gives 0, constant the end key's value; repeat maps
// the time into the keys' range; oscillate does so and runs every other
// period backwards; offset repeat adds the change over the range once per
// period; linear continues along the end key's tangent.
#include "lws_envelope.h"

#include <algorithm>
#include <cmath>

namespace {

// Maps `time` into [lo, hi]; *cycles is the number of whole periods it moved.
double wrap(double time, double lo, double hi, long *cycles) {
    const double range = hi - lo;
    if (range <= 0.0) {
        *cycles = 0;
        return lo;
    }
    // Held to what a long and the subtraction below can take: a time far
    // outside a tiny range must still give a finite answer.
    const double n = std::clamp(std::floor((time - lo) / range), -1e15, 1e15);
    *cycles = static_cast<long>(n);
    return time - n * range;
}

void hermite(double t, double &h1, double &h2, double &h3, double &h4) {
    const double t2 = t * t, t3 = t2 * t;
    h2 = 3.0 * t2 - 2.0 * t3;
    h1 = 1.0 - h2;
    h4 = t3 - t2;
    h3 = h4 - t2 + t;
}

double bezier(double x0, double x1, double x2, double x3, double t) {
    const double s = 1.0 - t;
    return s * s * s * x0 + 3.0 * s * s * t * x1 + 3.0 * s * t * t * x2 + t * t * t * x3;
}

// The curve parameter at which the Bezier curve in time reaches `time`.
double bezier_parameter(double x0, double x1, double x2, double x3, double time) {
    double lo = 0.0, hi = 1.0, t = 0.5;
    for (int i = 0; i < 60; ++i) {
        t = 0.5 * (lo + hi);
        const double x = bezier(x0, x1, x2, x3, t);
        if (std::fabs(x - time) < 1e-9) break;
        if (x < time)
            lo = t;
        else
            hi = t;
    }
    return t;
}

// The outgoing tangent of keys[i] towards keys[i + 1].
double outgoing(const std::vector<LwsKey> &keys, std::size_t i) {
    const LwsKey &k0 = keys[i], &k1 = keys[i + 1];
    const bool has_prev = i > 0;
    const double d = k1.value - k0.value;
    switch (k0.shape) {
        case LWS_SPAN_TCB: {
            const double a = (1.0 - k0.tension) * (1.0 + k0.continuity) * (1.0 + k0.bias);
            const double b = (1.0 - k0.tension) * (1.0 - k0.continuity) * (1.0 - k0.bias);
            if (!has_prev) return b * d;
            const LwsKey &kp = keys[i - 1];
            const double t = (k1.time - k0.time) / (k1.time - kp.time);
            return t * (a * (k0.value - kp.value) + b * d);
        }
        case LWS_SPAN_LINEAR:
        default: {
            if (!has_prev) return d;
            const LwsKey &kp = keys[i - 1];
            const double t = (k1.time - k0.time) / (k1.time - kp.time);
            return t * (k0.value - kp.value + d);
        }
        case LWS_SPAN_HERMITE:
        case LWS_SPAN_BEZIER: {
            double out = k0.param[1];
            if (has_prev) out *= (k1.time - k0.time) / (k1.time - keys[i - 1].time);
            return out;
        }
        case LWS_SPAN_BEZIER2: {
            double out = k0.param[3] * (k1.time - k0.time);
            if (std::fabs(k0.param[2]) > 1e-5)
                out /= k0.param[2];
            else
                out *= 1e5;
            return out;
        }
    }
}

// The incoming tangent of keys[i] from keys[i - 1].
double incoming(const std::vector<LwsKey> &keys, std::size_t i) {
    const LwsKey &k0 = keys[i - 1], &k1 = keys[i];
    const bool has_next = i + 1 < keys.size();
    const double d = k1.value - k0.value;
    switch (k1.shape) {
        case LWS_SPAN_TCB: {
            const double a = (1.0 - k1.tension) * (1.0 - k1.continuity) * (1.0 + k1.bias);
            const double b = (1.0 - k1.tension) * (1.0 + k1.continuity) * (1.0 - k1.bias);
            if (!has_next) return a * d;
            const LwsKey &kn = keys[i + 1];
            const double t = (k1.time - k0.time) / (kn.time - k0.time);
            return t * (b * (kn.value - k1.value) + a * d);
        }
        case LWS_SPAN_LINEAR:
        default: {
            if (!has_next) return d;
            const LwsKey &kn = keys[i + 1];
            const double t = (k1.time - k0.time) / (kn.time - k0.time);
            return t * (kn.value - k1.value + d);
        }
        case LWS_SPAN_HERMITE:
        case LWS_SPAN_BEZIER: {
            double in = k1.param[0];
            if (has_next) in *= (k1.time - k0.time) / (keys[i + 1].time - k0.time);
            return in;
        }
        case LWS_SPAN_BEZIER2: {
            double in = k1.param[1] * (k1.time - k0.time);
            if (std::fabs(k1.param[0]) > 1e-5)
                in /= k1.param[0];
            else
                in *= 1e5;
            return in;
        }
    }
}

// A 2D Bezier span: k0's outgoing handle (or a third of the span along k0's
// own tangent when k0 is of another shape) and k1's incoming handle.
double bezier2(const LwsKey &k0, const LwsKey &k1, double time) {
    const bool own = k0.shape == LWS_SPAN_BEZIER2;
    const double x1 = own ? k0.time + k0.param[2] : k0.time + (k1.time - k0.time) / 3.0;
    const double y1 = own ? k0.value + k0.param[3] : k0.value + k0.param[1] / 3.0;
    const double t = bezier_parameter(k0.time, x1, k1.time + k1.param[0], k1.time, time);
    return bezier(k0.value, y1, k1.value + k1.param[1], k1.value, t);
}

}  // namespace

double lws_envelope_value(const LwsEnvelope &envelope, double time) {
    const std::vector<LwsKey> &keys = envelope.keys;
    if (keys.empty()) return 0.0;
    if (keys.size() == 1) return keys[0].value;
    const LwsKey &first = keys.front(), &last = keys.back();
    double offset = 0.0;
    long cycles = 0;
    if (time < first.time || time > last.time) {
        const bool before = time < first.time;
        switch (before ? envelope.pre : envelope.post) {
            case LWS_RESET: return 0.0;
            case LWS_REPEAT: time = wrap(time, first.time, last.time, &cycles); break;
            case LWS_OSCILLATE:
                time = wrap(time, first.time, last.time, &cycles);
                if (cycles % 2 != 0) time = first.time + last.time - time;
                break;
            case LWS_OFFSET_REPEAT:
                time = wrap(time, first.time, last.time, &cycles);
                offset = static_cast<double>(cycles) * (last.value - first.value);
                break;
            case LWS_LINEAR:
                if (before) return outgoing(keys, 0) / (keys[1].time - first.time) * (time - first.time) + first.value;
                return incoming(keys, keys.size() - 1) / (last.time - keys[keys.size() - 2].time) *
                           (time - last.time) +
                       last.value;
            default: return before ? first.value : last.value;  // constant
        }
    }
    // The span ends at the first key (past the first) at or after the time;
    // the last span takes what lies beyond.
    const auto end = std::lower_bound(keys.begin() + 1, keys.end() - 1, time,
                                      [](const LwsKey &k, double t) { return k.time < t; });
    const std::size_t i = static_cast<std::size_t>(end - keys.begin()) - 1;
    const LwsKey &k0 = keys[i], &k1 = keys[i + 1];
    if (time <= k0.time) return k0.value + offset;
    if (time >= k1.time) return k1.value + offset;
    const double t = (time - k0.time) / (k1.time - k0.time);
    switch (k1.shape) {
        case LWS_SPAN_TCB:
        case LWS_SPAN_HERMITE:
        case LWS_SPAN_BEZIER: {
            double h1, h2, h3, h4;
            hermite(t, h1, h2, h3, h4);
            return h1 * k0.value + h2 * k1.value + h3 * outgoing(keys, i) + h4 * incoming(keys, i + 1) + offset;
        }
        case LWS_SPAN_BEZIER2: return bezier2(k0, k1, time) + offset;
        case LWS_SPAN_STEPPED: return k0.value + offset;
        case LWS_SPAN_LINEAR:
        default: return k0.value + t * (k1.value - k0.value) + offset;
    }
}
