// Motions of scenes of versions 2 to 5: one envelope per channel, turned into
// a KSN track of as few keys as reproduce the envelopes at every whole frame.
#pragma once

#include <cstdint>
#include <vector>

#include "lws_envelope.h"
#include "scene/scene.h"

struct LwsMotion {
    std::vector<LwsEnvelope> channels;  // position x, y, z; heading, pitch, bank; scale x, y, z; ...
    std::vector<bool> present;          // a channel without an envelope holds its rest value
};

struct LwsFrames {
    int32_t first;        // max(FirstFrame, 0)
    int32_t last;         // LastFrame, at least first
    double fps;           // key times are seconds: frame = seconds x fps
    double angle_units;   // 16384-unit angle per unit of the file's angles (degrees or radians)
};

// The value of channel c at `frame` in the engine's conventions: y changes
// sign, heading and pitch swap, angles in 16384 units per turn.
void lws_motion_values(const LwsMotion &motion, const LwsFrames &frames, int32_t frame, float *values);

// The track (channels as the motion has, at most 32) whose track_evaluate
// gives, at every whole frame from frames.first to frames.last, the motion's
// converted values within 1e-4 x max(1, |value|) for positions and scales and
// 0.5 units for angles. Keys have tension, continuity and bias 0. Null when
// an allocation failed.
[[nodiscard]] Track *lws_motion_track(const LwsMotion &motion, const LwsFrames &frames);
