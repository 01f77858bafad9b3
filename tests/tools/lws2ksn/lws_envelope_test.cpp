// Envelopes as LightWave evaluates them, against values worked out by hand,
// and the tracks made from them against track_evaluate at every frame.
#include "lws_envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/memory.h"
#include "lws_motion.h"
#include "lws_scene.h"

namespace {

LwsKey key(double value, double time, int shape, std::vector<double> p = {}) {
    LwsKey k{};
    k.value = value;
    k.time = time;
    k.shape = shape;
    p.resize(4, 0.0);
    if (shape == LWS_SPAN_TCB) {
        k.tension = p[0];
        k.continuity = p[1];
        k.bias = p[2];
    } else {
        for (int i = 0; i < 4; ++i) k.param[i] = p[static_cast<std::size_t>(i)];
    }
    return k;
}

LwsEnvelope envelope(std::vector<LwsKey> keys, int pre = LWS_CONSTANT, int post = LWS_CONSTANT) {
    LwsEnvelope e;
    e.keys = std::move(keys);
    e.pre = pre;
    e.post = post;
    return e;
}

// Every span shape between keys, worked out with the Hermite weights at
// t = 0.5 (h1 = h2 = 0.5, h3 = 0.125, h4 = -0.125) or the span's own rule.
TEST(LwsEnvelope, Spans) {
    const struct {
        const char *what;
        LwsEnvelope e;
        double time, value;
    } cases[] = {
        {"no keys", envelope({}), 3.0, 0.0},
        {"one key", envelope({key(4, 1, LWS_SPAN_TCB)}), 9.0, 4.0},
        // tangents d = 10 at both ends: 0.5 x 10 + 0.125 x 10 - 0.125 x 10
        {"TCB, two keys", envelope({key(0, 0, 0), key(10, 1, 0)}), 0.5, 5.0},
        // key 1's incoming tangent 0.5 x (-10 + 10) = 0: 5 + 1.25
        {"TCB, a peak", envelope({key(0, 0, 0), key(10, 1, 0), key(0, 2, 0)}), 0.5, 6.25},
        // tension 1 flattens both tangents of key 1: 5 + 1.25 - 0
        {"TCB, tension", envelope({key(0, 0, 0), key(10, 1, 0, {1, 0, 0}), key(20, 2, 0)}), 0.5, 6.25},
        // outgoing 20 (key 0's own), incoming 0: 5 + 2.5
        {"Hermite", envelope({key(0, 0, LWS_SPAN_HERMITE, {0, 20}), key(10, 1, LWS_SPAN_HERMITE, {0, 0})}), 0.5,
         7.5},
        {"1D Bezier", envelope({key(0, 0, LWS_SPAN_BEZIER, {0, 20}), key(10, 1, LWS_SPAN_BEZIER, {0, 0})}), 0.5, 7.5},
        {"linear", envelope({key(0, 0, 0), key(10, 1, LWS_SPAN_LINEAR)}), 0.25, 2.5},
        {"stepped", envelope({key(3, 0, 0), key(10, 1, LWS_SPAN_STEPPED)}), 0.99, 3.0},
        {"stepped, at the key", envelope({key(3, 0, 0), key(10, 1, LWS_SPAN_STEPPED)}), 1.0, 10.0},
        // handles (0.5, 0) and (-0.5, 0): the curve's midpoint is at time 0.5, value 5
        {"2D Bezier", envelope({key(0, 0, LWS_SPAN_BEZIER2, {0, 0, 0.5, 0}), key(10, 1, LWS_SPAN_BEZIER2, {-0.5, 0})}),
         0.5, 5.0},
        // at parameter 0.25: time 0.296875, value 1.5625 (handles as above)
        {"2D Bezier, early", envelope({key(0, 0, LWS_SPAN_BEZIER2, {0, 0, 0.5, 0}), key(10, 1, LWS_SPAN_BEZIER2, {-0.5, 0})}),
         0.296875, 1.5625},
    };
    for (const auto &c : cases) EXPECT_NEAR(lws_envelope_value(c.e, c.time), c.value, 1e-6) << c.what;
}

// The span search over many keys: a zigzag of linear spans (0 at even
// seconds, 1 at odd ones) and one span of a shape that is not known, read as
// linear, between 40 and 41 s.
TEST(LwsEnvelope, FindsTheSpanAmongManyKeys) {
    std::vector<LwsKey> keys;
    for (int k = 0; k <= 64; ++k) keys.push_back(key(k % 2, k, k == 41 ? 77 : LWS_SPAN_LINEAR));
    const LwsEnvelope e = envelope(keys);
    for (double t : {0.0, 0.25, 1.0, 7.5, 31.75, 40.5, 40.25, 63.0, 63.9, 64.0}) {
        const double phase = t - std::floor(t);
        const double want = static_cast<int>(std::floor(t)) % 2 == 0 ? phase : 1.0 - phase;
        EXPECT_NEAR(lws_envelope_value(e, t), want, 1e-9) << t;
    }
}

// Before and after the keys (0, 0) and (1, 10), a linear span: each
// behaviour at -0.25 and at 1.25.
TEST(LwsEnvelope, Behaviours) {
    const struct {
        int behaviour;
        double before, after;
    } cases[] = {
        {LWS_RESET, 0.0, 0.0},          {LWS_CONSTANT, 0.0, 10.0},    {LWS_REPEAT, 7.5, 2.5},
        {LWS_OSCILLATE, 2.5, 7.5},      {LWS_OFFSET_REPEAT, -2.5, 12.5}, {LWS_LINEAR, -2.5, 12.5},
    };
    for (const auto &c : cases) {
        const LwsEnvelope e = envelope({key(0, 0, LWS_SPAN_LINEAR), key(10, 1, LWS_SPAN_LINEAR)}, c.behaviour, c.behaviour);
        EXPECT_NEAR(lws_envelope_value(e, -0.25), c.before, 1e-9) << c.behaviour;
        EXPECT_NEAR(lws_envelope_value(e, 1.25), c.after, 1e-9) << c.behaviour;
    }
    // Oscillation over a range that does not start at 0 mirrors within it.
    const LwsEnvelope late = envelope({key(0, 2, LWS_SPAN_LINEAR), key(10, 3, LWS_SPAN_LINEAR)}, LWS_OSCILLATE,
                                      LWS_OSCILLATE);
    EXPECT_NEAR(lws_envelope_value(late, 3.25), 7.5, 1e-9);
    EXPECT_NEAR(lws_envelope_value(late, 4.25), 2.5, 1e-9);
}

LwsMotion motion_of(std::vector<LwsEnvelope> channels) {
    LwsMotion m;
    m.present.assign(channels.size(), true);
    m.channels = std::move(channels);
    return m;
}

// The track meets the envelopes at every frame after the conversions, and
// spends few keys where the engine's curve follows LightWave's: a line needs
// its two ends, and LightWave's TCB keys are the engine's own curve, with
// continuity and bias exchanged (3 keys where copying them would need a key
// on most frames). The other limits are what the refinement needs today (of
// 91 frames), so that it does not quietly grow.
TEST(LwsMotion, TrackReproducesEveryFrame) {
    const LwsFrames frames{0, 90, 30.0, LWS_RADIANS};
    const struct {
        const char *what;
        LwsEnvelope e;
        int channel;
        int most_keys;
    } cases[] = {
        {"straight line", envelope({key(0, 0, 0), key(5, 3, LWS_SPAN_LINEAR)}), 0, 2},
        {"steps", envelope({key(0, 0, 0), key(1, 1, LWS_SPAN_STEPPED), key(-2, 2, LWS_SPAN_STEPPED)}), 1, 12},
        {"TCB", envelope({key(0, 0, 0), key(2, 1, 0), key(-1, 2, 0), key(0, 3, 0)}), 2, 4},
        {"TCB continuity and bias", envelope({key(0, 0, 0), key(2, 1, 0, {0, 0.5, -0.5}), key(0, 3, 0)}), 0, 3},
        {"Hermite heading", envelope({key(0, 0, LWS_SPAN_HERMITE, {0, 1}), key(1, 3, LWS_SPAN_HERMITE, {1, 0})}), 3, 2},
        {"2D Bezier pitch", envelope({key(0, 0, LWS_SPAN_BEZIER2, {0, 0, 1, 0}), key(1, 3, LWS_SPAN_BEZIER2, {-1, 0})}),
         4, 35},
        {"repeated bank", envelope({key(0, 0, 0), key(1, 1, LWS_SPAN_LINEAR)}, LWS_CONSTANT, LWS_REPEAT), 5, 14},
        {"oscillating scale", envelope({key(1, 0, 0), key(2, 0.5, 0)}, LWS_CONSTANT, LWS_OSCILLATE), 6, 19},
    };
    for (const auto &c : cases) {
        std::vector<LwsEnvelope> channels(9, envelope({key(0, 0, 0)}));
        for (int s = 6; s < 9; ++s) channels[static_cast<std::size_t>(s)] = envelope({key(1, 0, 0)});
        channels[static_cast<std::size_t>(c.channel)] = c.e;
        const LwsMotion m = motion_of(channels);
        const int32_t blocks = memory_blocks();
        Track *track = lws_motion_track(m, frames);
        ASSERT_NE(track, nullptr) << c.what;
        EXPECT_EQ(track->channels, 9);
        EXPECT_LE(track->key_count, c.most_keys) << c.what;
        for (int32_t f = frames.first; f <= frames.last; ++f) {
            float want[TRACK_MAX_CHANNELS];
            lws_motion_values(m, frames, f, want);
            ASSERT_EQ(track_evaluate(track, static_cast<float>(f)), 1);
            for (int ch = 0; ch < 9; ++ch) {
                const double tolerance = ch >= 3 && ch <= 5 ? 0.5 : 1e-4 * std::max(1.0, std::fabs(double{want[ch]}));
                EXPECT_NEAR(track->current[ch], want[ch], tolerance) << c.what << ", frame " << f << ", channel " << ch;
            }
        }
        track_free(track);
        EXPECT_EQ(memory_blocks(), blocks);
    }
}

// Conversions: y changes sign, heading and pitch swap, radians become 16384
// units per turn (the frames now name the file's units a turn, LWS_RADIANS,
// where they held the factor).
TEST(LwsMotion, Conversions) {
    std::vector<LwsEnvelope> channels;
    for (double v : {1.0, 2.0, 3.0, 3.141592653589793, 3.141592653589793 / 2, -3.141592653589793 / 4, 4.0, 5.0, 6.0})
        channels.push_back(envelope({key(v, 0, 0)}));
    float values[TRACK_MAX_CHANNELS];
    lws_motion_values(motion_of(channels), LwsFrames{0, 10, 30, LWS_RADIANS}, 5, values);
    const float want[] = {1, -2, 3, 4096, 8192, -2048, 4, 5, 6};
    for (int c = 0; c < 9; ++c) EXPECT_NEAR(values[c], want[c], 1e-3) << c;
}

}  // namespace
